#pragma once

#include "Updates/InstallFlow.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QProcess;
class QTimer;

namespace VaskelDesktop {

/// Installs an offered update by running the command-line tool's "update" command, follows its
/// output as a stage and a download fraction, waits after its hand-off for the restart marker
/// and then reopens the application. One instance, owned by the application; main thread only.
class UpdateInstaller : public QObject
{
    Q_OBJECT

public:
    struct State
    {
        enum class Kind { installing, failed, idle, upToDate, pendingRestart };
        Kind kind = Kind::idle;
        /// The latest progress line while installing; the message when failed.
        QString text;

        static State idle() { return {}; }
        bool operator==(const State &) const = default;
    };

    static constexpr std::chrono::milliseconds kMarkerPollInterval{3000};
    static constexpr std::chrono::seconds kHandoffTimeout{300};
    static constexpr std::chrono::milliseconds kAutoRelaunchDelay{1500};

    /// What the installer asks of its host; each empty one is the application's own.
    struct Hooks
    {
        /// The "Install" / "Later" question; true for Install.
        std::function<bool()> confirm;
        /// The command-line tool: "bin/vaskel" in the data home.
        std::function<QString()> toolPath;
        /// Whether "update-needs-restart" exists in the data home.
        std::function<bool()> markerExists;
        /// Whether this instance may install updates (not an isolated one).
        std::function<bool()> permitted;
        /// Reopens the application once this process has ended, then quits; returns the error
        /// text when the reopening could not be started.
        std::function<std::optional<QString>()> relaunch;
    };

    explicit UpdateInstaller(QObject *parent = nullptr);
    explicit UpdateInstaller(Hooks hooks, QObject *parent = nullptr);
    ~UpdateInstaller() override;

    State state() const { return m_state; }
    /// What views show: the classified stage while installing, else the state's own stage.
    InstallStage stage() const;
    std::optional<double> progressFraction() const { return m_progressFraction; }
    InstallStage classifiedStage() const { return m_classifiedStage; }

    /// Starts an installation from `idle` (anything else does nothing): asks first unless
    /// `skipConfirmation`, then runs the tool. Returns once the tool is started.
    void install(bool skipConfirmation);
    /// Quits into the installed build; only while a restart is pending.
    void relaunchAfterUpdate();
    /// The program a relaunch opens: the console of the tree the updater made current in
    /// `dataHome` ("app/current"), else `runningProgram`.
    static QString relaunchProgram(const QString &dataHome, const QString &runningProgram,
                                   const std::function<bool(const QString &)> &isExecutable);
    /// Back to `idle` from any state; a tool still running is left alone and its output ignored.
    void reset();

signals:
    void changed();

private:
    void setState(const State &state);
    void takeOutput();
    void toolEnded(int exitStatus);
    void waitForMarker();
    void pollMarker();
    void scheduleAutoRelaunch();
    void stopWaiting();

    Hooks m_hooks;
    State m_state;
    std::optional<double> m_progressFraction;
    InstallStage m_classifiedStage = InstallStage::idle;
    QPointer<QProcess> m_tool;
    QByteArray m_standardOutput;
    QByteArray m_standardError;
    QTimer *m_markerPoll = nullptr;
    QTimer *m_autoRelaunch = nullptr;
    QElapsedTimer m_handoffClock;
};

} // namespace VaskelDesktop
