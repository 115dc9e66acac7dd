#pragma once

#include "AwaitingPrompt.h"
#include "PaneContentSource.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace TerminalViewerCore {

/// Which panes of the roster wait for the user. Captures the roster's panes through one pane
/// content source, at most six per step and one at a time, classifies every capture that
/// changed with `AwaitingDetector::detect` off the main thread, and keeps the last known prompt
/// of every pane. After one complete sweep that changed nothing the pauses double, after two
/// they quadruple, until a change or a new roster. A failed capture only skips the pane.
/// Main thread only.
class PaneAwaitingStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QSet<QString> awaitingPaneIds READ awaitingPaneIds NOTIFY awaitingPaneIdsChanged)

public:
    using Seconds = std::chrono::duration<double>;
    /// Pauses the poll loop; the store ignores its result. A stop request must end it early.
    using Sleeper = std::function<QCoro::Task<bool>(std::chrono::milliseconds, std::stop_token)>;
    /// One capture handed to `evaluate`: a pane id and its text, absent for no information.
    using Capture = std::pair<QString, std::optional<QString>>;

    /// What one capture says about its pane.
    struct DetectOutcome
    {
        enum class Kind {
            Awaiting,    ///< `prompt` is open
            Keep,        ///< no information; the known prompt stays
            NotAwaiting, ///< the pane waits for nothing
        };

        Kind kind = Kind::Keep;
        AwaitingPrompt prompt;
    };

    static constexpr Seconds kDefaultPollInterval{2.0};
    static constexpr qsizetype kBatchSize = 6;
    static constexpr qsizetype kCaptureMemoryPanes = 64;
    static constexpr qsizetype kCaptureMemoryBytes = 65536;

    /// Does not start polling.
    explicit PaneAwaitingStore(std::shared_ptr<PaneContentSource> source,
                               QObject *parent = nullptr);
    /// Ends a running poll loop: it writes nothing more.
    ~PaneAwaitingStore() override;

    const QSet<QString> &awaitingPaneIds() const { return m_awaitingPaneIds; }
    /// The known prompt of each awaiting pane; changes without a notification of its own.
    const QHash<QString, AwaitingPrompt> &prompts() const { return m_prompts; }
    bool isAwaiting(const QString &paneId) const { return m_awaitingPaneIds.contains(paneId); }

    /// Called with the new `awaitingPaneIds` each time that set changes.
    void setOnChange(std::function<void(const QSet<QString> &)> onChange);

    /// The shortest time one sweep over the roster may take; read at the start of every step.
    Seconds pollInterval() const { return m_pollInterval; }
    void setPollInterval(Seconds interval) { m_pollInterval = interval; }

    /// Replaces the pause of the poll loop (`sleepFor` by default); for tests.
    void setSleeper(Sleeper sleeper);

    /// Replaces the roster. The same list in the same order changes nothing; otherwise polling
    /// goes on with the pane it would have polled next, the back-off restarts, and the capture
    /// memory and known prompts of panes that left are dropped.
    void setPaneIds(const QList<QString> &paneIds);
    const QList<QString> &paneIds() const { return m_paneIds; }

    /// Starts the poll loop; nothing while one runs.
    void start();
    /// Ends the poll loop and empties the capture memory; known prompts and the roster stay.
    void stop();
    bool isPolling() const { return m_pollStop.has_value(); }

    /// Classifies `captures` at once, on the calling thread, without looking at the roster, and
    /// returns `awaitingPaneIds` afterwards.
    QSet<QString> evaluate(const QList<Capture> &captures);

    /// Captures classified by poll steps since construction.
    qsizetype classificationCount() const { return m_classificationCount; }

    /// The pause after a step that captured `batchLength` of `paneCount` panes: a sweep lasts
    /// max(interval, paneCount / 6) seconds, times `backoffFactor`. An empty roster gives
    /// `interval`.
    static Seconds stepDelay(qsizetype batchLength, qsizetype paneCount, Seconds interval,
                             int backoffFactor);
    /// 1, 2 or 4 for 0, 1 or 2 (and more) quiet sweeps.
    static int backoffFactor(int unchangedCycles);

    static DetectOutcome classify(const std::optional<QString> &text);

signals:
    void awaitingPaneIdsChanged();

private:
    using Outcomes = QList<std::pair<QString, DetectOutcome>>;

    QCoro::Task<> pollLoop(std::stop_token stop);
    QCoro::Task<Seconds> pollStep(std::stop_token stop);
    void remember(const QString &paneId, const QString &text);
    bool apply(const Outcomes &outcomes);
    void publish();

    std::shared_ptr<PaneContentSource> m_source;
    Sleeper m_sleeper;
    std::function<void(const QSet<QString> &)> m_onChange;
    Seconds m_pollInterval = kDefaultPollInterval;

    QSet<QString> m_awaitingPaneIds;
    QHash<QString, AwaitingPrompt> m_prompts;

    QList<QString> m_paneIds;
    quint64 m_rosterRevision = 0;
    qsizetype m_nextIndex = 0;
    bool m_sweepChanged = false;
    int m_unchangedCycles = 0;
    QHash<QString, AwaitingPrompt> m_lastKnown;
    /// Present while a poll loop runs; stopping it ends that loop.
    std::optional<std::stop_source> m_pollStop;
    QHash<QString, QString> m_lastCaptures;
    QList<QString> m_captureOrder;
    qsizetype m_classificationCount = 0;
};

} // namespace TerminalViewerCore
