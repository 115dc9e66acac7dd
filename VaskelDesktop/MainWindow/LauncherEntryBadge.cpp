/*
 * Broadcasts a count for the console's launcher icon as a D-Bus signal, keeping nothing between
 * calls but the connection and the desktop id.
 */
#include "MainWindow/LauncherEntryBadge.h"

#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

LauncherEntryBadge::LauncherEntryBadge(QDBusConnection bus, QString desktopId)
    : m_bus(std::move(bus)),
      m_desktopId(desktopId.isEmpty() ? QGuiApplication::desktopFileName() + u".desktop"_s
                                      : std::move(desktopId))
{}

QString LauncherEntryBadge::appUri() const
{
    return u"application://"_s + m_desktopId;
}

bool LauncherEntryBadge::update(int count)
{
    if (!m_bus.isConnected())
        return false;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath),
                                                     QString::fromLatin1(kInterface), u"Update"_s);
    // A negative count is sent as 0 and hidden: -3 gives count 0 with count-visible false, 5 gives
    // 5 with true.
    const QVariantMap properties{{u"count"_s, QVariant::fromValue(qint64(std::max(count, 0)))},
                                 {u"count-visible"_s, count >= 1}};
    signal << appUri() << properties;
    // True means only that the message was queued; a signal brings no reply.
    return m_bus.send(signal);
}

} // namespace VaskelDesktop
