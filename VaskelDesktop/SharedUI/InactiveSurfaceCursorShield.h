#pragma once

#include <QWidget>

namespace VaskelDesktop {

/// A transparent cover that shows the plain arrow cursor over the area it covers while every
/// click, scroll and key goes to the widgets beneath, whatever cursor they ask for. Hidden from
/// accessibility. Main thread.
class InactiveSurfaceCursorShield : public QWidget
{
    Q_OBJECT

public:
    explicit InactiveSurfaceCursorShield(QWidget *parent = nullptr);
    ~InactiveSurfaceCursorShield() override;

    /// Whether the shield's arrow is in force now (the pointer is over it).
    bool isShielding() const { return m_shielding; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void follow(const QPointF &globalPosition);
    void setShielding(bool shielding);

    bool m_shielding = false;
};

} // namespace VaskelDesktop
