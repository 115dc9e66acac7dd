#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <optional>

class QTimer;

namespace VaskelDesktop {

/// The process's performance monitor: a table of the animations that run now, each entry
/// {"id": name, "kind": kind} under its view's UUID; whether an agent turn runs; and the
/// sampling timer, which runs only while started and the window is visible. Main thread.
class PerfMonitor : public QObject
{
    Q_OBJECT

public:
    using Entry = QHash<QString, QString>;

    static constexpr std::chrono::milliseconds kSamplingInterval{500};

    static PerfMonitor &shared();
    explicit PerfMonitor(QObject *parent = nullptr);
    ~PerfMonitor() override;

    QHash<QUuid, Entry> animations() const { return m_animations; }
    /// Inserts or replaces the entry under `id`.
    void setAnimation(const QUuid &id, const Entry &entry);
    /// Removes the entry under `id` when there is one.
    void removeAnimation(const QUuid &id);

    /// An agent turn runs in the terminal viewer; written by the viewer window, which then
    /// calls `rescheduleSampling()`.
    bool turnRunning() const { return m_turnRunning; }
    void setTurnRunning(bool running) { m_turnRunning = running; }

    /// Starts sampling once; later calls do nothing.
    void start();
    bool isStarted() const { return m_started; }
    /// Whether the application is in front with its window visible; a change re-plans.
    void setWindowVisible(bool visible);
    bool windowVisible() const { return m_windowVisible; }
    /// Re-plans the sampling timer from its inputs; nothing when the plan stays the same.
    void rescheduleSampling();
    /// The running timer's period; none while not sampling.
    std::optional<std::chrono::milliseconds> samplingInterval() const;
    /// Counts every rebuild of the sampling set-up.
    int timerGeneration() const { return m_timerGeneration; }
    quint64 samplingWakeupCount() const { return m_samplingWakeupCount; }

signals:
    void animationsChanged();

private:
    void samplingTick(int generation);

    QHash<QUuid, Entry> m_animations;
    bool m_turnRunning = false;
    bool m_started = false;
    bool m_windowVisible = true;
    int m_timerGeneration = 0;
    quint64 m_samplingWakeupCount = 0;
    QTimer *m_samplingTimer = nullptr;
};

} // namespace VaskelDesktop
