#include "Agents/AgentsRowPieces.h"

#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesignTokens.h>

#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;
namespace Tokens = BrivaneUI::DesignTokens;

namespace VaskelDesktop {

namespace {

constexpr int kPercentWidth = 32;

QString fallbackText(const QString &symbol)
{
    if (symbol == u"crown"_s)
        return u"♛"_s;
    if (symbol == u"terminal"_s)
        return u">_"_s;
    return u"•"_s;
}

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
    GlassButton::Style style;
    style.kind = kind;
    style.capsule = capsule;
    style.rowControl = rowControl;
    style.useDesignAccent = designAccent;
    return style;
}

bool agentsIsDark(const QWidget *widget)
{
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
    if (SharedIcon::paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1), m_symbol, m_ink))
        return;
    painter.setPen(m_ink);
    painter.drawText(rect(), Qt::AlignCenter, fallbackText(m_symbol));
}

AgentsContextBar::AgentsContextBar(double fraction, int percent, QColor ink, int barWidth,
                                   QWidget *parent)
    : QWidget(parent), m_fraction(fraction), m_percent(percent), m_ink(ink), m_barWidth(barWidth)
{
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
    painter.drawRoundedRect(QRectF(0, track.top(), std::max(m_barWidth * m_fraction, 2.0), 4), 2, 2);
    painter.setPen(Tokens::Palette::fgSecondary.resolved(dark));
    painter.drawText(QRectF(m_barWidth + 4, 0, kPercentWidth, height()),
                     Qt::AlignRight | Qt::AlignVCenter, QString::number(m_percent) + u'%');
}

AgentsStatusChip::AgentsStatusChip(const QString &text, Tone tone, QWidget *parent)
    : QLabel(text, parent), m_tone(tone)
{
    setContentsMargins(8, 1, 8, 1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 11 / 13);
    small.setWeight(QFont::DemiBold);
    setFont(small);
    QPalette inked = palette();
    inked.setColor(QPalette::WindowText, toneInk(m_tone, agentsIsDark(this)));
    setPalette(inked);
}

void AgentsStatusChip::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = toneInk(m_tone, agentsIsDark(this));
        fill.setAlphaF(0.14);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0,
                                height() / 2.0);
    }
    QLabel::paintEvent(event);
}

} // namespace VaskelDesktop

#include "moc_AgentsRowPieces.cpp"
