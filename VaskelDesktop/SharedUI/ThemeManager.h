#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QPalette>

#include <optional>

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

/// The appearance choice and the system's colour scheme. The system's scheme is the settings
/// portal's "color-scheme" (org.freedesktop.appearance), followed through `SettingChanged`;
/// without a portal answer it is the platform's palette at start-up, never the palette this
/// manager applied. The manager that applies makes the effective scheme the application
/// palette, built from the design tokens. Main thread only.
class ThemeManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool systemIsDark READ systemIsDark NOTIFY systemIsDarkChanged)

public:
    enum class AppearancePreference { System, Light, Dark };

    /// The stored choice: "system", "light" or "dark"; any other value, or none, is the system's.
    static constexpr auto kPreferenceKey = "appearancePreference";

    /// The process-wide manager on the instance's defaults and the session bus, created on first
    /// use; it applies the effective scheme to the application.
    static ThemeManager &shared();
    /// A manager with the choice stored in `defaults`; it neither asks the portal nor applies.
    explicit ThemeManager(DesktopIsolationCore::Defaults &defaults,
                          QObject *parent = nullptr);

    /// After a wallpaper was chosen: turns the glass look on in `defaults` the first time, and
    /// never over a stored choice ("appearanceGlassEnabled" true or false stays as it is).
    static void registerGlassDefault(bool wallpaperChosen, DesktopIsolationCore::Defaults &defaults);

    AppearancePreference appearancePreference() const { return m_preference; }
    /// Stores the choice and, on the applying manager, restyles every open window.
    void setAppearancePreference(AppearancePreference preference);
    bool systemIsDark() const { return m_systemIsDark; }
    /// Whether views draw in the dark appearance: the choice, or the system's scheme.
    bool isDark() const;

    /// Asks the settings portal on `bus` for the scheme (asynchronously) and follows its changes.
    void followPortal(const QDBusConnection &bus);
    /// Applies the effective scheme as the application palette from now on.
    void applyToApplication();

    /// The application palette of an appearance, from the design tokens.
    static QPalette palette(bool dark);

signals:
    void systemIsDarkChanged();
    /// `isDark()` changed, by the choice or by the system.
    void isDarkChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void portalSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void setPortalScheme(std::optional<bool> dark);
    void update(bool systemIsDark);
    void apply();

    DesktopIsolationCore::Defaults *m_defaults = nullptr;
    AppearancePreference m_preference = AppearancePreference::System;
    /// Dark by the platform's palette before anything was applied.
    bool m_startupIsDark = false;
    /// The portal's answer; none when it has no preference or no portal answered.
    std::optional<bool> m_portalIsDark;
    bool m_systemIsDark = false;
    bool m_applies = false;
};

} // namespace VaskelDesktop
