/*
 * Draws the small parts of a roster row: a symbol, a context usage bar, an eliding label, a status
 * chip and the strip that lays such pieces out after a name. The chip builds on the eliding label
 * and reuses its text drawing over a tinted capsule. The strip positions its children by hand
 * instead of through a layout, and asks an eliding label for its least readable width before
 * deciding whether to cut or hide it. Light or dark inks are chosen from the widget's own palette.
 */
#include "Agents/AgentsRowPieces.h"

#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesignTokens.h>

#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;
namespace Tokens = BrivaneUI::DesignTokens;

namespace VaskelDesktop {

namespace {

// Fixed rather than measured, so bars with equal barWidth line up whether they read 5% or 100%.
constexpr int kPercentWidth = 32;
constexpr int kDetailSpacing = 4;

QString fallbackText(const QString &symbol)
{
    if (symbol == u"crown"_s)
        return u"♛"_s;
    if (symbol == u"terminal"_s)
        return u">_"_s;
    return u"•"_s;
}

// Gives the chip's text and its capsule the same ink, so the two cannot disagree about a tone.
QColor toneInk(AgentsStatusChip::Tone tone, bool dark)
{
    switch (tone) {
    case AgentsStatusChip::Tone::warn:
        return Tokens::StatusInk::warn.resolved(dark);
    case AgentsStatusChip::Tone::error:
        return Tokens::StatusInk::err.resolved(dark);
    case AgentsStatusChip::Tone::info:
        break;
    }
    return Tokens::StatusInk::info.resolved(dark);
}

} // namespace

GlassButton::Style agentsButtonStyle(GlassButton::Kind kind, bool capsule,
                                     std::optional<GlassButton::RowControl> rowControl,
                                     bool designAccent)
{
    // Fields not assigned below keep the defaults of GlassButton::Style.
    GlassButton::Style style;
    style.kind = kind;
    style.capsule = capsule;
    style.rowControl = rowControl;
    style.useDesignAccent = designAccent;
    return style;
}

bool agentsIsDark(const QWidget *widget)
{
    // 128 is the middle of the 0 to 255 lightness range, so the palette decides, not a system
    // setting.
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

AgentsSymbolView::AgentsSymbolView(const QString &symbol, QColor ink, int side, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_ink(ink)
{
    setFixedSize(side, side);
}

void AgentsSymbolView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of 1 keeps antialiased edges inside the widget. A false result means nothing was
    // drawn for the symbol, and the text below stands in.
    if (SharedIcon::paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1), m_symbol, m_ink))
        return;
    painter.setPen(m_ink);
    painter.drawText(rect(), Qt::AlignCenter, fallbackText(m_symbol));
}

AgentsContextBar::AgentsContextBar(double fraction, int percent, QColor ink, int barWidth,
                                   QWidget *parent)
    : QWidget(parent), m_fraction(fraction), m_percent(percent), m_ink(ink), m_barWidth(barWidth)
{
    // The percentage is painted, not held in a child label, so assistive tools need it as a name.
    setAccessibleName(QString::number(percent) + u'%');
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 10 / 13);
    setFont(small);
}

QSize AgentsContextBar::sizeHint() const
{
    return {m_barWidth + 4 + kPercentWidth, 16};
}

void AgentsContextBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = agentsIsDark(this);
    const QRectF track(0, height() / 2.0 - 2, m_barWidth, 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Tokens::Palette::borderSoft.resolved(dark));
    painter.drawRoundedRect(track, 2, 2);
    painter.setBrush(m_ink);
    // At least 2 wide, so a fraction of 0 still shows a sliver; 0.5 of a 40-wide bar gives 20. The
    // fraction is expected between 0 and 1.
    painter.drawRoundedRect(QRectF(0, track.top(), std::max(m_barWidth * m_fraction, 2.0), 4), 2, 2);
    painter.setPen(Tokens::Palette::fgSecondary.resolved(dark));
    painter.drawText(QRectF(m_barWidth + 4, 0, kPercentWidth, height()),
                     Qt::AlignRight | Qt::AlignVCenter, QString::number(m_percent) + u'%');
}

AgentsElidingLabel::AgentsElidingLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    // Keeps QLabel from reading markup in the text, which matches paintEvent drawing the raw
    // characters.
    setTextFormat(Qt::PlainText);
}

QString AgentsElidingLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

int AgentsElidingLabel::minimumReadableWidth() const
{
    const QMargins margins = contentsMargins();
    const QFontMetrics metrics = fontMetrics();
    const int whole = metrics.horizontalAdvance(text());
    if (text().isEmpty())
        return margins.left() + margins.right();
    // A character outside the basic plane takes two QChars; cutting between them would leave half
    // a character.
    const int first = text().at(0).isHighSurrogate() && text().size() > 1 ? 2 : 1;
    const int cut = metrics.horizontalAdvance(text().left(first) + u'…');
    // A very short text can be narrower than its first letter plus "…", so the smaller width wins.
    return margins.left() + margins.right() + std::min(whole, cut);
}

void AgentsElidingLabel::paintEvent(QPaintEvent *)
{
    // Replaces QLabel's own drawing, which would clip the text at the edge instead of ending it
    // with "…".
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

AgentsStatusChip::AgentsStatusChip(const QString &text, Tone tone, QWidget *parent)
    : AgentsElidingLabel(text, parent), m_tone(tone)
{
    setContentsMargins(8, 1, 8, 1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 11 / 13);
    small.setWeight(QFont::DemiBold);
    setFont(small);
    QPalette inked = palette();
    // The base class draws with the foreground role, WindowText unless changed, so the tone has to
    // be stored there.
    inked.setColor(QPalette::WindowText, toneInk(m_tone, agentsIsDark(this)));
    setPalette(inked);
}

void AgentsStatusChip::paintEvent(QPaintEvent *event)
{
    {
        // Scoped so this painter ends before the base class opens its own; a widget takes one
        // active painter at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = toneInk(m_tone, agentsIsDark(this));
        fill.setAlphaF(0.14);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0,
                                height() / 2.0);
    }
    AgentsElidingLabel::paintEvent(event);
}

AgentsRowDetail::AgentsRowDetail(QWidget *parent)
    : QWidget(parent)
{
    // Takes what the row leaves it, down to nothing; the row never widens for it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void AgentsRowDetail::addPiece(QWidget *piece)
{
    piece->setParent(this);
    m_pieces.append(piece);
    // The layout has to ask for the new size hint, while place() fits the piece into the present
    // width at once.
    updateGeometry();
    place();
}

QSize AgentsRowDetail::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (const QWidget *piece : m_pieces) {
        const QSize hint = piece->sizeHint().boundedTo(piece->maximumSize());
        // Spacing is added between pieces only: widths 20, 30 and 10 give 20 + 4 + 30 + 4 + 10 =
        // 68.
        width += (width > 0 ? kDetailSpacing : 0) + hint.width();
        height = std::max(height, hint.height());
    }
    return {width, height};
}

QSize AgentsRowDetail::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void AgentsRowDetail::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void AgentsRowDetail::showEvent(QShowEvent *event)
{
    // Size hints can change when style and font are applied before the first show, so the pieces
    // are placed again.
    QWidget::showEvent(event);
    place();
}

void AgentsRowDetail::place()
{
    int x = 0;
    bool full = false;
    for (QWidget *piece : std::as_const(m_pieces)) {
        const QSize hint = piece->sizeHint().boundedTo(piece->maximumSize());
        const int left = width() - x;
        int shown = 0;
        // With width 100 and pieces of 40, 50 and 30, the first two sit at 0 and 44. The third
        // starts at 98 with 2 left, so it is hidden unless it is a label readable in 2. Once
        // `full` is set, later pieces stay hidden even if they would fit, which keeps the order
        // gapless.
        if (!full) {
            if (hint.width() <= left) {
                shown = hint.width();
            } else {
                full = true;
                auto *label = qobject_cast<AgentsElidingLabel *>(piece);
                if (label && label->minimumReadableWidth() <= left)
                    shown = left;
            }
        }
        if (shown <= 0) {
            piece->hide();
            continue;
        }
        const int h = std::min(hint.height(), height());
        piece->setGeometry(x, (height() - h) / 2, shown, h);
        piece->show();
        x += shown + kDetailSpacing;
    }
}

} // namespace VaskelDesktop

#include "moc_AgentsRowPieces.cpp"
