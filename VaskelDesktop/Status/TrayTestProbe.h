#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace VaskelDesktop {

class MenuBarItem;
class StatusPoller;

/// The tray item seen and used by an end-to-end test in another process, which cannot click a
/// tray host's icon. Exists only when `kVariable` names a socket path whose folder belongs to
/// this user and is closed to others. One request per line, one JSON answer per line:
/// "state" (the label's running flag, the panel's daemon line, its visible buttons, the data
/// home, the process home and how many status cycles have been applied), "open" (opens the panel), "click <button name>" (clicks a visible, enabled button of
/// the panel) and "grab <name>.png" (saves the panel into `VASKEL_TEST_ARTIFACTS`). Main thread.
class TrayTestProbe : public QObject
{
    Q_OBJECT

public:
    static constexpr auto kVariable = "VASKEL_DESKTOP_TEST_PROBE";

    /// Listens for `item` and its `poller` when the variable asks for it; otherwise null.
    static TrayTestProbe *startIfRequested(MenuBarItem *item, StatusPoller *poller,
                                           QObject *parent);

    /// The JSON answer to one request line.
    QByteArray answer(const QByteArray &request);

private:
    TrayTestProbe(MenuBarItem *item, StatusPoller *poller, QObject *parent);
    void serve(QLocalSocket *socket);

    MenuBarItem *m_item;
    int m_polls = 0;
    QLocalServer *m_server;
};

} // namespace VaskelDesktop
