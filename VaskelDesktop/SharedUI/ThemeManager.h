#pragma once

#include <QObject>

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

/// The appearance choice, read once from the instance's defaults, and the system's colour
/// scheme, which follows the application palette. Main thread only.
class ThemeManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool systemIsDark READ systemIsDark NOTIFY systemIsDarkChanged)

public:
    enum class AppearancePreference { System, Light, Dark };

    /// The stored choice: "system", "light" or "dark"; any other value, or none, is the system's.
    static constexpr auto kPreferenceKey = "appearancePreference";

    /// The process-wide manager on the instance's defaults, created on first use.
    static ThemeManager &shared();
    /// A manager with the choice stored in `defaults`.
    explicit ThemeManager(const DesktopIsolationCore::Defaults &defaults,
                          QObject *parent = nullptr);

    AppearancePreference appearancePreference() const { return m_preference; }
    bool systemIsDark() const { return m_systemIsDark; }
    /// Whether views draw in the dark appearance: the choice, or the system's scheme.
    bool isDark() const;

signals:
    void systemIsDarkChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    AppearancePreference m_preference = AppearancePreference::System;
    bool m_systemIsDark = false;
};

} // namespace VaskelDesktop
