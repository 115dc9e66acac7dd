/*
 * Checks how the question store admits, orders, expires and drops questions, and how dismissals
 * are kept in a preferences file. askOf and cardOf build the input, and StoreFixture joins a store
 * to a temporary file, a scope and a clock that tests move by hand. Tests then feed the store
 * snapshots, status frames or single questions and compare its open questions, its revision or its
 * signals. Where a dismissal has to be lasting, they read it through a second AskDismissals or a
 * new store on the same Defaults. Slots ending in _data supply the rows that the slot of the same
 * name fetches.
 */
#include <TerminalViewerCore/AgentAskStore.h>
#include <TerminalViewerCore/AskDismissals.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;

namespace {

// A fixed instant, so ages and expiries are exact offsets in seconds and do not depend on the wall
// clock.
const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Times not given stay absent, and no daemon or card is set; tests that need those set them on the
// result. The question text is the same each time, so asks differ by id, pane and times.
AgentAsk askOf(const QString &id, const QString &paneId,
               std::optional<QDateTime> createdAt = std::nullopt,
               std::optional<QDateTime> expiresAt = std::nullopt)
{
    AgentAsk ask;
    ask.id = id;
    ask.paneId = paneId;
    ask.questions = {AgentAskQuestion{u"Go on?"_s,
                                      u"Plan"_s,
                                      false,
                                      {AgentAskOption{u"Yes"_s, {}}, AgentAskOption{u"No"_s, {}}}}};
    ask.createdAt = createdAt;
    ask.expiresAt = expiresAt;
    return ask;
}

/// The relay's card of a question of pane %1 with `surfaces` and `actions`.
ChoiceCardProjection cardOf(const QStringList &surfaces, const QStringList &actions)
{
    // The values follow the member order of ChoiceCardProjection. "%1" is a literal pane id here,
    // not a placeholder; it and daemon 3 match the questions that the tests attach the card to.
    return ChoiceCardProjection{u"card"_s,
                                u"%1"_s,
                                3,
                                u"choice"_s,
                                u"open"_s,
                                1,
                                QSet<QString>(actions.cbegin(), actions.cend()),
                                QSet<QString>(surfaces.cbegin(), surfaces.cend())};
}

// Keeps the order of `asks`, so comparing the result checks the order as well as the members.
QStringList idsOf(const QList<AgentAsk> &asks)
{
    QStringList ids;
    for (const AgentAsk &ask : asks)
        ids.append(ask.id);
    return ids;
}

/// A store on a preferences file of its own, with a clock the test moves.
struct StoreFixture
{
    explicit StoreFixture(std::optional<QString> scope = u"relay#user:7"_s)
        : defaults(std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"p.ini"_s))),
          scope(std::move(scope))
    {
        makeStore();
    }

    // A second call stands for a restart: the new store starts without what the old one held in
    // memory, but works on the same Defaults and so sees the recorded dismissals.
    void makeStore()
    {
        // The callbacks read `now` and `scope` through `this` whenever they are called, so a test
        // can move the clock after the store is built. The fixture must therefore stay at its
        // address.
        store = std::make_unique<AgentAskStore>([this] { return now; }, AskDismissals(defaults),
                                                [this] { return scope; });
    }

    // The order of these members matters. `dir` has to exist before `defaults` takes a path in it,
    // and `store` comes last so that it is destroyed first, while the clock and scope its
    // callbacks read are still there.
    QTemporaryDir dir;
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults;
    std::optional<QString> scope;
    QDateTime now = kStart;
    std::unique_ptr<AgentAskStore> store;
};

// Gives the test a plain place to see the outcome: `*result` stays empty while the submission runs
// and then holds what submitAnswer returned. `store` is a reference and has to outlive the task.
QCoro::Task<> runSubmit(AgentAskStore &store, QString id, AgentAskStore::SendStep send,
                        std::shared_ptr<std::optional<bool>> result)
{
    *result = co_await store.submitAnswer(std::move(id), std::move(send));
}

} // namespace

// Tests set up their own store or preferences file, so nothing carries over from one to the next
// and they can run in any order.
class AgentAskStoreTest : public QObject
{
    Q_OBJECT

private slots:

    void statusFramesResolveAndAskForWhatIsMissing()
    {
        StoreFixture fixture;
        AgentAskStore &store = *fixture.store;
        QList<QStringList> fetches;
        store.onNeedsFetch = [&](const QString &paneId, const QStringList &ids,
                                 std::optional<qint64> daemonId) {
            // A failed QCOMPARE returns from this lambda, not from the test. The fetch is then not
            // appended, and the comparison of `fetches` below fails as well.
            QCOMPARE(paneId, u"%1"_s);
            QCOMPARE(daemonId, std::optional<qint64>(3));
            fetches.append(ids);
        };
        AgentAsk a = askOf(u"agent-ask:a"_s, u"%1"_s, kStart);
        a.daemonId = 3;
        store.applyPending(u"%1"_s, 3, {a}, {});
        QCOMPARE(idsOf(store.orderedAsks()), QStringList{u"agent-ask:a"_s});

        // An id the store lacks is asked for, each time a frame names it.
        const QStringList active{u"agent-ask:a"_s, u"agent-ask:b"_s};
        store.applyStatus(u"%1"_s, 3, active, std::nullopt, std::nullopt);
        store.applyStatus(u"%1"_s, 3, active, std::nullopt, std::nullopt);
        QCOMPARE(fetches, (QList<QStringList>{{u"agent-ask:b"_s}, {u"agent-ask:b"_s}}));

        // Missing from the active list: kept within the grace, resolved after it.
        fixture.now = kStart.addSecs(5);
        // Question a was both created and received at kStart, so 5 seconds falls within the grace
        // and 11 seconds beyond it, whichever of the two times is counted from.
        store.applyStatus(u"%1"_s, 3, QStringList(), std::nullopt, std::nullopt);
        QCOMPARE(store.count(), 1);
        fixture.now = kStart.addSecs(11);
        store.applyStatus(u"%1"_s, 3, QStringList(), std::nullopt, std::nullopt);
        QCOMPARE(store.count(), 0);
        // A snapshot that still lists the question must not reopen it once a status frame has
        // resolved it.
        store.applyPending(u"%1"_s, 3, {a}, {});
        QCOMPARE(store.count(), 0);
    }

    void snapshotsAdmitTheirDaemonsQuestions_data()
    {
        QTest::addColumn<std::optional<qint64>>("snapshotDaemon");
        QTest::addColumn<QStringList>("admitted");
        QTest::newRow("daemon 3 takes only its own") << std::optional<qint64>(3)
                                                     << QStringList{u"agent-ask:3"_s};
        QTest::newRow("no daemon takes any of the pane")
            << std::optional<qint64>() << QStringList{u"agent-ask:3"_s, u"agent-ask:4"_s,
                                                      u"agent-ask:none"_s};
    }

    void snapshotsAdmitTheirDaemonsQuestions()
    {
        QFETCH(std::optional<qint64>, snapshotDaemon);
        QFETCH(QStringList, admitted);
        StoreFixture fixture;
        // Creation times one second apart fix the order of the three questions, so the expected
        // lists can be compared element by element.
        AgentAsk three = askOf(u"agent-ask:3"_s, u"%1"_s, kStart);
        three.daemonId = 3;
        AgentAsk four = askOf(u"agent-ask:4"_s, u"%1"_s, kStart.addSecs(1));
        four.daemonId = 4;
        const AgentAsk none = askOf(u"agent-ask:none"_s, u"%1"_s, kStart.addSecs(2));
        QSignalSpy changed(fixture.store.get(), &AgentAskStore::changed);
        fixture.store->applyPending(u"%1"_s, snapshotDaemon, {three, four, none}, {});
        QCOMPARE(idsOf(fixture.store->orderedAsks()), admitted);
        // The same snapshot again changes nothing.
        fixture.store->applyPending(u"%1"_s, snapshotDaemon, {three, four, none}, {});
        QCOMPARE(changed.size(), 1);
        // A later snapshot without them drops them; resolved ids never come back.
        fixture.store->applyPending(u"%1"_s, snapshotDaemon, {}, {u"agent-ask:3"_s});
        QCOMPARE(fixture.store->count(), 0);
        // Question 3 was admitted in both rows, so it can test the resolved id in each: listed as
        // pending again, it must stay out.
        fixture.store->applyPending(u"%1"_s, snapshotDaemon, {three}, {});
        QCOMPARE(fixture.store->count(), 0);
    }
    void onlyCardsForTheTerminalThatMayBeAnsweredAreTaken_data()
    {
        // The rows vary two conditions, the surface "terminal" and the action "answer". A card is
        // taken with both and refused when either or both are missing; a question without a card
        // is taken as it is.
        QTest::addColumn<bool>("hasCard");
        QTest::addColumn<QStringList>("surfaces");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("taken");
        QTest::newRow("no card") << false << QStringList() << QStringList() << true;
        QTest::newRow("terminal, answer")
            << true << QStringList{u"terminal"_s, u"chat"_s} << QStringList{u"answer"_s} << true;
        QTest::newRow("chat only") << true << QStringList{u"chat"_s} << QStringList{u"answer"_s}
                                   << false;
        QTest::newRow("terminal, revise only")
            << true << QStringList{u"terminal"_s} << QStringList{u"revise"_s} << false;
        QTest::newRow("nowhere, nothing") << true << QStringList() << QStringList() << false;
    }

    void onlyCardsForTheTerminalThatMayBeAnsweredAreTaken()
    {
        QFETCH(bool, hasCard);
        QFETCH(QStringList, surfaces);
        QFETCH(QStringList, actions);
        QFETCH(bool, taken);
        AgentAsk ask = askOf(u"agent-ask:c"_s, u"%1"_s, kStart);
        ask.daemonId = 3;
        if (hasCard)
            ask.projection = cardOf(surfaces, actions);

        // By upsert; an open question of that id stays as it was when the card is not taken.
        StoreFixture upserted;
        upserted.store->upsert(askOf(u"agent-ask:c"_s, u"%1"_s, kStart));
        upserted.store->upsert(ask);
        // In the "no card" row `taken` is true, yet there is no projection to find, hence both
        // flags.
        QCOMPARE(upserted.store->asks().value(u"agent-ask:c"_s).projection.has_value(),
                 hasCard && taken);

        // By snapshot, which an earlier snapshot's question also leaves when it is not taken.
        StoreFixture fetched;
        // Starts from a question whose card is acceptable, so the row's version has something to
        // replace or remove. Refusal shows differently here than with upsert: the earlier question
        // goes instead of staying.
        AgentAsk plain = askOf(u"agent-ask:c"_s, u"%1"_s, kStart);
        plain.daemonId = 3;
        plain.projection = cardOf({u"terminal"_s}, {u"answer"_s});
        fetched.store->applyPending(u"%1"_s, 3, {plain}, {});
        QCOMPARE(fetched.store->count(), 1);
        fetched.store->applyPending(u"%1"_s, 3, {ask}, {});
        QCOMPARE(fetched.store->count(), taken ? 1 : 0);
        // The whole value is compared, so the "no card" row also shows that the earlier card does
        // not linger on the new version.
        if (taken)
            QCOMPARE(fetched.store->asks().value(u"agent-ask:c"_s), ask);
    }

    void aCardIsSettledBySnapshotsOnly_data()
    {
        QTest::addColumn<bool>("hasCard");
        QTest::newRow("with a card") << true;
        QTest::newRow("without a card") << false;
    }

    void aCardIsSettledBySnapshotsOnly()
    {
        QFETCH(bool, hasCard);
        StoreFixture fixture;
        AgentAsk ask = askOf(u"agent-ask:c"_s, u"%1"_s, kStart);
        ask.daemonId = 3;
        if (hasCard)
            ask.projection = cardOf({u"terminal"_s}, {u"answer"_s});
        fixture.store->applyPending(u"%1"_s, 3, {ask}, {});
        fixture.store->applyStatus(u"%1"_s, 3, QStringList{ask.id}, std::nullopt, std::nullopt);

        // Missing from the pane's active list for longer than the grace: only a question without
        // a card counts as resolved.
        fixture.now = kStart.addSecs(AgentAskStore::kReconcileGraceSeconds + 1);
        // The offset is taken from the constant, one second past it, so the test still holds if
        // the grace is changed.
        fixture.store->applyStatus(u"%1"_s, 3, QStringList(), std::nullopt, std::nullopt);
        QCOMPARE(fixture.store->count(), hasCard ? 1 : 0);

        // A snapshot that no longer lists it ends it; one with a card may come back.
        fixture.store->applyPending(u"%1"_s, 3, {}, {});
        QCOMPARE(fixture.store->count(), 0);
        // Without a card, the status frame above has already resolved the id, so it stays out.
        // With a card, being absent from a snapshot ends the question without barring its id.
        fixture.store->applyPending(u"%1"_s, 3, {ask}, {});
        QCOMPARE(fixture.store->count(), hasCard ? 1 : 0);
    }

    void dismissalEntriesKeepScopesApart_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("entry");
        // An entry is the scope's length, a colon, the scope and the id: "alpha" has 5 bytes, so
        // id x1 gives "5:alphax1".
        QTest::newRow("plain") << u"x1"_s << u"alpha"_s << u"5:alphax1"_s;
        QTest::newRow("empty scope") << u"x1"_s << QString() << u"0:x1"_s;
        // This row and the next would both read "abc" if scope and id were simply joined; the
        // lengths 2 and 1 keep them apart.
        QTest::newRow("scope ab, id c") << u"c"_s << u"ab"_s << u"2:abc"_s;
        QTest::newRow("scope a, id bc") << u"bc"_s << u"a"_s << u"1:abc"_s;
        // The length counts UTF-8 bytes, not characters: the one accented letter takes two bytes.
        QTest::newRow("UTF-8 bytes") << u"x"_s << u"\u00e9"_s << u"2:\u00e9x"_s;
    }

    void dismissalEntriesKeepScopesApart()
    {
        QFETCH(QString, id);
        QFETCH(QString, scope);
        QFETCH(QString, entry);
        QCOMPARE(AskDismissals::entry(id, scope), entry);

        QTemporaryDir dir;
        AskDismissals dismissals(
            std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"p.ini"_s)));
        QVERIFY(!dismissals.contains(id, scope));
        dismissals.record(id, scope);
        QVERIFY(dismissals.contains(id, scope));
        // A scope that merely begins with the recorded one must not match.
        QVERIFY(!dismissals.contains(id, scope + u"x"_s));
    }

    void dismissalsKeepTheNewest500AcrossRestarts()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(u"p.ini"_s);
        {
            // This Defaults object ends with the block, so the checks after it read what a new
            // object finds in the file.
            auto defaults = std::make_shared<DesktopIsolationCore::Defaults>(file);
            // A value of another kind reads as no dismissals and is replaced by the next one.
            defaults->setValue(AskDismissals::kKey, 42);
            AskDismissals dismissals(defaults);
            QVERIFY(!dismissals.contains(u"42"_s, QString()));
            dismissals.record(u"id0"_s, u"s"_s);
            QCOMPARE(defaults->value(AskDismissals::kKey).toStringList(), QStringList{u"1:sid0"_s});
            // One entry reads back from the file as a list too.
            QVERIFY(AskDismissals(std::make_shared<DesktopIsolationCore::Defaults>(file))
                        .contains(u"id0"_s, u"s"_s));
            // Together with id0 this makes kCapacity + 1 entries, one too many, so id0 as the
            // oldest falls out and id1 becomes the oldest.
            for (int i = 1; i <= AskDismissals::kCapacity; ++i)
                dismissals.record(u"id%1"_s.arg(i), u"s"_s);
            QVERIFY(!dismissals.contains(u"id0"_s, u"s"_s));
            QVERIFY(dismissals.contains(u"id1"_s, u"s"_s));
            // Recorded again: the newest, pushing out the then oldest; never twice.
            dismissals.record(u"id0"_s, u"s"_s);
            dismissals.record(u"id0"_s, u"s"_s);
            QVERIFY(!dismissals.contains(u"id1"_s, u"s"_s));
        }
        auto reopened = std::make_shared<DesktopIsolationCore::Defaults>(file);
        const QStringList stored = reopened->value(AskDismissals::kKey).toStringList();
        QCOMPARE(stored.size(), AskDismissals::kCapacity);
        QCOMPARE(stored.last(), u"1:sid0"_s);
        QCOMPARE(stored.count(u"1:sid0"_s), 1);
        // Recording id0 again pushed out id1. The second time it was already held and pushed out
        // nothing, so id2 is the oldest left.
        QCOMPARE(stored.first(), u"1:sid2"_s);
    }

    void openQuestionsAreOrderedAndCounted()
    {
        StoreFixture fixture;
        AgentAskStore &store = *fixture.store;
        QSignalSpy changed(&store, &AgentAskStore::changed);
        // The questions go in as b, a, 0, z, which differs from the expected order, so keeping
        // insertion order would not pass.
        store.upsert(askOf(u"agent-ask:b"_s, u"%1"_s, kStart));
        store.upsert(askOf(u"agent-ask:a"_s, u"%2"_s, kStart));
        store.upsert(askOf(u"agent-ask:0"_s, u"%1"_s, kStart.addSecs(5)));
        store.upsert(askOf(u"agent-ask:z"_s, u"%2"_s, kStart.addSecs(-5)));
        // A newer value keeps its first-seen time.
        store.upsert(askOf(u"agent-ask:z"_s, u"%2"_s, kStart.addSecs(60)));

        // Earlier creation comes first, and equal times are ordered by id: z at -5 seconds, then a
        // and b at 0, then 0 at +5. Had the second z replaced the time, z would be last at +60.
        QCOMPARE(idsOf(store.orderedAsks()), (QStringList{u"agent-ask:z"_s, u"agent-ask:a"_s,
                                                          u"agent-ask:b"_s, u"agent-ask:0"_s}));
        QCOMPARE(store.count(), 4);
        QCOMPARE(store.count(u"%1"_s), 2);
        QCOMPARE(store.countsByPane(), (QHash<QString, int>{{u"%1"_s, 2}, {u"%2"_s, 2}}));
        QCOMPARE(store.firstAsk()->id, u"agent-ask:z"_s);
        QCOMPARE(store.firstAsk(u"%1"_s)->id, u"agent-ask:b"_s);
        QVERIFY(!store.firstAsk(u"%9"_s));
        // Five upserts publish five times although four questions are open, because the newer
        // value of z counts as a change too.
        QCOMPARE(changed.count(), 5);
        QCOMPARE(store.revision(), 5);
    }

    void agentAsksAgeOutAfterADayAndAMinute()
    {
        StoreFixture fixture;
        AgentAskStore &store = *fixture.store;
        const QString old = u"agent-ask:old"_s;
        // 86'461 seconds is a day (86'400), a minute (60) and one second more, so this question is
        // too old on arrival. It is not shown and publishes nothing, yet it is recorded as
        // dismissed.
        store.upsert(askOf(old, u"%1"_s, kStart.addSecs(-86'461)));
        QCOMPARE(store.count(), 0);
        QCOMPARE(store.revision(), 0);
        QVERIFY(AskDismissals(fixture.defaults).contains(old, *fixture.scope));

        const QString young = u"agent-ask:young"_s;
        // At 86'459 seconds old it has one second left. Moving the clock by one second below
        // brings it to exactly 86'460, which already counts as aged out.
        store.upsert(askOf(young, u"%1"_s, kStart.addSecs(-86'459)));
        QCOMPARE(store.count(), 1);
        // Another id without an expiry never ages, however old.
        store.upsert(askOf(u"native-1"_s, u"%1"_s, kStart.addSecs(-10'000'000)));
        QSignalSpy changed(&store, &AgentAskStore::changed);
        fixture.now = kStart.addSecs(1);
        // No call is made on the store between moving the clock and this wait, so the signal has
        // to come from the store's own work in the event loop, within 3 seconds.
        QVERIFY(changed.wait(3000));
        QCOMPARE(idsOf(store.orderedAsks()), QStringList{u"native-1"_s});
        QVERIFY(AskDismissals(fixture.defaults).contains(young, *fixture.scope));
        // The new creation time makes the question young again, so it is the recorded dismissal
        // that keeps it out; the one left is native-1.
        store.upsert(askOf(young, u"%1"_s, kStart));
        QCOMPARE(store.count(), 1);
    }

    void droppedIdsNeverComeBack()
    {
        StoreFixture fixture;
        AgentAskStore &store = *fixture.store;
        store.upsert(askOf(u"a"_s, u"%1"_s));
        store.upsert(askOf(u"b"_s, u"%2"_s));
        const int before = store.revision();
        // An empty set of panes is not taken as "keep none": no question is dropped and the
        // revision stays.
        store.retainPanes({});
        QCOMPARE(store.count(), 2);
        QCOMPARE(store.revision(), before);

        store.retainPanes({u"%1"_s});
        QCOMPARE(idsOf(store.orderedAsks()), QStringList{u"a"_s});
        // Question b was dropped with its pane, not dismissed, and its id is still refused
        // afterwards.
        store.upsert(askOf(u"b"_s, u"%2"_s));
        QCOMPARE(store.count(), 1);

        // Dismissing an id never held keeps it out later, and only once publishes.
        int revision = store.revision();
        store.dismiss(u"c"_s);
        // `++revision` moves the expected value on within the comparison, so this line demands
        // exactly one step and the check after the repeated call demands none.
        QCOMPARE(store.revision(), ++revision);
        store.dismiss(u"c"_s);
        QCOMPARE(store.revision(), revision);
        store.upsert(askOf(u"c"_s, u"%1"_s));
        QCOMPARE(store.count(), 1);

        // Marking an id the store has never held follows the same rule as dismissing one: the
        // first call publishes, the repeat does not.
        store.markAnswered(u"d"_s);
        QCOMPARE(store.revision(), ++revision);
        store.markAnswered(u"d"_s);
        QCOMPARE(store.revision(), revision);

        // Clearing publishes a single revision, and clearing an empty store publishes none.
        store.dismissAll();
        QCOMPARE(store.count(), 0);
        QCOMPARE(store.revision(), ++revision);
        store.dismissAll();
        QCOMPARE(store.revision(), revision);
    }

    void resetKeepsOnlyScopedDismissals_data()
    {
        QTest::addColumn<std::optional<QString>>("scope");
        QTest::addColumn<bool>("comesBack");
        QTest::newRow("signed in") << std::optional<QString>(u"relay#user:7"_s) << false;
        // With no scope a dismissal has nowhere lasting to go, so the question returns after a
        // reset and after a restart.
        QTest::newRow("signed out") << std::optional<QString>() << true;
    }

    void resetKeepsOnlyScopedDismissals()
    {
        QFETCH(std::optional<QString>, scope);
        QFETCH(bool, comesBack);
        StoreFixture fixture(scope);
        fixture.store->upsert(askOf(u"agent-ask:1"_s, u"%1"_s));
        fixture.store->dismiss(u"agent-ask:1"_s);
        // A reset forgets the ids dropped in memory. In the signed-in row the dismissal recorded
        // under the scope still keeps the question out.
        fixture.store->reset();
        fixture.store->upsert(askOf(u"agent-ask:1"_s, u"%1"_s));
        QCOMPARE(fixture.store->count(), comesBack ? 1 : 0);
        // A new store, as after a restart.
        fixture.makeStore();
        fixture.store->upsert(askOf(u"agent-ask:1"_s, u"%1"_s));
        QCOMPARE(fixture.store->count(), comesBack ? 1 : 0);
    }

    void submitAnswerFinishesOnlyWhatGotThrough_data()
    {
        // `sent` says whether the send step has to run, and `finished` is both the expected return
        // value and whether the open question is gone afterwards.
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<std::optional<int>>("failureStatus");
        QTest::addColumn<bool>("sendFails");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("finished");

        const std::optional<int> none;
        QTest::newRow("not open") << u"agent-ask:other"_s << false << none << false << false
                                  << false;
        // An expired question is finished without being sent.
        QTest::newRow("expired") << u"agent-ask:1"_s << true << none << false << false << true;
        QTest::newRow("delivered") << u"agent-ask:1"_s << false << none << false << true << true;
        // Statuses 409 and 410 finish the question although sending failed. A 500, or a failure
        // with no status as in the last row, leaves it open.
        QTest::newRow("409 gone") << u"agent-ask:1"_s << false << std::optional(409) << true << true
                                  << true;
        QTest::newRow("410 gone") << u"agent-ask:1"_s << false << std::optional(410) << true << true
                                  << true;
        QTest::newRow("500") << u"agent-ask:1"_s << false << std::optional(500) << true << true
                             << false;
        QTest::newRow("time-out") << u"agent-ask:1"_s << false << none << true << true << false;
    }

    void submitAnswerFinishesOnlyWhatGotThrough()
    {
        QFETCH(QString, id);
        QFETCH(bool, expired);
        QFETCH(std::optional<int>, failureStatus);
        QFETCH(bool, sendFails);
        QFETCH(bool, sent);
        QFETCH(bool, finished);
        StoreFixture fixture;
        const QString open = u"agent-ask:1"_s;
        fixture.store->upsert(askOf(open, u"%1"_s, kStart, kStart.addSecs(60)));
        // The clock is set exactly to the expiry time, so this also checks that the limit itself
        // counts as expired.
        if (expired)
            fixture.now = kStart.addSecs(60);

        int sends = 0;
        auto result = std::make_shared<std::optional<bool>>();
        // Counts its calls, so finishing without sending can be told from finishing by sending.
        // The locals are captured by reference and have to outlive the running task.
        AgentAskStore::SendStep send =
            [&]() -> QCoro::Task<std::expected<void, AgentAskSendFailure>> {
            ++sends;
            if (sendFails)
                co_return std::unexpected(AgentAskSendFailure{failureStatus, u"no"_s});
            co_return {};
        };
        QCoro::Task<> submitting = runSubmit(*fixture.store, id, send, result);
        // Runs the event loop until runSubmit has stored its result. On a time-out the macro
        // returns from the test, so the double dereference below is reached only with a value
        // present.
        QTRY_VERIFY_WITH_TIMEOUT(result->has_value(), 2000);

        QCOMPARE(**result, finished);
        QCOMPARE(sends, sent ? 1 : 0);
        // Looks at the open question even in the "not open" row, where another id was submitted
        // and this one has to remain.
        QCOMPARE(fixture.store->asks().contains(open), !finished);
        if (finished) {
            // Finished agent asks are recorded as dismissed, so they stay away.
            QVERIFY(AskDismissals(fixture.defaults).contains(open, *fixture.scope));
            // This copy carries no times, so neither expiry nor age can be what keeps it out.
            fixture.store->upsert(askOf(open, u"%1"_s));
            QVERIFY(!fixture.store->asks().contains(open));
        }
    }
};

// Supplies a main() with a QCoreApplication, which gives the waits above an event loop without
// needing a display. The moc file is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(AgentAskStoreTest)

#include "AgentAskStoreTest.moc"
