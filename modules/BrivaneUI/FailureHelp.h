#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace BrivaneUI {

/// A failure with recovery help, in catalogue order.
enum class FailureHelpCode {
    daemonUnreachable,
    daemonStopped,
    pairingExpired,
    deviceNotApproved,
    providerCLIMissing,
    providerAuthRequired,
    relayUnreachable,
    networkOffline,
    deliveryTimeout,
    paneUnresponsive,
};

/// "daemon_unreachable", "pairing_expired"…
QString rawValue(FailureHelpCode code);

namespace FailureHelp {

struct Recovery
{
    QString cause;
    QStringList steps;
};

struct Labels
{
    QString recheck;
    QString support;
    QString copied;
};

struct Entry
{
    FailureHelpCode code;
    Recovery recovery;
    Labels labels;
    QString supportContact;
};

/// The catalogue file the lookup reads unless a test points it elsewhere.
inline constexpr auto kCatalogueResource = ":/BrivaneUI/failure-help.json";

/// The entry for `code` in Simplified Chinese or in English; absent when the catalogue has none
/// or cannot be read. The catalogue is read once per file name.
std::optional<Entry> entry(FailureHelpCode code, bool preferChinese,
                           const QString &catalogue = QString::fromLatin1(kCatalogueResource));

} // namespace FailureHelp

} // namespace BrivaneUI
