#pragma once

#include <QString>

#include <expected>

namespace VaskelDesktop {

/// A failed read or write of a setup file ("agent-root", "agent-cli.json"). `description` is
/// the user-facing text shown in the error alert.
struct SetupFileError
{
    enum class Kind {
        ReadFailed,         ///< the file exists but could not be read
        NotJson,            ///< the content does not parse as JSON
        CorruptFile,        ///< JSON, but not of the expected shape
        CreateFolderFailed, ///< the parent folder could not be created
        WriteFailed,        ///< the atomic write did not complete; the old file is intact
    };

    Kind kind = Kind::ReadFailed;
    QString description;

    /// "The file “<name>” couldn’t be read: <reason>"
    static SetupFileError readFailed(const QString &path, const QString &reason);
    /// "The file “<name>” isn’t valid JSON: <reason>"
    static SetupFileError notJson(const QString &path, const QString &reason);
    /// "The file “<name>” couldn’t be opened because it isn’t in the correct format."
    static SetupFileError corruptFile(const QString &path);
    /// "The folder “<path>” couldn’t be created."
    static SetupFileError createFolderFailed(const QString &folder);
    /// "The file “<name>” couldn’t be saved in the folder “<folder>”: <reason>"
    static SetupFileError writeFailed(const QString &path, const QString &reason);

    bool operator==(const SetupFileError &) const = default;
};

template <typename T> using SetupFileResult = std::expected<T, SetupFileError>;

} // namespace VaskelDesktop
