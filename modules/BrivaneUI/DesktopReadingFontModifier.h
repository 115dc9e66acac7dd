#pragma once

#include "DesktopReadingFont.h"
#include "DesktopTypography.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace BrivaneUI {

/// Gives a widget a reading font at the typography's interface size, and again whenever that
/// size changes; children that set no font of their own inherit it. A child of the widget, so
/// it goes away with it. Main thread.
class DesktopReadingFontModifier : public QObject
{
    Q_OBJECT

public:
    DesktopReadingFontModifier(QWidget *target, const DesktopReadingFont &role,
                               DesktopTypography &typography = DesktopTypography::shared());

    const DesktopReadingFont &role() const { return m_role; }
    void setRole(const DesktopReadingFont &role);

private:
    void apply();

    QPointer<QWidget> m_target;
    DesktopReadingFont m_role;
    QPointer<DesktopTypography> m_typography;
};

} // namespace BrivaneUI
