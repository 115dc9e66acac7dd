#pragma once

#include "AwaitingPrompt.h"
#include "LineDiffer.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace TerminalViewerCore {

class PaneContentSource;

/// Keeps the text of the one selected pane up to date: polls its source (fast while the pane
/// runs, slowly while idle), diffs each new capture into a bounded line buffer, reads the
/// awaiting prompt from the raw capture, and publishes the load phase and capture health.
///
/// Main thread only: every call, the poll task, each NOTIFY and each callback. A callback runs
/// right after its NOTIFY. At most one poll task runs; destroying the store ends it (the task
/// checks the store after every suspension and never touches a destroyed one).
class PaneContentStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)
    Q_PROPERTY(bool hasCaptured READ hasCaptured NOTIFY hasCapturedChanged)
    Q_PROPERTY(LoadPhase loadPhase READ loadPhase NOTIFY loadPhaseChanged)
    Q_PROPERTY(CaptureHealth captureHealth READ captureHealth NOTIFY captureHealthChanged)
    Q_PROPERTY(std::optional<TerminalViewerCore::AwaitingPrompt> awaitingPrompt READ awaitingPrompt
                   NOTIFY awaitingPromptChanged)

public:
    enum class LoadPhase { Loading, Loaded, Empty };
    Q_ENUM(LoadPhase)
    /// `Waiting`: nothing captured since the last restart; `Live`: the last capture succeeded;
    /// `Retrying`: captures are failing.
    enum class CaptureHealth { Waiting, Live, Retrying };
    Q_ENUM(CaptureHealth)
    enum class Activity { Running, Idle };
    Q_ENUM(Activity)

    /// The wall clock the kick throttle reads.
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr std::chrono::milliseconds kDefaultRunningInterval{350};
    static constexpr std::chrono::milliseconds kDefaultIdleInterval{2000};
    /// Pause between attempts until a poll task's first success.
    static constexpr std::chrono::milliseconds kFirstSuccessRetryPause{250};
    /// Bound of each capture until a poll task's first success; afterwards the source's own.
    static constexpr std::chrono::milliseconds kFirstSuccessCaptureTimeout{2000};
    /// Kicks closer together than this are ignored.
    static constexpr std::chrono::milliseconds kKickThrottle{150};

    /// `maxLines` must be at least 1 (the viewer passes 500). `source` must not be null; it
    /// may be shared with other holders. Nothing is captured until a pane is selected.
    PaneContentStore(std::shared_ptr<PaneContentSource> source, int maxLines,
                     QObject *parent = nullptr);
    ~PaneContentStore() override;

    bool isEmpty() const { return m_isEmpty; }
    bool hasCaptured() const { return m_hasCaptured; }
    LoadPhase loadPhase() const { return m_loadPhase; }
    CaptureHealth captureHealth() const { return m_captureHealth; }
    std::optional<AwaitingPrompt> awaitingPrompt() const { return m_awaitingPrompt; }
    const std::optional<QString> &selectedPaneId() const { return m_selectedPaneId; }
    /// The line buffer, oldest line first: what the canvas holds after every `onChange`.
    const QStringList &lines() const { return m_differ.lines(); }

    std::function<void(LoadPhase)> onLoadPhaseChange;
    std::function<void(CaptureHealth)> onCaptureHealthChange;
    std::function<void(const LineDiffer::Change &)> onChange;
    std::function<void(const std::optional<AwaitingPrompt> &)> onAwaitingChange;

    /// Pause after a capture of a running pane. Positive; other values are ignored. Read at
    /// each pause, so a change applies from the next one.
    std::chrono::milliseconds runningInterval() const { return m_runningInterval; }
    void setRunningInterval(std::chrono::milliseconds interval);
    /// Pause after a capture of an idle pane. Positive; other values are ignored.
    std::chrono::milliseconds idleInterval() const { return m_idleInterval; }
    void setIdleInterval(std::chrono::milliseconds interval);
    /// Whether the agent's input box is cut from captures before diffing (on by default).
    bool hideAgentInputChrome() const { return m_hideAgentInputChrome; }
    void setHideAgentInputChrome(bool hide) { m_hideAgentInputChrome = hide; }
    Activity activity() const { return m_activity; }
    bool pollingActive() const { return m_pollingActive; }
    /// Replaces the wall clock of the kick throttle (tests).
    void setClock(Clock clock);

    /// Selects `paneId` (none: nothing); the same selection again does nothing, any other
    /// clears the buffer and restarts polling.
    void select(const std::optional<QString> &paneId);
    /// Clears the buffer and restarts polling of the selected pane; nothing without one.
    void forceRefresh();
    /// Hands the whole buffer to `onChange` again as one replace, without capturing; with an
    /// empty buffer and a selection, the same as `forceRefresh()`.
    void resync();
    /// The next pause follows `activity`; the pause under way is not changed.
    void setActivity(Activity activity);
    /// Captures now, cancelling the pause under way; ignored without a selection or within
    /// 0.15 s of the last accepted kick.
    void kickImmediateCapture();
    /// False cancels polling; true (re)starts it. Nothing when unchanged.
    void setPollingActive(bool active);
    /// Cancels polling until the next selection change, refresh or kick.
    void stop();
    void clearAwaiting();
    /// Processes one capture of the selected pane: the change handed to `onChange`, or none
    /// when the capture changed nothing.
    LineDiffer::Change ingest(const QString &capture);

signals:
    void isEmptyChanged(bool isEmpty);
    void hasCapturedChanged(bool hasCaptured);
    void loadPhaseChanged(TerminalViewerCore::PaneContentStore::LoadPhase loadPhase);
    void captureHealthChanged(TerminalViewerCore::PaneContentStore::CaptureHealth captureHealth);
    void awaitingPromptChanged(const std::optional<TerminalViewerCore::AwaitingPrompt> &prompt);

private:
    void restart();
    void restartPolling();
    void cancelPolling();
    QCoro::Task<> pollLoop(QString paneId, std::stop_token stop);
    std::chrono::milliseconds activityInterval() const;

    void setIsEmpty(bool isEmpty);
    void setHasCaptured(bool hasCaptured);
    void setLoadPhase(LoadPhase phase);
    void setCaptureHealth(CaptureHealth health);
    void setAwaitingPrompt(const std::optional<AwaitingPrompt> &prompt);
    void applyLoadPhaseRule();
    void emitChange(const LineDiffer::Change &change);

    std::shared_ptr<PaneContentSource> m_source;
    LineDiffer m_differ;
    Clock m_clock;

    bool m_isEmpty = true;
    bool m_hasCaptured = false;
    LoadPhase m_loadPhase = LoadPhase::Loading;
    CaptureHealth m_captureHealth = CaptureHealth::Waiting;
    std::optional<AwaitingPrompt> m_awaitingPrompt;

    std::chrono::milliseconds m_runningInterval = kDefaultRunningInterval;
    std::chrono::milliseconds m_idleInterval = kDefaultIdleInterval;
    bool m_hideAgentInputChrome = true;

    std::optional<QString> m_selectedPaneId;
    std::optional<QString> m_lastRawCapture;
    Activity m_activity = Activity::Running;
    /// Present while a poll task runs; stopping it cancels the task.
    std::optional<std::stop_source> m_pollStop;
    std::optional<std::chrono::system_clock::time_point> m_lastKickAt;
    bool m_pollingActive = true;
};

} // namespace TerminalViewerCore
