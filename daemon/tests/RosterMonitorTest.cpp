/*
 * Checks the pane roster that the daemon streams to its watchers while panes and sessions change
 * in the tmux that StreamDaemon provides. watch() opens a client watch and starts collect(), a
 * coroutine that appends each event to a shared Watched. The tests then change tmux and poll
 * Watched with timed checks, which also run the event loop the coroutine depends on. The stream
 * belongs to the Watch, so dropping the Watch cancels it.
 */
#include "ControlTestSupport.h"

#include <RosterMonitor.h>

#include <ControlPlaneCore/WatchEvent.h>

#include <QTest>

#include <algorithm>
#include <memory>

using namespace ControlPlaneCore;
using namespace ControlTestSupport;
using namespace Qt::StringLiterals;

namespace {

/// What a console watch received.
struct Watched
{
    QList<WatchEvent> events;
    bool ended = false;
    // Set when the stream ended with an error; a stream that just finished leaves it empty while
    // ended is true.
    std::optional<ControlError> failure;

    /// The pane ids of the last snapshot; absent before the first one.
    std::optional<QStringList> lastPanes() const
    {
        // Walks back from the newest event, so events of another kind after a snapshot do not hide
        // it. A snapshot without panes gives an empty list, which is not the same as nullopt.
        for (auto it = events.crbegin(); it != events.crend(); ++it) {
            if (const auto *snapshot = std::get_if<WatchEvent::Snapshot>(&it->value)) {
                QStringList ids;
                for (const PaneEntry &pane : snapshot->panes)
                    ids << pane.paneId;
                return ids;
            }
        }
        return std::nullopt;
    }

    /// The last snapshot's row of `paneId`.
    std::optional<PaneEntry> lastRow(const QString &paneId) const
    {
        if (events.isEmpty())
            return std::nullopt;
        // Looks at the newest event only, unlike lastPanes(): the row counts as absent while that
        // event is not a snapshot, even if an earlier one held the pane.
        const auto *snapshot = std::get_if<WatchEvent::Snapshot>(&events.last().value);
        if (!snapshot)
            return std::nullopt;
        for (const PaneEntry &pane : snapshot->panes)
            if (pane.paneId == paneId)
                return pane;
        return std::nullopt;
    }
};

// Reads `stream` until it ends; a cancelled stream ends it without touching `stream` again.
QCoro::Task<> collect(AsyncStream<WatchEvent> *stream, std::shared_ptr<Watched> into)
{
    for (;;) {
        QCoro::Task<std::optional<ControlResult<WatchEvent>>> next = stream->next();
        std::optional<ControlResult<WatchEvent>> item = co_await next;
        // An empty item means the stream has ended; an item that holds an error ends the loop as
        // well and is kept in failure. In both cases ended is set last.
        if (!item || !*item) {
            if (item)
                into->failure = item->error();
            into->ended = true;
            co_return;
        }
        into->events.append(**item);
    }
}

/// A console watch and what it received; dropping it cancels the watch.
struct Watch
{
    // Declared before collecting and therefore destroyed after it. The destructor body runs before
    // either, so the stream is already cancelled when the members go.
    AsyncStream<WatchEvent> stream;
    std::shared_ptr<Watched> watched = std::make_shared<Watched>();
    QCoro::Task<> collecting;

    ~Watch() { stream.cancel(); }
};

// Returned by pointer because the coroutine keeps the address of the stream inside the Watch;
// moving the Watch itself would leave that address behind.
std::unique_ptr<Watch> watch(const ControlPlaneClient &client)
{
    auto started = std::make_unique<Watch>();
    started->stream = client.watch();
    // The stream must be assigned by now: a QCoro task starts running at once and asks for the
    // first item straight away.
    started->collecting = collect(&started->stream, started->watched);
    return started;
}

// The order of panes in a roster is not under test, so both sides of a comparison are sorted.
// Works on a copy; the caller's list keeps its order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class RosterMonitorTest : public QObject
{
    Q_OBJECT

private slots:
    void seesPanesComeAndGo()
    {
        StreamDaemon daemon;
        QVERIFY(daemon.isListening());
        const std::optional<QString> first = daemon.tmux().newSession(u"work"_s);
        const std::optional<QString> other = daemon.tmux().newSession(u"other"_s);
        QVERIFY(first && other);

        const auto started = watch(daemon.client());
        const Watched &watched = *started->watched;
        QTRY_VERIFY_WITH_TIMEOUT(watched.lastPanes() || watched.ended, 5000);
        QCOMPARE(sorted(*watched.lastPanes()), sorted({*first, *other}));

        // A pane in the session the monitor happens to be on, and one in the other session.
        QStringList ids{*first, *other};
        for (const QString &target : {*first, *other}) {
            // With -d the new pane does not become the active one, and -P with -F prints its id,
            // such as "%2", followed by a line break that is trimmed below.
            const std::optional<QString> added =
                daemon.tmux().run({u"split-window"_s, u"-d"_s, u"-P"_s, u"-F"_s, u"#{pane_id}"_s,
                                   u"-t"_s, target, u"/bin/sh"_s});
            QVERIFY(added);
            ids << added->trimmed();
            QTRY_COMPARE_WITH_TIMEOUT(sorted(watched.lastPanes().value_or(QStringList())),
                                      sorted(ids), 5000);
        }

        // This is the pane split off in the second session, the last id added. The session keeps
        // its first pane and so survives the kill.
        const QString killed = ids.takeLast();
        QVERIFY(daemon.tmux().run({u"kill-pane"_s, u"-t"_s, killed}));
        QTRY_COMPARE_WITH_TIMEOUT(sorted(watched.lastPanes().value_or(QStringList())), sorted(ids),
                                  5000);

        // A title tmux announces no notification for.
        QVERIFY(
            daemon.tmux().run({u"select-pane"_s, u"-t"_s, *other, u"-T"_s, u"a longer title"_s}));
        // While the pane's row is absent, the default PaneEntry stands in for it and the wait goes
        // on.
        QTRY_COMPARE_WITH_TIMEOUT(watched.lastRow(*other).value_or(PaneEntry()).paneTitle,
                                  u"a longer title"_s, 5000);
        QVERIFY(!watched.ended);
    }

    void newWatcherGetsTheRosterAtOnce()
    {
        StreamDaemon daemon;
        QVERIFY(daemon.isListening());
        const std::optional<QString> pane = daemon.tmux().newSession(u"work"_s);
        QVERIFY(pane);
        const auto first = watch(daemon.client());
        QTRY_VERIFY_WITH_TIMEOUT(first->watched->lastPanes(), 5000);

        // Joins while the first watch is still running. Its first event must be the roster the
        // first watcher already holds, although nothing in tmux changes to trigger one.
        const auto second = watch(daemon.client());
        QTRY_VERIFY_WITH_TIMEOUT(!second->watched->events.isEmpty(), 5000);
        QCOMPARE(second->watched->events.first(), first->watched->events.last());
        // Nothing changed, so the first watcher was not sent the roster again.
        QCOMPARE(first->watched->events.size(), 1);
    }

    void followsTmuxAwayAndBack()
    {
        StreamDaemon daemon;
        QVERIFY(daemon.isListening());
        const auto started = watch(daemon.client());
        const Watched &watched = *started->watched;
        // Without a session the roster is an empty list, not nullopt, so this waits for an actual
        // first snapshot.
        QTRY_COMPARE_WITH_TIMEOUT(watched.lastPanes(), QStringList(), 5000);

        // The second round shows that the same watch picks up a tmux server started after it has
        // seen the previous one go.
        for (int round = 0; round < 2; ++round) {
            const std::optional<QString> pane = daemon.tmux().newSession(u"work"_s);
            QVERIFY(pane);
            QTRY_COMPARE_WITH_TIMEOUT(watched.lastPanes(), QStringList{*pane}, 5000);
            QVERIFY(daemon.tmux().run({u"kill-server"_s}));
            QTRY_COMPARE_WITH_TIMEOUT(watched.lastPanes(), QStringList(), 5000);
        }
        QVERIFY(!watched.ended);
    }

    void detachesWhenTheLastWatcherLeaves()
    {
        StreamDaemon daemon;
        QVERIFY(daemon.isListening());
        QVERIFY(daemon.tmux().newSession(u"work"_s));
        // Prints one flag per attached tmux client: "1" for a single control-mode client, nothing
        // when there is none. A failed tmux call gives "?", so it cannot pass for an empty list.
        const auto clients = [&daemon] {
            return daemon.tmux()
                .run({u"list-clients"_s, u"-F"_s, u"#{client_control_mode}"_s})
                .value_or(u"?"_s)
                .trimmed();
        };

        auto started = watch(daemon.client());
        QTRY_VERIFY_WITH_TIMEOUT(started->watched->lastPanes(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(clients(), u"1"_s, 5000);
        // Dropping the only watch cancels its stream. The session stays, so an empty client list
        // afterwards means the daemon detached, not that tmux went away.
        started.reset();
        QTRY_COMPARE_WITH_TIMEOUT(clients(), QString(), 5000);
    }
};

QTEST_GUILESS_MAIN(RosterMonitorTest)

#include "RosterMonitorTest.moc"
