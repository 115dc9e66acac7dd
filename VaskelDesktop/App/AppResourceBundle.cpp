/*
 * Builds an ordered list of folders from the executable's location and picks the first one that
 * holds the probe file. bundle() caches the result, including a failed search, for the life of the
 * process.
 */
#include "App/AppResourceBundle.h"

#include <BrivaneCore/BrandKit.h>
#include <DesktopIsolationCore/Environment.h>

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::AppResourceBundle {

QString bundleName()
{
    const QString app = BrivaneCore::BrandKit::macMenuBarAppName;
    return app + u'_' + app + u".bundle"_s;
}

std::optional<QString> bundle()
{
    static const std::optional<QString> found = [] {
        // Resolving the link gives the executable's real folder, even when it was launched through
        // a symbolic link.
        const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        return find(QFileInfo(executable).absolutePath());
    }();
    return found;
}

QStringList candidates(const QString &executableFolder)
{
    using DesktopIsolationCore::joinPath;
    const QString name = bundleName();
    QStringList result;
    for (const QString &base : {joinPath(executableFolder, u"../share/nelvar"_s), executableFolder})
        result << QDir::cleanPath(joinPath(base, name));
    // No stop at the root: its parent is the root again.
    QString folder = QDir::cleanPath(executableFolder);
    // The walk starts at the executable's folder again, so that candidate appears twice. The list
    // has ten entries at any depth, since near the root the "/" candidate repeats.
    for (int i = 0; i < kAncestorFolders; ++i) {
        result << QDir::cleanPath(joinPath(folder, name));
        folder = folder == u"/"_s ? folder : QFileInfo(folder).absolutePath();
    }
    return result;
}

std::optional<QString> find(const QString &executableFolder)
{
    for (const QString &candidate : candidates(executableFolder)) {
        if (QFileInfo(candidate).isDir() && QFileInfo::exists(DesktopIsolationCore::joinPath(
                                                candidate, QLatin1String(kProbeFileName))))
            return candidate;
    }
    return std::nullopt;
}

} // namespace VaskelDesktop::AppResourceBundle
