#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace UpdateCheckerCore {

/// One downloadable file of a release: {"name", "filename"}, both required.
struct ReleaseArtifact
{
    QString name;
    QString filename;

    static std::optional<ReleaseArtifact> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    friend bool operator==(const ReleaseArtifact &, const ReleaseArtifact &) = default;
};

/// One published build of the release catalogue. Decoded only.
struct ReleaseEntry
{
    QString version;
    qint64 build = 0;
    /// Verbatim; only "stable" and "beta" are ever offered.
    QString channel;
    /// Empty when "artifacts" is missing, null, or not a list of whole artifacts.
    QList<ReleaseArtifact> artifacts;
    /// "withdrawn" is the boolean true, or "withdrawn_at" holds any string.
    bool isWithdrawn = false;

    ReleaseEntry() = default;
    ReleaseEntry(QString version, qint64 build, QString channel, QList<ReleaseArtifact> artifacts)
        : version(std::move(version)), build(build), channel(std::move(channel)),
          artifacts(std::move(artifacts))
    {}

    /// Absent when "version" or "channel" is not a text or "build" not a JSON integer.
    static std::optional<ReleaseEntry> fromJson(const QJsonObject &object);

    friend bool operator==(const ReleaseEntry &, const ReleaseEntry &) = default;
};

} // namespace UpdateCheckerCore
