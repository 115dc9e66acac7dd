#pragma once

#include <QString>

#include <optional>

namespace BrivaneCore {

/// Why the daemon or the relay refused the working directory of a new crew.
class CrewDirectoryError
{
public:
    enum class Kind : quint8 { DirectoryNotFound, InvalidDirectoryPath, NotADirectory };

    /// The directory does not exist; `path` is the missing directory, empty when not known.
    [[nodiscard]] static CrewDirectoryError directoryNotFound(QString path);
    [[nodiscard]] static CrewDirectoryError invalidDirectoryPath();
    [[nodiscard]] static CrewDirectoryError notADirectory();

    /// Reads a refusal from an error reply: the error code wins when it is one of ours, otherwise
    /// the message is searched for known wordings. Absent when the reply is not about the
    /// directory.
    [[nodiscard]] static std::optional<CrewDirectoryError>
    classify(std::optional<QString> errorCode, std::optional<QString> resolvedPath,
             std::optional<QString> error);

    [[nodiscard]] Kind kind() const { return m_kind; }
    /// The missing directory for DirectoryNotFound; empty for the other kinds.
    [[nodiscard]] const QString &path() const { return m_path; }

    bool operator==(const CrewDirectoryError &) const = default;

private:
    CrewDirectoryError(Kind kind, QString path);

    Kind m_kind;
    QString m_path;
};

} // namespace BrivaneCore
