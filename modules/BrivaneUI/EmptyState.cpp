/*
 * Builds a centred placeholder in one pass of its constructor: figure, text column, primary button
 * and secondary widget, stacked between two equal stretches. The caller's style supplies fonts,
 * colours, spacing and the button builder, while the caller's callbacks create the figure.
 * Optional parts that are not supplied are left out of the layout. Widgets put into the layout
 * become children of this one or of its text column and are deleted with it.
 */
#include "EmptyState.h"

#include "LineLimitedLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace BrivaneUI {

namespace {

// Sets three text roles, since widget types differ in which one they draw with; colours set
// without a group cover the disabled and inactive states too.
void setForeground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

int points(qreal value)
{
    return int(std::lround(value));
}

} // namespace

EmptyState::EmptyState(const QString &title, const std::optional<QString> &message,
                       std::function<void()> primaryAction, bool showsProgress,
                       EmptyStateStyle style, const std::function<QWidget *(qreal size)> &icon,
                       QWidget *messageAccessory, QWidget *secondaryAction,
                       const std::function<QWidget *()> &progress, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(points(style.spacing));
    column->addStretch(1);

    // Progress takes precedence: with showsProgress set and no progress builder there is no
    // figure, and the icon is not used in its place.
    if (showsProgress) {
        m_figure = progress ? progress() : nullptr;
    } else if (icon) {
        m_figure = icon(style.iconSize);
        if (m_figure)
            setForeground(m_figure, style.iconTint);
    }
    if (m_figure)
        column->addWidget(m_figure, 0, Qt::AlignHCenter);

    m_textColumn = new QWidget(this);
    auto *text = new QVBoxLayout(m_textColumn);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(points(style.textSpacing));
    m_title = new QLabel(title, m_textColumn);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setFont(style.titleFont);
    setForeground(m_title, style.titleTint);
    text->addWidget(m_title);
    if (message) {
        m_message = new LineLimitedLabel(*message, style.messageLineLimit.value_or(0), m_textColumn);
        m_message->setAlignment(Qt::AlignHCenter);
        m_message->setFont(style.messageFont);
        setForeground(m_message, style.messageTint);
        text->addWidget(m_message);
    }
    if (messageAccessory) {
        messageAccessory->setParent(m_textColumn);
        text->addWidget(messageAccessory, 0, Qt::AlignHCenter);
    }
    // The column takes the room offered up to its maximum width, centred between two
    // stretches that get only what it leaves.
    m_textColumn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (style.textWidth)
        m_textColumn->setMaximumWidth(points(*style.textWidth));
    auto *centred = new QHBoxLayout;
    centred->setContentsMargins(0, 0, 0, 0);
    centred->setSpacing(0);
    centred->addStretch(1);
    // The weight of 1000 against 1 and 1 gives the column nearly all the width; capped at 300 in a
    // 500 pixel row, it leaves 100 on each side.
    centred->addWidget(m_textColumn, 1000);
    centred->addStretch(1);
    column->addLayout(centred);

    if (primaryAction && style.primaryButton) {
        // The action is moved away here, so primaryAction must not be used past this point. A
        // builder may return null, which leaves the button out.
        m_primaryButton = style.primaryButton(std::move(primaryAction));
        if (m_primaryButton)
            column->addWidget(m_primaryButton, 0, Qt::AlignHCenter);
    }
    if (secondaryAction)
        column->addWidget(secondaryAction, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

} // namespace BrivaneUI

#include "moc_EmptyState.cpp"
