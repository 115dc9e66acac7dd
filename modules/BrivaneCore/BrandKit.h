#pragma once

#include <QLatin1StringView>
#include <QStringView>

#include <array>

/// The product's names, identifiers and public addresses, in one place. Everything here is a
/// compile-time constant; lists keep their order. Texts are Latin-1 views (they convert to
/// QString implicitly) except `legalNameZh`, which is a UTF-16 view.
namespace BrivaneCore::BrandKit {

inline constexpr QLatin1StringView displayName("Nelvar");
inline constexpr QLatin1StringView displayNameZh("Nelvar");
inline constexpr QLatin1StringView legalName("Nelvar Labs Ltd.");
inline constexpr QStringView legalNameZh(u"内尔瓦实验室有限公司");

/// The lower-case product word in two parts: bold, then regular; together they spell
/// `cliLongName`.
inline constexpr QLatin1StringView wordmarkBold("nel");
inline constexpr QLatin1StringView wordmarkRegular("var");
inline constexpr QLatin1StringView tagline("Your agent crews, one console away.");

inline constexpr QLatin1StringView macMenuBarAppName("VaskelDesktop");

/// Command-line tool names: the short name, the long name and the names kept from earlier
/// releases.
inline constexpr QLatin1StringView cliName("ostra");
inline constexpr QLatin1StringView cliLongName("nelvar");
inline constexpr std::array cliAliases{QLatin1StringView("brivane"), QLatin1StringView("vaskel")};
/// Every name the tool is installed under: `cliName`, `cliLongName`, then `cliAliases`.
inline constexpr std::array cliInstallNames{cliName, cliLongName, cliAliases[0], cliAliases[1]};

inline constexpr QLatin1StringView macAppBundleName("Nelvar");
inline constexpr QLatin1StringView macMenuBarDisplayName("Nelvar Desktop");
inline constexpr QLatin1StringView totpIssuer("Nelvar");

/// Web origins: "https://" and a host, no port, path or trailing slash. Append paths that start
/// with "/".
inline constexpr QLatin1StringView marketingGlobalURL("https://nelvar.dev");
inline constexpr QLatin1StringView marketingChinaURL("https://nelvar.cn");
inline constexpr QLatin1StringView relayGlobalURL("https://relay.nelvar.dev");
inline constexpr QLatin1StringView relayGlobalLiveURL("https://live.nelvar.dev");
inline constexpr QLatin1StringView relayChinaURL("https://relay.nelvar.cn");

inline constexpr QLatin1StringView macDmgFilename("Nelvar.dmg");

inline constexpr QLatin1StringView iosBundleId("dev.nelvar.ios");
inline constexpr QLatin1StringView iosBundleIdChina("dev.nelvar.ios.cn");
inline constexpr QLatin1StringView macosBundleId("dev.nelvar.macos");
inline constexpr QLatin1StringView appleAppGroup("group.dev.nelvar.ios");
inline constexpr QLatin1StringView appleAppGroupChina("group.dev.nelvar.ios.cn");
inline constexpr std::array legacyMacosBundleIds{QLatin1StringView("com.brivane.desktop"),
                                                 QLatin1StringView("com.bremaldoun.vaskel-status")};
inline constexpr std::array legacyIosBundleIds{QLatin1StringView("com.brivane.app"),
                                               QLatin1StringView("com.brivane.app.cn"),
                                               QLatin1StringView("com.bremaldoun.plimsor")};

inline constexpr QLatin1StringView projectSlug("vaskel");

/// The state folder under the home folder, and the names it had before.
inline constexpr QLatin1StringView stateDirName(".nelvar");
inline constexpr std::array legacyStateDirNames{QLatin1StringView(".brivane"),
                                                QLatin1StringView(".vaskel")};

/// The environment variable naming the state folder, and the names it replaced.
inline constexpr QLatin1StringView homeEnvVar("NELVAR_HOME");
inline constexpr std::array legacyHomeEnvVars{
    QLatin1StringView("BRIVANE_HOME"), QLatin1StringView("VASKEL_DATA_HOME"),
    QLatin1StringView("VASKEL_HOME"), QLatin1StringView("PLIMSOR_HOME")};

/// The daemon's identity record file name, and the names it had before.
inline constexpr QLatin1StringView identityRecordFile(".nelvar-daemon-identity.json");
inline constexpr std::array legacyIdentityRecordFiles{
    QLatin1StringView(".brivane-daemon-identity.json"),
    QLatin1StringView(".vaskel-daemon-identity.json")};

} // namespace BrivaneCore::BrandKit
