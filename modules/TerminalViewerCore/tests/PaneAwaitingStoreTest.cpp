/*
 * Drives the polling loop of `PaneAwaitingStore` step by step without waiting out its real delays.
 * `Fixture` gives the store a scripted capture source and a sleeper that records each requested
 * pause and holds it. `reachPause` lets held pauses go until the loop has asked for a given number
 * of them, so a test can change replies or the roster while the loop stands still. The recorded
 * pauses, the capture log, the reported changes and the classification count then show what the
 * steps did.
 */
#include <TerminalViewerCore/CancellableSleep.h>
#include <TerminalViewerCore/PaneAwaitingStore.h>

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace TerminalViewerCore;
using std::chrono::milliseconds;

namespace {

// Limit for a wait that fails; a wait that succeeds returns as soon as its condition holds.
constexpr int kWaitMs = 3000;

// Builds pane text ending in a marker that asks for input. The reason travels as Base64, so its
// spaces cannot break up the fields.
QString needsYou(const QString &id, const QString &reason = u"merge the branch"_s)
{
    return u"$ make\n<<<CREW-SIGNAL state=needs-you kind=approval reason_b64=%1 id=%2>>>\n"_s.arg(
        QString::fromLatin1(reason.toUtf8().toBase64()), id);
}

QString paneId(int i)
{
    // Joined by hand because `%` with a number is also a place marker for `QString::arg`. Ids such
    // as `%1` in the tests are literal text.
    return u"%"_s + QString::number(i);
}

QList<QString> paneIds(int count)
{
    QList<QString> ids;
    for (int i = 1; i <= count; ++i)
        ids.append(paneId(i));
    return ids;
}

// Wakes everyone waiting on it; a stop request on a waiter's own token wakes it too.
class Waker
{
public:
    QCoro::Task<bool> wait(std::stop_token stop)
    {
        // Copies of a `stop_source` share their state, so the copy in the list ends this very
        // sleep. The hour stands for no end at all. If `stop` was already requested, the callback
        // runs while it is being constructed, before the sleep begins.
        std::stop_source wake;
        m_waiting.append(wake);
        const std::stop_callback forward(stop, [wake]() mutable { wake.request_stop(); });
        auto pause = sleepFor(1h, wake.get_token());
        co_return co_await std::move(pause);
    }
    void wakeAll()
    {
        // The list is emptied before anyone is woken, so a waiter that resumes at once and waits
        // again lands in the new list, not in the one being walked.
        for (auto &waiting : std::exchange(m_waiting, {}))
            waiting.request_stop();
    }
    qsizetype waiting() const
    {
        // A waiter ended by its own token stays in the list until the next `wakeAll`, so stopped
        // entries are left out of the count.
        return std::count_if(m_waiting.cbegin(), m_waiting.cend(),
                             [](const std::stop_source &s) { return !s.stop_requested(); });
    }

private:
    QList<std::stop_source> m_waiting;
};

// Pane texts scripted per pane; a pane without a reply fails, a held pane waits for release().
class FakeSource : public PaneContentSource
{
public:
    using PaneContentSource::captureContent;

    QCoro::Task<PaneSourceResult<QString>> captureContent(QString paneId,
                                                          std::stop_token stop) override
    {
        // Logged before the hold and the lookup, so the log counts held and failing attempts too.
        log.append(paneId);
        if (held.contains(paneId)) {
            auto wait = m_release.wait(stop);
            co_await std::move(wait);
        }
        // Looked up after the hold, so a held capture returns the text scripted at the time it
        // resumes.
        if (const auto reply = replies.constFind(paneId); reply != replies.cend())
            co_return *reply;
        co_return std::unexpected(
            TransportError{QNetworkReply::ConnectionRefusedError, u"refused"_s});
    }

    void release()
    {
        // Cleared first, so captures that start as a result of the wake-up are not held again.
        held.clear();
        m_release.wakeAll();
    }
    qsizetype heldCaptures() const { return m_release.waiting(); }

    QHash<QString, QString> replies;
    QSet<QString> held;
    QList<QString> log;

private:
    Waker m_release;
};

// Records every pause the poll loop asks for and holds it until the test lets it go.
struct Gate
{
    QList<milliseconds> pauses;
    Waker waker;
};

// Takes the gate by shared pointer so that the coroutine keeps it alive while it waits.
QCoro::Task<bool> gatedPause(std::shared_ptr<Gate> gate, milliseconds pause, std::stop_token stop)
{
    gate->pauses.append(pause);
    auto wait = gate->waker.wait(stop);
    co_return co_await std::move(wait);
}

// Lets the loop run until it has asked for its `count`-th pause.
bool reachPause(Gate &gate, qsizetype count)
{
    // Wakes the loop, then waits for one more recorded pause. On success the loop is held in its
    // latest pause, so a test's next edits take effect from the following step. The first round
    // may find nobody waiting and then just lets a started loop reach its first pause.
    while (gate.pauses.size() < count) {
        const qsizetype before = gate.pauses.size();
        gate.waker.wakeAll();
        if (!QTest::qWaitFor([&] { return gate.pauses.size() > before; }, kWaitMs))
            return false;
    }
    return true;
}

struct Fixture
{
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::unique_ptr<PaneAwaitingStore> store = std::make_unique<PaneAwaitingStore>(source);
    QList<QSet<QString>> changes;

    Fixture()
    {
        store->setSleeper([gate = gate](milliseconds pause, std::stop_token stop) {
            return gatedPause(gate, pause, stop);
        });
        store->setOnChange([this](const QSet<QString> &ids) { changes.append(ids); });
    }
    ~Fixture()
    {
        // Stops the loop while `changes` still exists: members are destroyed in reverse order, so
        // `changes` would go before the store whose callback appends to it. One test has already
        // reset the store, hence the check.
        if (store)
            store->stop();
    }

    void reply(const QList<QString> &ids, const QString &text)
    {
        // Adding the id gives the panes distinct texts.
        for (const QString &id : ids)
            source->replies.insert(id, text + id);
    }
    QList<milliseconds> pauses() const { return gate->pauses; }
};

using Pauses = QList<milliseconds>;

} // namespace

class PaneAwaitingStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void stepDelay_data();
    void stepDelay();
    void backoffFactor();
    void emptyRosterSleepsThePollInterval();
    void quietSweepsBackOffUntilAChange();
    void batchesOfSixSpreadTheSweep();
    void rosterChangeKeepsThePaneDueNext();
    void failingCaptureKeepsItsPrompt();
    void unchangedCapturesAreClassifiedOnce_data();
    void unchangedCapturesAreClassifiedOnce();
    void captureMemoryEvictsTheOldest();
    void rosterChangeDuringCaptureDiscardsTheStep();
    void stopEmptiesTheCaptureMemory();
    void destroyingTheStoreEndsItsLoop();
    void evaluateClassifiesAtOnce();
};

void PaneAwaitingStoreTest::stepDelay_data()
{
    QTest::addColumn<int>("batch");
    QTest::addColumn<int>("panes");
    QTest::addColumn<double>("interval");
    QTest::addColumn<int>("factor");
    QTest::addColumn<double>("expected");

    // With no panes there is no share to take, and the factor of 4 is ignored.
    QTest::newRow("empty roster") << 0 << 0 << 2.0 << 4 << 2.0;
    QTest::newRow("one pane") << 1 << 1 << 2.0 << 1 << 2.0;
    QTest::newRow("six panes") << 6 << 6 << 2.0 << 1 << 2.0;
    // A step gets its batch's share of the sweep: 6 of 8 panes in 2 s is 1.5 s, and the other 2
    // get 0.5 s.
    QTest::newRow("eight panes, first batch") << 6 << 8 << 2.0 << 1 << 1.5;
    QTest::newRow("eight panes, second batch") << 2 << 8 << 2.0 << 1 << 0.5;
    QTest::newRow("twelve panes") << 6 << 12 << 2.0 << 1 << 1.0;
    // A plain share would be 6/30 of 2 s, or 0.4 s. The expected 1 s corresponds to a sweep
    // stretched to 5 s.
    QTest::newRow("thirty panes") << 6 << 30 << 2.0 << 1 << 1.0;
    QTest::newRow("one quiet sweep doubles") << 3 << 3 << 2.0 << 2 << 4.0;
    QTest::newRow("two quiet sweeps quadruple") << 6 << 12 << 2.0 << 4 << 4.0;
    // Here the interval itself is long enough: 6/30 of 10 s is 2 s.
    QTest::newRow("long interval outweighs the panes") << 6 << 30 << 10.0 << 1 << 2.0;
}

void PaneAwaitingStoreTest::stepDelay()
{
    QFETCH(int, batch);
    QFETCH(int, panes);
    QFETCH(double, interval);
    QFETCH(int, factor);
    QFETCH(double, expected);

    const auto delay =
        PaneAwaitingStore::stepDelay(batch, panes, PaneAwaitingStore::Seconds(interval), factor);
    QCOMPARE(delay.count(), expected);
}

void PaneAwaitingStoreTest::backoffFactor()
{
    QCOMPARE(PaneAwaitingStore::backoffFactor(0), 1);
    QCOMPARE(PaneAwaitingStore::backoffFactor(1), 2);
    QCOMPARE(PaneAwaitingStore::backoffFactor(2), 4);
    // The factor doubles per quiet sweep and stops growing at 4.
    QCOMPARE(PaneAwaitingStore::backoffFactor(7), 4);
}

void PaneAwaitingStoreTest::emptyRosterSleepsThePollInterval()
{
    Fixture f;
    f.store->start();
    QVERIFY(f.store->isPolling());
    QVERIFY(reachPause(*f.gate, 2));
    // The second pause was already requested with the old interval, so the new one shows up in the
    // third.
    f.store->setPollInterval(500ms);
    QVERIFY(reachPause(*f.gate, 3));

    QCOMPARE(f.pauses(), (Pauses{2000ms, 2000ms, 500ms}));
    QVERIFY(f.source->log.isEmpty());
}

void PaneAwaitingStoreTest::quietSweepsBackOffUntilAChange()
{
    Fixture f;
    f.reply({u"%1"_s, u"%2"_s}, u"$ idle "_s);
    f.store->setPaneIds({u"%1"_s, u"%2"_s});
    f.store->start();

    QVERIFY(reachPause(*f.gate, 4));
    // Both panes fit one batch, so a step is a whole sweep and its pause is the 2 s interval times
    // 1, 2, 4 and again 4.
    QCOMPARE(f.pauses(), (Pauses{2000ms, 4000ms, 8000ms, 8000ms}));

    // The same list is no new roster; another order is.
    f.store->setPaneIds({u"%1"_s, u"%2"_s});
    QVERIFY(reachPause(*f.gate, 5));
    f.store->setPaneIds({u"%2"_s, u"%1"_s});
    QVERIFY(reachPause(*f.gate, 6));
    // %1 was due next and now sits second: that step takes one pane, unscaled.
    QCOMPARE(f.pauses().mid(4), (Pauses{8000ms, 1000ms}));

    // A change ends the back-off at once.
    f.source->replies.insert(u"%1"_s, needsYou(u"ask-1"_s));
    QVERIFY(reachPause(*f.gate, 9));
    // The factor counts the quiet sweeps completed before the current one. The sweep with the
    // change and the first quiet one after it both pause 2 s, and the next pauses 4 s.
    QCOMPARE(f.pauses().mid(6), (Pauses{2000ms, 2000ms, 4000ms}));
    QCOMPARE(f.store->awaitingPaneIds(), QSet<QString>{u"%1"_s});
    QCOMPARE(f.changes, (QList<QSet<QString>>{{u"%1"_s}}));
    // Two idle texts and the new one for `%1`; the repeated captures add nothing.
    QCOMPARE(f.store->classificationCount(), 3);
}

void PaneAwaitingStoreTest::batchesOfSixSpreadTheSweep()
{
    Fixture f;
    const QList<QString> ids = paneIds(8);
    f.reply(ids, u"$ "_s);
    f.store->setPaneIds(ids);
    f.store->start();

    QVERIFY(reachPause(*f.gate, 1));
    QCOMPARE(f.source->log, ids.first(6));
    QVERIFY(reachPause(*f.gate, 7));
    // Sweeps split into 6 and 2 panes, so the pauses alternate between 3/4 and 1/4 of 2 s, scaled
    // by 1, 2 and then 4.
    QCOMPARE(f.pauses(), (Pauses{1500ms, 500ms, 3000ms, 1000ms, 6000ms, 2000ms, 6000ms}));
    QCOMPARE(f.source->log.size(), 6 + 2 + 6 + 2 + 6 + 2 + 6);
    QCOMPARE(f.store->classificationCount(), 8);
}

void PaneAwaitingStoreTest::rosterChangeKeepsThePaneDueNext()
{
    Fixture f;
    const QList<QString> ids = paneIds(8);
    f.reply(ids, u"$ "_s);
    f.source->replies.insert(u"%1"_s, needsYou(u"a"_s));
    f.source->replies.insert(u"%3"_s, needsYou(u"b"_s));
    f.store->setPaneIds(ids);
    QSignalSpy notified(f.store.get(), &PaneAwaitingStore::awaitingPaneIdsChanged);
    f.store->start();

    QVERIFY(reachPause(*f.gate, 1));
    QCOMPARE(f.store->awaitingPaneIds(), (QSet<QString>{u"%1"_s, u"%3"_s}));
    // Two prompts found in one step are announced together.
    QCOMPARE(notified.size(), 1);

    // %7 was due next; "%3" left, so its prompt goes at once.
    f.store->setPaneIds({u"%x"_s, u"%y"_s, u"%7"_s, u"%8"_s, u"%1"_s});
    QCOMPARE(f.store->awaitingPaneIds(), QSet<QString>{u"%1"_s});
    QVERIFY(!f.store->prompts().contains(u"%3"_s));
    QCOMPARE(notified.size(), 2);
    QCOMPARE(f.changes.last(), QSet<QString>{u"%1"_s});

    f.source->log.clear();
    QVERIFY(reachPause(*f.gate, 2));
    // The step starts at `%7` and stops at the end of the roster; it does not wrap round to `%x`
    // to fill the batch.
    QCOMPARE(f.source->log, (QList<QString>{u"%7"_s, u"%8"_s, u"%1"_s}));
    QCOMPARE(f.pauses().last(), 1200ms); // three of five panes, a sweep of 2 s

    // Dropping panes that hold no prompt notifies nobody.
    f.store->setPaneIds({u"%1"_s});
    QCOMPARE(notified.size(), 2);
    QCOMPARE(f.changes.size(), 2);
}

void PaneAwaitingStoreTest::failingCaptureKeepsItsPrompt()
{
    Fixture f;
    f.source->replies.insert(u"%1"_s, needsYou(u"a"_s));
    f.store->setPaneIds({u"%1"_s});
    f.store->start();
    QVERIFY(reachPause(*f.gate, 1));
    QVERIFY(f.store->isAwaiting(u"%1"_s));

    f.source->replies.clear();
    QVERIFY(reachPause(*f.gate, 3));
    QVERIFY(f.store->isAwaiting(u"%1"_s));
    QCOMPARE(f.store->prompts().value(u"%1"_s).id, u"a"_s);
    // The failed attempts are logged as well, which shows that the prompt outlived two of them.
    QCOMPARE(f.source->log.size(), 3);

    f.source->replies.insert(u"%1"_s, u"$ done"_s);
    QVERIFY(reachPause(*f.gate, 4));
    QVERIFY(!f.store->isAwaiting(u"%1"_s));
    QVERIFY(f.store->prompts().isEmpty());
    QCOMPARE(f.changes, (QList<QSet<QString>>{{u"%1"_s}, {}}));
}

void PaneAwaitingStoreTest::unchangedCapturesAreClassifiedOnce_data()
{
    QTest::addColumn<int>("padding");
    QTest::addColumn<int>("classifications");

    QTest::newRow("small text") << 10 << 1;
    // The padding makes up the rest, so the whole text is exactly 65536 characters and is still
    // remembered.
    QTest::newRow("text at the memory bound") << 65536 - int(needsYou(u"a"_s).size()) << 1;
    // Too long to be remembered, so each of the three captures is classified anew.
    QTest::newRow("text of 70,000 bytes") << 70000 << 3;
}

void PaneAwaitingStoreTest::unchangedCapturesAreClassifiedOnce()
{
    QFETCH(int, padding);
    QFETCH(int, classifications);

    Fixture f;
    f.source->replies.insert(u"%1"_s, QString(padding, u'x') + needsYou(u"a"_s));
    f.store->setPaneIds({u"%1"_s});
    f.store->start();
    QVERIFY(reachPause(*f.gate, 3));

    QCOMPARE(f.source->log.size(), 3);
    QCOMPARE(f.store->classificationCount(), classifications);
    QCOMPARE(f.store->awaitingPaneIds(), QSet<QString>{u"%1"_s});
    // Classifying the same text again finds the same prompt, so no further change is reported.
    QCOMPARE(f.changes.size(), 1);
}

void PaneAwaitingStoreTest::captureMemoryEvictsTheOldest()
{
    Fixture f;
    const QList<QString> ids = paneIds(65);
    f.reply(ids, u"$ "_s);
    f.store->setPaneIds(ids);
    f.store->start();

    // One sweep is eleven steps and classifies all 65; only the last 64 are remembered.
    QVERIFY(reachPause(*f.gate, 11));
    QCOMPARE(f.store->classificationCount(), 65);
    QVERIFY(reachPause(*f.gate, 12));
    QCOMPARE(f.store->classificationCount(), 66); // %1 again; it evicts %2
    // Remembered texts keep their age when they match again. Otherwise `%1` would have pushed out
    // a pane from a later batch, and that pane would have raised the count within this sweep.
    QVERIFY(reachPause(*f.gate, 22));
    QCOMPARE(f.store->classificationCount(), 66);
    QVERIFY(reachPause(*f.gate, 23));
    QCOMPARE(f.store->classificationCount(), 67); // %2, classified longest ago
}

void PaneAwaitingStoreTest::rosterChangeDuringCaptureDiscardsTheStep()
{
    Fixture f;
    f.reply({u"%1"_s, u"%2"_s, u"%3"_s}, u"$ "_s);
    f.source->replies.insert(u"%1"_s, needsYou(u"a"_s));
    f.source->held.insert(u"%2"_s);
    f.store->setPaneIds({u"%1"_s, u"%2"_s, u"%3"_s});
    f.store->start();
    // Waits until the step is stuck on `%2`: `%1` has been captured by then and `%3` has not.
    QTRY_COMPARE_WITH_TIMEOUT(f.source->heldCaptures(), 1, kWaitMs);

    f.store->setPaneIds({u"%3"_s, u"%2"_s, u"%1"_s});
    f.source->release();
    QVERIFY(reachPause(*f.gate, 1));
    QCOMPARE(f.pauses(), Pauses{2000ms});
    // `%1` had already delivered its prompt text, but the roster changed before the step finished,
    // so that result is dropped unclassified.
    QVERIFY(f.store->awaitingPaneIds().isEmpty());
    QCOMPARE(f.store->classificationCount(), 0);

    // The next step starts at %1, where the new roster put the pane that was due.
    QVERIFY(reachPause(*f.gate, 2));
    // The missing `%3` shows that the abandoned step did not go on to its last pane.
    QCOMPARE(f.source->log, (QList<QString>{u"%1"_s, u"%2"_s, u"%1"_s}));
    QCOMPARE(f.store->awaitingPaneIds(), QSet<QString>{u"%1"_s});
    QCOMPARE(f.store->classificationCount(), 1);
}

void PaneAwaitingStoreTest::stopEmptiesTheCaptureMemory()
{
    Fixture f;
    f.source->replies.insert(u"%1"_s, needsYou(u"a"_s));
    f.store->setPaneIds({u"%1"_s});
    f.store->start();
    // A second start must not add a second loop; two loops would log more than two captures by the
    // second pause.
    f.store->start();
    QVERIFY(reachPause(*f.gate, 2));
    QCOMPARE(f.source->log.size(), 2);
    QCOMPARE(f.store->classificationCount(), 1);

    f.store->stop();
    QVERIFY(!f.store->isPolling());
    QCOMPARE(f.store->awaitingPaneIds(), QSet<QString>{u"%1"_s});
    // Stopping also ends the pause the loop was held in.
    QCOMPARE(f.gate->waker.waiting(), 0);

    f.store->start();
    QVERIFY(reachPause(*f.gate, 3));
    // The text is unchanged, so the second classification shows that its memory was emptied. The
    // prompt itself survived the stop, hence the single reported change.
    QCOMPARE(f.store->classificationCount(), 2);
    QCOMPARE(f.changes.size(), 1);
}

void PaneAwaitingStoreTest::destroyingTheStoreEndsItsLoop()
{
    Fixture f;
    f.source->replies.insert(u"%1"_s, needsYou(u"a"_s));
    f.source->held.insert(u"%1"_s);
    f.store->setPaneIds({u"%1"_s});
    f.store->start();
    QTRY_COMPARE_WITH_TIMEOUT(f.source->heldCaptures(), 1, kWaitMs);

    f.store.reset();
    // Destroying the store cancels the capture in progress at once, before the event loop runs
    // again.
    QCOMPARE(f.source->heldCaptures(), 0);
    // The loop's frame lets go of its source once it has ended.
    QTRY_COMPARE_WITH_TIMEOUT(f.source.use_count(), 1, kWaitMs);
    // The cancelled step must neither ask for a pause nor report a change.
    QVERIFY(f.gate->pauses.isEmpty());
    QVERIFY(f.changes.isEmpty());
}

void PaneAwaitingStoreTest::evaluateClassifiesAtOnce()
{
    Fixture f;
    f.store->setPaneIds({u"%1"_s, u"%2"_s});
    QSignalSpy notified(f.store.get(), &PaneAwaitingStore::awaitingPaneIdsChanged);

    // The loop is not started here; the contents are handed in directly and the awaiting set comes
    // back from the same call.
    QCOMPARE(f.store->evaluate({{u"%1"_s, needsYou(u"a"_s, u"first"_s)}, {u"%2"_s, u"$ "_s}}),
             QSet<QString>{u"%1"_s});
    QCOMPARE(notified.size(), 1);

    // A new question on a pane already waiting updates the prompt only.
    f.store->evaluate({{u"%1"_s, needsYou(u"a"_s, u"second"_s)}});
    QCOMPARE(f.store->prompts().value(u"%1"_s).question, u"second"_s);
    QCOMPARE(notified.size(), 1);
    QCOMPARE(f.changes.size(), 1);

    // No content is no information.
    f.store->evaluate({{u"%1"_s, std::nullopt}});
    QCOMPARE(f.store->prompts().value(u"%1"_s).question, u"second"_s);

    // A pane outside the roster may gain a prompt until the next roster drops it.
    QCOMPARE(f.store->evaluate({{u"%9"_s, needsYou(u"z"_s)}}), (QSet<QString>{u"%1"_s, u"%9"_s}));
    f.store->setPaneIds({u"%1"_s});
    QCOMPARE(f.store->awaitingPaneIds(), QSet<QString>{u"%1"_s});
    // The three changes are `%1` gained, `%9` gained and `%9` dropped.
    QCOMPARE(f.changes.size(), 3);
    // The count covers the polling loop's classifications, not those made through `evaluate`.
    QCOMPARE(f.store->classificationCount(), 0);
}

QTEST_GUILESS_MAIN(PaneAwaitingStoreTest)
#include "PaneAwaitingStoreTest.moc"
