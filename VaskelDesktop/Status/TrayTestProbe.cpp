/*
 * Lets a test drive the tray panel through a local socket named by an environment variable.
 * `startIfRequested` checks the path and starts listening; without the variable no probe is made.
 * Each connection goes to `serve`, which passes every complete line to `answer` and writes back
 * one line of JSON. Requests read the state, open the panel, click a button or save a picture, all
 * on the thread of the widgets. The poll counter lets a test see that a new status poll has
 * happened.
 */
#include "Status/TrayTestProbe.h"

#include "Status/MenuBarItem.h"
#include "Status/StatusPanel.h"
#include "Status/StatusPoller.h"

#include <DesktopIsolationCore/Environment.h>
#include <DesktopIsolationCore/VaskelIdentity.h>

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QAbstractButton>
#include <QPushButton>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

/// A folder of this user's that nobody else may enter.
bool isPrivateFolder(const QString &folder)
{
    struct stat info{};
    // `lstat` does not follow links, so a link to a private folder is refused. The mask covers
    // group and others: mode 0700 leaves 0 and passes, 0750 leaves 050 and fails.
    return ::lstat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

QByteArray reply(const QJsonObject &object)
{
    // Compact JSON escapes line feeds inside strings, so the one added here marks the end of the
    // reply.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray failure(const QString &error)
{
    return reply({{u"ok"_s, false}, {u"error"_s, error}});
}

} // namespace

TrayTestProbe *TrayTestProbe::startIfRequested(MenuBarItem *item, StatusPoller *poller,
                                               QObject *parent)
{
    const QString path = qEnvironmentVariable(kVariable);
    if (path.isEmpty() || !item)
        return nullptr;
    // The folder is what gets checked, since the socket itself does not exist yet.
    if (!QDir::isAbsolutePath(path) || !isPrivateFolder(QFileInfo(path).absolutePath())) {
        qWarning("%s: %s is not in a private folder of this user; no probe", kVariable,
                 qUtf8Printable(path));
        return nullptr;
    }
    auto *probe = new TrayTestProbe(item, poller, parent);
    // Must come before `listen`, which applies the option when it creates the socket.
    probe->m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!probe->m_server->listen(path)) {
        qWarning("%s: cannot listen at %s: %s", kVariable, qUtf8Printable(path),
                 qUtf8Printable(probe->m_server->errorString()));
        delete probe;
        return nullptr;
    }
    return probe;
}

TrayTestProbe::TrayTestProbe(MenuBarItem *item, StatusPoller *poller, QObject *parent)
    : QObject(parent), m_item(item), m_server(new QLocalServer(this))
{
    if (poller)
        connect(poller, &StatusPoller::statusPolled, this, [this] { ++m_polls; });
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // Takes every waiting connection, so none is left behind if several arrived before this
        // ran.
        while (QLocalSocket *socket = m_server->nextPendingConnection())
            serve(socket);
    });
}

void TrayTestProbe::serve(QLocalSocket *socket)
{
    // Pending sockets belong to the server at first; here the probe takes over, and a socket
    // deletes itself once disconnected.
    socket->setParent(this);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        // One read may bring several requests or part of one. An unfinished line stays in the
        // buffer until its line feed arrives.
        while (socket->canReadLine())
            socket->write(answer(socket->readLine().trimmed()));
    });
}

QByteArray TrayTestProbe::answer(const QByteArray &request)
{
    const QString line = QString::fromUtf8(request);
    const QString verb = line.section(u' ', 0, 0);
    // Everything after the first space, so a name may contain spaces: "click my button" gives
    // "click" and "my button".
    const QString argument = line.section(u' ', 1);
    StatusPanel *panel = m_item->popup()->findChild<StatusPanel *>();
    if (verb == u"state"_s) {
        QJsonArray buttons;
        for (const QAbstractButton *button : panel->findChildren<QAbstractButton *>()) {
            // `isHidden` is true only for a button hidden explicitly, so the buttons of a closed
            // panel are still listed; `isVisible` would leave them all out.
            if (!button->isHidden() && !button->objectName().isEmpty())
                buttons.append(button->objectName());
        }
        return reply({{u"ok"_s, true},
                      {u"running"_s, m_item->labelState().isRunning},
                      {u"panel"_s, panel->daemonStateText()},
                      {u"buttons"_s, buttons},
                      {u"dataHome"_s, DesktopIsolationCore::VaskelIdentity::resolvedDataHome()},
                      {u"home"_s, DesktopIsolationCore::platformHomeDirectory()},
                      {u"polls"_s, m_polls}});
    }
    if (verb == u"open"_s) {
        m_item->openPanel();
        return reply({{u"ok"_s, true}});
    }
    if (verb == u"click"_s) {
        auto *button = panel->findChild<QAbstractButton *>(argument);
        if (!button || button->isHidden() || !button->isEnabled())
            return failure(u"no visible, enabled button "_s + argument);
        // Directly connected slots run before the reply is written. "ok" says that the click was
        // made, not that its action succeeded.
        button->click();
        return reply({{u"ok"_s, true}});
    }
    if (verb == u"grab"_s) {
        // Only a plain file name, and only into the artifacts folder.
        static const QRegularExpression plainName(u"^[A-Za-z0-9_-]+\\.png$"_s);
        // Read on each request. "panel-1.png" is accepted, while "../a.png" and "a.b.png" are
        // refused, so the result stays directly in this folder.
        const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
        if (folder.isEmpty() || !plainName.match(argument).hasMatch())
            return failure(u"no artifacts folder, or not a plain .png name"_s);
        QWidget *popup = m_item->popup();
        if (!popup->isVisible())
            return failure(u"the panel is not open"_s);
        // An existing picture of the same name is overwritten.
        if (!popup->grab().save(QDir(folder).filePath(argument)))
            return failure(u"cannot save "_s + argument);
        return reply({{u"ok"_s, true}});
    }
    return failure(u"unknown request"_s);
}

} // namespace VaskelDesktop

#include "moc_TrayTestProbe.cpp"
