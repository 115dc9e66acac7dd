#pragma once

#include <QString>
#include <QStringList>

#include <optional>

/// The folder of the console's resources ("VaskelDesktop_VaskelDesktop.bundle"), found relative
/// to the executable: in the install tree under share/nelvar, or next to it in the build tree.
/// Any thread may call these.
namespace VaskelDesktop::AppResourceBundle {

/// The file a folder must hold to count as the bundle.
inline constexpr auto kProbeFileName = "StatusBarCloud.png";
/// How many folders the walk up from the executable's folder looks at, that one included.
inline constexpr int kAncestorFolders = 8;

QString bundleName();

/// The bundle of this executable; absent when none qualifies. Searched once.
std::optional<QString> bundle();

/// Where the bundle may be for an executable in `executableFolder`, in order: under
/// ../share/nelvar, in the folder itself, then in the folder and its next seven ancestors.
QStringList candidates(const QString &executableFolder);
/// The first candidate that is a folder holding `kProbeFileName`; absent when none is.
std::optional<QString> find(const QString &executableFolder);

} // namespace VaskelDesktop::AppResourceBundle
