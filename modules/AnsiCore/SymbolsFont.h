#pragma once

#include <QString>
#include <QStringList>

#include <optional>

/// Where the symbols font file of the canvas font is looked for, and its one-time loading.
namespace AnsiCore::SymbolsFont {

inline constexpr auto kFontFileName = "SymbolsNerdFontMono-Regular.ttf";
inline constexpr auto kBundleDirectory = "AnsiCore_AnsiCore.bundle";
/// The resources folder of an install tree, relative to its root.
inline constexpr auto kResourcesFolder = "share/nelvar";
/// How many folders the walk up from the executable's folder looks at, that one included.
inline constexpr int kExecutableAncestors = 8;

/// The folders the search starts from. In an install tree the root holds bin/ and share/nelvar/;
/// the build tree mirrors it under stage/.
struct SearchRoots
{
    /// The install tree's root: the parent of the executable's folder.
    QString installRoot;
    /// The resources folder when it is not installRoot/share/nelvar; usually absent.
    std::optional<QString> resources;
    /// The folder that holds the executable; absent when it is not known.
    std::optional<QString> executableFolder;

    /// The roots of the running executable, from /proc/self/exe.
    static SearchRoots ofRunningExecutable();
};

/// Every path tried, in order: for each of installRoot/share/nelvar, resources and installRoot
/// the font in the bundle folder there and then beside it; then the bundle folder in the
/// executable's folder and each of its next seven ancestors.
QStringList candidates(const SearchRoots &roots);

/// The first candidate that is a readable file; absent when none is.
std::optional<QString> find(const SearchRoots &roots);

/// Adds the font in `path` to this process's fonts (never to the system's) and returns its
/// family; absent when the file cannot be read or holds no font.
std::optional<QString> load(const QString &path);

/// The family of the symbols font of this executable, searched and loaded once per process on
/// first use, from any thread; stays absent for the process when that first attempt failed.
/// Needs the Qt GUI application to exist.
std::optional<QString> descriptor();

} // namespace AnsiCore::SymbolsFont
