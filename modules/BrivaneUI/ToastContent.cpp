/*
 * Lays out a notice's contents in one row, leaving out the icon or the action when it is null.
 */
#include "ToastContent.h"

#include <QHBoxLayout>
#include <QLabel>

namespace BrivaneUI {

ToastContent::ToastContent(const QString &text, QWidget *icon, QWidget *action, QWidget *parent)
    : QWidget(parent)
    , m_text(new QLabel(text, this))
{
    // Plain text shows markup-like characters in the message literally instead of letting the
    // label interpret them.
    m_text->setTextFormat(Qt::PlainText);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);
    if (icon)
        row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    if (action)
        row->addWidget(action, 0, Qt::AlignVCenter);
}

} // namespace BrivaneUI

#include "moc_ToastContent.cpp"
