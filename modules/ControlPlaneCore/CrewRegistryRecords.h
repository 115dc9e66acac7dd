#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace ControlPlaneCore {

/// One member of a crew as the registry database describes it.
struct CrewRegistryMemberRecord
{
    /// The terminal pane bound to the member; never empty.
    QString paneId;
    std::optional<QString> memberId;
    /// Absent when the member table has no such column, or holds NULL or an empty text.
    std::optional<QString> specialization;
    /// The member table's role; without one, "manager" for the crew's manager pane and
    /// "worker" for any other pane.
    std::optional<QString> role;
    std::optional<QString> model;
    /// "branch", "path" and "slug" of the member's worktree object; each absent unless a string.
    std::optional<QString> branch;
    std::optional<QString> worktreePath;
    std::optional<QString> worktreeSlug;

    bool operator==(const CrewRegistryMemberRecord &) const = default;
};

/// One crew as the registry database describes it.
struct CrewRegistryRecord
{
    /// Never empty.
    QString crewId;
    /// Empty when the column is NULL.
    QString project;
    /// Absent unless the crew's extra object holds a non-empty string.
    std::optional<QString> displayName;
    /// Empty when the column is NULL.
    QString managerPaneId;
    std::optional<QString> managerModel;
    std::optional<QString> workerModel;
    std::optional<QString> lifecycle;
    /// The manager first when the crew's own list lacks it; may be empty.
    QList<CrewRegistryMemberRecord> members;

    bool operator==(const CrewRegistryRecord &) const = default;
};

/// Why the registry could not be read. Equal when kind and payload are equal.
struct CrewRegistryDatabaseError
{
    enum class Kind : quint8 {
        MissingFile,    ///< `text` is the database path
        OpenFailed,     ///< `resultCode` is SQLite's result code, `text` its message
        QueryFailed,    ///< `text` is SQLite's message for the statement that did not prepare
        NotInitialized, ///< `text` is the database path
    };

    Kind kind = Kind::MissingFile;
    /// SQLite's result code for OpenFailed; 0 otherwise.
    qint32 resultCode = 0;
    QString text;

    [[nodiscard]] static CrewRegistryDatabaseError missingFile(const QString &path)
    {
        return {Kind::MissingFile, 0, path};
    }
    [[nodiscard]] static CrewRegistryDatabaseError openFailed(qint32 resultCode,
                                                              const QString &message)
    {
        return {Kind::OpenFailed, resultCode, message};
    }
    [[nodiscard]] static CrewRegistryDatabaseError queryFailed(const QString &message)
    {
        return {Kind::QueryFailed, 0, message};
    }
    [[nodiscard]] static CrewRegistryDatabaseError notInitialized(const QString &path)
    {
        return {Kind::NotInitialized, 0, path};
    }

    bool operator==(const CrewRegistryDatabaseError &) const = default;
};

} // namespace ControlPlaneCore
