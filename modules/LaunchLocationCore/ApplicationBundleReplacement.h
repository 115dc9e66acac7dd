#pragma once

#include "ApplicationBundleReplacementResult.h"

#include <BrivaneCore/BrandKit.h>

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>

#include <expected>
#include <functional>
#include <optional>
#include <system_error>

/// Copies an install tree over the installed copy: only a tree of this application replaces
/// only a tree of this application, the old copy goes to the account's freedesktop Trash under a
/// free name, and it comes back when the new copy cannot be copied in. Keeps no state; blocks for
/// the length of the file operations; any thread may call these.
namespace LaunchLocationCore::ApplicationBundleReplacement {

/// The identifier of the current application.
inline constexpr QLatin1StringView vaskelBundleIdentifier = BrivaneCore::BrandKit::macosBundleId;
/// Identifiers earlier releases used, in order.
inline constexpr auto legacyBundleIdentifiers = BrivaneCore::BrandKit::legacyMacosBundleIds;

/// The error domain and code of a refusal.
inline constexpr QLatin1StringView kErrorDomain("VaskelApplicationReplacement");
inline constexpr int kRefusalCode = 1;

/// The file operations `install` runs. Each answers an empty error code on success. The
/// implementation here works on the real file system; tests override single operations.
class FileManager
{
public:
    FileManager() = default;
    virtual ~FileManager();

    FileManager(const FileManager &) = delete;
    FileManager &operator=(const FileManager &) = delete;

    /// Whether something exists at `path`, links followed.
    virtual bool fileExists(const QString &path);
    /// Creates `path` and the folders above it that are missing.
    virtual std::error_code createDirectory(const QString &path);
    /// Moves an item, across file systems too. A failed move leaves `from` where it was.
    virtual std::error_code moveItem(const QString &from, const QString &to);
    /// Copies an item and everything in it, links as links; fails when `to` exists.
    virtual std::error_code copyItem(const QString &from, const QString &to);
    /// Removes an item and everything in it.
    virtual std::error_code removeItem(const QString &path);
    /// Creates a new file holding `contents`; fails when `path` exists.
    virtual std::error_code createFile(const QString &path, const QByteArray &contents);
};

using Result = std::expected<ApplicationBundleReplacementResult, ApplicationBundleReplacementError>;

/// Replaces the tree at `destination` with a copy of the tree at `source`, which stays where it
/// is. A tree already at `destination` goes to `trashDirectory` (a freedesktop trash: its
/// "files" and "info" folders are created when needed), and is moved back when the copy fails.
/// Refuses, before touching anything, a source or destination without an identifier of this
/// application.
[[nodiscard]] Result install(const QString &source, const QString &destination,
                             const QString &trashDirectory, FileManager &fileManager);

/// The identifier a tree records in its first line of `InstallTree::kBundleIdentifierFile`;
/// absent when that file is missing, unreadable or empty.
std::optional<QString> bundleIdentifier(const QString &bundlePath);

/// True for the current identifier and the legacy ones (exact, case-sensitive), false for
/// anything else and for absent.
bool isOwnBundleIdentifier(const std::optional<QString> &identifier);

/// The first name free in the Trash for an item called `name`: `name` itself, else the name
/// without its extension followed by " 2", " 3", … and the extension ("App.app", "App 2.app").
QString trashName(const QString &name, const std::function<bool(const QString &)> &isTaken);

/// The account's home trash: "Trash" in `XDG_DATA_HOME` when that is an absolute path, else in
/// `homeDirectory`/.local/share.
QString homeTrashDirectory(const QString &xdgDataHome, const QString &homeDirectory);

} // namespace LaunchLocationCore::ApplicationBundleReplacement
