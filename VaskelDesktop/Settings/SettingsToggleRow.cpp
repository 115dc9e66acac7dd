/*
 * Turns a left click or a plain Space on the row into a request for the opposite of what the
 * switch shows. A press arms the row and a release inside it sends the request. Neither touches
 * the switch, which changes only through setOn().
 */
#include "Settings/SettingsToggleRow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>

namespace VaskelDesktop {

SettingsToggleRow::SettingsToggleRow(QWidget *label, QWidget *parent)
    : QWidget(parent), m_label(label), m_switch(new QCheckBox(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_switch, 0, Qt::AlignRight | Qt::AlignVCenter);
    // The row takes every click, so the switch only shows the state.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_switch->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Keeps Tab from stopping at the switch, so the row has the focus and Space reaches
    // keyPressEvent().
    m_switch->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(kMinimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

bool SettingsToggleRow::isOn() const
{
    return m_switch->isChecked();
}

void SettingsToggleRow::setOn(bool on)
{
    m_switch->setChecked(on);
}

void SettingsToggleRow::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void SettingsToggleRow::mouseReleaseEvent(QMouseEvent *event)
{
    const bool clicked = m_pressed && event->button() == Qt::LeftButton &&
                         rect().contains(event->position().toPoint());
    // The release of any button disarms the row, and does so before the signal, so slots never run
    // with a press still pending.
    m_pressed = false;
    event->accept();
    if (clicked)
        emit toggleRequested(!isOn());
}

void SettingsToggleRow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Space || event->modifiers() != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    emit toggleRequested(!isOn());
}

} // namespace VaskelDesktop

#include "moc_SettingsToggleRow.cpp"
