/*
 * Turns a release catalogue, an HTTP status and a set of withdrawn builds into one update result.
 * The bytes are decoded into entries, the highest build that the channel offers is picked, and
 * that build is compared with the running one. evaluateResponse is the fullest path: it also loads
 * the withdrawn builds from a file and decides whether an unpinned install is allowed. The other
 * entry points take the withdrawn set from their caller and run parts of the same chain. Results
 * depend on the arguments, the policy file and the built-in default host.
 */
#include "UpdateParser.h"

#include <BrivaneCore/BrandKit.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cmath>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcUpdateCatalog, "com.bremaldoun.vaskel-status.update-catalog")

namespace UpdateCheckerCore::UpdateParser {

namespace {

// An absent host and a blank one both fall back to the default, so the URLs built from it never
// lack a host because of blank input.
QString hostOrDefault(const std::optional<QString> &host)
{
    const QString trimmed = host ? host->trimmed() : QString();
    return trimmed.isEmpty() ? defaultHost() : trimmed;
}

// A missing or null platform means the record applies everywhere; otherwise only the exact text
// "macos" matches.
bool appliesHere(const QJsonObject &record)
{
    const QJsonValue platform = record.value(u"platform"_s);
    return platform.isUndefined() || platform.isNull() ||
           (platform.isString() && platform.toString() == u"macos"_s);
}

// Accepts 12 and 12.0 but not 12.5, nor the text "12".
bool isWhole(const QJsonValue &value)
{
    return value.isDouble() && std::trunc(value.toDouble()) == value.toDouble();
}

// A build can be withdrawn by the catalogue entry itself or by the separate list, and either one
// rules it out.
bool isOffered(const ReleaseEntry &entry, UpdateChannel channel, const QSet<qint64> &withdrawn)
{
    return includes(channel, entry.channel) && !entry.isWithdrawn &&
           !withdrawn.contains(entry.build);
}

// Prefers the first name ending in ".dmg", matched with case, then the first artifact of whatever
// kind. Without artifacts the name is empty, so the resulting URL is the downloads folder itself.
QString fileNameOf(const ReleaseEntry &entry)
{
    for (const ReleaseArtifact &artifact : entry.artifacts)
        if (artifact.filename.endsWith(u".dmg"_s))
            return artifact.filename;
    return entry.artifacts.isEmpty() ? QString() : entry.artifacts.first().filename;
}

UpdateResult choose(const QList<ReleaseEntry> &entries, qint64 ownBuild,
                    const std::optional<QString> &host, UpdateChannel channel,
                    const QSet<qint64> &withdrawn)
{
    // An empty list and a list without an offered entry get different messages, so this check has
    // to come before the search.
    if (entries.isEmpty())
        return UpdateResult::failed(u"Could not read the release catalog."_s);
    const auto offered = offeredEntry(entries, channel, withdrawn);
    if (!offered)
        return UpdateResult::failed(u"No stable release found in the catalog."_s);
    const QString base = downloadsBase(host);
    QUrl url(base + fileNameOf(*offered), QUrl::StrictMode);
    // A file name that makes the URL invalid, such as one with a stray percent sign, falls back to
    // the downloads folder instead of failing the check.
    if (!url.isValid())
        url = QUrl(base, QUrl::StrictMode);
    // Only a strictly higher build is an update. If 12 is withdrawn and 11 is the best one left, a
    // machine on 11 or 12 is up to date and is not offered a downgrade.
    if (ownBuild < offered->build)
        return UpdateResult::updateAvailable(offered->version, offered->build, url);
    return UpdateResult::upToDate(ownBuild);
}

// Nothing is returned for 200 to 299. 429 and 500 to 599 may pass with time and are marked
// retryable; the others, such as 404, are plain failures.
std::optional<UpdateResult> statusFailure(int status)
{
    if (status >= 200 && status <= 299)
        return std::nullopt;
    if (status == 429 || (status >= 500 && status <= 599))
        return UpdateResult::retryableFailure(
            u"The update catalog is temporarily unavailable (HTTP %1)."_s.arg(status));
    return UpdateResult::failed(u"Could not fetch the update catalog (HTTP %1)."_s.arg(status));
}

// Refuses when a withdrawn build of the channel is at or above the offered one. With 10 offered, a
// withdrawn 11 refuses and a withdrawn 9 does not matter. An entry sharing the offered number
// counts too, because only lower builds are skipped.
bool allowsUnpinned(const QList<ReleaseEntry> &entries, qint64 offeredBuild, UpdateChannel channel,
                    const QSet<qint64> &withdrawn)
{
    for (const ReleaseEntry &entry : entries) {
        if (!includes(channel, entry.channel) || entry.build < offeredBuild)
            continue;
        if (entry.isWithdrawn || withdrawn.contains(entry.build))
            return false;
    }
    return true;
}

} // namespace

QString defaultHost()
{
    // Takes only the host name from the configured URL; scheme, port and path are dropped.
    return QUrl(BrivaneCore::BrandKit::relayGlobalURL).host();
}

QString releasesURLString(const std::optional<QString> &host)
{
    return u"https://"_s + hostOrDefault(host) + u"/downloads/releases.json"_s;
}

QString downloadsBase(const std::optional<QString> &host)
{
    return u"https://"_s + hostOrDefault(host) + u"/downloads/"_s;
}

// Returns the builds withdrawn for this channel, or an error text. Unlike decodeEntries it skips
// nothing: one unreadable record fails the whole list, since a dropped record could let a
// withdrawn build be offered.
std::expected<QSet<qint64>, QString> withdrawnBuilds(const QByteArray &bytes, UpdateChannel channel)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(u"The withdrawn-builds list is not valid JSON: %1."_s.arg(
            error.errorString()));
    if (!document.isArray())
        return std::unexpected(u"The withdrawn-builds list is not a JSON array."_s);
    QSet<qint64> builds;
    const QJsonArray records = document.array();
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QJsonObject record = records.at(i).toObject();
        const QJsonValue recordChannel = record.value(u"channel"_s);
        const QJsonValue build = record.value(u"build"_s);
        const QJsonValue platform = record.value(u"platform"_s);
        // Checked before the filter below, so a malformed record fails the list even if it belongs
        // to another channel or platform.
        if (!records.at(i).isObject() || !recordChannel.isString() || !isWhole(build) ||
            !(platform.isUndefined() || platform.isNull() || platform.isString()))
            return std::unexpected(
                u"The withdrawn-builds list has an unreadable record at index %1."_s.arg(i));
        if (includes(channel, recordChannel.toString()) && appliesHere(record))
            builds.insert(build.toInteger());
    }
    return builds;
}

std::expected<QSet<qint64>, QString> withdrawnStableBuilds(const QByteArray &bytes)
{
    return withdrawnBuilds(bytes, UpdateChannel::Stable);
}

QList<ReleaseEntry> decodeEntries(const QByteArray &data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    // Also covers bytes that are not JSON, for which fromJson returns a null document that is not
    // an array.
    if (!document.isArray()) {
        qCCritical(lcUpdateCatalog,
                   "release catalog: top-level JSON is not a decodable array — treating as empty");
        return {};
    }
    QList<ReleaseEntry> entries;
    const QJsonArray array = document.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        // Bad entries are logged and skipped one by one, so a single broken record does not hide
        // the remaining releases.
        if (!element.isObject()) {
            qCCritical(lcUpdateCatalog, "release catalog: skipping entry at index %ld — not a "
                                        "JSON object",
                       long(i));
            continue;
        }
        const QJsonObject object = element.toObject();
        if (auto entry = ReleaseEntry::fromJson(object)) {
            entries.append(std::move(*entry));
            continue;
        }
        const QJsonValue channel = object.value(u"channel"_s);
        qCCritical(lcUpdateCatalog,
                   "release catalog: skipping malformed entry at index %ld (channel=%s)", long(i),
                   qUtf8Printable(channel.isString() ? channel.toString() : u"unknown"_s));
    }
    return entries;
}

std::optional<ReleaseEntry> offeredEntry(const QList<ReleaseEntry> &entries, UpdateChannel channel,
                                         const QSet<qint64> &withdrawnBuilds)
{
    std::optional<ReleaseEntry> offered;
    for (const ReleaseEntry &entry : entries) {
        // Compares builds rather than trusting the catalogue's order. The strict comparison keeps
        // the first of two entries with the same build.
        if (isOffered(entry, channel, withdrawnBuilds) && (!offered || entry.build > offered->build))
            offered = entry;
    }
    return offered;
}

UpdateResult parse(const QByteArray &data, qint64 ownBuild, const std::optional<QString> &host,
                   UpdateChannel channel, const QSet<qint64> &withdrawnBuilds)
{
    return choose(decodeEntries(data), ownBuild, host, channel, withdrawnBuilds);
}

UpdateResult parseResponse(const QByteArray &data, int status, qint64 ownBuild,
                           const std::optional<QString> &host, UpdateChannel channel,
                           const QSet<qint64> &withdrawnBuilds)
{
    if (auto failure = statusFailure(status))
        return *failure;
    return parse(data, ownBuild, host, channel, withdrawnBuilds);
}

bool allowsUnpinnedInstall(const QByteArray &data, qint64 offeredBuild, UpdateChannel channel,
                           const QSet<qint64> &withdrawnBuilds)
{
    return allowsUnpinned(decodeEntries(data), offeredBuild, channel, withdrawnBuilds);
}

std::expected<Evaluation, QString> evaluateResponse(const QByteArray &data, int status,
                                                    qint64 ownBuild,
                                                    const std::optional<QString> &host,
                                                    UpdateChannel channel,
                                                    const std::optional<QString> &policyPath)
{
    QSet<qint64> withdrawn;
    // The list is loaded before the status is looked at, so an unreadable list is reported as an
    // error even when the catalogue request failed too. Without a path no build is withdrawn by
    // list, and only the entries' own marks count.
    if (policyPath) {
        QFile file(*policyPath);
        if (!file.open(QIODevice::ReadOnly))
            return std::unexpected(u"Could not read the withdrawn-builds list: %1."_s.arg(
                file.errorString()));
        auto builds = withdrawnBuilds(file.readAll(), channel);
        if (!builds)
            return std::unexpected(builds.error());
        withdrawn = std::move(*builds);
    }
    // With a failed status there is no build to install, so the flag is simply true and the body
    // is never decoded.
    if (auto failure = statusFailure(status))
        return Evaluation{*failure, true};
    // Decoded once and used for both the choice and the unpinned check, so they judge the same
    // entries and a skipped entry is logged only once.
    const QList<ReleaseEntry> entries = decodeEntries(data);
    const UpdateResult result = choose(entries, ownBuild, host, channel, withdrawn);
    // The check needs an offered build to compare with, so it runs only when an update is
    // available; every other result allows.
    const bool allows = result.kind != UpdateResult::Kind::UpdateAvailable ||
                        allowsUnpinned(entries, result.build, channel, withdrawn);
    return Evaluation{result, allows};
}

} // namespace UpdateCheckerCore::UpdateParser
