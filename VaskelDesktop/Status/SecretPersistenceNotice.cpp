#include "SecretPersistenceNotice.h"

#include "ErrorAlertPresenter.h"

#include <HostPlatform/KeychainSecretStore.h>

namespace VaskelDesktop {

void announceSessionOnlySecrets(HostPlatform::KeychainSecretStore &store,
                                ErrorAlertPresenter &presenter)
{
    // Queued: the store falls back in the middle of a secret operation, and an alert without a
    // window runs its own loop.
    QObject::connect(
        &store, &HostPlatform::KeychainSecretStore::persistenceLost, &presenter,
        [presenter = &presenter] {
            presenter->showErrorAlert(QString::fromLatin1(kSessionOnlySecretsText));
        },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}

} // namespace VaskelDesktop
