#pragma once

#include "ReleaseEntry.h"
#include "UpdateChannel.h"
#include "UpdateResult.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QSet>
#include <QString>

#include <expected>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcUpdateCatalog)

/// The self-update decision over the release catalogue served on the relay host
/// ("/downloads/releases.json") and the list of withdrawn builds. Pure and stateless apart from
/// the catalogue's log lines and the one file `evaluateResponse` reads; any thread may call these.
namespace UpdateCheckerCore::UpdateParser {

/// What one evaluation of a catalogue answer gave.
struct Evaluation
{
    UpdateResult result;
    bool allowsCatalogInstall = true;

    friend bool operator==(const Evaluation &, const Evaluation &) = default;
};

/// The host of the build's default relay.
QString defaultHost();
/// "https://" + the host trimmed (the default host when absent or blank) + "/downloads/releases.json".
QString releasesURLString(const std::optional<QString> &host);
/// The same with "/downloads/".
QString downloadsBase(const std::optional<QString> &host);

/// The builds of a withdrawn-builds list that apply on `channel` for this platform (records
/// without "platform" or with "macos"); the error names what did not decode.
std::expected<QSet<qint64>, QString> withdrawnBuilds(const QByteArray &bytes, UpdateChannel channel);
std::expected<QSet<qint64>, QString> withdrawnStableBuilds(const QByteArray &bytes);

/// The entries of a catalogue body in catalogue order; what does not decode is logged and skipped.
QList<ReleaseEntry> decodeEntries(const QByteArray &data);
/// The offered entry among `entries`: the highest build on an offered channel that is not
/// withdrawn, the first of equal builds; absent when there is none.
std::optional<ReleaseEntry> offeredEntry(const QList<ReleaseEntry> &entries, UpdateChannel channel,
                                         const QSet<qint64> &withdrawnBuilds);

UpdateResult parse(const QByteArray &data, qint64 ownBuild, const std::optional<QString> &host,
                   UpdateChannel channel, const QSet<qint64> &withdrawnBuilds);
/// `parse` behind the HTTP status rule: 429 and 5xx are retryable, other non-2xx failures.
UpdateResult parseResponse(const QByteArray &data, int status, qint64 ownBuild,
                           const std::optional<QString> &host, UpdateChannel channel,
                           const QSet<qint64> &withdrawnBuilds);
/// False exactly when a build at or above `offeredBuild` on an offered channel was withdrawn.
bool allowsUnpinnedInstall(const QByteArray &data, qint64 offeredBuild, UpdateChannel channel,
                           const QSet<qint64> &withdrawnBuilds);
/// The checker's evaluation: the withdrawn list read from `policyPath` (none when absent), then
/// the status rule, then the choice. A list that cannot be read or decoded is the error, whatever
/// the status. Blocks on the file; callers on the main thread run it elsewhere.
std::expected<Evaluation, QString> evaluateResponse(const QByteArray &data, int status,
                                                    qint64 ownBuild,
                                                    const std::optional<QString> &host,
                                                    UpdateChannel channel,
                                                    const std::optional<QString> &policyPath);

} // namespace UpdateCheckerCore::UpdateParser
