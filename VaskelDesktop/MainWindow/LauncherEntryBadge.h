#pragma once

#include <QDBusConnection>
#include <QString>

namespace VaskelDesktop {

/// The count on the console's launcher icon: the "com.canonical.Unity.LauncherEntry" `Update`
/// signal for the console's desktop entry, which docks and task bars on the session bus read.
/// Without a bus nothing is sent.
class LauncherEntryBadge
{
public:
    static constexpr auto kInterface = "com.canonical.Unity.LauncherEntry";
    static constexpr auto kPath = "/com/canonical/unity/launcherentry/nelvar";

    /// A badge for `desktopId` (the desktop file's name, "<id>.desktop") sent on `bus`.
    explicit LauncherEntryBadge(QDBusConnection bus = QDBusConnection::sessionBus(),
                                QString desktopId = {});

    /// "application://" + the desktop id.
    QString appUri() const;
    /// Shows `count` in decimal when it is 1 or more, no count otherwise; false when no bus
    /// took the signal.
    bool update(int count);

private:
    QDBusConnection m_bus;
    QString m_desktopId;
};

} // namespace VaskelDesktop
