/*
 * Turns the expiry of a kernel timerfd into one timeout() on the event loop: start() arms the
 * descriptor, the socket notifier sees it become readable, and fired() drains it and emits.
 * Without a descriptor, start() and stop() do nothing.
 */
#include "Terminal/BootClockTimer.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace VaskelDesktop {

BootClockTimer::BootClockTimer(QObject *parent) : QObject(parent)
{
    m_fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    // The fallback clock does not count time spent suspended.
    if (m_fd < 0)
        m_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &BootClockTimer::fired);
}

BootClockTimer::~BootClockTimer()
{
    // The notifier must go before the descriptor it watches is closed.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void BootClockTimer::start(std::chrono::nanoseconds wait)
{
    if (m_fd < 0)
        return;
    itimerspec spec{};
    // A zero value disarms a timerfd: the shortest wait is one nanosecond.
    const qint64 ns = wait.count() > 0 ? wait.count() : 1;
    // 1.5 s becomes 1 second and 500,000,000 nanoseconds.
    spec.it_value.tv_sec = ns / 1000000000;
    spec.it_value.tv_nsec = ns % 1000000000;
    timerfd_settime(m_fd, 0, &spec, nullptr);
    m_active = true;
}

void BootClockTimer::stop()
{
    if (m_fd < 0)
        return;
    const itimerspec off{};
    timerfd_settime(m_fd, 0, &off, nullptr);
    // Drains an expiry that came before the disarm; the non-blocking read returns at once if there
    // is none.
    std::uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_fd, &expirations, sizeof expirations);
    m_active = false;
}

void BootClockTimer::fired()
{
    std::uint64_t expirations = 0;
    if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations || !m_active)
        return;
    // Cleared before the signal, so a slot may call start() and stay active.
    m_active = false;
    emit timeout();
}

} // namespace VaskelDesktop

#include "moc_BootClockTimer.cpp"
