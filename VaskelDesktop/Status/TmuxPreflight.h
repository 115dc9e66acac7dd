#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace VaskelDesktop {

/// The setup preflight: is a usable tmux installed, is an agent tool available, does an agent
/// run in some tmux pane; and the one-shot request that the daemon attach to existing tmux
/// sessions once tmux is there but no agent runs. The probes run on a worker thread; every
/// member is main-thread state. Each property announces only real changes.
class TmuxPreflight : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasTmux READ hasTmux NOTIFY hasTmuxChanged)
    Q_PROPERTY(bool hasAgentBinary READ hasAgentBinary NOTIFY hasAgentBinaryChanged)
    Q_PROPERTY(bool hasAgentRunning READ hasAgentRunning NOTIFY hasAgentRunningChanged)
    Q_PROPERTY(bool preflightChecked READ preflightChecked NOTIFY preflightCheckedChanged)

public:
    /// What one pass of the three probes found.
    struct Findings
    {
        std::optional<QString> tmuxPath;
        bool hasAgentBinary = false;
        bool hasAgentRunning = false;
    };

    /// What the preflight runs outside itself. Tests replace them.
    struct Services
    {
        /// The three blocking probes in order; runs on a worker thread.
        std::function<Findings()> probe;
        /// Runs "daemon auto-attach --json" and gives its standard output; absent when it could
        /// not start. Blocking; runs on a worker thread.
        std::function<std::optional<QByteArray>()> autoAttach;
        /// Writes one line to standard output.
        std::function<void(const QString &line)> writeLine;
        /// How long after the auto-attach the forced re-check runs.
        std::chrono::milliseconds recheckDelay{1'500};

        /// The real probes for the user's home, the installed daemon and standard output.
        static Services live();
    };

    static constexpr std::chrono::seconds kMinimumInterval{10};
    /// Once tmux, an agent tool and a running agent are all present.
    static constexpr std::chrono::seconds kSettledInterval{60};
    static constexpr auto kAutoAttachPathSuffix =
        "/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:/usr/bin:/bin:"
        "/usr/sbin:/sbin";
    /// How long the auto-attach command may run before it is stopped.
    static constexpr std::chrono::seconds kAutoAttachTimeout{60};

    explicit TmuxPreflight(Services services = Services::live(), QObject *parent = nullptr);

    bool hasTmux() const { return m_hasTmux; }
    bool hasAgentBinary() const { return m_hasAgentBinary; }
    bool hasAgentRunning() const { return m_hasAgentRunning; }
    bool preflightChecked() const { return m_preflightChecked; }
    bool preflightInFlight() const { return m_inFlight; }
    std::optional<QDateTime> lastPreflightCheckedAt() const { return m_lastCheckedAt; }
    bool autoAttachAttempted() const { return m_autoAttachAttempted; }
    /// Lets a new pairing ask for a new auto-attach.
    void clearAutoAttachAttempted() { m_autoAttachAttempted = false; }

    /// Whether a preflight asked for at `now` runs: never while one is in flight; unforced, not
    /// within 10 s of the last, nor within 60 s when everything was found.
    static bool shouldRun(bool force, const QDateTime &now, bool inFlight,
                          const std::optional<QDateTime> &lastCheckedAt, bool allPresent);

    /// Starts the probes when `shouldRun` allows; the results arrive through the properties, and
    /// with tmux found but no agent running the auto-attach follows.
    void runPreflight(bool force, const QDateTime &now = QDateTime::currentDateTimeUtc());
    /// Once per instance (until cleared): runs the auto-attach, logs its output as
    /// "[auto-attach] <text>", then runs a forced preflight after the re-check delay.
    void autoAttachIfNeeded();

    /// The environment of the auto-attach command: HOME, NELVAR_HOME naming the data home, and
    /// PATH with the data home's bin folder first.
    static QMap<QString, QString> autoAttachEnvironment(const QString &home,
                                                        const QString &dataHome);

signals:
    void hasTmuxChanged(bool present);
    void hasAgentBinaryChanged(bool present);
    void hasAgentRunningChanged(bool running);
    void preflightCheckedChanged();

private:
    QCoro::Task<> probe();
    QCoro::Task<> autoAttach();
    void apply(const Findings &findings);

    Services m_services;
    bool m_hasTmux = false;
    bool m_hasAgentBinary = false;
    bool m_hasAgentRunning = false;
    bool m_preflightChecked = false;
    bool m_inFlight = false;
    std::optional<QDateTime> m_lastCheckedAt;
    bool m_autoAttachAttempted = false;
};

} // namespace VaskelDesktop
