/*
 * Drives a PaneContentStore with a scripted capture source and checks what it publishes, in which
 * order, and when it starts a capture. The source decides how each capture ends and records its
 * time and time-out; the fixture writes the store's signals and callbacks into one log, so their
 * relative order can be compared as a list of strings. Captures and pauses run on the event loop,
 * so tests wait with the QTRY macros or check for silence with `quietFor`. The recorded time-out
 * tells where polling stands: 2 s marks a polling task without a success so far, none marks a
 * regular poll after one.
 */
#include <ControlPlaneCore/ResumeOnce.h>

#include <TerminalViewerCore/PaneContentSource.h>
#include <TerminalViewerCore/PaneContentStore.h>

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <deque>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace TerminalViewerCore;

using Change = LineDiffer::Change;
using Store = PaneContentStore;
using SteadyClock = std::chrono::steady_clock;

namespace {

PaneSourceResult<QString> failure()
{
    return std::unexpected(PaneSourceError(ControlPlaneCore::ControlError(
        ControlPlaneCore::DaemonUnavailable{u"socket gone"_s, false})));
}

// Serves two cases: the answer of a waiting call whose stop fired, and a scripted reply that
// carries the same error although the store asked for no stop.
PaneSourceResult<QString> cancelled()
{
    return std::unexpected(
        PaneSourceError(ControlPlaneCore::ControlError(ControlPlaneCore::RequestCancelled{})));
}

/// Answers captures from a script: queued replies first, then `steady` when set; with neither,
/// a call waits until `release` (or its stop, unless `ignoreStop`). Records every call.
class ScriptedSource : public QObject, public PaneContentSource
{
    Q_OBJECT

public:
    struct Call
    {
        QString paneId;
        std::optional<double> timeout;
        // Taken from the steady clock, so a change of the system time cannot distort the measured
        // gaps.
        SteadyClock::time_point at;
    };
    using Latch = ControlPlaneCore::ResumeOnce<PaneSourceResult<QString>>;

    using PaneContentSource::captureContent;
    // Forwards to the bounded form, so calls through either overload end up in `calls`. The
    // interface default forwards the other way and would lose the time-out.
    QCoro::Task<PaneSourceResult<QString>> captureContent(QString paneId,
                                                          std::stop_token stop) override
    {
        auto task = captureContent(std::move(paneId), std::nullopt, std::move(stop));
        co_return co_await std::move(task);
    }

    QCoro::Task<PaneSourceResult<QString>>
    captureContent(QString paneId, std::optional<double> timeout, std::stop_token stop) override
    {
        calls.push_back({paneId, timeout, SteadyClock::now()});
        // The call is already recorded, so the hook gets a count from 1: the first call passes 1
        // and sits at index 0. It runs before the answer is chosen and therefore sees the store as
        // the previous capture left it.
        if (onCall)
            onCall(int(calls.size()));
        emit called();
        if (!replies.empty()) {
            auto reply = std::move(replies.front());
            replies.pop_front();
            co_return reply;
        }
        if (steady) {
            // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return.
            PaneSourceResult<QString> reply = *steady;
            co_return reply;
        }
        // Shared by this coroutine, the `pending` list and the stop callback. A stop resumes the
        // latch but does not take it out of `pending`; only `release` does.
        const auto latch = std::make_shared<Latch>();
        pending.push_back(latch);
        // Has to live across the `co_await`, because its destruction unregisters the callback. If
        // the stop was already requested, `emplace` runs the callback at once, before the wait
        // begins.
        std::optional<std::stop_callback<std::function<void()>>> onStop;
        if (!ignoreStop)
            onStop.emplace(stop, std::function<void()>([latch] { latch->resume(cancelled()); }));
        auto result = co_await latch->wait();
        co_return result;
    }

    /// Ends the oldest waiting call with `result`.
    void release(PaneSourceResult<QString> result)
    {
        // On failure QVERIFY returns from this helper only; the calling test carries on.
        QVERIFY(!pending.empty());
        // The copied pointer keeps the latch alive after `pop_front`. Removing it before the
        // resume means that a capture started in response finds the list already up to date.
        auto latch = pending.front();
        pending.pop_front();
        latch->resume(std::move(result));
    }

    // Takes zero-based indexes without a range check, so a test must first wait for enough calls.
    // The cast drops fractions: 59.9 ms becomes 59 and fails a check for 60.
    std::chrono::milliseconds gap(int from, int to) const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(calls[to].at - calls[from].at);
    }

    std::deque<PaneSourceResult<QString>> replies;
    // Copied for each answer, so it serves any number of calls. Resetting it makes later calls
    // wait once `replies` is empty.
    std::optional<PaneSourceResult<QString>> steady;
    bool ignoreStop = false;
    std::function<void(int)> onCall;
    std::vector<Call> calls;
    std::deque<std::shared_ptr<Latch>> pending;

signals:
    void called();
};

// Needs the enum to be registered with Qt's meta-object system. A value without a key gives an
// empty name.
QString name(Store::LoadPhase phase)
{
    return QString::fromLatin1(QMetaEnum::fromType<Store::LoadPhase>().valueToKey(int(phase)));
}

QString name(Store::CaptureHealth health)
{
    return QString::fromLatin1(QMetaEnum::fromType<Store::CaptureHealth>().valueToKey(int(health)));
}

// Turns a change into one log word: lines a and b with 3 trimmed from the head become
// `append[a|b]-3`, and a replace without lines becomes `replace[]`.
QString name(const Change &change)
{
    if (const auto *append = std::get_if<LineDiffer::Append>(&change))
        return u"append[%1]-%2"_s.arg(append->newLines.join(u'|')).arg(append->trimmedFromHead);
    if (const auto *replace = std::get_if<LineDiffer::Replace>(&change))
        return u"replace[%1]"_s.arg(replace->lines.join(u'|'));
    return u"none"_s;
}

// Question and options travel as Base64, the options as a JSON array. The id goes in as given,
// while the store publishes it in lower case: "Ask" comes back as "ask".
QString awaitingMarker(const QString &id)
{
    return u"<<<PLIMSOR-AWAITING id=%1 question_b64=%2 options_b64=%3 style=yes-no>>>"_s.arg(
        id, QString::fromLatin1(QByteArray("Continue?").toBase64()),
        QString::fromLatin1(QByteArray("[\"Yes\",\"No\"]").toBase64()));
}

/// A store over a scripted source, with every published change and callback logged in order.
struct Fixture
{
    // Held here as well as by the store, so a test can still end a capture after the store has
    // been destroyed.
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::unique_ptr<Store> store = std::make_unique<Store>(source, 500);
    QStringList log;
    QList<Change> changes;
    QList<Store::CaptureHealth> healthCalls;

    Fixture()
    {
        // The store is also the context of the connections, which therefore end with it. The
        // lambdas hold `this`, so a fixture must stay where it was built.
        Store *s = store.get();
        QObject::connect(s, &Store::isEmptyChanged, s,
                         [this](bool v) { log << u"isEmpty=%1"_s.arg(v ? "true" : "false"); });
        QObject::connect(s, &Store::hasCapturedChanged, s,
                         [this](bool v) { log << u"hasCaptured=%1"_s.arg(v ? "true" : "false"); });
        QObject::connect(s, &Store::loadPhaseChanged, s,
                         [this](Store::LoadPhase p) { log << u"loadPhase=%1"_s.arg(name(p)); });
        QObject::connect(s, &Store::captureHealthChanged, s,
                         [this](Store::CaptureHealth h) { log << u"health=%1"_s.arg(name(h)); });
        QObject::connect(s, &Store::awaitingPromptChanged, s,
                         [this](const std::optional<AwaitingPrompt> &p) {
                             log << u"awaiting=%1"_s.arg(p ? p->id : u"none"_s);
                         });
        // Each callback also checks that its property was published before it ran.
        s->onLoadPhaseChange = [this, s](Store::LoadPhase p) {
            // A callback that runs before its property is updated adds " (stale)" to the entry,
            // which breaks an exact comparison of the log.
            log << u"onLoadPhase=%1%2"_s.arg(name(p), p == s->loadPhase() ? "" : " (stale)");
        };
        s->onCaptureHealthChange = [this, s](Store::CaptureHealth h) {
            healthCalls << h;
            log << u"onHealth=%1%2"_s.arg(name(h), h == s->captureHealth() ? "" : " (stale)");
        };
        s->onAwaitingChange = [this, s](const std::optional<AwaitingPrompt> &p) {
            log << u"onAwaiting=%1%2"_s.arg(p ? p->id : u"none"_s,
                                            p == s->awaitingPrompt() ? "" : " (stale)");
        };
        s->onChange = [this](const Change &c) {
            changes << c;
            log << u"onChange=%1"_s.arg(name(c));
        };
    }

    /// True when no capture starts within `window` (for things that must not happen).
    bool quietFor(std::chrono::milliseconds window)
    {
        // Sees only captures that start after this point. The wait runs the event loop, so timers
        // and late results are still handled meanwhile; it ends early at the first capture.
        QSignalSpy spy(source.get(), &ScriptedSource::called);
        return !spy.wait(int(window.count()));
    }
};

} // namespace

Q_DECLARE_METATYPE(std::optional<TerminalViewerCore::AwaitingPrompt>)

class PaneContentStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void firstCapturePublishesInOrder()
    {
        Fixture f;
        f.source->steady = u"hello\n"_s + awaitingMarker(u"Ask"_s);
        f.store->select(u"%1"_s);
        QCOMPARE(f.store->selectedPaneId(), u"%1"_s);
        // Only the cleared lines are logged. The other properties of a new store already have
        // their starting values, and they are published on change only.
        QCOMPARE(f.log, (QStringList{u"onChange=replace[]"_s}));
        // The capture starts on the next turn of the event loop, not inside select().
        QCOMPARE(f.source->calls.size(), 0u);

        QTRY_VERIFY_WITH_TIMEOUT(f.store->hasCaptured(), 2000);
        QCOMPARE(f.source->calls.at(0).paneId, u"%1"_s);
        QCOMPARE(f.source->calls.at(0).timeout, std::optional<double>(2.0));
        // Each signal comes before the callback of the same property. The lines follow health,
        // `hasCaptured`, the prompt and `isEmpty`; the load phase comes last, after the lines it
        // describes.
        QCOMPARE(f.log, (QStringList{
                            u"onChange=replace[]"_s,
                            u"health=Live"_s,
                            u"onHealth=Live"_s,
                            u"hasCaptured=true"_s,
                            u"awaiting=ask"_s,
                            u"onAwaiting=ask"_s,
                            u"isEmpty=false"_s,
                            u"onChange=append[hello|%1]-0"_s.arg(awaitingMarker(u"Ask"_s)),
                            u"loadPhase=Loaded"_s,
                            u"onLoadPhase=Loaded"_s,
                        }));
    }

    void newSelectionRunsTheRestartSequence()
    {
        Fixture f;
        f.source->steady = u"text "_s + awaitingMarker(u"q"_s);
        f.store->select(u"%1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(f.store->loadPhase(), Store::LoadPhase::Loaded, 2000);
        f.log.clear();

        f.store->select(u"%2"_s);
        // Compared without running the event loop, so the whole reset must happen inside
        // `select()`. Listeners see the old pane's state withdrawn before the empty replace
        // arrives and before the new pane is captured.
        QCOMPARE(f.log, (QStringList{
                            u"isEmpty=true"_s,
                            u"hasCaptured=false"_s,
                            u"loadPhase=Loading"_s,
                            u"onLoadPhase=Loading"_s,
                            u"health=Waiting"_s,
                            u"onHealth=Waiting"_s,
                            u"awaiting=none"_s,
                            u"onAwaiting=none"_s,
                            u"onChange=replace[]"_s,
                        }));
        QVERIFY(f.store->lines().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(f.source->calls.back().paneId, u"%2"_s, 2000);
        QCOMPARE(f.source->calls.back().timeout, std::optional<double>(2.0));
    }

    void selectingTheSamePaneChangesNothing()
    {
        Fixture f;
        f.source->steady = u"a"_s;
        f.store->setRunningInterval(30ms);
        f.store->select(u"%1"_s);
        // The second call proves that the first one succeeded, so from here on regular polls carry
        // no time-out and a restart would stand out.
        QTRY_VERIFY_WITH_TIMEOUT(f.source->calls.size() >= 2, 2000);
        const auto changes = f.changes.size();
        f.store->select(u"%1"_s);
        QCOMPARE(f.changes.size(), changes);
        // A restart would capture with the first-success time-out again.
        const auto before = f.source->calls.size();
        QTRY_VERIFY_WITH_TIMEOUT(f.source->calls.size() > before, 2000);
        QCOMPARE(f.source->calls.back().timeout, std::nullopt);
    }

    void selectingNoneClearsAndStopsPolling()
    {
        Fixture f;
        f.source->steady = u"a\nb"_s;
        f.store->setRunningInterval(20ms);
        f.store->select(u"%1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(f.store->loadPhase(), Store::LoadPhase::Loaded, 2000);

        f.store->select(std::nullopt);
        QCOMPARE(f.changes.back(), Change(LineDiffer::Replace{}));
        QVERIFY(f.store->lines().isEmpty());
        QVERIFY(f.store->isEmpty());
        QVERIFY(!f.store->hasCaptured());
        QCOMPARE(f.store->loadPhase(), Store::LoadPhase::Loading);
        QCOMPARE(f.store->captureHealth(), Store::CaptureHealth::Waiting);
        // 300 ms covers fifteen intervals of 20 ms, so a poll that was still running would show.
        QVERIFY(f.quietFor(300ms));
    }

    void storeWithoutSelectionIsInert()
    {
        Fixture f;
        f.source->steady = u"a"_s;
        f.store->kickImmediateCapture();
        f.store->forceRefresh();
        f.store->resync();
        f.store->setPollingActive(false);
        f.store->setPollingActive(true);
        QVERIFY(f.quietFor(200ms));
        // Without a selection even `resync()` publishes nothing, not so much as an empty replace.
        QVERIFY(f.log.isEmpty());
    }

    void pausesFollowTheActivity()
    {
        Fixture f;
        f.source->steady = u"steady"_s;
        f.store->setRunningInterval(60ms);
        f.store->setIdleInterval(500ms);
        // Turned idle while the pause after the second capture runs: that pause stays short,
        // the one after the third capture is long.
        f.source->onCall = [&f](int n) {
            // The source calls this hook from inside the capture. The zero timer delays the switch
            // to a later turn of the event loop, when the second capture is answered and its pause
            // has been chosen; a direct call would already lengthen that pause.
            if (n == 2)
                QTimer::singleShot(0, f.store.get(),
                                   [&f] { f.store->setActivity(Store::Activity::Idle); });
        };
        f.store->select(u"%1"_s);
        QTRY_VERIFY_WITH_TIMEOUT(f.source->calls.size() >= 4, 5000);
        QVERIFY(f.source->gap(0, 1) >= 60ms);
        QVERIFY2(f.source->gap(1, 2) >= 60ms && f.source->gap(1, 2) < 500ms,
                 qPrintable(QString::number(f.source->gap(1, 2).count())));
        QVERIFY(f.source->gap(2, 3) >= 500ms);
        QCOMPARE(f.source->calls.at(0).timeout, std::optional<double>(2.0));
        // The first capture succeeded, so the 2 s limit applies to it alone.
        for (std::size_t i = 1; i < f.source->calls.size(); ++i)
            QCOMPARE(f.source->calls.at(i).timeout, std::nullopt);
    }

    void failuresRetryAndHealthFollows()
    {
        Fixture f;
        f.store->setRunningInterval(30ms);
        // By index: calls 0 and 1 fail, call 2 brings "a", calls 3 and 4 fail, and from call 5 on
        // `steady` brings "b".
        f.source->replies = {failure(), failure(), u"a"_s, failure(), failure()};
        f.source->steady = u"b"_s;
        QStringList linesAtCall;
        QList<Store::LoadPhase> phaseAtCall;
        // Index n holds the state left by capture n - 1, because the hook runs before the answer.
        // Entries 3 to 5 thus show the store after the success and after each of the two later
        // failures.
        f.source->onCall = [&](int) {
            linesAtCall << f.store->lines().join(u'|');
            phaseAtCall << f.store->loadPhase();
        };
        f.store->select(u"%1"_s);
        QTRY_VERIFY_WITH_TIMEOUT(f.source->calls.size() >= 6, 5000);

        // Before the first success: every 0.25 s, each bounded by 2 s.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(f.source->calls.at(i).timeout, std::optional<double>(2.0));
        QVERIFY(f.source->gap(0, 1) >= Store::kFirstSuccessRetryPause);
        QVERIFY(f.source->gap(1, 2) >= Store::kFirstSuccessRetryPause);
        // After it: the running rhythm and the source's own time-out, failing or not.
        for (int i = 3; i < 6; ++i)
            QCOMPARE(f.source->calls.at(i).timeout, std::nullopt);
        // Tells the two rhythms apart: the running interval is 30 ms, so a gap as long as the
        // first-success pause would mean that failures still slow polling down.
        QVERIFY2(f.source->gap(3, 4) < Store::kFirstSuccessRetryPause,
                 qPrintable(QString::number(f.source->gap(3, 4).count())));

        // Six captures give four entries, since a second failure in a row leaves the health
        // unchanged and is not published again.
        QCOMPARE(f.healthCalls,
                 (QList{Store::CaptureHealth::Retrying, Store::CaptureHealth::Live,
                        Store::CaptureHealth::Retrying, Store::CaptureHealth::Live}));
        // Failing captures keep what is shown.
        QCOMPARE(linesAtCall.mid(3, 3), (QStringList{u"a"_s, u"a"_s, u"a"_s}));
        QCOMPARE(phaseAtCall.at(4), Store::LoadPhase::Loaded);
        QTRY_COMPARE_WITH_TIMEOUT(f.store->lines(), QStringList{u"b"_s}, 2000);
    }

    void foreignCancellationErrorIsAFailure()
    {
        // A source may report a cancelled request it cancelled itself (a network time-out);
        // only the store's own stop ends polling.
        Fixture f;
        // The store has requested no stop when this reply arrives, so it has to report Retrying
        // and capture again instead of ending the poll.
        f.source->replies = {cancelled()};
        f.source->steady = u"back"_s;
        f.store->select(u"%1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(f.store->lines(), QStringList{u"back"_s}, 2000);
        QCOMPARE(f.healthCalls,
                 (QList{Store::CaptureHealth::Retrying, Store::CaptureHealth::Live}));
    }

    void lateCaptureOfAnotherPaneIsDropped_data()
    {
        QTest::addColumn<bool>("lateFails");
        QTest::newRow("late text") << false;
        QTest::newRow("late failure") << true;
    }

    void lateCaptureOfAnotherPaneIsDropped()
    {
        QFETCH(bool, lateFails);
        Fixture f;
        // Keeps the capture of %1 waiting after the selection moves on, as with a source that does
        // not react to a stop.
        f.source->ignoreStop = true;
        f.store->select(u"%1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(f.source->pending.size(), 1u, 2000);
        f.store->select(u"%2"_s);
        QTRY_COMPARE_WITH_TIMEOUT(f.source->pending.size(), 2u, 2000);
        f.log.clear();

        // `release` ends the oldest waiting call, here the one for %1. The failing row makes sure
        // that a late error does not turn the health of %2 to Retrying either.
        f.source->release(lateFails ? failure() : PaneSourceResult<QString>(u"from one"_s));
        QVERIFY(f.quietFor(100ms));
        QVERIFY(f.log.isEmpty());
        QCOMPARE(f.store->captureHealth(), Store::CaptureHealth::Waiting);

        // The dropped result must not have disturbed the capture of %2, which is still waiting and
        // is accepted now.
        f.source->release(u"from two"_s);
        QTRY_COMPARE_WITH_TIMEOUT(f.store->lines(), QStringList{u"from two"_s}, 2000);
    }

    void cancelledCaptureEndsSilently()
    {
        Fixture f;
        f.store->select(u"%1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(f.source->pending.size(), 1u, 2000);
        f.log.clear();
        f.store->stop();
        // Longer than the 0.25 s retry pause, so a store that took its own stop for a failure
        // would be caught starting another capture.
        QVERIFY(f.quietFor(300ms));
        QVERIFY(f.log.isEmpty());
        QCOMPARE(f.store->captureHealth(), Store::CaptureHealth::Waiting);
    }

    void pollingCanBeTurnedOffAndOn()
    {
        Fixture f;
        f.source->steady = u"a"_s;
        f.store->setRunningInterval(20ms);
        f.store->select(u"%1"_s);
        QTRY_VERIFY_WITH_TIMEOUT(f.source->calls.size() >= 2, 2000);

        f.store->setPollingActive(false);
        QVERIFY(f.quietFor(200ms));
        // Turning polling off twice must leave it off, not toggle it.
        f.store->setPollingActive(false);
        QVERIFY(!f.store->pollingActive());
        // A kick while polling is off is accepted but starts nothing.
        f.store->kickImmediateCapture();
        QVERIFY(f.quietFor(100ms));

        // The current count is also the index of the next call, so `calls.at(before)` below is the
        // first capture after polling resumes.
        const auto before = f.source->calls.size();
        f.store->setPollingActive(true);
        QTRY_VERIFY_WITH_TIMEOUT(f.source->calls.size() > before, 2000);
        // Polling resumes with a fresh task, so its first capture is bounded again although the
        // pane had succeeded before.
        QCOMPARE(f.source->calls.at(before).timeout, std::optional<double>(2.0));
        // The buffer was kept: polling again continues it.
        QCOMPARE(f.store->lines(), QStringList{u"a"_s});
    }

    void stopHoldsUntilTheNextKick()
    {
        Fixture f;
        f.source->steady = u"a"_s;
        f.store->setRunningInterval(20ms);
        f.store->select(u"%1"_s);
        QTRY_VERIFY_WITH_TIMEOUT(f.source->calls.size() >= 1, 2000);
        f.store->stop();
        QVERIFY(f.quietFor(150ms));
        // `stop()` ends the running task but leaves polling switched on. That is why a kick starts
        // captures again here, whereas it starts none after `setPollingActive(false)`.
        QVERIFY(f.store->pollingActive());
        const auto before = f.source->calls.size();
        f.store->kickImmediateCapture();
        QTRY_VERIFY_WITH_TIMEOUT(f.source->calls.size() > before, 2000);
    }

    void kicksAreThrottled_data()
    {
        QTest::addColumn<int>("secondKickAfterMs");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("0.1 s later: ignored") << 100 << false;
        QTest::newRow("0.149 s later: ignored") << 149 << false;
        // The limit itself counts as late enough: 149 ms is refused and 150 ms accepted.
        QTest::newRow("0.15 s later: accepted") << 150 << true;
        // A negative distance is accepted. Otherwise, after the clock was set back 5 s, kicks
        // would be refused until it had caught up.
        QTest::newRow("clock set back: accepted") << -5000 << true;
    }

    void kicksAreThrottled()
    {
        QFETCH(int, secondKickAfterMs);
        QFETCH(bool, accepted);
        Fixture f;
        // Only the test moves this clock, so the distance between two kicks is exact however long
        // the waits in between take.
        auto now = std::chrono::system_clock::time_point(1'700'000'000s);
        f.store->setClock([&now] { return now; });
        f.source->steady = u"a"_s;
        f.store->setRunningInterval(40ms);
        f.store->select(u"%1"_s);
        QTRY_VERIFY_WITH_TIMEOUT(f.source->calls.size() >= 2, 2000);

        // A kicked capture starts a fresh task: it carries the first-success time-out, which a
        // regular poll after a success does not.
        auto before = f.source->calls.size();
        // The clock has not moved since `select()`, and the kick is still accepted: a selection
        // does not count as a kick for the throttle.
        f.store->kickImmediateCapture();
        QTRY_VERIFY_WITH_TIMEOUT(f.source->calls.size() > before, 2000);
        QCOMPARE(f.source->calls.at(before).timeout, std::optional<double>(2.0));

        // Waits until the kicked task has succeeded and polls without a time-out again. Before
        // that, an ignored second kick would look the same as an accepted one.
        QTRY_VERIFY_WITH_TIMEOUT(f.source->calls.size() > before + 1, 2000);
        now += std::chrono::milliseconds(secondKickAfterMs);
        before = f.source->calls.size();
        f.store->kickImmediateCapture();
        QTRY_VERIFY_WITH_TIMEOUT(f.source->calls.size() > before, 2000);
        // A capture follows in both cases because polling goes on; only its time-out tells a fresh
        // task from the next regular poll.
        QCOMPARE(f.source->calls.at(before).timeout,
                 accepted ? std::optional<double>(2.0) : std::nullopt);
    }

    void resyncResendsOrRestarts()
    {
        Fixture f;
        f.source->steady = u"a\nb"_s;
        f.store->setRunningInterval(40ms);
        f.store->select(u"%1"_s);
        QTRY_VERIFY_WITH_TIMEOUT(f.source->calls.size() >= 2, 2000);

        auto before = f.source->calls.size();
        f.changes.clear();
        f.store->resync();
        // With lines in the buffer, `resync()` sends them all again as one replace, inside the
        // call and without a new capture.
        QCOMPARE(f.changes, (QList<Change>{LineDiffer::Replace{{u"a"_s, u"b"_s}}}));
        QTRY_VERIFY_WITH_TIMEOUT(f.source->calls.size() > before, 2000);
        QCOMPARE(f.source->calls.at(before).timeout, std::nullopt); // polling undisturbed

        // Empty buffer with a selection: a restart.
        f.source->steady.reset();
        // With nothing scripted any more, the refreshed capture stays waiting and the buffer
        // remains empty for the next `resync()`.
        f.store->forceRefresh();
        QTRY_COMPARE_WITH_TIMEOUT(f.source->pending.size(), 1u, 2000);
        f.changes.clear();
        f.store->resync();
        QCOMPARE(f.changes, (QList<Change>{LineDiffer::Replace{}}));
        QTRY_COMPARE_WITH_TIMEOUT(f.source->pending.size(), 1u, 2000);
        QCOMPARE(f.source->calls.back().timeout, std::optional<double>(2.0));
    }

    void ingestRules()
    {
        Fixture f;
        // Blank lines count as content for `isEmpty`, but the load phase becomes Loaded only when
        // there is text other than white space.
        QCOMPARE(f.store->ingest(u"  \n\t"_s), Change(LineDiffer::Append{{u"  "_s, u"\t"_s}, 0}));
        QVERIFY(!f.store->isEmpty());
        QVERIFY(f.store->hasCaptured());
        QCOMPARE(f.store->loadPhase(), Store::LoadPhase::Empty);
        QCOMPARE(f.store->captureHealth(), Store::CaptureHealth::Live);

        f.log.clear();
        QCOMPARE(f.store->ingest(u"  \n\t"_s), Change(LineDiffer::None{}));
        QVERIFY(f.log.isEmpty());

        // The first line of the new capture matches the last line held, so only "ok" is appended.
        QCOMPARE(f.store->ingest(u"\t\nok"_s), Change(LineDiffer::Append{{u"ok"_s}, 0}));
        QCOMPARE(f.store->loadPhase(), Store::LoadPhase::Loaded);
        // Nothing here overlaps the lines held, so they are replaced, and the load phase can go
        // back from Loaded to Empty.
        QCOMPARE(f.store->ingest(u" "_s), Change(LineDiffer::Replace{{u" "_s}}));
        QCOMPARE(f.store->loadPhase(), Store::LoadPhase::Empty);
    }

    void repeatedCaptureIsSkippedUpToOneMebibyte_data()
    {
        QTest::addColumn<int>("fillBytes");
        QTest::addColumn<bool>("detectedAgain");
        QTest::newRow("small capture") << 200 << false;
        QTest::newRow("capture of exactly 1 MiB")
            << int(TerminalCanvasScrollbackCap::kMaxBytes) << false;
        QTest::newRow("capture past 1 MiB")
            << int(TerminalCanvasScrollbackCap::kMaxBytes) + 1 << true;
    }

    void repeatedCaptureIsSkippedUpToOneMebibyte()
    {
        QFETCH(int, fillBytes);
        QFETCH(bool, detectedAgain);
        Fixture f;
        const QString marker = awaitingMarker(u"big"_s);
        // Fills the text to exactly `fillBytes`, counting the line break and the marker. The
        // marker takes 97 characters, so the row with 200 gets 102 times "x". All of it is ASCII,
        // so characters and UTF-8 bytes agree.
        const QString capture = QString(fillBytes - marker.size() - 1, u'x') + u'\n' + marker;
        QCOMPARE(capture.toUtf8().size(), fillBytes);
        f.store->ingest(capture);
        QCOMPARE(f.store->awaitingPrompt()->id, u"big"_s);
        // Clearing the prompt makes a second detection visible. The lines do not change in either
        // case, so the returned change alone could not show whether the text was scanned again.
        f.store->clearAwaiting();
        QCOMPARE(f.store->awaitingPrompt(), std::nullopt);
        QCOMPARE(f.store->ingest(capture), Change(LineDiffer::None{}));
        QCOMPARE(f.store->awaitingPrompt().has_value(), detectedAgain);
    }

    void promptIsReadBeforeTheInputBoxIsHidden_data()
    {
        QTest::addColumn<bool>("hide");
        QTest::newRow("chrome hidden") << true;
        QTest::newRow("chrome shown") << false;
    }

    void promptIsReadBeforeTheInputBoxIsHidden()
    {
        QFETCH(bool, hide);
        Fixture f;
        f.store->setHideAgentInputChrome(hide);
        const QString rule(30, u'─');
        // The marker stands inside the input box, between two rules. If the box were removed
        // before the text is searched, the row with hidden chrome would lose the prompt.
        const QStringList box{rule, u"> "_s + awaitingMarker(u"boxed"_s), rule};
        f.store->ingest(u"output\n"_s + box.join(u'\n'));
        QCOMPARE(f.store->awaitingPrompt()->id, u"boxed"_s);
        QCOMPARE(f.store->lines(),
                 hide ? QStringList{u"output"_s} : QStringList{u"output"_s} + box);
    }

    void destroyedStoreIgnoresItsLateCapture()
    {
        Fixture f;
        f.source->ignoreStop = true;
        f.store->select(u"%1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(f.source->pending.size(), 1u, 2000);
        // The capture is still waiting at this point. Its late end must neither touch the
        // destroyed store nor start another capture.
        f.store.reset();
        f.source->release(u"late"_s);
        QVERIFY(f.quietFor(100ms));
        QCOMPARE(f.source->calls.size(), 1u);
    }

    void destroyedStoreEndsItsPause()
    {
        Fixture f;
        f.source->steady = u"a"_s;
        f.store->setRunningInterval(50ms);
        f.store->select(u"%1"_s);
        // The first capture is answered at once, so the store is destroyed around its 50 ms pause;
        // 200 ms of silence covers several such pauses.
        QTRY_COMPARE_WITH_TIMEOUT(f.source->calls.size(), 1u, 2000);
        f.store.reset();
        QVERIFY(f.quietFor(200ms));
    }

    void invalidIntervalsAreIgnored()
    {
        Fixture f;
        // Zero and negative intervals are refused and the earlier value stays, here the default of
        // each interval.
        f.store->setRunningInterval(0ms);
        f.store->setIdleInterval(-1s);
        QCOMPARE(f.store->runningInterval(), Store::kDefaultRunningInterval);
        QCOMPARE(f.store->idleInterval(), Store::kDefaultIdleInterval);
    }
};

// Provides the event loop that the store's captures, pauses and timers need, without a GUI. The
// moc file is included below because classes with Q_OBJECT are defined in this source file.
QTEST_GUILESS_MAIN(PaneContentStoreTest)

#include "PaneContentStoreTest.moc"
