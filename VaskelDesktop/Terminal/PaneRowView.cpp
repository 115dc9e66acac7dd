/*
 * Builds a two-line, checkable sidebar button for one pane and paints the card behind it. New
 * inputs pass through setInputs() to apply(), which updates the texts, inks, status ring and
 * accessible name and then calls refreshLook(). That derives a target from cardState() and
 * cardLook() and either jumps to it or eases towards it. m_from and m_to are the ends of an ease,
 * and m_shown is the look that paintEvent() draws. Painting also derives the inks and the resting
 * look anew, so a change of surroundings needs no new inputs.
 */
#include "Terminal/PaneRowView.h"

#include "Terminal/PaneRowKindPill.h"
#include "Terminal/PaneRowLabels.h"
#include "Terminal/SidebarChipLabel.h"

#include "Crew/AgentStatusRing.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "SharedUI/LanguageManager.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFont.h>
#include <BrivaneUI/DesktopTypography.h>

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;
using TerminalViewerCore::PaneDisplayState;
using TerminalViewerCore::PaneRow;

namespace VaskelDesktop {

namespace {

namespace Tokens = BrivaneUI::DesignTokens;
using BrivaneUI::DesktopReadingFont;
using Env = GlassEnvironment::Key;

QFont readingFont(double size, QFont::Weight weight, bool mono = false)
{
    return DesktopReadingFont{size, weight,
                              mono ? DesktopReadingFont::Design::Monospaced
                                   : DesktopReadingFont::Design::Default}
        .font(BrivaneUI::DesktopTypography::shared().interfaceSize());
}

// Scales the colour's own alpha rather than replacing it: alpha 0.8 with opacity 0.5 gives 0.4.
QColor withAlpha(QColor colour, double opacity)
{
    colour.setAlphaF(std::clamp(colour.alphaF() * opacity, 0.0, 1.0));
    return colour;
}

// Mixes each channel linearly, alpha included: alpha 0 to 0.4 gives 0.2 at t = 0.5.
// Qt::transparent is black with zero alpha, so without the swap of colours below a fill would look
// dirty while it fades in.
QColor mix(const QColor &a, const QColor &b, double t)
{
    const auto lerp = [t](double x, double y) { return x + (y - x) * t; };
    // A clear end keeps the other end's colour, fading only its alpha.
    const QColor from = a.alpha() == 0 ? QColor(b.red(), b.green(), b.blue(), 0) : a;
    const QColor to = b.alpha() == 0 ? QColor(a.red(), a.green(), a.blue(), 0) : b;
    return QColor::fromRgbF(float(lerp(from.redF(), to.redF())), float(lerp(from.greenF(), to.greenF())),
                            float(lerp(from.blueF(), to.blueF())), float(lerp(from.alphaF(), to.alphaF())));
}

// The label starts without a parent; it gets one when its layout becomes part of the row. The
// height is fixed from the font, so a change of text cannot alter the line's height.
SidebarChipLabel *chip(const QString &name, const QFont &font, Qt::Alignment alignment)
{
    auto *label = new SidebarChipLabel;
    label->setObjectName(name);
    label->setFont(font);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setFixedHeight(QFontMetrics(font).height());
    return label;
}

} // namespace

// The numbers move together with the colours: a border going from 1 to 2 is 1.5 wide at t = 0.5.
PaneRowView::CardLook PaneRowView::CardLook::blend(const CardLook &from, const CardLook &to,
                                                   double t)
{
    const auto lerp = [t](double x, double y) { return x + (y - x) * t; };
    return {mix(from.fill, to.fill, t),
            mix(from.border, to.border, t),
            lerp(from.borderWidth, to.borderWidth),
            lerp(from.shadowOpacity, to.shadowOpacity),
            lerp(from.shadowRadius, to.shadowRadius),
            lerp(from.shadowOffset, to.shadowOffset)};
}

// The selected field drives the fill and the border's width, isSelected the border's colour; they
// can differ only under a selection override. The fill takes the first state that holds, in the
// order selected, pressed, hovered, so hovering a selected row leaves its fill alone.
PaneRowView::CardLook PaneRowView::cardLook(const CardState &s)
{
    CardLook look;
    const QColor soft = Tokens::Palette::accentSoft.resolved(s.dark);
    if (s.selected)
        look.fill = soft;
    else if (s.pressed)
        look.fill = withAlpha(soft, s.reduceTransparency ? 1.0 : 0.95);
    else if (s.hovered)
        look.fill = withAlpha(soft, s.reduceTransparency ? 0.55 : 0.5);
    else
        look.fill = Qt::transparent;
    look.borderWidth = s.selected ? 2 : 1;
    if (s.isSelected)
        look.border = withAlpha(Tokens::Palette::accent.resolved(s.dark), s.onWallpaper ? 0.75 : 0.45);
    else if (s.onWallpaper)
        look.border = withAlpha(Tokens::Palette::glassHairline.resolved(s.dark),
                                s.wallpaperLuminance && *s.wallpaperLuminance < 0.5 ? 1.0 : 0.8);
    else
        look.border = Tokens::Palette::borderSoft.resolved(s.dark);
    // At rest the radius and offset already have their hovered values, so entering the row only
    // fades the shadow in, while a press also widens it from 3 to 5 and lowers it from 1 to 2.
    // With reduced transparency the opacity stays 0 and no shadow is drawn.
    look.shadowOpacity = s.reduceTransparency ? 0 : (s.hovered || s.pressed ? 0.18 : 0);
    look.shadowRadius = s.pressed ? 5 : 3;
    look.shadowOffset = s.pressed ? 2 : 1;
    return look;
}

PaneRowView::PaneRowView(const Inputs &inputs, double rowCornerRadius,
                         double wallpaperTransparency, QWidget *parent)
    : QAbstractButton(parent), m_inputs(inputs), m_radius(rowCornerRadius),
      m_wallpaperTransparency(wallpaperTransparency), m_easing([this](double t) {
          // The end takes m_to itself instead of a blend, so that the finished look equals the
          // target exactly. A rounding difference would make the comparisons in refreshLook() and
          // paintEvent() see a change that is not there.
          m_shown = t >= 1 ? m_to : CardLook::blend(m_from, m_to, t);
          update();
      })
{
    setObjectName(u"pane-row-"_s + inputs.row.id);
    setCheckable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    GlassObservation::follow(this);

    auto *content = new QVBoxLayout(this);
    content->setContentsMargins(6, 8, 6, 8);
    content->setSpacing(2);
    auto *top = new QHBoxLayout;
    top->setSpacing(4);
    m_pill = new PaneRowKindPill(inputs.row);
    m_pill->setAttribute(Qt::WA_TransparentForMouseEvents);
    top->addWidget(m_pill, 1, Qt::AlignLeft | Qt::AlignVCenter);
    m_coordinate = chip(u"pane-coordinate-chip"_s, readingFont(9, QFont::Bold, true), Qt::AlignRight);
    m_coordinate->setFixedWidth(kChipWidth);
    m_coordinate->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // It keeps its tooltip; presses on it still reach the row.
    m_coordinate->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    top->addWidget(m_coordinate, 0, Qt::AlignVCenter);
    m_ringSlot = new QWidget;
    m_ringSlot->setFixedSize(8, 8);
    m_ringSlot->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The slot holds its 8 by 8 place while refreshRing() swaps the ring inside it, so the chips
    // beside it do not move.
    new QHBoxLayout(m_ringSlot);
    m_ringSlot->layout()->setContentsMargins(0, 0, 0, 0);
    top->addWidget(m_ringSlot, 0, Qt::AlignVCenter);
    content->addLayout(top);

    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(4);
    m_model = chip(u"pane-model-chip"_s, readingFont(8, QFont::Normal), Qt::AlignLeft);
    bottom->addWidget(m_model, 1, Qt::AlignVCenter);
    m_paneNumber = chip(u"pane-id-chip"_s, readingFont(9, QFont::Bold, true), Qt::AlignRight);
    m_paneNumber->setFixedWidth(kChipWidth);
    m_paneNumber->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bottom->addWidget(m_paneNumber, 0, Qt::AlignVCenter);
    // Keeps the chips above each other's columns.
    auto *square = new QWidget;
    square->setFixedSize(8, 8);
    square->setAttribute(Qt::WA_TransparentForMouseEvents);
    bottom->addWidget(square, 0, Qt::AlignVCenter);
    content->addLayout(bottom);

    // Presses and releases change the look at once; hovering and new inputs ease. The button
    // updates isDown() before it emits either signal, so cardState() already sees the new value.
    connect(this, &QAbstractButton::pressed, this, [this] { refreshLook(false); });
    connect(this, &QAbstractButton::released, this, [this] { refreshLook(false); });
    connect(&BrivaneUI::DesktopTypography::shared(),
            &BrivaneUI::DesktopTypography::interfaceSizeChanged, this,
            [this] { setFixedHeight(rowHeight(BrivaneUI::DesktopTypography::shared().interfaceSize())); });
    setFixedHeight(rowHeight(BrivaneUI::DesktopTypography::shared().interfaceSize()));
    // This comes last because apply() writes to the pill, the chips and the ring slot made above.
    apply(true);
}

int PaneRowView::rowHeight(double interfaceSize)
{
    const double line = PaneRowLabels::paneRowLineHeight(interfaceSize);
    // The 18 is the content's margins, 8 above and 8 below, plus the spacing of 2 between the
    // lines. A line height of 15 gives 16 + 15 + 18 = 49, raised to 50; one of 19 gives 56.
    return int(std::max(50.0, std::max(16.0, line) + line + 18));
}

QString PaneRowView::accessibleLabel(const PaneRow &row, bool awaiting)
{
    return row.fullLabel + (row.isManager ? u" · Manager · "_s : u" · "_s) +
           PaneRowLabels::paneRowStatusSummary(row, awaiting);
}

QString PaneRowView::modelText(const PaneRow &row)
{
    // simplified() also folds line breaks and runs of spaces inside the name, so it stays on one
    // line. A lone "-" counts as no model.
    const QString model = row.modelLabel.value_or(QString()).simplified();
    if (model.isEmpty() || model == u"-"_s)
        return LanguageManager::localized("model.notReported");
    return model;
}

void PaneRowView::setInputs(const Inputs &inputs)
{
    // Equal inputs end here, before any text, ring or effect is touched.
    if (inputs == m_inputs)
        return;
    m_inputs = inputs;
    apply(false);
}

// An empty value hands the pressed state back to isDown().
void PaneRowView::setPressedForRenderTest(std::optional<bool> pressed)
{
    m_pressedForRenderTest = pressed;
    refreshLook(false);
}

// Changes how the card looks without touching the inputs: the border's colour, the checked state
// and the accessible name keep following m_inputs. An empty value ends the override.
void PaneRowView::setSelectedOverride(std::optional<bool> selected)
{
    m_selectedOverride = selected;
    refreshLook(false);
}

void PaneRowView::apply(bool first)
{
    const PaneRow &row = m_inputs.row;
    m_pill->setRow(row);
    m_coordinate->setText(PaneRowLabels::paneCoordinateChipText(row));
    m_coordinate->setToolTip(PaneRowLabels::paneCoordinateChipHelp(row));
    m_model->setText(modelText(row));
    m_paneNumber->setText(PaneRowLabels::paneIdText(row));
    refreshInks();
    refreshRing();
    setAccessibleName(accessibleLabel(row, m_inputs.isAwaiting));
    setChecked(m_inputs.isSelected);
    // The opacity effect exists just while the row is stale, so its presence tells the previous
    // state and it is replaced only on a change. setGraphicsEffect() deletes the effect it
    // replaces.
    if (first || row.isStale != (graphicsEffect() != nullptr)) {
        if (row.isStale) {
            auto *dim = new QGraphicsOpacityEffect(this);
            dim->setOpacity(kStaleOpacity);
            setGraphicsEffect(dim);
        } else {
            setGraphicsEffect(nullptr);
        }
    }
    // The first look is set without easing, since there is no earlier one to start from.
    refreshLook(!first);
}

void PaneRowView::refreshInks()
{
    const bool dark = GlassObservation::isDark(this);
    const bool onWallpaper = GlassEnvironment::flag(this, Env::wallpaperActive);
    const QColor secondary = dark && onWallpaper ? Tokens::Palette::bgElevated.light
                                                 : Tokens::secondaryContentInk(dark);
    // A blocked pane shows the warning ink on both number chips; the model text keeps the
    // secondary ink.
    const QColor chipInk = m_inputs.row.resolvedDisplayState() == PaneDisplayState::Blocked
                               ? Tokens::StatusInk::warn.resolved(dark)
                               : secondary;
    m_coordinate->setInk(chipInk);
    m_model->setInk(secondary);
    m_paneNumber->setInk(chipInk);
}

void PaneRowView::refreshRing()
{
    const BrivaneUI::AgentActivityState state = activityState(m_inputs.row, m_inputs.isAwaiting);
    // The same state keeps the same ring widget. The test of m_ring lets the first call through
    // whatever m_ringState holds.
    if (m_ring && int(state) == m_ringState)
        return;
    // Deleting the old ring also removes it from the slot's layout, which leaves room for the new
    // one.
    delete m_ring;
    m_ringState = int(state);
    m_ring = AgentStatusRing::forState(state, 8, GlassObservation::isDark(this));
    m_ring->setObjectName(u"pane-status-ring-"_s + m_inputs.row.id);
    m_ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ringSlot->layout()->addWidget(m_ring);
}

// Gathers what cardLook() needs, so that function can stay free of the widget. Selection is read
// from the inputs and not from isChecked(), which a click on a checkable button toggles by itself.
PaneRowView::CardState PaneRowView::cardState() const
{
    CardState state;
    state.selected = m_selectedOverride.value_or(m_inputs.isSelected);
    state.isSelected = m_inputs.isSelected;
    state.pressed = m_pressedForRenderTest.value_or(isDown());
    state.hovered = m_hovered;
    state.reduceTransparency = GlassEnvironment::flag(this, Env::reduceTransparency);
    state.onWallpaper = GlassEnvironment::flag(this, Env::wallpaperActive);
    state.wallpaperLuminance = GlassEnvironment::number(this, Env::wallpaperLuminance);
    state.dark = GlassObservation::isDark(this);
    return state;
}

bool PaneRowView::isAnimating() const
{
    return m_easing.isRunning();
}

void PaneRowView::refreshLook(bool animate)
{
    const CardLook target = cardLook(cardState());
    // An unchanged target that is already shown or on its way is left alone; restarting would
    // begin the ease again on every call.
    if (target == m_to && (isAnimating() || m_shown == target))
        return;
    const bool reduce = GlassEnvironment::flag(this, Env::reduceMotion);
    // Stopped first, so that a running ease cannot overwrite the look set below.
    m_easing.stop();
    if (!animate || reduce || !isVisible()) {
        // All three looks are set, so a later ease starts from what is on screen and not from the
        // ends of an old run.
        m_from = m_to = m_shown = target;
        update();
        return;
    }
    // Starts from the look on screen, which may lie half way through an earlier ease; leaving the
    // row during its hover fade then turns back without a jump.
    m_from = m_shown;
    m_to = target;
    m_easing.start();
}

QSize PaneRowView::sizeHint() const
{
    return {160, rowHeight(BrivaneUI::DesktopTypography::shared().interfaceSize())};
}

QSize PaneRowView::minimumSizeHint() const
{
    // Asks for no minimum width, so a narrow sidebar can squeeze the row, but keeps the full
    // height.
    return {0, sizeHint().height()};
}

void PaneRowView::enterEvent(QEnterEvent *event)
{
    // Set before the call, because refreshLook() reads it through cardState().
    m_hovered = true;
    refreshLook(true);
    QAbstractButton::enterEvent(event);
}

void PaneRowView::leaveEvent(QEvent *event)
{
    m_hovered = false;
    refreshLook(true);
    QAbstractButton::leaveEvent(event);
}

void PaneRowView::paintEvent(QPaintEvent *)
{
    // An appearance or wallpaper change reaches the row as a repaint; the look follows it.
    refreshInks();
    // During an ease the callback owns m_shown. At rest, a look that no longer fits the
    // surroundings is replaced at once, and this same pass draws it, so no further update() is
    // needed.
    if (!isAnimating()) {
        const CardLook target = cardLook(cardState());
        if (target != m_shown)
            m_from = m_to = m_shown = target;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Room under the card for its shadow.
    const QRectF card = QRectF(rect()).adjusted(1, 0.5, -1, -3);
    // A row of 200 by 50 has a card 198 wide and 46.5 high, from y = 0.5 down to 47.
    const CardLook &look = m_shown;
    if (look.shadowOpacity > 0) {
        // Only around the card: a see-through fill must not show the shadow under it.
        QPainterPath cardShape;
        cardShape.addRoundedRect(card, m_radius, m_radius);
        QPainterPath outside;
        outside.addRect(QRectF(rect()));
        // The saved state confines the clip to the shadow; left in place, it would cut away the
        // fill and the border drawn next.
        painter.save();
        painter.setClipPath(outside.subtracted(cardShape));
        // At least one layer, so the division of the opacity is never by zero. A blended radius
        // such as 3.7 is cut to 3 layers.
        const int layers = std::max(1, int(look.shadowRadius));
        painter.setPen(Qt::NoPen);
        // The soft edge comes from stacking. A radius of 3 draws outlines grown by 1.8, 1.2 and
        // 0.6, each with a third of the opacity, 0.06 for 0.18; they overlap most near the card,
        // where the shadow is darkest.
        for (int i = layers; i >= 1; --i) {
            const double spread = i * 0.6;
            painter.setBrush(QColor::fromRgbF(0, 0, 0, float(look.shadowOpacity / layers)));
            painter.drawRoundedRect(card.translated(0, look.shadowOffset)
                                        .adjusted(-spread, -spread, spread, spread),
                                    m_radius + spread, m_radius + spread);
        }
        painter.restore();
    }
    if (look.fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(look.fill);
        painter.drawRoundedRect(card, m_radius, m_radius);
    }
    if (look.border.alpha() > 0 && look.borderWidth > 0) {
        // A pen is centred on its path, so the path moves in by half the width to keep the stroke
        // inside the card: a width of 2 moves it by 1. The corner radius shrinks by the same
        // amount, which keeps the curves parallel.
        const double half = look.borderWidth / 2;
        painter.setPen(QPen(look.border, look.borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(card.adjusted(half, half, -half, -half), m_radius - half,
                                m_radius - half);
    }
}

// Clicks in the cut-off corners miss the row. The shape covers the whole widget and not just the
// painted card, so the shadow strip below still counts. Adding 0.5 tests the pixel's centre
// instead of its top left corner.
bool PaneRowView::hitButton(const QPoint &pos) const
{
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    return shape.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

} // namespace VaskelDesktop

#include "moc_PaneRowView.cpp"
