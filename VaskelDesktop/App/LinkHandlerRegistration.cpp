/*
 * Registers the executable as the desktop's handler for the application's link scheme, without
 * blocking the caller. `startInBackground` asks `target` for the data folder and environment to
 * use, builds a handler from them and runs its installation on a worker thread. For an isolated
 * instance `target` keeps the folders inside that instance's account home. The outcome goes only
 * to the log.
 */
#include "App/LinkHandlerRegistration.h"

#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <HostPlatform/UrlSchemeHandler.h>

#include <QDir>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::LinkHandlerRegistration {

namespace {

Q_LOGGING_CATEGORY(lcLinkHandler, "com.bremaldoun.vaskel-status.link-handler")

namespace Isolation = DesktopIsolationCore::DesktopIsolation;
using DesktopIsolationCore::Environment;
using DesktopIsolationCore::joinPath;

constexpr auto kEntryName = "Nelvar Desktop";
constexpr auto kEntryComment = "Console for crews of AI coding agents";

bool isInside(const QString &path, const QString &base)
{
    const QString clean = QDir::cleanPath(path);
    // Cleaning removes ".." first, so `/h/a/../b` is not inside `/h/a`. The base itself does not
    // count as inside, and symbolic links are not resolved.
    return clean.startsWith(QDir::cleanPath(base) + u'/');
}

/// The environment's folder `name` when it is absolute (and, with `within`, inside it), else
/// `fallback`.
QString xdgFolder(const Environment &environment, const QString &name, const QString &fallback,
                  const std::optional<QString> &within)
{
    const QString value = environment.value(name);
    if (!value.isEmpty() && QDir::isAbsolutePath(value) && (!within || isInside(value, *within)))
        return QDir::cleanPath(value);
    return fallback;
}

} // namespace

Target target(const Environment &environment, const std::optional<Isolation::Context> &context)
{
    const QString home = context ? context->accountHome : environment.value(u"HOME"_s);
    // With a context, XDG folders outside the account home are ignored: for account home `/h/x`,
    // an `XDG_DATA_HOME` of `/home/a/share` gives `/h/x/.local/share`. Without one, any absolute
    // folder is accepted.
    const std::optional<QString> within =
        context ? std::optional<QString>(context->accountHome) : std::nullopt;
    Target result;
    result.dataHome =
        xdgFolder(environment, u"XDG_DATA_HOME"_s, joinPath(home, u".local/share"_s), within);
    const QString configHome =
        xdgFolder(environment, u"XDG_CONFIG_HOME"_s, joinPath(home, u".config"_s), within);
    // Child processes get the same folders in their environment, so a tool they run looks where
    // the entry was written.
    result.environment = environment;
    result.environment.insert(u"HOME"_s, home);
    result.environment.insert(u"XDG_DATA_HOME"_s, result.dataHome);
    result.environment.insert(u"XDG_CONFIG_HOME"_s, configHome);
    return result;
}

void startInBackground(const QString &executable)
{
    // Worked out on the calling thread, before the worker starts.
    const Target where =
        target(Isolation::childEnvironment(DesktopIsolationCore::processEnvironment()),
               Isolation::current());
    const HostPlatform::UrlSchemeHandler handler(
        {QString::fromLatin1(kAppId), QString::fromLatin1(kEntryName),
         QString::fromLatin1(kEntryComment), executable, QString::fromLatin1(kScheme)},
        where.dataHome, DesktopIsolationCore::toProcessEnvironment(where.environment));
    // File writes and a process run: never on the main thread.
    static_cast<void>(QtConcurrent::run([handler] {
        const HostPlatform::UrlSchemeHandler::Outcome outcome = handler.install();
        if (!outcome.failure.isEmpty()) {
            qCWarning(lcLinkHandler, "brivane: links may not reach this console: %s",
                      qUtf8Printable(outcome.failure));
        } else {
            qCInfo(lcLinkHandler, "brivane: link handler %s (%s, %s)",
                   qUtf8Printable(outcome.filePath), outcome.written ? "written" : "unchanged",
                   outcome.registered ? "registered" : "xdg-mime not found");
        }
    }));
}

} // namespace VaskelDesktop::LinkHandlerRegistration
