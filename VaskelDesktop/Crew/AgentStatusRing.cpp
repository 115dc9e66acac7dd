/*
 * Works out which status indicator an agent shows and draws it. A pane row or a manager's status
 * word is reduced to an activity state, which AgentStatusRing::forState turns into a shape, tint
 * and opacity. The ring paints itself while it stands still; when it may spin, it creates a child
 * ActivityArc and leaves the drawing to that. The arc takes its angle from the clock instead of
 * counting ticks, and its timer stops whenever its window is inactive, hidden or minimized. A
 * manager waiting for the user gets the text badge in place of a ring.
 */
#include "Crew/AgentStatusRing.h"

#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "SharedUI/GlassControlPalette.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesignTokens.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

using BrivaneUI::AgentActivityState;
using DesktopIsolationCore::MemberStatus;
using TerminalViewerCore::PaneDisplayState;
namespace Palette = BrivaneUI::DesignTokens::Palette;

constexpr auto kSpinnerFrameRateKey = "brivane.spinnerFPS";

QColor secondaryInk(bool dark)
{
    return BrivaneUI::DesignTokens::secondaryContentInk(dark);
}

QPen ringPen(const QColor &ink, double width, Qt::PenCapStyle cap)
{
    QPen pen(ink, width, Qt::SolidLine, cap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

} // namespace

AgentRingMetrics AgentRingMetrics::of(AgentStatusKind kind, double diameter)
{
    AgentRingMetrics m;
    m.diameter = std::max(diameter, 1.0);
    m.lineWidth = std::max(1.5 * m.diameter / 14, 1.0);
    if (kind == AgentStatusKind::unknown || kind == AgentStatusKind::exited)
        m.dash = std::max(0.155 * m.diameter, 1.0);
    m.glyph = std::max(0.52 * m.diameter, 6.0);
    return m;
}

// A member status, when the row has one, replaces isAwaiting altogether: a row whose member status
// is anything but NeedsYou is not blocked by isAwaiting being true. It can still come out blocked
// through its own display state in the switch below.
AgentActivityState activityState(const TerminalViewerCore::PaneRow &row, bool isAwaiting)
{
    const PaneDisplayState shown = row.resolvedDisplayState();
    if (shown == PaneDisplayState::Unavailable)
        return AgentActivityState::unavailable;
    const bool blocked = row.memberStatus ? row.memberStatus->state() == MemberStatus::State::NeedsYou
                                          : isAwaiting;
    if (blocked)
        return AgentActivityState::blocked;
    switch (shown) {
    case PaneDisplayState::Idle:
        return AgentActivityState::idle;
    case PaneDisplayState::Working:
        return AgentActivityState::working;
    case PaneDisplayState::Blocked:
        return AgentActivityState::blocked;
    case PaneDisplayState::Unknown:
        return AgentActivityState::unknown;
    case PaneDisplayState::Exited:
        return AgentActivityState::exited;
    // Already answered by the early return; listed so that the switch names this state too.
    case PaneDisplayState::Unavailable:
        break;
    }
    return AgentActivityState::unavailable;
}

// Numeric text converts as well, so a stored "24" gives 24. Values of 0, -3 or "abc" give 12,
// whereas 5 is a usable rate that is merely raised to 8, and 120 is lowered to 60.
double spinnerFrameRate(const QVariant &stored)
{
    bool isNumber = false;
    const double rate = stored.isValid() ? stored.toDouble(&isNumber) : 0;
    // Written as a negated comparison so that NaN, which compares false with everything, also
    // takes the default instead of reaching the clamp.
    if (!isNumber || !(rate > 0))
        return 12;
    return std::clamp(rate, 8.0, 60.0);
}

// With the default 12 frames per second and a period of 0.85 s, 10.2 truncates to 10 steps of 36
// degrees each.
int spinnerSteps(double frameRate, double periodSeconds)
{
    return std::max(1, int(frameRate * periodSeconds));
}

// With a period of 850 ms and 10 steps, time 1000 lies 150 ms into its turn, and 150 * 10 / 850
// truncates to step 1.
int spinnerStepAt(qint64 nowMs, double periodSeconds, int steps)
{
    const qint64 periodMs = std::max<qint64>(1, std::llround(periodSeconds * 1000));
    // The remainder of a negative time is negative in C++; adding the period brings it back into
    // range, so -100 becomes 750 rather than a negative step.
    const qint64 into = ((nowMs % periodMs) + periodMs) % periodMs;
    return int(into * steps / periodMs) % std::max(steps, 1);
}

// The stored frame rate is fetched once, here; a later change of the setting reaches this arc only
// through setStoredFrameRate. No timer starts yet: rotation begins when a show or activation event
// calls refreshRotation.
ActivityArc::ActivityArc(QColor tint, double stroke, QWidget *parent)
    : QWidget(parent), m_tint(tint), m_stroke(stroke),
      m_now([] { return QDateTime::currentMSecsSinceEpoch(); }),
      m_storedFrameRate(DesktopIsolationCore::DesktopIsolation::standardDefaults()->value(
          QString::fromLatin1(kSpinnerFrameRateKey)))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Coarse timers may fire about 5% off their interval, which would show as uneven steps.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ActivityArc::advance);
}

// A period of zero or less falls back to the default, because the step arithmetic divides by it.
ActivityArc::ActivityArc(QColor tint, double stroke, double fraction, double periodSeconds,
                         QWidget *parent)
    : ActivityArc(tint, stroke, parent)
{
    m_fraction = std::clamp(fraction, 0.0, 1.0);
    m_period = periodSeconds > 0 ? periodSeconds : kPeriodSeconds;
}

void ActivityArc::setClock(std::function<qint64()> nowMs)
{
    m_now = std::move(nowMs);
    // refreshRotation leaves a running timer alone, so it must be stopped first for the new clock
    // to take effect at once.
    m_timer.stop();
    refreshRotation();
}

// Leaves a running rotation as it is; the new rate counts from the next start, for instance after
// the window has been deactivated and activated again.
void ActivityArc::setStoredFrameRate(const QVariant &stored)
{
    m_storedFrameRate = stored;
}

// The one place that decides whether the arc turns. It is safe to call repeatedly: it moves the
// event filter when the arc has landed in another window, stops the timer when the arc can't be
// seen, and otherwise starts a rotation unless one is already running.
void ActivityArc::refreshRotation()
{
    QWidget *top = window();
    if (top != m_watchedWindow) {
        // The guarded pointer is null if the old window has been destroyed, in which case there is
        // no filter left to remove.
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        // An arc that is its own window gets these events in event() already, so it needs no
        // filter on itself.
        if (top && top != this)
            top->installEventFilter(this);
    }
    const bool seen = isVisible() && top && top->isActiveWindow() && !top->isMinimized();
    if (!seen) {
        m_timer.stop();
        return;
    }
    if (m_timer.isActive())
        return;
    // The frame rate is read only when a rotation starts.
    m_steps = spinnerSteps(spinnerFrameRate(m_storedFrameRate), m_period);
    advance();
}

// Shows the step for the present moment and schedules the next one. Since the step is recomputed
// from the clock on each call, a late timer skips ahead instead of making the arc lag behind
// others of the same period and step count.
void ActivityArc::advance()
{
    const qint64 now = m_now();
    m_step = spinnerStepAt(now, m_period, m_steps);
    update();
    // This return also protects the modulo below: a period that rounds to 0 ms yields one step at
    // 60 frames per second or less, so it never gets that far.
    if (m_steps <= 1) {
        m_timer.stop(); // a single step does not move
        return;
    }
    // Wake at the next step boundary, so the phase follows the clock.
    const qint64 periodMs = std::llround(m_period * 1000);
    const qint64 into = ((now % periodMs) + periodMs) % periodMs;
    // Continuing the example of step 1 at 150 ms: the next boundary is 2 * 850 / 10 = 170, so the
    // timer waits 20 ms.
    const qint64 next = (qint64(m_step) + 1) * periodMs / m_steps;
    // The boundary is truncated and can come out just before the real one. With 7 steps it is 121
    // ms, where the step is still 0 and the wait works out as 0; the minimum of 1 ms retries
    // shortly without a zero-interval timer.
    m_timer.start(int(std::max<qint64>(1, next - into)));
}

bool ActivityArc::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    // A new parent can mean a new window, whose events must be watched from now on.
    case QEvent::ParentChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ActivationChange:
        refreshRotation();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// Watches the window for changes the arc itself isn't told about, such as being minimized. It
// consumes nothing: the event goes on through the base class's answer.
bool ActivityArc::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::WindowStateChange:
            // A filter runs before the window handles the event, so the window's state may not be
            // up to date yet. The queued call reads it afterwards, and Qt drops the call if the
            // arc is destroyed first.
            QMetaObject::invokeMethod(this, &ActivityArc::refreshRotation, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ActivityArc::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    // Half the stroke falls outside the path, so the radius shrinks by that much to keep the line
    // within the widget.
    const double radius = std::max((side - m_stroke) * 0.5, 0.0);
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    // Positive angles turn clockwise on screen here; step 1 of 10 gives 36 degrees.
    painter.rotate(360.0 * m_step / std::max(m_steps, 1));
    painter.setPen(ringPen(m_tint, m_stroke, Qt::RoundCap));
    // Qt's angles run counter-clockwise; a negative span sweeps clockwise on screen.
    painter.drawArc(QRectF(-radius, -radius, 2 * radius, 2 * radius), 0, int(-m_fraction * 360 * 16));
}

// The diameter is limited in the initializer list because sizeHint, called below, already relies
// on it.
AgentStatusRing::AgentStatusRing(AgentStatusKind kind, double diameter, QColor tint, double opacity,
                                 bool animated, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_diameter(std::max(diameter, 1.0)), m_tint(tint),
      m_opacity(opacity), m_animated(animated)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    GlassObservation::follow(this);
}

// Working and unavailable have colours of their own; the other states keep the secondary ink. The
// tint is resolved for `dark` once, so a ring that outlives a change of appearance needs setTint.
// The parent owns the ring; without one, the caller does.
AgentStatusRing *AgentStatusRing::forState(AgentActivityState state, std::optional<double> diameter,
                                           bool dark, QWidget *parent)
{
    using K = AgentStatusKind;
    K kind = K::idle;
    QColor tint = secondaryInk(dark);
    switch (state) {
    case AgentActivityState::working:
        kind = K::working;
        tint = Palette::running.resolved(dark);
        break;
    case AgentActivityState::idle:
        kind = K::idle;
        break;
    case AgentActivityState::blocked:
        kind = K::blocked;
        break;
    case AgentActivityState::unavailable:
        kind = K::unavailable;
        tint = Palette::statusErr.resolved(dark);
        break;
    case AgentActivityState::exited:
        kind = K::exited;
        break;
    case AgentActivityState::unknown:
        kind = K::unknown;
        break;
    }
    auto *ring = new AgentStatusRing(kind, diameter.value_or(14), tint,
                                     BrivaneUI::statusOpacity(state), true, parent);
    return ring;
}

bool AgentStatusRing::isSpinning() const
{
    using Env = GlassEnvironment::Key;
    return m_kind == AgentStatusKind::working && m_animated
           && !GlassEnvironment::flag(this, Env::reduceMotion)
           && !GlassEnvironment::flag(this, Env::staticRender);
}

void AgentStatusRing::setTint(const QColor &tint)
{
    if (tint == m_tint)
        return;
    m_tint = tint;
    update();
}

QColor AgentStatusRing::ink() const
{
    return GlassControlPalette::withOpacity(m_tint, m_opacity);
}

QSize AgentStatusRing::sizeHint() const
{
    // Rounds up so a fractional diameter still fits: 14.5 takes 15 pixels.
    const int side = int(std::ceil(m_diameter));
    return {side, side};
}

void AgentStatusRing::showEvent(QShowEvent *event)
{
    refresh();
    QWidget::showEvent(event);
}

// Brings the child arc in line with isSpinning. It runs on show and on each paint, so a changed
// motion setting takes effect at the next repaint. A newly made arc takes the tint of that moment
// and keeps it.
void AgentStatusRing::refresh()
{
    const bool spin = isSpinning();
    if (spin && !m_arc) {
        m_arc = new ActivityArc(ink(), metrics().lineWidth, this);
        // Set once, as the ring has a fixed size.
        m_arc->setGeometry(rect());
        // Qt doesn't show a child added to a parent that is already visible, so this must be
        // explicit.
        m_arc->show();
    } else if (!spin && m_arc) {
        delete m_arc;
        m_arc = nullptr;
    }
}

void AgentStatusRing::paintEvent(QPaintEvent *)
{
    refresh();
    // The arc covers the whole ring and paints itself; drawing here too would leave a still arc
    // beneath the turning one.
    if (m_arc)
        return;
    const AgentRingMetrics m = metrics();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor c = ink();
    // At diameter 14 and line width 1.5 the path runs from 0.75 to 13.25, so the stroke's outer
    // edge meets the full diameter.
    const double inset = m.lineWidth / 2;
    const QRectF ring = QRectF(0, 0, m.diameter, m.diameter).adjusted(inset, inset, -inset, -inset);
    switch (m_kind) {
    // Reached when the ring is not animated, motion is reduced or the render is static; the same
    // three-quarter arc, at rest.
    case AgentStatusKind::working:
        painter.setPen(ringPen(c, m.lineWidth, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, so 270 degrees is 4320, negative for
        // clockwise.
        painter.drawArc(ring, 0, int(-0.75 * 360 * 16));
        break;
    case AgentStatusKind::idle:
        painter.setPen(ringPen(c, m.lineWidth, Qt::RoundCap));
        painter.drawEllipse(ring);
        break;
    case AgentStatusKind::unknown:
    case AgentStatusKind::exited: {
        // Flat caps, because round ones would extend each dash into the gap beside it.
        QPen pen = ringPen(c, m.lineWidth, Qt::FlatCap);
        pen.setDashPattern({m.dash / m.lineWidth, m.dash / m.lineWidth}); // in line widths
        painter.setPen(pen);
        painter.drawEllipse(ring);
        break;
    }
    case AgentStatusKind::blocked:
        painter.setPen(Qt::NoPen);
        painter.setBrush(c);
        // A filled dot has no stroke to allow for, hence the full square rather than the inset
        // one.
        painter.drawEllipse(QRectF(0, 0, m.diameter, m.diameter));
        break;
    case AgentStatusKind::unavailable: {
        painter.setPen(ringPen(c, m.lineWidth, Qt::RoundCap));
        painter.drawEllipse(ring);
        const double g = std::min(m.glyph, m.diameter);
        SharedIcon::paint(painter, QRectF((m.diameter - g) / 2, (m.diameter - g) / 2, g, g),
                          u"exclamationmark"_s, c);
        break;
    }
    }
}

// Blank text counts as absent: a summary of spaces with the reason " disk full " gives the
// localized word followed by "(disk full)".
QString textOrUnavailableLabel(const std::optional<QString> &summary,
                               const std::optional<QString> &reason)
{
    const QString trimmedSummary = summary.value_or(QString()).trimmed();
    if (!trimmedSummary.isEmpty())
        return trimmedSummary;
    const QString unavailable = LanguageManager::localized("macos.storage.unavailable");
    const QString trimmedReason = reason.value_or(QString()).trimmed();
    if (!trimmedReason.isEmpty())
        return unavailable + u" ("_s + trimmedReason + u")"_s;
    return unavailable;
}

std::optional<QString> currentProcessLabel(const std::optional<QString> &processName)
{
    const QString name = processName.value_or(QString()).trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return LanguageManager::localized("macos.agent.current_process").arg(name);
}

// The alert summary and reason matter only to "unavailable", and the process name only to
// "exited". An absent ring is the signal for CrewManagerActivityStatus to build the badge.
// Matching is case-sensitive, so "Working" ends up idle.
ManagerStatusPresentation ManagerStatusPresentation::of(
    const QString &state, const std::optional<QString> &processName,
    const std::optional<QString> &healthAlertSummary,
    const std::optional<QString> &unavailableReason)
{
    const auto text = [](const char *key) { return LanguageManager::localized(QString::fromLatin1(key)); };
    if (state == u"unavailable") {
        const QString label = textOrUnavailableLabel(healthAlertSummary, unavailableReason);
        // The label doubles as the tooltip, so the reason can also be read on hover.
        return {AgentActivityState::unavailable, label, label};
    }
    if (state == u"needs-you" || state == u"blocked")
        return {std::nullopt, PaneStatusBadge().text(), {}};
    if (state == u"working" || state == u"busy")
        return {AgentActivityState::working, text("macos.agent.running"), {}};
    if (state == u"unknown")
        return {AgentActivityState::unknown, text("macos.agent.status_unknown"), {}};
    if (state == u"exited")
        return {AgentActivityState::exited, text("dispatch.status.exited"),
                currentProcessLabel(processName).value_or(QString())};
    return {AgentActivityState::idle, text("macos.agent.idle"), {}};
}

// The status is settled at construction and has no setter; another state calls for a new widget.
// The ring's colours likewise follow the parent's appearance at this moment.
CrewManagerActivityStatus::CrewManagerActivityStatus(const QString &state,
                                                     const std::optional<QString> &processName,
                                                     const std::optional<QString> &healthAlertSummary,
                                                     const std::optional<QString> &unavailableReason,
                                                     QWidget *parent)
    : QWidget(parent),
      m_presentation(ManagerStatusPresentation::of(state, processName, healthAlertSummary,
                                                   unavailableReason))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    if (m_presentation.ring)
        row->addWidget(AgentStatusRing::forState(*m_presentation.ring, std::nullopt,
                                                 GlassObservation::isDark(parent), this));
    else
        row->addWidget(new PaneStatusBadge(this));
    setAccessibleName(m_presentation.accessibilityLabel);
    setToolTip(m_presentation.toolTip);
}

PaneStatusBadge::PaneStatusBadge(QWidget *parent) : QWidget(parent)
{
    setAccessibleName(text());
    QFont small = font();
    small.setPointSizeF(9);
    small.setWeight(QFont::DemiBold);
    setFont(small);
    // Must follow setFont, since sizeHint measures the text in the widget's current font.
    setFixedSize(sizeHint());
}

QString PaneStatusBadge::text() const
{
    return LanguageManager::localized("macos.pane_status.needs_you");
}

QSize PaneStatusBadge::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Leaves 6 pixels on either side of the centred text and 2 above and below.
    return {metrics.horizontalAdvance(text()) + 12, metrics.height() + 4};
}

void PaneStatusBadge::paintEvent(QPaintEvent *)
{
    const bool dark = GlassObservation::isDark(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const QColor warn = Palette::statusWarn.resolved(dark);
    painter.setPen(Qt::NoPen);
    painter.setBrush(GlassControlPalette::withOpacity(warn, 0.18));
    // A corner radius of half the height makes the ends full semicircles.
    painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.setPen(warn);
    painter.drawText(bounds, Qt::AlignCenter, text());
}

} // namespace VaskelDesktop

#include "moc_AgentStatusRing.cpp"
