/*
 * Locates the module's resource folder and looks up files in it. moduleResourceBundle() runs
 * resolve() for the whole process, which takes the first candidate folder from find() or calls the
 * stop. The test stop sits in a global behind a lock and is read only during that search.
 */
#include "App/ModuleResourceBundle.h"

#include "App/AppResourceBundle.h"

#include <DesktopIsolationCore/Environment.h>

#include <QFileInfo>

#include <cstdlib>
#include <mutex>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

std::mutex g_stopLock;
ModuleResourceBundle::Stop g_stopForTesting;

[[noreturn]] void stopProcess(const QString &message)
{
    qFatal("%s", qPrintable(message));
    std::abort(); // qFatal does not return; this keeps [[noreturn]] honest for the compiler
}

} // namespace

QString ModuleResourceBundle::missingMessage()
{
    // Drops the seven characters of ".bundle" from the end, since the message names the bundle
    // without its extension.
    QString name = AppResourceBundle::bundleName();
    name.chop(QStringLiteral(".bundle").size());
    return u"unable to find bundle named "_s + name;
}

std::optional<ModuleResourceBundle> ModuleResourceBundle::find(const QString &executableFolder)
{
    for (const QString &candidate : AppResourceBundle::candidates(executableFolder)) {
        if (QFileInfo(candidate).isDir())
            return ModuleResourceBundle(candidate);
    }
    return std::nullopt;
}

ModuleResourceBundle ModuleResourceBundle::resolve(const QString &executableFolder,
                                                   const Stop &stop)
{
    if (std::optional<ModuleResourceBundle> found = find(executableFolder))
        return *found;
    stop(missingMessage());
    // Only a stop that returns gets here; the empty path then makes resourcePath() answer absent
    // for every name.
    return ModuleResourceBundle(QString());
}

std::optional<QString> ModuleResourceBundle::resourcePath(const QString &name,
                                                          const QString &type) const
{
    if (m_path.isEmpty())
        return std::nullopt;
    const QString file = DesktopIsolationCore::joinPath(m_path, name + u'.' + type);
    if (!QFileInfo(file).isFile())
        return std::nullopt;
    return file;
}

const ModuleResourceBundle &moduleResourceBundle()
{
    static const ModuleResourceBundle bundle = [] {
        // The kernel's link names the executable without needing the application object, and
        // symbolic links are resolved.
        const QString executable = QFileInfo(u"/proc/self/exe"_s).canonicalFilePath();
        ModuleResourceBundle::Stop stop;
        {
            // Held only for the copy, so the stop itself runs unlocked.
            const std::lock_guard guard(g_stopLock);
            stop = g_stopForTesting;
        }
        return ModuleResourceBundle::resolve(QFileInfo(executable).absolutePath(),
                                             stop ? stop : ModuleResourceBundle::Stop(stopProcess));
    }();
    return bundle;
}

void setModuleResourceBundleStopForTesting(ModuleResourceBundle::Stop stop)
{
    const std::lock_guard guard(g_stopLock);
    g_stopForTesting = std::move(stop);
}

} // namespace VaskelDesktop
