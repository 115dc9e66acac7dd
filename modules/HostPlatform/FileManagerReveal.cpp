#include "FileManagerReveal.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLoggingCategory>

#include <QCoro/QCoroSignal>

#include <memory>

using namespace Qt::StringLiterals;

namespace HostPlatform {

namespace {

Q_LOGGING_CATEGORY(lcReveal, "com.vaskel.desktop.file-manager")

QCoro::Task<bool> askFileManager(QDBusConnection bus, QUrl file,
                                 std::chrono::milliseconds timeout)
{
    if (!bus.isConnected())
        co_return false;
    QDBusMessage message = QDBusMessage::createMethodCall(
        QString::fromLatin1(FileManagerReveal::kService),
        QString::fromLatin1(FileManagerReveal::kPath),
        QString::fromLatin1(FileManagerReveal::kInterface), u"ShowItems"_s);
    message << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    const QDBusPendingCall call = bus.asyncCall(message, int(timeout.count()));
    if (!call.isFinished()) {
        // Resumed from inside the watcher's signal: it is deleted later, never in its own emit.
        auto *watcher = new QDBusPendingCallWatcher(call);
        co_await qCoro(watcher, &QDBusPendingCallWatcher::finished);
        watcher->deleteLater();
    }
    if (call.isError()) {
        qCInfo(lcReveal) << "no file manager showed the file:" << call.error().name();
        co_return false;
    }
    co_return true;
}

} // namespace

FileManagerReveal::FileManagerReveal()
    : m_openFolder([](const QUrl &folder) { return QDesktopServices::openUrl(folder); }),
      m_timeout(kAnswerTimeout)
{
}

FileManagerReveal::FileManagerReveal(QDBusConnection bus, FolderOpener openFolder,
                                     std::chrono::milliseconds timeout)
    : FileManagerReveal()
{
    m_bus = std::move(bus);
    if (openFolder)
        m_openFolder = std::move(openFolder);
    m_timeout = timeout;
}

QCoro::Task<RevealOutcome> FileManagerReveal::reveal(QString path) const
{
    // Copied before the first wait: the object may be gone when the answer comes.
    const FolderOpener openFolder = m_openFolder;
    const QFileInfo file(path);
    const bool shown =
        co_await askFileManager(m_bus ? *m_bus : QDBusConnection::sessionBus(),
                                QUrl::fromLocalFile(file.absoluteFilePath()), m_timeout);
    if (shown)
        co_return RevealOutcome::FileManager;
    if (openFolder(QUrl::fromLocalFile(file.absolutePath())))
        co_return RevealOutcome::FolderOpened;
    co_return RevealOutcome::Failed;
}

} // namespace HostPlatform
