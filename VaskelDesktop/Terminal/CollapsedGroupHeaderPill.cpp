/*
 * Draws a group's header from one set of inputs plus the appearance and wallpaper flags of its
 * surroundings. setInputs() stores the new values, apply() brings the ring, stale fade and spoken
 * texts into line, and refreshInk() picks the content ink and eases towards it. Each step of the
 * ease goes through showInk(), which also tints an idle ring. Painting calls refreshInk() again,
 * so a change in the surroundings is picked up without new inputs.
 */
#include "Terminal/CollapsedGroupHeaderPill.h"

#include "Crew/AgentStatusRing.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "SharedUI/AccessibilityHiding.h"
#include "SharedUI/GlassControlPalette.h"
#include "SharedUI/LanguageManager.h"
#include "Terminal/RailLookBlend.h"

#include <BrivaneUI/DesignTokens.h>

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

namespace Palette = BrivaneUI::DesignTokens::Palette;
using GlassControlPalette::withOpacity;

constexpr int kSidePadding = 4;
constexpr int kSpacing = 2;
constexpr int kRingSize = 8;
constexpr double kTitleSize = 11;
// The title shrinks to no less than this share of its size; after that it is elided.
constexpr double kMinimumTextScale = 0.85;
constexpr double kStaleOpacity = 0.5;

BrivaneUI::AgentActivityState ringState(int runningCount)
{
    return runningCount > 0 ? BrivaneUI::AgentActivityState::working
                            : BrivaneUI::AgentActivityState::idle;
}

} // namespace

CollapsedGroupHeaderPill::CollapsedGroupHeaderPill(const Inputs &inputs, QWidget *parent)
    : QAbstractButton(parent), m_inputs(inputs), m_easing([this](double t) {
          // The last step takes the target itself rather than a blend, so the shown ink ends
          // exactly on it.
          showInk(t >= 1 ? m_targetInk : RailLookBlend::blend(m_fromInk, m_targetInk, t));
      })
{
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    GlassObservation::follow(this);
    // With the current inputs passed as the previous ones, the ring is kept unless the appearance
    // has changed, while the tooltip and accessible texts are built again.
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this,
            [this] { apply(&m_inputs); });
    // No ink has been chosen yet, so this first ring gets its tint from the showInk() call below.
    // The ink is set directly, without easing, so a new pill starts in its final look.
    apply(nullptr);
    const Inks inks = inksFor(GlassEnvironment::flag(this, GlassEnvironment::Key::wallpaperActive),
                              GlassEnvironment::flag(this,
                                                     GlassEnvironment::Key::continuousTerminalGlass),
                              isDarkHere());
    m_targetInk = isHighlighted() ? inks.strong : inks.muted;
    showInk(m_targetInk);
}

void CollapsedGroupHeaderPill::showInk(const QColor &ink)
{
    m_shownInk = ink;
    // A still ring is drawn in the title's ink; a running one keeps the running colour.
    if (m_ring && ringState(m_inputs.runningCount) == BrivaneUI::AgentActivityState::idle)
        m_ring->setTint(ink);
    update();
}

void CollapsedGroupHeaderPill::setInputs(const Inputs &inputs)
{
    if (inputs == m_inputs)
        return;
    // The old inputs are kept so that apply() can tell whether the ring's state has changed.
    const Inputs previous = std::exchange(m_inputs, inputs);
    apply(&previous);
    refreshInk();
    update();
}

void CollapsedGroupHeaderPill::apply(const Inputs *previous)
{
    const bool dark = isDarkHere();
    // Only a change between idle and working needs a new ring: going from 5 running panes to 3
    // keeps it and its animation, going from 0 to 1 replaces it. A null `previous` forces a new
    // one.
    if (!previous || ringState(previous->runningCount) != ringState(m_inputs.runningCount) ||
        !m_ring || dark != m_ringDark) {
        m_ringDark = dark;
        // An object name given to the ring from outside is carried over to its replacement.
        const QString name = m_ring ? m_ring->objectName() : QString();
        delete m_ring;
        m_ring = AgentStatusRing::forState(ringState(m_inputs.runningCount), kRingSize, dark,
                                           this);
        m_ring->setObjectName(name);
        m_ring->setAttribute(Qt::WA_TransparentForMouseEvents);
        hideFromAccessibility(m_ring);
        m_ring->setGeometry(kSidePadding, (height() - kRingSize) / 2, kRingSize, kRingSize);
        // refreshInk() returns early when the target is unchanged, so a replacement ring must take
        // the current ink here.
        if (m_shownInk.isValid())
            showInk(m_shownInk);
        m_ring->show();
    }
    if (m_inputs.isStale) {
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(effect);
        }
        effect->setOpacity(kStaleOpacity);
    } else if (graphicsEffect()) {
        // Qt deletes the installed effect when it is replaced by null, so no pointer to it is
        // kept.
        setGraphicsEffect(nullptr);
    }
    const LanguageManager &language = LanguageManager::shared();
    setToolTip(helpText(m_inputs, language.locale()));
    setAccessibleName(m_inputs.title);
    // Qt buttons carry no accessible value; the description is what is read after the name.
    setAccessibleDescription(m_inputs.isActive ? LanguageManager::localized("macos.sidebar.active_team")
                                               : QString());
    update();
}

QString CollapsedGroupHeaderPill::helpText(const Inputs &inputs, const QLocale &locale)
{
    QString text = inputs.title + u" · "_s + locale.toString(inputs.count);
    if (inputs.runningCount > 0)
        text += u" ("_s +
                LanguageManager::localized("macos.sidebar.running_count")
                    .arg(locale.toString(inputs.runningCount)) +
                u")"_s;
    return text;
}

CollapsedGroupHeaderPill::Inks CollapsedGroupHeaderPill::inksFor(bool glassWallpaperActive,
                                                                 bool continuousTerminalGlass,
                                                                 bool dark)
{
    // Both inks are equal here, so highlight and hover do not change the content colour on
    // continuous glass.
    if (glassWallpaperActive && continuousTerminalGlass)
        return {Palette::bgElevated.light, Palette::bgElevated.light};
    if (glassWallpaperActive && dark && !continuousTerminalGlass) {
        // On a dark wallpaper: the wallpaper's primary ink, and the same at 0.74.
        const QColor primary = Palette::bgElevated.light;
        return {primary, withOpacity(primary, 0.74)};
    }
    // Reached without a wallpaper, or with one in the light appearance when terminal glass is not
    // continuous.
    return {Palette::fgPrimary.resolved(dark), BrivaneUI::DesignTokens::secondaryContentInk(dark)};
}

bool CollapsedGroupHeaderPill::isHighlighted() const
{
    return m_inputs.isActive || !m_inputs.isCollapsed;
}

bool CollapsedGroupHeaderPill::isDarkHere() const
{
    return GlassObservation::isDark(this);
}

QColor CollapsedGroupHeaderPill::fillColor() const
{
    const QColor accent = Palette::accent.resolved(isDarkHere());
    // The fill follows the highlight only; hover changes the ink and leaves the background as it
    // is.
    return withOpacity(accent, isHighlighted() ? 0.22 : 0);
}

QColor CollapsedGroupHeaderPill::borderColor() const
{
    const QColor accent = Palette::accent.resolved(isDarkHere());
    return withOpacity(accent, m_inputs.isActive ? 0.45 : 0);
}

QFont CollapsedGroupHeaderPill::titleFont() const
{
    QFont made = font();
    made.setPointSizeF(kTitleSize);
    made.setWeight(isHighlighted() ? QFont::DemiBold : QFont::Medium);
    return made;
}

void CollapsedGroupHeaderPill::refreshInk()
{
    using Key = GlassEnvironment::Key;
    const Inks inks = inksFor(GlassEnvironment::flag(this, Key::wallpaperActive),
                              GlassEnvironment::flag(this, Key::continuousTerminalGlass),
                              isDarkHere());
    const QColor target = isHighlighted() || m_hovered ? inks.strong : inks.muted;
    // Every ease step schedules a repaint and every repaint calls this method. Returning on an
    // unchanged target lets a running ease go on instead of starting over each frame.
    if (target == m_targetInk)
        return;
    m_targetInk = target;
    m_easing.stop();
    if (!SidebarLookEasing::eases(this)) {
        showInk(target);
        return;
    }
    // Starts from the ink on screen, so a pointer that leaves halfway through an ease turns the
    // colour back without a jump.
    m_fromInk = m_shownInk;
    m_easing.start();
}

bool CollapsedGroupHeaderPill::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter:
        m_hovered = true;
        refreshInk();
        break;
    case QEvent::Leave:
        m_hovered = false;
        refreshInk();
        break;
    default:
        break;
    }
    return QAbstractButton::event(event);
}

void CollapsedGroupHeaderPill::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    if (m_ring)
        m_ring->move(kSidePadding, (height() - kRingSize) / 2);
}

QSize CollapsedGroupHeaderPill::sizeHint() const
{
    const int text = QFontMetrics(titleFont()).horizontalAdvance(m_inputs.title);
    // 18 points plus the title: two paddings of 4, the ring of 8 and a gap of 2.
    return {kSidePadding * 2 + kRingSize + kSpacing + text, kHeight};
}

QSize CollapsedGroupHeaderPill::minimumSizeHint() const
{
    // Leaves out the title, so a layout may narrow the pill to its ring.
    return {kSidePadding * 2 + kRingSize, kHeight};
}

void CollapsedGroupHeaderPill::paintEvent(QPaintEvent *)
{
    // Appearance and wallpaper changes reach the pill as a repaint.
    refreshInk();
    if (isDarkHere() != m_ringDark) {
        // The ring's inks are the appearance's; it is made anew outside this paint.
        QMetaObject::invokeMethod(this, [this] { apply(&m_inputs); }, Qt::QueuedConnection);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath shape;
    shape.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, fillColor());
    if (m_inputs.isActive) {
        // Moved in by half the pen width so the 1-point stroke stays whole inside the widget; the
        // radius shrinks by the same 0.5 to stay concentric with the fill.
        const QRectF rim = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(borderColor(), 1));
        painter.drawRoundedRect(rim, kCornerRadius - 0.5, kCornerRadius - 0.5);
    }
    const int left = kSidePadding + kRingSize + kSpacing;
    const int room = qMax(0, width() - kSidePadding - left);
    QFont font = titleFont();
    const double natural = QFontMetricsF(font).horizontalAdvance(m_inputs.title);
    // In a pill 100 wide the room is 82. A title 90 wide is scaled by 0.91 to about 10 points and
    // fits; one 120 wide would need 0.68, so it stops at 0.85 and is elided.
    if (natural > room && natural > 0)
        font.setPointSizeF(font.pointSizeF() * qMax(kMinimumTextScale, room / natural));
    painter.setFont(font);
    painter.setPen(m_shownInk);
    const QString shown = QFontMetrics(font).elidedText(m_inputs.title, Qt::ElideRight, room);
    painter.drawText(QRect(left, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

} // namespace VaskelDesktop

#include "moc_CollapsedGroupHeaderPill.cpp"
