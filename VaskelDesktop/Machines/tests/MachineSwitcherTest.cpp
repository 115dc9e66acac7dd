/*
 * Tests machine switching from the relay's answers up to mouse clicks, without a real relay.
 * FakeRelay hands scripted answers to a MyMacsStore, whose list feeds
 * GlobalMachineSwitcherControl, and the machine picked there ends up as the target of an
 * ActiveMachineStore. Where a test must see the state between a question and its answer, a signal
 * holds the answer back until the test emits it. Results that come through coroutines are awaited
 * with a time limit while the event loop runs. Table-driven tests take their rows from the slot of
 * the same name ending in `_data`.
 */
#include "Machines/ActiveMachineStore.h"
#include "Machines/GlobalMachineSwitcherControl.h"
#include "Machines/MachineNames.h"
#include "Machines/MyMacsStore.h"
#include "SharedUI/LanguageManager.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>

#include <QCoro/QCoroSignal>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using RelayClientCore::RelayDaemon;
using Notice = ActiveMachineStore::SwitcherNotice;
using LoadKind = MyMacsStore::LoadState::Kind;

Q_DECLARE_METATYPE(std::optional<Notice>)
Q_DECLARE_METATYPE(MachineTarget)

namespace {

// Does nothing unless the environment variable names a folder, so ordinary runs leave no images
// behind. A null widget is skipped too.
void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty() || !widget)
        return;
    QDir().mkpath(folder);
    // Layout changes are posted events; delivering them first makes the grab show the final
    // geometry rather than a layout still waiting to be applied.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    widget->grab().save(QDir(folder).filePath(name));
}

// The defaults describe a connected machine that is not revoked and has no last-seen time, so a
// test spells out only what it varies.
RelayDaemon daemon(qint64 id, const QString &name, bool connected = true,
                   std::optional<QString> lastSeen = {}, bool revoked = false)
{
    RelayDaemon record;
    record.id = id;
    record.machineName = name;
    record.connected = connected;
    record.lastSeenAt = lastSeen;
    record.revoked = revoked;
    return record;
}

using Answer = std::expected<QList<RelayDaemon>, QString>;

/// A relay whose answers the test hands out one at a time, in the order they were asked.
class FakeRelay : public QObject
{
    Q_OBJECT

public:
    int asked = 0;
    QList<Answer> answers;
    /// Answers at once while true; else each call waits for `release()`.
    bool immediate = true;

    // Builds the function a store calls for its list. The function keeps a pointer to this relay,
    // so the relay must outlive its use; the tests declare it before the store, which is then
    // destroyed first.
    MyMacsStore::Fetch fetch()
    {
        return [this]() -> QCoro::Task<Answer> {
            // The number is taken before any wait, so two calls held at the same time still get
            // different answers: the first gets entry 0, the second entry 1.
            const int call = asked++;
            if (!immediate)
                co_await qCoro(this, &FakeRelay::released);
            // Looked up after the wait, so what counts is the content of `answers` on release, not
            // when the call was made. The index stops at the last entry: with one answer, calls 0,
            // 1 and 5 all get it. With no answers the index is -1 and the "no answer" error is
            // returned.
            co_return answers.value(std::min(call, int(answers.size()) - 1),
                                    std::unexpected(u"no answer"_s));
        };
    }
    // Wakes all the calls waiting at this moment. It is not remembered, so a call made later waits
    // for the next release.
    void release() { emit released(); }

signals:
    void released();
};

// Writes the list as daemon ids in store order, with "*" after this computer, so one comparison
// covers order, membership and the mark: "4*", "3".
QStringList ids(const MyMacsStore &store)
{
    QStringList list;
    for (const MyMacsStore::Machine &machine : store.machines())
        list.append(QString::number(machine.daemon.id) + (machine.isThisMac ? u"*"_s : QString()));
    return list;
}

} // namespace

class MachineSwitcherTest : public QObject
{
    Q_OBJECT

private slots:
    // Rows where "?" is expected mark names that identify nothing. The near misses fix the limits
    // of the rule: ".local" counts only as an ending but in any case, while "Mac #" must have a
    // capital M and digits after it to be generic.
    void namesThatSayNothingGiveTheFallback_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("trimmed") << std::optional<QString>(u"  Studio \n"_s) << u"Studio"_s;
        QTest::newRow("absent") << std::optional<QString>() << u"?"_s;
        QTest::newRow("blank") << std::optional<QString>(u"   "_s) << u"?"_s;
        QTest::newRow(".local any case") << std::optional<QString>(u"box.LOCAL"_s) << u"?"_s;
        QTest::newRow("local elsewhere") << std::optional<QString>(u"local box"_s) << u"local box"_s;
        QTest::newRow("generic") << std::optional<QString>(u"Mac #12"_s) << u"?"_s;
        QTest::newRow("generic without digits") << std::optional<QString>(u"Mac #"_s) << u"Mac #"_s;
        QTest::newRow("lower-case m") << std::optional<QString>(u"mac #3"_s) << u"mac #3"_s;
    }

    void namesThatSayNothingGiveTheFallback()
    {
        QFETCH(std::optional<QString>, name);
        QTEST(MachineNames::normalized(name, u"?"_s), "shown");
    }

    void switchRequestsFollowTheCheck_data()
    {
        QTest::addColumn<MachineTarget>("active");
        QTest::addColumn<MachineTarget>("requested");
        // The row's answer is what the confirmation gives; both negative values return an error,
        // and only -2 sets its `cancelled` flag.
        QTest::addColumn<int>("answer"); // 1 exists, 0 gone, -1 fails, -2 cancelled
        QTest::addColumn<bool>("selectMeanwhile");
        QTest::addColumn<MachineTarget>("after");
        QTest::addColumn<std::optional<Notice>>("notice");
        QTest::addColumn<int>("checks");
        const MachineTarget here = MachineTarget::thisMac();
        const MachineTarget studio = MachineTarget::remote(4, u"Studio"_s);
        const MachineTarget attic = MachineTarget::remote(9, u"Attic"_s);
        QTest::newRow("this computer: no check") << studio << here << 1 << false << here
                                                 << std::optional<Notice>() << 0;
        QTest::newRow("still there") << here << studio << 1 << false << studio
                                     << std::optional<Notice>() << 1;
        // A vanished machine sends the user back to this computer only if it was the active one.
        // In the next row Attic is active while Studio is gone, so the target stays and just the
        // notice appears.
        QTest::newRow("gone while active") << studio << studio << 0 << false << here
                                           << std::optional(Notice::MacRemoved) << 1;
        QTest::newRow("gone, another active") << attic << studio << 0 << false << attic
                                              << std::optional(Notice::MacRemoved) << 1;
        QTest::newRow("check fails") << here << studio << -1 << false << here
                                     << std::optional(Notice::RefreshFailed) << 1;
        QTest::newRow("check cancelled") << here << studio << -2 << false << here
                                         << std::optional<Notice>() << 1;
        // The answer says Studio is gone, yet no notice is expected: once the user has selected
        // Attic, the late answer no longer matters.
        QTest::newRow("a selection meanwhile wins") << here << studio << 0 << true << attic
                                                    << std::optional<Notice>() << 1;
    }

    void switchRequestsFollowTheCheck()
    {
        QFETCH(MachineTarget, active);
        QFETCH(MachineTarget, requested);
        QFETCH(int, answer);
        QFETCH(bool, selectMeanwhile);
        ActiveMachineStore store;
        store.setTarget(active);
        store.setSwitcherNotice(Notice::RefreshFailed); // an old notice goes with the request
        int checks = 0;
        bool finished = false;
        // This lambda and `request` are coroutines that capture by reference. The captures live in
        // the lambda object, not in the coroutine's frame, so both are named locals that last
        // until the request has finished.
        const ActiveMachineStore::Confirm confirm =
            [&](qint64 id) -> QCoro::Task<std::expected<bool, ActiveMachineStore::CheckFailure>> {
            ++checks;
            // QCOMPARE leaves its function with a plain `return`, which a coroutine may not
            // contain, so the comparison sits in a small lambda of its own.
            [&] { QCOMPARE(id, requested.id); }();
            co_await qCoro(this, &MachineSwitcherTest::checkAnswers);
            if (answer < 0)
                co_return std::unexpected(ActiveMachineStore::CheckFailure{.cancelled = answer == -2});
            co_return answer == 1;
        };
        const auto request = [&]() -> QCoro::Task<> {
            co_await store.requestSwitch(requested, confirm);
            finished = true;
        };
        // QCoro tasks start at once, so this runs up to the wait for `checkAnswers`. Dropping the
        // returned task does not cancel the coroutine, which later sets `finished`.
        request();
        // A request for this computer asks for no confirmation, so it has no state between
        // question and answer to look at.
        if (!requested.isLocal()) {
            QVERIFY(!finished);
            QCOMPARE(store.target(), active); // nothing changes before the answer
            QCOMPARE(store.switcherNotice(), std::nullopt);
        }
        // Comes after the request and before its answer, which is the overlap the last row is
        // about.
        if (selectMeanwhile)
            store.setTarget(MachineTarget::remote(9, u"Attic"_s));
        emit checkAnswers();
        QTRY_VERIFY_WITH_TIMEOUT(finished, 2000);
        QTEST(store.target(), "after");
        QTEST(store.switcherNotice(), "notice");
        QTEST(checks, "checks");
    }

    /// The relay's records: revoked ones dropped, this computer first, then connected ones,
    /// then the latest seen; a failure keeps the list; only the newest of two loads is kept.
    void storeListsTheAccountsMachines()
    {
        FakeRelay relay;
        // Each record tests one rule: 5 is revoked, 4 matches the host name in another case, and 3
        // and 2 are both connected but only 3 has a last-seen time. Record 1 is offline and so
        // goes last, giving 4, 3, 2, 1.
        relay.answers = {Answer(QList<RelayDaemon>{
            daemon(1, u"A"_s, false, u"2026-05-01T10:00:00Z"_s),
            daemon(2, u"B"_s, true),
            daemon(5, u"Gone"_s, true, {}, true),
            daemon(3, u"C"_s, true, u"2026-06-01T10:00:00Z"_s),
            daemon(4, u"here.example"_s, false),
        })};
        MyMacsStore store(relay.fetch(), {u"HERE.example"_s});
        QCOMPARE(store.loadState().kind, LoadKind::Idle);
        relay.immediate = false;
        store.refresh();
        QCOMPARE(store.loadState().kind, LoadKind::Loading);
        relay.release();
        QTRY_COMPARE_WITH_TIMEOUT(store.loadState().kind, LoadKind::Loaded, 2000);
        QCOMPARE(ids(store), (QStringList{u"4*"_s, u"3"_s, u"2"_s, u"1"_s}));
        QVERIFY(store.hasOtherMachine());

        // A reload keeps showing the list, and a failure leaves it there.
        relay.answers = {Answer(std::unexpected(u"relay is down"_s))};
        QSignalSpy states(&store, &MyMacsStore::loadStateChanged);
        store.refresh();
        // The reload is still held back here, yet the state is not Loading: a list already on show
        // keeps its state until the answer arrives.
        QCOMPARE(store.loadState().kind, LoadKind::Loaded);
        relay.release();
        QTRY_COMPARE_WITH_TIMEOUT(store.loadState().kind, LoadKind::Failed, 2000);
        QCOMPARE(store.loadState().message, u"relay is down"_s);
        QCOMPARE(ids(store).size(), 4);

        // Two loads at once: the later one's answer is the one kept, the earlier one dropped.
        relay.answers = {Answer(QList<RelayDaemon>{daemon(7, u"Old"_s)}),
                         Answer(QList<RelayDaemon>{})};
        // Starts the numbering again so that the two loads below take entries 0 and 1.
        relay.asked = 0;
        store.refresh();
        store.refresh();
        // One release answers both loads. Had the first one been kept, machine 7 would be listed
        // and the state would be Loaded instead of Empty.
        relay.release();
        QTRY_COMPARE_WITH_TIMEOUT(store.loadState().kind, LoadKind::Empty, 2000);
        QVERIFY(store.machines().isEmpty());
        QVERIFY(!store.hasOtherMachine());
    }

    /// A confirmation asks the relay again, prunes what is gone and answers for the one asked.
    void confirmationPrunesTheList()
    {
        FakeRelay relay;
        relay.answers = {Answer(QList<RelayDaemon>{daemon(2, u"B"_s), daemon(3, u"C"_s)})};
        MyMacsStore store(relay.fetch(), {});
        store.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(store.loadState().kind, LoadKind::Loaded, 2000);
        // Machine 2 comes back revoked and machine 3 is missing altogether. Both must leave the
        // list, and the answer for 2 is false although the relay still has a record of it.
        relay.answers = {Answer(QList<RelayDaemon>{daemon(2, u"B"_s, true, {}, true)})};
        std::optional<std::expected<bool, MyMacsStore::CheckFailure>> answer;
        const auto confirm = [&]() -> QCoro::Task<> { answer = co_await store.confirmMachine(2); };
        confirm();
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 2000);
        // The outer optional says that the coroutine has finished, the inner expected whether the
        // check worked. `**answer` then reads the bool through both.
        QVERIFY(answer->has_value());
        QCOMPARE(**answer, false);
        QVERIFY(store.machines().isEmpty());
        QCOMPARE(store.loadState().kind, LoadKind::Empty);

        relay.answers = {Answer(std::unexpected(u"offline"_s))};
        answer.reset();
        confirm();
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 2000);
        QVERIFY(!answer->has_value());
        // A relay error is a failure to report, so it must not look like a cancelled check, which
        // stays silent.
        QVERIFY(!answer->error().cancelled);
    }

    // The active machine matters only while the list is not settled. With Studio active the
    // control shows during loading and after a failure, but a loaded list holding just this
    // computer hides it.
    void controlShowsOnlyWhenSwitchingMakesSense_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("list"); // 0 not loaded, 1 only this computer, 2 with Studio, 3 failed
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("shown");
        QTest::newRow("signed out") << false << 2 << true << false;
        QTest::newRow("only this computer") << true << 1 << true << false;
        QTest::newRow("another machine") << true << 2 << false << true;
        QTest::newRow("loading, this computer") << true << 0 << false << false;
        QTest::newRow("loading, Studio active") << true << 0 << true << true;
        QTest::newRow("failed, this computer") << true << 3 << false << false;
        QTest::newRow("failed, Studio active") << true << 3 << true << true;
    }

    void controlShowsOnlyWhenSwitchingMakesSense()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, list);
        QFETCH(bool, remote);
        FakeRelay relay;
        if (list == 1)
            relay.answers = {Answer(QList<RelayDaemon>{daemon(1, u"here"_s)})};
        else if (list == 2)
            relay.answers = {Answer(QList<RelayDaemon>{daemon(1, u"here"_s), daemon(4, u"Studio"_s)})};
        else
            relay.answers = {Answer(std::unexpected(u"down"_s))};
        MyMacsStore store(relay.fetch(), {u"here"_s});
        // For 0 the store is never asked, so it stays Idle and the answer prepared above goes
        // unused.
        if (list != 0) {
            store.refresh();
            QTRY_VERIFY_WITH_TIMEOUT(store.loadState().kind != LoadKind::Loading &&
                                         store.loadState().kind != LoadKind::Idle,
                                     2000);
        }
        ActiveMachineStore active;
        active.setTarget(remote ? MachineTarget::remote(4, u"Studio"_s) : MachineTarget::thisMac());
        // Declared after both stores, so the parent and the control it owns are destroyed while
        // the stores still exist.
        QWidget parent;
        auto *control = new GlobalMachineSwitcherControl(&store, &active, &parent);
        control->setSignedIn(signedIn);
        // The parent is never shown, so `isVisible()` would be false in every row; `isHidden()`
        // tells whether the control itself was hidden.
        QTEST(!control->isHidden(), "shown");
        QTEST(GlobalMachineSwitcherControl::isShown(store, active.target(), signedIn), "shown");
    }

    /// The menu as a user sees it: this computer, the other machines (saved while the list is
    /// not fresh, offline ones marked, same names told apart), the status line and Refresh.
    void menuLines()
    {
        FakeRelay relay;
        relay.answers = {Answer(QList<RelayDaemon>{daemon(1, u"here"_s), daemon(4, u"Studio"_s),
                                                   daemon(6, u"studio"_s, false),
                                                   daemon(8, u"Attic"_s, false)})};
        MyMacsStore store(relay.fetch(), {u"here"_s});
        // Splits each title at its first separator and marks the selected entry: a selected
        // "Studio" with a note becomes "Studio*|" and the note. Further separators stay, so
        // "studio · Mac #6 · " and the offline text keeps the second one after the bar.
        const auto titles = [&](const MachineTarget &target) {
            QStringList lines;
            for (const auto &entry : GlobalMachineSwitcherControl::entries(store, target))
                lines.append(entry.title.section(u" \u00b7 "_s, 0, 0) + (entry.selected ? u"*"_s : QString()) +
                             (entry.title.contains(u" \u00b7 "_s)
                                  ? u"|"_s + entry.title.section(u" \u00b7 "_s, 1)
                                  : QString()));
            return lines;
        };
        // Not loaded yet: the active machine offered as saved.
        const QStringList waiting = titles(MachineTarget::remote(4, u"Studio"_s));
        // This computer, the saved Studio and Refresh. The wording of Studio's note is left open;
        // only its presence is checked.
        QCOMPARE(waiting.size(), 3);
        QVERIFY(waiting[1].startsWith(u"Studio*|"_s));
        QCOMPARE(waiting[2], LanguageManager::localized("macos.inbox_view.refresh"));

        store.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(store.loadState().kind, LoadKind::Loaded, 2000);
        const QStringList loaded = titles(MachineTarget::thisMac());
        QCOMPARE(loaded.size(), 5);
        QVERIFY(loaded[0].endsWith(u"*|"_s + MachineNames::normalized(QSysInfo::machineHostName(),
                                                                      u"Unnamed Mac"_s)));
        // "Studio" and "studio" count as the same name, so both get their daemon id. Attic is
        // unique and carries only the offline mark.
        QCOMPARE(loaded[1], u"Studio|Mac #4"_s);
        QCOMPARE(loaded[2], u"studio|Mac #6 \u00b7 "_s + LanguageManager::localized("macos.machine.offline"));
        QCOMPARE(loaded[3], u"Attic|"_s + LanguageManager::localized("macos.machine.offline"));
    }

    /// Clicking the control opens the menu; clicking Studio switches once the list confirms
    /// it, clicking This Mac switches back at once, Refresh asks the relay again.
    void clickingAnEntrySwitchesTheMachine()
    {
        FakeRelay relay;
        relay.answers = {Answer(QList<RelayDaemon>{daemon(1, u"here"_s), daemon(4, u"Studio"_s)})};
        MyMacsStore store(relay.fetch(), {u"here"_s});
        ActiveMachineStore active;
        QWidget window;
        window.resize(320, 200);
        auto *control = new GlobalMachineSwitcherControl(&store, &active, &window);
        control->setSignedIn(true);
        control->move(20, 20);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        store.refresh();
        // The control appears only once the list holds another machine, and it has to be visible
        // before it can be clicked.
        QTRY_VERIFY_WITH_TIMEOUT(control->isVisible(), 2000);
        QCOMPARE(control->accessibleDescription(), MachineNames::thisMachineDisplayName());
        saveScreenshot(&window, u"machine-switcher.png"_s);

        // Opens the menu and clicks the entry whose object name is `name`. It returns false
        // instead of using QVERIFY, whose bare `return` does not fit a lambda that returns bool.
        const auto pick = [&](const QString &name) -> bool {
            QTest::mouseClick(control, Qt::LeftButton);
            if (!QTest::qWaitFor([&] { return control->menu() && control->menu()->isVisible(); }, 2000))
                return false;
            // The menu follows the list the opening asked for before it is clicked.
            QCoreApplication::sendPostedEvents(control, QEvent::MetaCall);
            // Fetched again after the posted calls have run, and the action is looked up by name
            // in the menu as it stands then.
            QMenu *menu = control->menu();
            auto *action = menu->findChild<QAction *>(name);
            if (!action)
                return false;
            // Saved before the click, which closes the menu. The failed list gets a file name of
            // its own so that it does not overwrite the earlier image.
            if (name == u"machine-switcher-pick-4"_s)
                saveScreenshot(menu, store.loadState().kind == LoadKind::Failed
                                         ? u"machine-switcher-menu-failed.png"_s
                                         : u"machine-switcher-menu.png"_s);
            const QPoint at = menu->actionGeometry(action).center();
            QTest::mouseMove(menu, at);
            QTest::mouseClick(menu, Qt::LeftButton, {}, at);
            return true;
        };
        const int before = relay.asked;
        QVERIFY(pick(u"machine-switcher-pick-4"_s));
        QTRY_COMPARE_WITH_TIMEOUT(active.target(), MachineTarget::remote(4, u"Studio"_s), 2000);
        QVERIFY(relay.asked >= before + 2); // the menu's reload and the check
        QTRY_COMPARE_WITH_TIMEOUT(control->text(), u"Studio"_s, 2000);

        QVERIFY(pick(u"machine-switcher-this-mac"_s));
        QTRY_COMPARE_WITH_TIMEOUT(active.target(), MachineTarget::thisMac(), 2000);

        // A failed check leaves a notice a successful refresh takes back.
        relay.answers = {Answer(std::unexpected(u"down"_s))};
        // Studio can still be picked although the reload on opening fails, because a failed load
        // leaves the old list in place.
        QVERIFY(pick(u"machine-switcher-pick-4"_s));
        QTRY_COMPARE_WITH_TIMEOUT(active.switcherNotice(), std::optional(Notice::RefreshFailed), 2000);
        relay.answers = {Answer(QList<RelayDaemon>{daemon(1, u"here"_s), daemon(4, u"Studio"_s)})};
        const int asked = relay.asked;
        QVERIFY(pick(u"machine-switcher-refresh"_s));
        QTRY_COMPARE_WITH_TIMEOUT(active.switcherNotice(), std::nullopt, 2000);
        QVERIFY(relay.asked > asked);
        // Refreshing clears the notice but does not retry the failed switch, so this computer
        // stays active.
        QCOMPARE(active.target(), MachineTarget::thisMac());
    }

signals:
    // Releases the confirmation held in `switchRequestsFollowTheCheck`. As a signal it is not
    // among the private slots that QTest runs as tests.
    void checkAnswers();
};

// The moc output is included below because classes in this source file themselves declare
// Q_OBJECT.
QTEST_MAIN(MachineSwitcherTest)
#include "MachineSwitcherTest.moc"
