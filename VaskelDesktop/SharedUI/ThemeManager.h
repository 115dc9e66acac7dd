#pragma once

#include <QObject>

namespace VaskelDesktop {

/// The appearance choice and the system's colour scheme. For now the choice is always the
/// system's; the scheme follows the application palette. One shared instance, main thread.
class ThemeManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool systemIsDark READ systemIsDark NOTIFY systemIsDarkChanged)

public:
    enum class AppearancePreference { System, Light, Dark };

    static ThemeManager &shared();

    AppearancePreference appearancePreference() const { return AppearancePreference::System; }
    bool systemIsDark() const { return m_systemIsDark; }
    /// Whether views draw in the dark appearance.
    bool isDark() const;

signals:
    void systemIsDarkChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ThemeManager();
    void refresh();

    bool m_systemIsDark = false;
};

} // namespace VaskelDesktop
