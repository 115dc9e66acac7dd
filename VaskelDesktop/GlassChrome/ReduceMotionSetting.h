#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>


namespace VaskelDesktop {

/// The desktop's reduce-motion wish, read from the settings portal's
/// org.gnome.desktop.interface "enable-animations" (reduce motion = animations off) with
/// asynchronous calls, and followed through its SettingChanged signal. Without a portal or a
/// session bus motion is not reduced. Main thread.
class ReduceMotionSetting : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)

public:
    static constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
    static constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
    static constexpr auto kSettingsInterface = "org.freedesktop.portal.Settings";

    /// On the session bus, created on first use.
    static ReduceMotionSetting &shared();
    ReduceMotionSetting(QDBusConnection bus, const QString &service, QObject *parent = nullptr);

    bool reduceMotion() const { return m_reduceMotion; }

signals:
    void reduceMotionChanged(bool reduceMotion);

private slots:
    void onSettingChanged(const QDBusMessage &message);

private:
    void apply(const QVariant &enableAnimations);

    bool m_reduceMotion = false;
};

} // namespace VaskelDesktop
