/*
 * Locates the symbols font near the running executable and registers it with Qt. The roots give an
 * ordered list of candidate paths, find picks the first readable file, and load turns its bytes
 * into a family name. descriptor chains these steps and keeps the outcome, so later calls touch
 * neither the disk nor the font database.
 */
#include "SymbolsFont.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>

using namespace Qt::StringLiterals;

namespace AnsiCore::SymbolsFont {

namespace {

QString joined(const QString &folder, const QString &name)
{
    return QDir::cleanPath(folder + u'/' + name);
}

} // namespace

SearchRoots SearchRoots::ofRunningExecutable()
{
    // Resolves the link to the real binary, so an executable started through a symlink still finds
    // its own tree. The result is empty when the path cannot be resolved.
    const QString executable = QFileInfo(u"/proc/self/exe"_s).canonicalFilePath();
    if (executable.isEmpty())
        return {QDir::currentPath(), std::nullopt, std::nullopt};
    const QString folder = QFileInfo(executable).absolutePath();
    // An executable in /opt/x/bin gives the root /opt/x.
    return {QDir::cleanPath(folder + u"/.."_s), std::nullopt, folder};
}

QStringList candidates(const SearchRoots &roots)
{
    const QString font = QString::fromLatin1(kFontFileName);
    const QString bundle = QString::fromLatin1(kBundleDirectory);
    QStringList result;
    QStringList bases{joined(roots.installRoot, QString::fromLatin1(kResourcesFolder))};
    if (roots.resources)
        bases << QDir::cleanPath(*roots.resources);
    bases << QDir::cleanPath(roots.installRoot);
    // Without `resources` this yields four paths, and the ancestor walk below adds eight more.
    for (const QString &base : std::as_const(bases))
        result << joined(joined(base, bundle), font) << joined(base, font);
    if (roots.executableFolder) {
        QString folder = QDir::cleanPath(*roots.executableFolder);
        for (int i = 0; i < kExecutableAncestors; ++i) {
            result << joined(joined(folder, bundle), font);
            // The root's parent is the root itself; the walk stays there.
            folder = QFileInfo(folder).absolutePath();
        }
    }
    return result;
}

std::optional<QString> find(const SearchRoots &roots)
{
    for (const QString &candidate : candidates(roots)) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isReadable())
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return std::nullopt;
    // Each successful call registers the font again, as no id is kept for removal; descriptor
    // avoids that by loading once.
    const int id = QFontDatabase::addApplicationFontFromData(bytes);
    if (id < 0)
        return std::nullopt;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return std::nullopt;
    return families.first();
}

std::optional<QString> descriptor()
{
    // The language runs a local static's initialiser once and makes concurrent callers wait for
    // it.
    static const std::optional<QString> family = []() -> std::optional<QString> {
        const auto path = find(SearchRoots::ofRunningExecutable());
        return path ? load(*path) : std::nullopt;
    }();
    return family;
}

} // namespace AnsiCore::SymbolsFont
