#include "Terminal/MacTerminalWallpaperStorage.h"

#include "App/AppBuildInfo.h"
#include "SharedUI/LanguageManager.h"
#include "Terminal/TerminalDiagLog.h"

#include <DesktopIsolationCore/VaskelIdentity.h>

#include <BuildIdentityValues.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <mutex>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::MacTerminalWallpaperStorage {

Q_LOGGING_CATEGORY(lcWallpaperStorage, "com.bremaldoun.vaskel.wallpaper-storage")

namespace {

constexpr auto kStateSubfolder = "desktop-state";
constexpr auto kTestFolderPrefix = "vaskel-desktop-test-";
constexpr auto kQuitButton = "Quit";

std::mutex g_presenterLock;
BlockedAlertPresenter g_presenter;

bool isSet(const DesktopIsolationCore::Environment &environment, const QString &key)
{
    return !environment.value(key).isEmpty();
}

void showMessageBox(const QString &title, const QString &message, const QString &button)
{
    QMessageBox box(QMessageBox::Critical, title, title);
    box.setInformativeText(message);
    box.addButton(button, QMessageBox::AcceptRole);
    box.exec();
}

void presentBlocked(const QString &message)
{
    // The alert belongs to the main thread; elsewhere the process ends without it.
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    BlockedAlertPresenter presenter;
    {
        std::lock_guard guard(g_presenterLock);
        presenter = g_presenter;
    }
    if (!presenter && qobject_cast<const QApplication *>(app))
        presenter = showMessageBox;
    if (presenter) {
        presenter(LanguageManager::localized(QString::fromLatin1(kCannotStartSafelyKey)), message,
                  QString::fromLatin1(kQuitButton));
    }
}

} // namespace

QStringList aliasKeys()
{
    return {u"BRIVANE_HOME"_s, u"VASKEL_HOME"_s, u"PLIMSOR_HOME"_s, u"VASKEL_DEBUG_DIR"_s,
            u"SMOKE_HOME"_s};
}

ScopeResolution resolve(const DesktopIsolationCore::Environment &environment, bool isRunningTests,
                        qint64 processIdentifier, bool isProductionInstance)
{
    if (isRunningTests) {
        const QString folder =
            QLatin1String(kTestFolderPrefix) + QString::number(processIdentifier);
        return ScopeResolution::allowed(
            {Scope::Kind::Test, DesktopIsolationCore::joinPath(QDir::tempPath(), folder)});
    }
    const QString stateDirKey = QString::fromLatin1(kStateDirKey);
    if (isSet(environment, stateDirKey))
        return ScopeResolution::allowed({Scope::Kind::Isolated, environment.value(stateDirKey)});
    for (const QString &key : aliasKeys()) {
        if (isSet(environment, key)) {
            return ScopeResolution::allowed(
                {Scope::Kind::Isolated,
                 DesktopIsolationCore::joinPath(environment.value(key),
                                                QLatin1String(kStateSubfolder))});
        }
    }
    if (isProductionInstance)
        return ScopeResolution::allowed({Scope::Kind::Production, {}});
    return ScopeResolution::blocked(blockedMessage());
}

QString blockedMessage()
{
    return u"VaskelDesktop refuses to start: this is a non-production instance (DEBUG build or "
           u"not launched from "_s +
           QLatin1String(VASKEL_VALUE_INSTALL_PREFIX) +
           u") and no isolated state directory was set.\n\nSet ONE of these environment "
           u"variables to a scratch directory before launching, so this instance never touches "
           u"the owner's real data:\n  "_s +
           QLatin1String(kStateDirKey) + u" (canonical — points directly at the state dir)\n  "_s +
           aliasKeys().join(u", "_s) + u" (aliases — get a desktop-state/ subdir appended)"_s;
}

bool isRunningTests()
{
    return DesktopIsolationCore::VaskelIdentity::isRunningUnderXCTest();
}

bool isProductionInstance()
{
    if (AppBuildInfo::buildChannel() == u"release"_s)
        return true;
    const QString executable = QFileInfo(u"/proc/self/exe"_s).canonicalFilePath();
    return executable.startsWith(QLatin1String(VASKEL_VALUE_INSTALL_PREFIX) + u'/');
}

Scope current()
{
    return enforce(resolve(DesktopIsolationCore::processEnvironment(), isRunningTests(),
                           QCoreApplication::applicationPid(), isProductionInstance()));
}

Scope enforce(const ScopeResolution &resolution)
{
    if (resolution.scope)
        return *resolution.scope;

    const QString &message = resolution.blockedMessage;
    qCCritical(lcWallpaperStorage).noquote() << message;
    const QByteArray text = (u'\n' + message + u'\n').toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
    terminalDiagLog(u"MacTerminalWallpaperStorage BLOCKED: "_s + message);
    presentBlocked(message);
    flushTerminalDiagLog();
    std::exit(kBlockedExitStatus);
}

void setBlockedAlertPresenter(BlockedAlertPresenter presenter)
{
    std::lock_guard guard(g_presenterLock);
    g_presenter = std::move(presenter);
}

} // namespace VaskelDesktop::MacTerminalWallpaperStorage
