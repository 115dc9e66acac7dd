#pragma once

#include <QObject>
#include <QString>

namespace VaskelDesktop {

class AppLifecycleGate;

/// Watches the main thread for hangs while the application is in the foreground and visible,
/// keeping hang episodes in "diagnostics/hang-episodes.jsonl" of the data home. Until the
/// watching itself exists it only tracks when it would watch. Main thread only.
class HangWatchdog : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isMonitoring READ isMonitoring NOTIFY isMonitoringChanged)

public:
    static constexpr auto kEpisodesFile = "diagnostics/hang-episodes.jsonl";

    /// The process-wide watchdog over the data home as resolved at first use.
    static HangWatchdog &shared();

    /// A stopped watchdog keeping its episodes in `episodesPath`. Tests make their own.
    explicit HangWatchdog(QString episodesPath, QObject *parent = nullptr);

    QString episodesPath() const { return m_episodesPath; }
    bool isStarted() const { return m_started; }
    /// Started, and the followed gate reports foreground-and-visible.
    bool isMonitoring() const { return m_started && m_foregroundAndVisible; }

    /// Starts following the shared lifecycle gate; later calls do nothing.
    void start();
    /// Starts following `gate`, which must outlive the watchdog's interest in it; later calls do
    /// nothing.
    void start(AppLifecycleGate &gate);

signals:
    void isMonitoringChanged(bool monitoring);

private:
    void setForegroundAndVisible(bool foregroundAndVisible);

    QString m_episodesPath;
    bool m_started = false;
    bool m_foregroundAndVisible = false;
};

} // namespace VaskelDesktop
