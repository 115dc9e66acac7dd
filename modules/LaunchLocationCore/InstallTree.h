#pragma once

#include <QLatin1StringView>
#include <QString>

#include <optional>

/// The layout of an install tree of the console (the installed copy under the install prefix,
/// an unpacked download, the tree inside an AppImage, the staged build tree) and the version it
/// records. Any thread may call these.
namespace LaunchLocationCore::InstallTree {

/// Paths inside a tree.
inline constexpr QLatin1StringView kExecutable("bin/vaskel-desktop");
inline constexpr QLatin1StringView kBundleIdentifierFile("share/nelvar/bundle-id");
/// One line: the marketing version and the build number, "0.1.0 (12)".
inline constexpr QLatin1StringView kVersionFile("share/nelvar/version");

/// The tree whose bin folder is `executableFolder`.
QString treeOfExecutableFolder(const QString &executableFolder);
/// The console executable of the tree at `tree`.
QString executablePath(const QString &tree);

/// `text` read as a decimal integer: an optional leading "+" or "-", then only digits, within
/// range; absent for anything else.
std::optional<qint64> decimalBuildNumber(const QString &text);
/// The build number of a version line "<version> (<build number>)"; absent when it names none.
std::optional<qint64> buildNumberOfVersionLine(const QString &line);
/// The build number the tree at `tree` records; absent when it has no readable version file or
/// the file names no build number.
std::optional<qint64> buildNumber(const QString &tree);

} // namespace LaunchLocationCore::InstallTree
