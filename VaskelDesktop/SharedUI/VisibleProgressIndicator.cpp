/*
 * Draws either a turning ring of spokes or a still hourglass, and keeps the frame timer and the
 * performance monitor entry in step with which one applies. Foreground, motion and surface
 * signals, the grace timer, and show, hide and paint events all lead to reevaluate(), which asks
 * wantsAnimation() and applies the differences. startSettling() clears the settled flag that
 * wantsAnimation() reads, so it has to run before reevaluate() when the widget is shown.
 */
#include "SharedUI/VisibleProgressIndicator.h"

#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "GlassChrome/ReduceMotionSetting.h"
#include "MainWindow/MainWindowForegroundTracker.h"
#include "SharedUI/PerfMonitor.h"
#include "SharedUI/SharedIcon.h"
#include "Status/SteamTheme.h"

#include <BrivaneUI/DesignTokens.h>

#include <QPainter>

#include <cmath>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

using Env = GlassEnvironment::Key;

constexpr int kSide = 20;
constexpr int kSpokes = 12;
// Integer division gives 83 ms, close to the time the bright spoke needs to move on by one.
constexpr std::chrono::milliseconds kFrame{1000 / 12};
constexpr qint64 kTurnMs = 1000;

// The object itself counts, and a null object gives false.
bool isAncestorOrSelf(const QObject *ancestor, const QObject *object)
{
    for (; object; object = object->parent()) {
        if (object == ancestor)
            return true;
    }
    return false;
}

} // namespace

VisibleProgressIndicator::VisibleProgressIndicator(const QString &id, bool waitingForConnection,
                                                   QWidget *parent)
    : QWidget(parent)
    , m_id(id)
    , m_waitingForConnection(waitingForConnection)
    , m_registration(QUuid::createUuid())
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_grace.setSingleShot(true);
    m_grace.setInterval(kConnectionGrace);
    // The grace period ran out while still waiting, so the spinner gives way to the hourglass
    // until the next show or a change of the waiting state.
    connect(&m_grace, &QTimer::timeout, this, [this] {
        m_connectionSettled = true;
        reevaluate();
    });
    m_frames.setInterval(kFrame);
    // A tick only asks for a repaint. The angle comes from m_clock, so late or dropped frames do
    // not slow the turn.
    connect(&m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_clock.start();

    connect(&MainWindowForegroundTracker::shared(),
            &MainWindowForegroundTracker::isNotConfirmedHiddenChanged, this,
            &VisibleProgressIndicator::reevaluate);
    connect(&ReduceMotionSetting::shared(), &ReduceMotionSetting::reduceMotionChanged, this,
            &VisibleProgressIndicator::reevaluate);
    connect(&SurfaceAnimations::shared(), &SurfaceAnimations::changed, this,
            [this](QObject *changed) {
                // The signal names the object whose setting changed; only this widget or an
                // ancestor can affect it.
                if (isAncestorOrSelf(changed, this))
                    reevaluate();
            });
    GlassObservation::follow(this);
}

VisibleProgressIndicator::~VisibleProgressIndicator()
{
    // When the base class destructor hides the widget, this class's hideEvent() can no longer run,
    // so the entry is removed here.
    PerfMonitor::shared().removeAnimation(m_registration);
}

void VisibleProgressIndicator::setWaitingForConnection(bool waiting)
{
    if (waiting == m_waitingForConnection)
        return;
    m_waitingForConnection = waiting;
    // The entry's kind follows the new value.
    if (m_registered) {
        // The reevaluate() call below adds it again under the new kind if it still belongs in the
        // list.
        PerfMonitor::shared().removeAnimation(m_registration);
        m_registered = false;
    }
    // A hidden widget starts no grace timer; showEvent() starts it.
    if (isVisible())
        startSettling();
    else
        m_connectionSettled = false;
    reevaluate();
}

QString VisibleProgressIndicator::kind() const
{
    return m_waitingForConnection ? u"connection-attempt"_s : u"progress"_s;
}

bool VisibleProgressIndicator::wantsAnimation() const
{
    return surfaceAnimationsEnabled(this)
           && MainWindowForegroundTracker::shared().isNotConfirmedHidden()
           && !GlassEnvironment::flag(this, Env::reduceMotion)
           && !GlassEnvironment::flag(this, Env::staticRender) && !m_connectionSettled;
}

void VisibleProgressIndicator::reevaluate()
{
    const bool animate = wantsAnimation();
    const bool changed = animate != m_animating;
    // This can stay true while the widget is hidden; the timer and the monitor entry follow the
    // stricter listed value.
    m_animating = animate;
    // Listed exactly while it turns on screen.
    const bool listed = animate && isVisible();
    if (listed && !m_registered) {
        PerfMonitor::shared().setAnimation(m_registration, {{u"id"_s, m_id}, {u"kind"_s, kind()}});
        m_registered = true;
    } else if (!listed && m_registered) {
        PerfMonitor::shared().removeAnimation(m_registration);
        m_registered = false;
    }
    // Starting an active timer would restart its interval, and paintEvent() comes through here on
    // each frame.
    if (listed && !m_frames.isActive())
        m_frames.start();
    else if (!listed)
        m_frames.stop();
    // Only a change asks for a repaint. As paintEvent() calls this method, an unconditional
    // update() would repaint without end.
    if (changed)
        update();
}

void VisibleProgressIndicator::startSettling()
{
    m_connectionSettled = false;
    m_grace.stop();
    if (m_waitingForConnection)
        m_grace.start();
}

QSize VisibleProgressIndicator::sizeHint() const
{
    return {kSide, kSide};
}

void VisibleProgressIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    startSettling();
    reevaluate();
}

void VisibleProgressIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The grace period does not run on while hidden; the next show begins a full one.
    m_grace.stop();
    reevaluate();
}

void VisibleProgressIndicator::paintEvent(QPaintEvent *)
{
    // An environment value set above (reduce motion, static render) repaints this view.
    reevaluate();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 40 by 20 widget gets a square of side 20 starting at x = 10.
    const qreal side = std::min(width(), height());
    const QRectF square((width() - side) / 2, (height() - side) / 2, side, side);
    const bool dark = GlassObservation::isDark(this);
    if (!m_animating) {
        SharedIcon::paint(painter, square.adjusted(2, 2, -2, -2), u"hourglass"_s,
                          BrivaneUI::DesignTokens::secondaryContentInk(dark));
        return;
    }
    // At 1250 ms the turn is 250 ms old, and 250 * 12 / 1000 makes spoke 3 the lead.
    const int lead = int((m_clock.elapsed() % kTurnMs) * kSpokes / kTurnMs);
    const QColor ink = BrivaneUI::DesignTokens::Palette::fgSecondary.resolved(dark);
    painter.translate(square.center());
    QPen pen(ink, side / 10, Qt::SolidLine, Qt::RoundCap);
    for (int spoke = 0; spoke < kSpokes; ++spoke) {
        // Steps behind the lead. With lead 3, spoke 3 has age 0, spoke 2 has 1 and spoke 4 has 11;
        // adding kSpokes keeps the remainder from going negative.
        const int age = (lead - spoke + kSpokes) % kSpokes;
        QColor faded = ink;
        // Opacity falls from 1.0 at the lead to 0.25 at age 11 and replaces the ink's own alpha.
        faded.setAlphaF(1.0 - 0.75 * age / (kSpokes - 1));
        pen.setColor(faded);
        painter.setPen(pen);
        // Restoring after each spoke keeps the rotations from adding up: spoke 3 stands at 90
        // degrees. For a side of 20 the line runs from 5 to 9 pixels off the centre.
        painter.save();
        painter.rotate(360.0 * spoke / kSpokes);
        painter.drawLine(QPointF(0, -side * 0.25), QPointF(0, -side * 0.45));
        painter.restore();
    }
}

} // namespace VaskelDesktop

#include "moc_VisibleProgressIndicator.cpp"
