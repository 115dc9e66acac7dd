/*
 * Tests how the task board store picks the issues that wait on the owner and how it loads them
 * page by page. The store gets its pages from a function, which here leads to a fake board that
 * records each cursor and can fail or hold its answers. The first test feeds the selection rule
 * directly. The second drives one store through a first page, a further page, a failure and two
 * overlapping reloads, so each step there depends on the state the one before it left.
 */
#include "MainWindow/MacTaskBoardStore.h"

#include <QCoro/QCoroSignal>

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using RelayClientCore::RelayClient;

namespace {

// Builds a task whose details sit in the raw JSON. An empty kind, state or activity leaves its key
// out altogether, which is how the tests make an item without a kind, a state or a date.
BrivaneCore::TaskItem item(const QString &id, const QString &kind, const QString &state,
                           const QString &activity = {})
{
    QJsonObject raw{{u"id"_s, id}, {u"title"_s, id}, {u"agentTeam"_s, u"t"_s},
                    {u"status"_s, u"new"_s}, {u"createdAt"_s, u"x"_s}, {u"updatedAt"_s, u"x"_s}};
    if (!kind.isEmpty())
        raw.insert(u"kind"_s, kind);
    if (!state.isEmpty())
        raw.insert(u"issueState"_s, QJsonObject{{u"state"_s, state}});
    if (!activity.isEmpty())
        raw.insert(u"boardActivityAt"_s, activity);
    BrivaneCore::TaskItem task;
    task.id = id;
    task.raw = raw;
    return task;
}

// Keeps the order of the items, so comparing ids also checks the sorting.
QStringList idsOf(const QList<BrivaneCore::TaskItem> &items)
{
    QStringList ids;
    for (const auto &task : items)
        ids << task.id;
    return ids;
}

/// The relay's pages, answered when the test says so.
struct FakeBoard : QObject
{
    Q_OBJECT

public:
    QList<std::optional<QString>> asked;
    QMap<QString, RelayClient::RelayIssuePage> pages; ///< by cursor, "" for the first page
    bool failing = false;
    bool held = false;

signals:
    // Resumes every page() call that is being held, not just the oldest.
    void released();

public:
    QCoro::Task<std::optional<RelayClientCore::RelayResult<RelayClient::RelayIssuePage>>>
    page(std::optional<QString> cursor)
    {
        // Noted before any waiting, so a held request already counts as asked.
        asked << cursor;
        if (held)
            co_await qCoro(this, &FakeBoard::released);
        // Failure and content are looked up after the wait. What a test changes while a call is
        // held therefore shows in that call's answer.
        if (failing)
            co_return RelayClientCore::RelayResult<RelayClient::RelayIssuePage>(
                std::unexpected(RelayClientCore::RelayError::make(500, u"down"_s)));
        co_return RelayClientCore::RelayResult<RelayClient::RelayIssuePage>(
            pages.value(cursor.value_or(QString())));
    }
};

// A missing next cursor marks the last page, after which the store has nothing more to load.
RelayClient::RelayIssuePage pageOf(QList<BrivaneCore::TaskItem> issues,
                                   std::optional<QString> next)
{
    RelayClient::RelayIssuePage page;
    page.issues = std::move(issues);
    RelayClient::RelayTaskFeedMeta meta;
    meta.nextCursor = std::move(next);
    page.meta = meta;
    return page;
}

} // namespace

class MacTaskBoardStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void candidatesAreTheBlockedIssuesNewestFirst();
    void pagesLoadAndReloadFromTheFirst();
};

void MacTaskBoardStoreTest::candidatesAreTheBlockedIssuesNewestFirst()
{
    // Each item that is left out fails one condition: "task" has no kind, "released" is in another
    // state and "no-state" has none, though its date is the newest. The second "old" is dropped in
    // favour of the first. Had its April date counted, "old" would lead the list instead of
    // following the two February items.
    const QList<BrivaneCore::TaskItem> items{
        item(u"old"_s, u"issue"_s, u"blocked"_s, u"2026-01-01T10:00:00Z"_s),
        item(u"task"_s, QString(), u"blocked"_s, u"2026-03-01T10:00:00Z"_s),
        item(u"released"_s, u"issue"_s, u"released"_s, u"2026-03-01T10:00:00Z"_s),
        item(u"no-date"_s, u"issue"_s, u"blocked"_s),
        item(u"new"_s, u"issue"_s, u"blocked"_s, u"2026-02-01T10:00:00.500Z"_s),
        item(u"old"_s, u"issue"_s, u"blocked"_s, u"2026-04-01T10:00:00Z"_s), // repeated id
        item(u"also-new"_s, u"issue"_s, u"blocked"_s, u"2026-02-01T10:00:00.500Z"_s),
        item(u"no-state"_s, u"issue"_s, QString(), u"2026-05-01T10:00:00Z"_s)};
    // Equal dates keep their input order, so "new" stays before "also-new", and an item without a
    // date goes last.
    QCOMPARE(idsOf(MacTaskBoardStore::ownerActionCandidates(items)),
             (QStringList{u"new"_s, u"also-new"_s, u"old"_s, u"no-date"_s}));
    QVERIFY(MacTaskBoardStore::ownerActionCandidates({}).isEmpty());
}

void MacTaskBoardStoreTest::pagesLoadAndReloadFromTheFirst()
{
    FakeBoard board;
    board.pages.insert(QString(), pageOf({item(u"a"_s, u"issue"_s, u"blocked"_s),
                                          item(u"t"_s, u"task"_s, QString())},
                                         u"p2"_s));
    board.pages.insert(u"p2"_s, pageOf({item(u"b"_s, u"issue"_s, u"blocked"_s),
                                        item(u"a"_s, u"issue"_s, u"blocked"_s)},
                                       std::nullopt));
    // The store calls back into the board, so the board is declared first and outlives it.
    MacTaskBoardStore store([&board](std::optional<QString> cursor) {
        return board.page(std::move(cursor));
    });
    // Nothing to append before a first page.
    QCoro::waitFor(store.loadOwnerActionIssues(true));
    QVERIFY(board.asked.isEmpty());

    QCoro::waitFor(store.loadOwnerActionIssues(false));
    // A first load passes no cursor at all, rather than an empty one.
    QCOMPARE(board.asked, (QList<std::optional<QString>>{std::nullopt}));
    QVERIFY(store.ownerActionsLoaded());
    // The page also held "t", which is not a blocked issue and is filtered out.
    QCOMPARE(idsOf(store.ownerActionIssues()), QStringList{u"a"_s});
    QVERIFY(store.canLoadMoreOwnerActionIssues());
    // More: the next page, its copy of "a" replacing the kept one.
    QCoro::waitFor(store.loadOwnerActionIssues(true));
    QCOMPARE(board.asked.last(), std::optional(u"p2"_s));
    QCOMPARE(idsOf(store.ownerActionIssues()), (QStringList{u"b"_s, u"a"_s}));
    QVERIFY(!store.canLoadMoreOwnerActionIssues());
    QCoro::waitFor(store.loadOwnerActionIssues(true));
    // Without a next cursor the request for more ends before it reaches the board, so the count
    // stays at two.
    QCOMPARE(board.asked.size(), 2);

    // A failure keeps the list and ends the loading.
    board.failing = true;
    QCoro::waitFor(store.loadOwnerActionIssues(false));
    QCOMPARE(idsOf(store.ownerActionIssues()), (QStringList{u"b"_s, u"a"_s}));
    QVERIFY(!store.ownerActionsLoading());

    // A reload takes over from one under way; the first one's answer is dropped.
    board.failing = false;
    board.held = true;
    bool firstDone = false;
    // Starts the load without blocking the test. It runs up to the held answer, so the store
    // already reports loading on the next line.
    QCoro::connect(store.loadOwnerActionIssues(false), &store, [&] { firstDone = true; });
    QVERIFY(store.ownerActionsLoading());
    // Both held calls will read this new page, so the ids alone cannot show which answer was used.
    // The single change counted below does.
    board.pages.insert(QString(), pageOf({item(u"c"_s, u"issue"_s, u"blocked"_s)}, std::nullopt));
    bool secondDone = false;
    QCoro::connect(store.loadOwnerActionIssues(false), &store, [&] { secondDone = true; });
    QSignalSpy changed(&store, &MacTaskBoardStore::ownerActionIssuesChanged);
    emit board.released();
    // The superseded load must finish as well; its answer is dropped, but its task does not hang.
    QTRY_VERIFY_WITH_TIMEOUT(firstDone && secondDone, 2000);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(idsOf(store.ownerActionIssues()), QStringList{u"c"_s});
    QVERIFY(!store.ownerActionsLoading());
}

QTEST_GUILESS_MAIN(MacTaskBoardStoreTest)

#include "MacTaskBoardStoreTest.moc"
