/*
 * Decodes catalogue records from JSON objects, strictly for the fields that identify a release and
 * leniently for the rest. ReleaseEntry::fromJson gives up without a text version, a text channel
 * and a whole build number, whereas unusable artifacts only leave the artifact list empty. Each
 * artifact is decoded by ReleaseArtifact::fromJson, whose two fields toJson writes back under the
 * same keys.
 */
#include "ReleaseEntry.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace UpdateCheckerCore {

namespace {

/// A JSON number that is a whole number within the signed 64-bit range.
std::optional<qint64> integerOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The lower limit, -2^63, is exact as a double, but the largest qint64 rounds up to 2^63,
    // which no longer fits, so the upper comparison must exclude equality.
    if (!std::isfinite(number) || std::trunc(number) != number ||
        number < double(std::numeric_limits<qint64>::min()) ||
        number >= double(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    // Read from the JSON value again rather than cast from the double, which cannot hold each
    // whole number above 2^53.
    return value.toInteger();
}

} // namespace

std::optional<ReleaseArtifact> ReleaseArtifact::fromJson(const QJsonObject &object)
{
    const QJsonValue name = object.value(u"name"_s);
    const QJsonValue filename = object.value(u"filename"_s);
    if (!name.isString() || !filename.isString())
        return std::nullopt;
    return ReleaseArtifact{name.toString(), filename.toString()};
}

QJsonObject ReleaseArtifact::toJson() const
{
    return {{u"name"_s, name}, {u"filename"_s, filename}};
}

std::optional<ReleaseEntry> ReleaseEntry::fromJson(const QJsonObject &object)
{
    const QJsonValue version = object.value(u"version"_s);
    const QJsonValue channel = object.value(u"channel"_s);
    const std::optional<qint64> build = integerOf(object.value(u"build"_s));
    if (!version.isString() || !channel.isString() || !build)
        return std::nullopt;
    ReleaseEntry entry(version.toString(), *build, channel.toString(), {});
    const QJsonValue artifacts = object.value(u"artifacts"_s);
    if (artifacts.isArray()) {
        QList<ReleaseArtifact> decoded;
        // The list is taken whole or not at all: one bad item after two good ones leaves the entry
        // with no artifacts, not with two.
        bool whole = true;
        for (const QJsonValue &item : artifacts.toArray()) {
            const auto artifact = item.isObject() ? ReleaseArtifact::fromJson(item.toObject())
                                                  : std::nullopt;
            if (!artifact) {
                whole = false;
                break;
            }
            decoded.append(*artifact);
        }
        if (whole)
            entry.artifacts = std::move(decoded);
    }
    const QJsonValue withdrawn = object.value(u"withdrawn"_s);
    // Either key is enough. The text "true" under "withdrawn" does not count, while under
    // "withdrawn_at" even an empty text does.
    entry.isWithdrawn = (withdrawn.isBool() && withdrawn.toBool()) ||
                        object.value(u"withdrawn_at"_s).isString();
    return entry;
}

} // namespace UpdateCheckerCore
