#pragma once

namespace HostPlatform {
class KeychainSecretStore;
}

namespace VaskelDesktop {

class ErrorAlertPresenter;

/// What the user is told when secrets can be kept for this session only.
inline constexpr auto kSessionOnlySecretsText =
    "No secret service (such as GNOME Keyring or KWallet) answers on this computer, so your "
    "sign-in will not be remembered: Nelvar keeps it only until it quits, and you will have to "
    "sign in again next time.";

/// Shows `kSessionOnlySecretsText` through `presenter` the first time `store` falls back to
/// the session; never again for that store. Main thread only.
void announceSessionOnlySecrets(HostPlatform::KeychainSecretStore &store,
                                ErrorAlertPresenter &presenter);

} // namespace VaskelDesktop
