#pragma once

#include <QList>
#include <QNetworkInformation>
#include <QNetworkReply>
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

namespace FailureHelpCodes {

/// The code of a raw value (exact, case-sensitive); none for any other text.
std::optional<FailureHelpCode> fromRawValue(const QString &raw);
QList<FailureHelpCode> allCases();

/// One coding-agent tool as the AI engine hub lists it.
struct ProviderState
{
    bool installed = false;
    bool needsSignIn = false;
};

/// No tool listed: none; none installed: the CLI is missing; every installed one needs sign-in:
/// authorisation is required; otherwise none.
std::optional<FailureHelpCode> providerIssue(const QList<ProviderState> &states);

/// The code of a failed request, the one mapping every page uses: a failure to reach the host
/// (TLS handshake, name lookup, closed by the host, refused, timed out) is the relay being
/// unreachable, or the network being offline when the platform reports no connection. A
/// cancelled request and every other error have no code.
std::optional<FailureHelpCode> transportFailure(
    QNetworkReply::NetworkError error,
    QNetworkInformation::Reachability reachability = QNetworkInformation::Reachability::Unknown);

} // namespace FailureHelpCodes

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

/// The entry for `code` in Simplified Chinese ("zh-Hans") or in English ("en"), with no fallback
/// from one to the other; absent when the catalogue lacks the code, the language or its labels,
/// or when the file is missing or not of the catalogue's shape (then every lookup is absent).
/// The support contact is the catalogue's address, " · " and the code's raw value. The catalogue
/// is read once per file name; any thread.
std::optional<Entry> entry(FailureHelpCode code, bool preferChinese,
                           const QString &catalogue = QString::fromLatin1(kCatalogueResource));

} // namespace FailureHelp

} // namespace BrivaneUI
