/*
 * Keeps a table of running animations and drives a repeating timer that counts its own wakeups.
 * Both start and setWindowVisible only record an input and then call rescheduleSampling, the one
 * place where the timer is created or destroyed. The timer's existence is itself the state: a null
 * pointer means no sampling.
 */
#include "SharedUI/PerfMonitor.h"

#include <QTimer>

namespace VaskelDesktop {

PerfMonitor::PerfMonitor(QObject *parent) : QObject(parent) {}

PerfMonitor::~PerfMonitor() = default;

PerfMonitor &PerfMonitor::shared()
{
    // Allocated once and never deleted, so references to it stay valid during static destruction
    // at exit.
    static PerfMonitor *monitor = new PerfMonitor;
    return *monitor;
}

void PerfMonitor::setAnimation(const QUuid &id, const Entry &entry)
{
    // Writing an equal entry again emits nothing, so observers hear only real changes.
    const auto found = m_animations.constFind(id);
    if (found != m_animations.cend() && *found == entry)
        return;
    m_animations.insert(id, entry);
    emit animationsChanged();
}

void PerfMonitor::removeAnimation(const QUuid &id)
{
    if (m_animations.remove(id))
        emit animationsChanged();
}

void PerfMonitor::start()
{
    if (m_started)
        return;
    m_started = true;
    rescheduleSampling();
}

void PerfMonitor::setWindowVisible(bool visible)
{
    if (visible == m_windowVisible)
        return;
    m_windowVisible = visible;
    rescheduleSampling();
}

std::optional<std::chrono::milliseconds> PerfMonitor::samplingInterval() const
{
    if (!m_samplingTimer)
        return std::nullopt;
    return std::chrono::milliseconds(m_samplingTimer->interval());
}

void PerfMonitor::rescheduleSampling()
{
    if (!m_started)
        return;
    const bool wanted = m_windowVisible;
    // A timer exists exactly when one is wanted, so repeated calls neither restart the period nor
    // raise the generation.
    if (wanted == (m_samplingTimer != nullptr))
        return;
    // Teardown counts too: start while visible gives 1, hiding gives 2, showing again gives 3.
    ++m_timerGeneration;
    delete m_samplingTimer;
    m_samplingTimer = nullptr;
    if (!wanted)
        return;
    m_samplingTimer = new QTimer(this);
    m_samplingTimer->setInterval(kSamplingInterval);
    m_samplingTimer->setTimerType(Qt::CoarseTimer);
    connect(m_samplingTimer, &QTimer::timeout, this,
            [this, generation = m_timerGeneration] { samplingTick(generation); });
    m_samplingTimer->start();
}

void PerfMonitor::samplingTick(int generation)
{
    // A tick of an older set-up counts nothing.
    if (!m_started || generation != m_timerGeneration)
        return;
    ++m_samplingWakeupCount;
}

} // namespace VaskelDesktop

#include "moc_PerfMonitor.cpp"
