/*
 * Turns dispatch actions into fixed strings and back, and draws two small widgets that show a
 * dispatch state. The label key and the reverse lookup both go through rawValue, so its switch is
 * the one place where the strings are spelled. Both widgets register with GlassObservation and ask
 * isDark for their colour while painting, so neither keeps a light or dark flag of its own.
 */
#include "SharedUI/DispatchStatePresentation.h"

#include "GlassChrome/GlassObservation.h"
#include "SharedUI/MacStatusChip.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFontModifier.h>

#include <QHBoxLayout>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr int kDotSide = 4;
constexpr int kSpacing = 4;
const BrivaneUI::DesktopReadingFont kNoteFont{10, QFont::Normal,
                                             BrivaneUI::DesktopReadingFont::Design::Default};

} // namespace

QString DispatchStatePresentation::rawValue(Action action)
{
    switch (action) {
    case Action::rebind: return u"rebind"_s;
    case Action::resend: return u"resend"_s;
    case Action::withdraw: return u"withdraw"_s;
    }
    // Reached only by a value outside the enum; the empty string matches no action when read back.
    return {};
}

std::optional<DispatchStatePresentation::Action>
DispatchStatePresentation::actionFromRawValue(const QString &raw)
{
    // A new action has to join this list as well as the switch, or its string will not be read
    // back.
    for (const Action action : {Action::rebind, Action::resend, Action::withdraw}) {
        if (raw == rawValue(action))
            return action;
    }
    return std::nullopt;
}

QString DispatchStatePresentation::labelKey(Action action)
{
    return u"dispatch.action."_s + rawValue(action);
}

MacDispatchStateChip::MacDispatchStateChip(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_chip(new MacStatusChip(text, MacStatusChip::Tone::neutral, false, std::nullopt,
                               std::nullopt, this))
{
    auto *row = new QHBoxLayout(this);
    // The left margin of 4 + 4 = 8 keeps the chip clear of the strip where paintEvent draws the
    // dot.
    row->setContentsMargins(kDotSide + kSpacing, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_chip, 0, Qt::AlignVCenter);
    GlassObservation::follow(this);
}

QColor MacDispatchStateChip::dotColor() const
{
    return BrivaneUI::DesignTokens::Palette::fgMuted.resolved(GlassObservation::isDark(this));
}

void MacDispatchStateChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotColor());
    // Dividing by 2.0 keeps the half pixel: at a height of 21 the dot's top is 8.5.
    painter.drawEllipse(QRectF(0, (height() - kDotSide) / 2.0, kDotSide, kDotSide));
}

MacDispatchStatusNote::MacDispatchStatusNote(const QString &text, QWidget *parent)
    : BrivaneUI::LineLimitedLabel(text, 1, parent)
{
    new BrivaneUI::DesktopReadingFontModifier(this, kNoteFont);
    GlassObservation::follow(this);
}

QColor MacDispatchStatusNote::inkColor() const
{
    return BrivaneUI::DesignTokens::secondaryContentInk(GlassObservation::isDark(this));
}

void MacDispatchStatusNote::paintEvent(QPaintEvent *event)
{
    // The ink follows the appearance where the note is drawn; a changed palette repaints once.
    const QColor ink = inkColor();
    if (palette().color(foregroundRole()) != ink) {
        QPalette inked = palette();
        inked.setColor(foregroundRole(), ink);
        setPalette(inked);
    }
    // Called last, so the palette already holds the ink when the base class paints.
    BrivaneUI::LineLimitedLabel::paintEvent(event);
}

} // namespace VaskelDesktop

#include "moc_DispatchStatePresentation.cpp"
