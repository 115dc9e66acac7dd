#pragma once

#include <QObject>

#include <chrono>

class QSocketNotifier;

namespace VaskelDesktop {

/// A single-shot timer on the boot clock, which keeps counting while the computer sleeps, so a
/// wait that spans a suspend ends on time after the wake. Main thread.
class BootClockTimer : public QObject
{
    Q_OBJECT

public:
    explicit BootClockTimer(QObject *parent = nullptr);
    ~BootClockTimer() override;

    /// (Re)arms for `wait` from now; zero fires on the next turn of the event loop.
    void start(std::chrono::nanoseconds wait);
    void stop();
    bool isActive() const { return m_active; }

signals:
    void timeout();

private:
    void fired();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    bool m_active = false;
};

} // namespace VaskelDesktop
