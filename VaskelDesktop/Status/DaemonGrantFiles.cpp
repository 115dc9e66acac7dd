/*
 * Turns the daemon's small JSON records into optional values, where an empty optional means that
 * the record gave no usable answer. A record passes through the same stages in turn: the whole
 * file is read, parsed, decoded into its struct and, for grants, checked for age. Nothing is
 * cached, so a new call reads the disk again. publishedGrant then maps such an optional to the
 * state that is shown.
 */
#include "DaemonGrantFiles.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

/// The whole content of `path`; absent when it cannot be opened or read.
std::optional<QByteArray> readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray content = file.readAll();
    // readAll returns whatever it got and has no failure value of its own, so a read that broke
    // off halfway shows up only in error().
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return content;
}

template <typename T> std::optional<T> readRecord(const QString &path)
{
    const std::optional<QByteArray> content = readWhole(path);
    if (!content)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*content, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    // The root may be an object or an array; both go to the decoder, which alone judges the shape.
    BrivaneCore::Decoded<T> decoded = T::fromJson(
        document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

std::optional<bool> readGrant(const QString &path, double nowMs)
{
    const std::optional<GrantStateFile> record = readRecord<GrantStateFile>(path);
    if (!record || !record->isFresh(nowMs))
        return std::nullopt;
    return record->granted;
}

} // namespace

BrivaneCore::Decoded<GrantStateFile> GrantStateFile::fromJson(const QJsonValue &value)
{
    BrivaneCore::JsonReader reader(value, "GrantStateFile"_L1);
    GrantStateFile record;
    record.granted = reader.requiredBool("granted"_L1);
    record.ts = reader.requiredDouble("ts"_L1);
    return reader.finish(record);
}

bool GrantStateFile::isFresh(double nowMs) const
{
    // With ts = 1000000, a nowMs of 1089999 is still fresh (89999 < 90000), while 1090000 is
    // stale.
    return nowMs - ts < kFreshFor;
}

BrivaneCore::Decoded<IosPresenceFile> IosPresenceFile::fromJson(const QJsonValue &value)
{
    BrivaneCore::JsonReader reader(value, "IosPresenceFile"_L1);
    IosPresenceFile record;
    record.connected = reader.requiredBool("connected"_L1);
    record.ts = reader.requiredDouble("ts"_L1);
    record.generation = reader.requiredString("generation"_L1);
    record.observed = reader.requiredBool("observed"_L1);
    return reader.finish(record);
}

DaemonPermissionFiles readPermissionFiles(const QString &home, bool daemonAnswered, double nowMs)
{
    const QString folder = home + u"/daemon/"_s;
    DaemonPermissionFiles files;
    // Only readability counts, so even an empty denial file is a denial.
    const bool denied = readWhole(folder + u"automation-denial.json"_s).has_value();
    if (denied)
        files.automationGranted = false;
    if (!daemonAnswered)
        return files;
    // A denial outranks automation.json, which is then not opened, so a fresh grant cannot
    // overwrite the false set above.
    if (!denied)
        files.automationGranted = readGrant(folder + u"automation.json"_s, nowMs);
    files.accessibilityGranted = readGrant(folder + u"accessibility.json"_s, nowMs);
    const std::optional<IosPresenceFile> presence =
        readRecord<IosPresenceFile>(folder + u"ios-presence.json"_s);
    if (presence && presence->observed)
        files.iosConnected = presence->connected;
    return files;
}

DaemonPermissionFiles readPermissionFiles(const QString &home, bool daemonAnswered)
{
    return readPermissionFiles(home, daemonAnswered, double(QDateTime::currentMSecsSinceEpoch()));
}

DaemonGrant publishedGrant(std::optional<bool> read, bool platformHasGrants)
{
    // Tested before the value, so that a recorded grant cannot show through on a platform without
    // grants.
    if (!platformHasGrants)
        return DaemonGrant::NotApplicable;
    if (!read)
        return DaemonGrant::Unknown;
    return *read ? DaemonGrant::Granted : DaemonGrant::Denied;
}

} // namespace VaskelDesktop
