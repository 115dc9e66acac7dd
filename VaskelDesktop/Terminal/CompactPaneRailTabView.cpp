/*
 * Draws one pane's tab in the compact rail, with its colours worked out by pure functions from the
 * inputs and a Context snapshot of pointer, press and environment. setInputs() runs apply(), which
 * updates the child widgets and texts, then refreshLook(), which compares a freshly computed Look
 * with the current target and eases or jumps to it. Hover, press, release and each paint also go
 * through refreshLook(). The icon, ring and dot are child widgets placed by placeChildren(); the
 * background, border and pane number are painted by the tab itself.
 */
#include "Terminal/CompactPaneRailTabView.h"

#include "Crew/AgentStatusRing.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "SharedUI/AccessibilityHiding.h"
#include "SharedUI/GlassControlPalette.h"
#include "SharedUI/LanguageManager.h"
#include "Terminal/RailLookBlend.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFont.h>
#include <BrivaneUI/DesktopTypography.h>
#include <BrivaneUI/ProviderIconView.h>

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

namespace Palette = BrivaneUI::DesignTokens::Palette;
namespace StatusInk = BrivaneUI::DesignTokens::StatusInk;
using GlassControlPalette::withOpacity;
using TerminalViewerCore::PaneDisplayState;
using TerminalViewerCore::PaneRow;

constexpr int kSidePadding = 2;
constexpr int kSpacing = 2;
constexpr int kIconSize = 10;
constexpr int kRingSize = 8;
constexpr double kStaleOpacity = 0.45;
// The smallest share of its size the pane number shrinks to before it is elided.
constexpr double kMinimumTextScale = 0.7;

/// The 4-point warning dot in the top-trailing corner; it takes no pointer.
class RailAskDot : public QWidget
{
public:
    explicit RailAskDot(QWidget *tab) : QWidget(tab)
    {
        // Without this the dot would take clicks meant for the tab beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(4, 4);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colour is resolved at each paint, so the dot needs no rebuilding when the appearance
        // changes, unlike the ring.
        painter.setBrush(StatusInk::warn.resolved(GlassObservation::isDark(this)));
        painter.drawEllipse(QRectF(rect()));
    }
};

/// Each word's first letter upper case, the rest lower case.
QString capitalizedWords(const QString &text)
{
    // Only white space starts a new word: "code REVIEWER" becomes "Code Reviewer", while "co-lead"
    // becomes "Co-lead".
    QString out = text.toLower();
    bool atWordStart = true;
    for (QChar &c : out) {
        if (c.isSpace()) {
            atWordStart = true;
        } else if (atWordStart) {
            c = c.toUpper();
            atWordStart = false;
        }
    }
    return out;
}

/// The kind text the provider icon takes: the display label, else the raw value.
QString iconKind(TerminalViewerCore::PaneAgentKind kind)
{
    return TerminalViewerCore::displayLabel(kind).value_or(TerminalViewerCore::rawValue(kind));
}

} // namespace

bool CompactPaneRailTabView::Context::onDarkWallpaper() const
{
    return glassWallpaperActive && dark && !continuousTerminalGlass;
}

CompactPaneRailTabView::CompactPaneRailTabView(const Inputs &inputs, QWidget *parent)
    : QAbstractButton(parent), m_inputs(inputs), m_easing([this](double t) {
          // At the end of the ease the target is taken as it is, so no blending error remains in
          // the resting look. Before that, fill, border and width move together: from width 1 to
          // 2, the halfway width is 1.5.
          m_shown = t >= 1 ? m_target
                           : Look{RailLookBlend::blend(m_from.fill, m_target.fill, t),
                                  RailLookBlend::blend(m_from.border, m_target.border, t),
                                  m_from.borderWidth + (m_target.borderWidth - m_from.borderWidth) * t};
          update();
      })
{
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    // Checked tells the selection to accessibility; the look follows the inputs.
    setCheckable(true);
    GlassObservation::follow(this);
    // The icon must exist before the first apply(), which uses it without a null check; the ring
    // and dot are made there on demand.
    m_icon = new BrivaneUI::ProviderIconView(iconKind(inputs.row.agentKind), kIconSize, true, this);
    m_icon->setObjectName(u"pane-compact-rail-icon-"_s + inputs.row.id);
    hideFromAccessibility(m_icon);
    // Passing the current inputs as the previous ones rebuilds the tooltip and spoken name in the
    // new language while keeping the ring, unless the appearance has changed.
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this,
            [this] { apply(&m_inputs); });
    // Pressing changes the fill and hides the selection look, and isDown() is already up to date
    // when either signal arrives.
    connect(this, &QAbstractButton::pressed, this, &CompactPaneRailTabView::refreshLook);
    connect(this, &QAbstractButton::released, this, &CompactPaneRailTabView::refreshLook);
    apply(nullptr);
    // Both looks are set directly, so a new tab appears in its final colours without easing.
    m_target = lookFor(m_inputs, context());
    m_shown = m_target;
}

void CompactPaneRailTabView::setInputs(const Inputs &inputs)
{
    if (inputs == m_inputs)
        return;
    // apply() compares against the old inputs to decide which names and which ring have to be
    // replaced.
    const Inputs previous = std::exchange(m_inputs, inputs);
    apply(&previous);
    // Follows apply() and handles the colours only. The update() after it is still needed, because
    // a new pane number can leave the look unchanged.
    refreshLook();
    update();
}

void CompactPaneRailTabView::apply(const Inputs *previous)
{
    const PaneRow &row = m_inputs.row;
    if (!previous || previous->row.id != row.id) {
        setObjectName(u"pane-compact-rail-tab-"_s + row.id);
        m_icon->setObjectName(u"pane-compact-rail-icon-"_s + row.id);
    }
    m_icon->setKind(iconKind(row.agentKind));
    m_icon->setDark(GlassObservation::isDark(this));

    const BrivaneUI::AgentActivityState state = activityState(row, m_inputs.isAwaiting);
    const bool dark = GlassObservation::isDark(this);
    // The ring is replaced for a new state, pane or appearance. Any other input change keeps the
    // existing one, so its animation is not restarted.
    const bool ringChanged =
        !previous || activityState(previous->row, previous->isAwaiting) != state ||
        previous->row.id != row.id || dark != m_ringDark;
    if (ringChanged) {
        m_ringDark = dark;
        delete m_ring;
        m_ring = AgentStatusRing::forState(state, kRingSize, dark, this);
        m_ring->setObjectName(u"pane-status-ring-"_s + row.id);
        m_ring->setAttribute(Qt::WA_TransparentForMouseEvents);
        hideFromAccessibility(m_ring);
        m_ring->show();
    }

    // The dot exists only while there are open questions: a count going from 1 to 3 keeps it, and
    // a fall to 0 deletes it. The pointer is cleared then, because placeChildren() and askDot()
    // read it.
    if (m_inputs.pendingAskCount > 0 && !m_dot) {
        m_dot = new RailAskDot(this);
        m_dot->show();
    } else if (m_inputs.pendingAskCount <= 0 && m_dot) {
        delete m_dot;
        m_dot = nullptr;
    }
    if (m_dot)
        m_dot->setObjectName(u"pane-compact-rail-ask-"_s + row.id);

    if (row.isStale) {
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(effect);
        }
        effect->setOpacity(kStaleOpacity);
    } else if (graphicsEffect()) {
        // The button owns its effect, and Qt deletes it when null is set; the next stale row gets
        // a new one.
        setGraphicsEffect(nullptr);
    }

    setChecked(m_inputs.isSelected);

    const QString summary = summaryText(row, m_inputs.teamTitle);
    setToolTip(summary);
    setAccessibleName(summary);
    // Comes last because a ring or dot made above has no position yet.
    placeChildren();
}

QString CompactPaneRailTabView::numberText(const QString &paneId)
{
    // " %12 " gives "12" and "%%3" gives "%3". A lone "%" gives an empty text, for which the tab
    // paints no number.
    QString number = paneId.trimmed();
    if (number.startsWith(u'%'))
        number.remove(0, 1);
    return number;
}

QString CompactPaneRailTabView::summaryText(const PaneRow &row, const QString &teamTitle)
{
    // Parts without a value are left out together with their separator. An empty team, role "code
    // reviewer", no agent label, model "-" and 41.6 % give "Code Reviewer · 42% ctx".
    QStringList parts;
    if (const QString team = teamTitle.trimmed(); !team.isEmpty())
        parts << team;
    // Being the manager outranks any role text, and a missing or blank role falls back to "Pane",
    // so this part is always present.
    if (row.isManager)
        parts << LanguageManager::localized("macos.role.manager");
    else if (row.role && !row.role->trimmed().isEmpty())
        parts << capitalizedWords(*row.role);
    else
        parts << u"Pane"_s;
    if (const auto agent = TerminalViewerCore::displayLabel(row.agentKind))
        parts << *agent;
    if (row.modelLabel) {
        const QString model = row.modelLabel->trimmed();
        if (!model.isEmpty() && model != u"-"_s)
            parts << model;
    }
    // The finite check comes first, since converting NaN or infinity to an integer is undefined.
    if (row.contextPct && std::isfinite(*row.contextPct)) {
        // Halves away from zero; a value past a 64-bit integer says nothing useful.
        const double rounded = std::round(*row.contextPct);
        if (std::abs(rounded) < 9.2e18)
            parts << QString::number(qint64(rounded)) + u"% ctx"_s;
    }
    return parts.join(u" · "_s);
}

CompactPaneRailTabView::Look CompactPaneRailTabView::lookFor(const Inputs &inputs,
                                                             const Context &context)
{
    const bool dark = context.dark;
    const bool manager = inputs.row.isManager;
    // A press hides the selection fill and its thick border, so a selected tab still shows that it
    // is being pressed.
    const bool showsSelection = inputs.isSelected && !context.pressed;
    const QColor accent = Palette::accent.resolved(dark);
    const QColor soft = Palette::accentSoft.resolved(dark);
    Look look;
    // The first match wins: selection, press, hover, then the manager tint. A hovered manager tab
    // thus takes the hover fill in place of its own.
    if (showsSelection)
        look.fill = soft;
    else if (context.pressed)
        look.fill = withOpacity(soft, context.reduceTransparency ? 1.0 : 0.95);
    else if (context.hovered)
        look.fill = withOpacity(soft, context.reduceTransparency ? 0.55 : 0.5);
    else if (manager)
        look.fill = withOpacity(accent, 0.22);
    else
        look.fill = withOpacity(soft, 0);

    const bool onDark = context.onDarkWallpaper();
    // Tests the selection itself, not showsSelection, so the accent border colour stays during a
    // press and only the width drops.
    if (inputs.isSelected) {
        look.border = withOpacity(accent, onDark ? 0.78 : 0.55);
    } else if (manager) {
        look.border = withOpacity(accent, onDark ? 0.45 : 0.35);
    } else if (onDark) {
        const auto luminance = context.wallpaperLuminance;
        // An unknown luminance counts as bright: 0.3 gives a full hairline, while 0.5, 0.9 or no
        // value gives 0.8.
        const double alpha = luminance && *luminance < 0.5 ? 1.0 : 0.8;
        look.border = withOpacity(Palette::glassHairline.resolved(dark), alpha);
    } else {
        look.border = Palette::borderSoft.resolved(dark);
    }
    // A selected manager tab goes from 2 to 1.5 while pressed, and any other selected tab from 2
    // to 1.
    look.borderWidth = showsSelection ? 2 : manager ? 1.5 : 1;
    return look;
}

QColor CompactPaneRailTabView::labelColorFor(const PaneRow &row, const Context &context)
{
    // Unavailable and blocked panes keep their status ink on every background, so these checks
    // precede those for appearance and wallpaper.
    const PaneDisplayState state = row.resolvedDisplayState();
    if (state == PaneDisplayState::Unavailable)
        return StatusInk::err.resolved(context.dark);
    if (state == PaneDisplayState::Blocked)
        return StatusInk::warn.resolved(context.dark);
    if (!context.dark)
        return Palette::fgPrimary.light;
    // In the dark appearance an active wallpaper gives the same light ink with or without
    // continuous glass; the two conditions together cover both cases.
    if (context.glassWallpaperActive && context.continuousTerminalGlass)
        return Palette::bgElevated.light;
    if (context.onDarkWallpaper())
        return Palette::bgElevated.light;
    return Palette::fgPrimary.dark;
}

CompactPaneRailTabView::Context CompactPaneRailTabView::context() const
{
    using Key = GlassEnvironment::Key;
    // Read anew on each call, so lookFor() and labelColorFor() work on current values and need no
    // widget of their own.
    Context made;
    made.pressed = isDown();
    made.hovered = m_hovered;
    made.reduceTransparency = GlassEnvironment::flag(this, Key::reduceTransparency);
    made.dark = GlassObservation::isDark(this);
    made.glassWallpaperActive = GlassEnvironment::flag(this, Key::wallpaperActive);
    made.continuousTerminalGlass = GlassEnvironment::flag(this, Key::continuousTerminalGlass);
    made.wallpaperLuminance = GlassEnvironment::number(this, Key::wallpaperLuminance);
    return made;
}

bool CompactPaneRailTabView::showsSelection() const
{
    return m_inputs.isSelected && !isDown();
}

QColor CompactPaneRailTabView::labelColor() const
{
    return labelColorFor(m_inputs.row, context());
}

QFont CompactPaneRailTabView::numberFont() const
{
    const bool strong = m_inputs.row.isManager || m_inputs.isSelected;
    const BrivaneUI::DesktopReadingFont role{9, strong ? QFont::DemiBold : QFont::Normal,
                                             BrivaneUI::DesktopReadingFont::Design::Monospaced};
    // The interface size is read on each call, not stored in the tab.
    return role.font(BrivaneUI::DesktopTypography::shared().interfaceSize());
}

void CompactPaneRailTabView::refreshLook()
{
    const Look target = lookFor(m_inputs, context());
    // Ease steps cause repaints and each repaint comes back here; without this return every frame
    // would restart the ease and it would not finish.
    if (target == m_target)
        return;
    const Look previous = m_target;
    m_target = target;
    // Selection and hover ease; anything else (appearance, wallpaper) is taken at once.
    const bool eases = SidebarLookEasing::eases(this) &&
                       (previous.fill != target.fill || previous.borderWidth != target.borderWidth);
    m_easing.stop();
    if (!eases) {
        m_shown = target;
        update();
        return;
    }
    // Starts from what is on screen, so a hover that ends midway fades back from there without a
    // jump.
    m_from = m_shown;
    m_easing.start();
}

bool CompactPaneRailTabView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter:
        m_hovered = true;
        refreshLook();
        break;
    case QEvent::Leave:
        m_hovered = false;
        refreshLook();
        break;
    default:
        break;
    }
    return QAbstractButton::event(event);
}

void CompactPaneRailTabView::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    placeChildren();
}

void CompactPaneRailTabView::placeChildren()
{
    // With the height of 28 the middle is 14, which puts the icon at y 9 and the ring at y 10. In
    // a tab 60 wide the ring starts at x 50 and the dot at x 54, above it.
    const int middle = height() / 2;
    m_icon->move(kSidePadding, middle - kIconSize / 2);
    if (m_ring)
        m_ring->setGeometry(width() - kSidePadding - kRingSize, middle - kRingSize / 2, kRingSize,
                            kRingSize);
    if (m_dot)
        m_dot->move(width() - m_dot->width() - 2, 2);
}

QSize CompactPaneRailTabView::sizeHint() const
{
    // 26 points of fixed parts plus 16 for the number, 42 in all; the minimum size keeps only the
    // 26.
    return {kSidePadding * 2 + kIconSize + kRingSize + kSpacing * 2 + 16, kHeight};
}

QSize CompactPaneRailTabView::minimumSizeHint() const
{
    return {kSidePadding * 2 + kIconSize + kRingSize + kSpacing * 2, kHeight};
}

void CompactPaneRailTabView::paintEvent(QPaintEvent *)
{
    // The environment (appearance, wallpaper, transparency) reaches the tab as a repaint.
    refreshLook();
    const bool dark = GlassObservation::isDark(this);
    m_icon->setDark(dark);
    if (dark != m_ringDark) {
        // The ring's inks are the appearance's; it is made anew outside this paint.
        QMetaObject::invokeMethod(this, [this] { apply(&m_inputs); }, Qt::QueuedConnection);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath shape;
    shape.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, m_shown.fill);
    // The stroke lies inside the edge.
    const double inset = m_shown.borderWidth / 2;
    const QRectF rim = bounds.adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(m_shown.border, m_shown.borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rim, kCornerRadius - inset, kCornerRadius - inset);

    const QString number = numberText(m_inputs.row.id);
    if (number.isEmpty())
        return;
    const int left = kSidePadding + kIconSize + kSpacing;
    const int right = width() - kSidePadding - kRingSize - kSpacing;
    // A tab 60 wide leaves 34 points between icon and ring. In a tab too narrow for both, the
    // difference turns negative and is held at 0.
    const int room = qMax(0, right - left);
    QFont font = numberFont();
    const double natural = QFontMetricsF(font).horizontalAdvance(number);
    // With 34 points of room, a number 40 wide is scaled by 0.85 and fits; one 60 wide would need
    // 0.57, so it is held at 0.7 and elided.
    if (natural > room && natural > 0)
        font.setPointSizeF(font.pointSizeF() * qMax(kMinimumTextScale, room / natural));
    painter.setFont(font);
    // The label ink is computed at each paint and is not part of Look, so a change of pane state
    // shows at once instead of easing.
    painter.setPen(labelColor());
    const QString shown = QFontMetrics(font).elidedText(number, Qt::ElideRight, room);
    painter.drawText(QRect(left, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

} // namespace VaskelDesktop

#include "moc_CompactPaneRailTabView.cpp"
