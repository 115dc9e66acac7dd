/*
 * Gives the module one locked view of the process environment, plus the home directory and path
 * helpers built on it. Reads and writes of variables go through a shared Snapshot: before the
 * freeze they reach environ directly, afterwards reads come from the frozen copy and writes update
 * both. The path helpers build on each other, from tilde expansion and cleaning to link resolution
 * and comparison.
 */
#include "Environment.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

#include <optional>

#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

extern char **environ;

namespace DesktopIsolationCore {

namespace {

struct Snapshot
{
    // Held around every read of `environ` here and every change made through this module.
    QMutex lock;
    // Empty until freezeProcessEnvironment(), and never reset afterwards.
    std::optional<Environment> frozen;
};

Snapshot &snapshot()
{
    static Snapshot shared;
    return shared;
}

Environment readEnviron()
{
    Environment env;
    // environ ends with a null entry and can itself be null once the environment has been cleared,
    // so both are tested.
    for (char **entry = environ; entry && *entry; ++entry) {
        const QString text = QString::fromLocal8Bit(*entry);
        const qsizetype eq = text.indexOf(u'=');
        // Splits at the first equals sign, so A=b=c gives A the value b=c. Entries with no equals
        // sign or an empty name are dropped.
        if (eq > 0)
            env.insert(text.left(eq), text.mid(eq + 1));
    }
    return env;
}

} // namespace

Environment processEnvironment()
{
    Snapshot &shared = snapshot();
    const QMutexLocker locker(&shared.lock);
    return shared.frozen ? *shared.frozen : readEnviron();
}

void freezeProcessEnvironment()
{
    Snapshot &shared = snapshot();
    const QMutexLocker locker(&shared.lock);
    if (!shared.frozen)
        shared.frozen = readEnviron();
}

bool processEnvironmentFrozen()
{
    Snapshot &shared = snapshot();
    const QMutexLocker locker(&shared.lock);
    return shared.frozen.has_value();
}

void setProcessEnvironmentValue(const QString &name, const QString &value)
{
    Snapshot &shared = snapshot();
    const QMutexLocker locker(&shared.lock);
    qputenv(name.toLocal8Bit().constData(), value.toLocal8Bit());
    // Updated under the same lock as environ, so a reader never sees one changed without the
    // other.
    if (shared.frozen)
        shared.frozen->insert(name, value);
}

void removeProcessEnvironmentValue(const QString &name)
{
    Snapshot &shared = snapshot();
    const QMutexLocker locker(&shared.lock);
    qunsetenv(name.toLocal8Bit().constData());
    if (shared.frozen)
        shared.frozen->remove(name);
}

QString passwdHomeOfRealUser()
{
    // getpwuid() returns storage that a later lookup may overwrite, so the directory is copied
    // into a QString before returning.
    const struct passwd *entry = getpwuid(getuid());
    if (!entry || !entry->pw_dir || !*entry->pw_dir)
        return {};
    return QString::fromLocal8Bit(entry->pw_dir);
}

QProcessEnvironment toProcessEnvironment(const Environment &environment)
{
    QProcessEnvironment result;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

QString platformHomeDirectory()
{
    static const QString home = [] {
        const QByteArray fromEnv = qgetenv("HOME");
        if (!fromEnv.isEmpty())
            return QString::fromLocal8Bit(fromEnv);
        return passwdHomeOfRealUser();
    }();
    return home;
}

QString joinPath(const QString &base, const QString &component)
{
    if (base.isEmpty())
        return component;
    QString left = base;
    // Stops at one character so that the root keeps its slash: "/" and "b" give "/b", while "/a//"
    // and "/b" give "/a/b".
    while (left.size() > 1 && left.endsWith(u'/'))
        left.chop(1);
    QString right = component;
    while (right.startsWith(u'/'))
        right.remove(0, 1);
    if (right.isEmpty())
        return left;
    return left == u"/"_s ? left + right : left + u'/' + right;
}

QString standardizedPath(const QString &path)
{
    QString expanded = path;
    if (expanded == u"~"_s || expanded.startsWith(u"~/"_s)) {
        expanded = platformHomeDirectory() + expanded.mid(1);
    } else if (expanded.startsWith(u'~')) {
        // For ~name/x the slash is at 5, so the user is the 4 characters after the tilde and /x is
        // appended to that user's home. An unknown user leaves the text unexpanded.
        const qsizetype slash = expanded.indexOf(u'/');
        const QString user = expanded.mid(1, slash < 0 ? -1 : slash - 1);
        if (const struct passwd *entry = getpwnam(user.toLocal8Bit().constData()))
            expanded = QString::fromLocal8Bit(entry->pw_dir) +
                       (slash < 0 ? QString() : expanded.mid(slash));
    }
    if (expanded.isEmpty())
        return expanded;
    return QDir::cleanPath(expanded);
}

QString resolvingSymlinks(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir::current().absoluteFilePath(standardizedPath(path)));
    // Resolve the longest prefix that exists and keep the rest as written.
    QString existing = clean;
    QString rest;
    // With /link pointing to /real and no "new" below it, /link/new/x moves x and then new into
    // rest, resolves /link, and returns /real/new/x.
    while (!existing.isEmpty()) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty())
            return rest.isEmpty() ? canonical : joinPath(canonical, rest);
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (slash < 0)
            break;
        const QString last = existing.mid(slash + 1);
        rest = rest.isEmpty() ? last : last + u'/' + rest;
        // left(0) would be empty and end the loop before the root itself was tried.
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    return clean;
}

bool sameDirectory(const QString &a, const QString &b)
{
    // Compares resolved text only; neither path has to exist.
    return resolvingSymlinks(a) == resolvingSymlinks(b);
}

} // namespace DesktopIsolationCore
