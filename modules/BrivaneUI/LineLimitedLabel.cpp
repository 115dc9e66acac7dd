/*
 * Draws text in at most a set number of lines by doing its own line breaking, and hands over to
 * QLabel when the limit is 0. visibleLines works out the lines for a width; heightForWidth counts
 * them and paintEvent draws them, so the height a layout reserves matches what is painted. Both
 * leave the margins out of the width they pass, and must keep doing so alike.
 */
#include "LineLimitedLabel.h"

#include <QPainter>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace BrivaneUI {

LineLimitedLabel::LineLimitedLabel(const QString &text, int lineLimit, QWidget *parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setAccessibleName(text);
    setLineLimit(lineLimit);
}

void LineLimitedLabel::setLineLimit(int lineLimit)
{
    m_lineLimit = std::max(0, lineLimit);
    setWordWrap(m_lineLimit != 1);
    updateGeometry();
    update();
}

QStringList LineLimitedLabel::visibleLines(int width) const
{
    QString flowing = text();
    // QTextLayout does not break at a newline character but does at a line separator; swapping one
    // for one also keeps line positions valid in the text.
    flowing.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(flowing, font());
    QStringList lines;
    const QFontMetrics metrics(font());
    width = std::max(width, 1);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With a limit of 3 this holds once two lines are stored; with a limit of 1, at the very
        // first.
        if (m_lineLimit > 0 && lines.size() == m_lineLimit - 1) {
            // The last line allowed takes the rest of the text, cut to fit.
            QString rest = flowing.mid(line.textStart());
            rest.replace(QChar::LineSeparator, u' ');
            lines.append(metrics.elidedText(rest.trimmed(), Qt::ElideRight, width));
            break;
        }
        lines.append(flowing.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    // At least one line comes back, so heightForWidth keeps one line of height even for empty
    // text.
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

QSize LineLimitedLabel::sizeHint() const
{
    if (m_lineLimit == 0)
        return QLabel::sizeHint();
    const QMargins margins = contentsMargins();
    const int width = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize LineLimitedLabel::minimumSizeHint() const
{
    if (m_lineLimit == 0)
        return QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    // Only the ellipsis and one line need to fit, so a layout may narrow the label and the text is
    // cut instead.
    return {fontMetrics().horizontalAdvance(u"…"_s) + margins.left() + margins.right(),
            fontMetrics().lineSpacing() + margins.top() + margins.bottom()};
}

bool LineLimitedLabel::hasHeightForWidth() const
{
    return m_lineLimit != 1 || QLabel::hasHeightForWidth();
}

int LineLimitedLabel::heightForWidth(int width) const
{
    if (m_lineLimit == 0)
        return QLabel::heightForWidth(width);
    const QMargins margins = contentsMargins();
    const int lines = int(visibleLines(width - margins.left() - margins.right()).size());
    // Three lines at a spacing of 16 with margins of 2 above and below give 52.
    return lines * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

void LineLimitedLabel::paintEvent(QPaintEvent *event)
{
    if (m_lineLimit == 0) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    const int spacing = fontMetrics().lineSpacing();
    int y = area.top();
    for (const QString &line : visibleLines(area.width())) {
        // Only the horizontal part of alignment() is used; the lines run down from the top
        // whatever the vertical part says.
        painter.drawText(QRect(area.left(), y, area.width(), spacing),
                         (alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter
                             | Qt::TextSingleLine,
                         line);
        y += spacing;
    }
}

} // namespace BrivaneUI
