#pragma once

#include <QWidget>

class QCheckBox;

namespace VaskelDesktop {

/// A settings row: a label widget and a switch, the full width and at least 28 px high. A click
/// anywhere on it (or Space while it has the focus) asks to flip the switch; the row shows what
/// its owner sets, so a change shows only once the owner's state has changed. A disabled row
/// asks nothing.
class SettingsToggleRow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMinimumHeight = 28;

    /// A row that takes ownership of `label`.
    explicit SettingsToggleRow(QWidget *label, QWidget *parent = nullptr);

    bool isOn() const;
    /// What the switch shows; asks nothing.
    void setOn(bool on);

    QWidget *label() const { return m_label; }

signals:
    /// The user asked for `on`.
    void toggleRequested(bool on);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *m_label;
    QCheckBox *m_switch;
    bool m_pressed = false;
};

} // namespace VaskelDesktop
