/*
 * Drives the starter team store through whole presses of start() without a server: the steps
 * handed to it are lambdas that record what it sends and answer from a scripted queue. A typical
 * test loads a store on a journal path in a temporary folder, queues receipts, presses start() and
 * then checks the issue text, the sent operations and the journal on disk. The store's calls are
 * coroutines, so two helpers run them to their end from plain test functions. init() gives each
 * test function and data row a new folder and empty queues, so no journal carries over from one to
 * the next.
 */
#include "Agents/GuidedStarterTeamStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Store = GuidedStarterTeamStore;
using Availability = ControlPlaneCore::AgentSettings::Availability;
using Receipt = GuidedStarterTeamReceipt;

// The macro specialises a Qt template, so it stands at global scope, outside the unnamed
// namespace. The type id it gives is what addColumn and QFETCH compare when a row is read.
Q_DECLARE_METATYPE(Store::Availabilities)
using OptionalScores = std::optional<VaskelDesktop::AgentModelOption::Scores>;
// An alias is the same type as the one it names, so the column declared with the spelled-out
// std::optional further down still matches this registration.
Q_DECLARE_METATYPE(OptionalScores)

namespace {

// Status and last check are set separately, because the store looks at both. An empty `checked`
// leaves lastCheck unset, and another value such as "not_installed" makes an entry whose status is
// ready but whose last check disagrees.
Availability ready(const QString &id, const QString &checked = u"ready"_s)
{
    Availability entry;
    entry.id = id;
    entry.status = u"ready"_s;
    if (!checked.isEmpty())
        entry.lastCheck = Availability::Check{checked, 0};
    return entry;
}

/// Runs `task` to its end (the store's steps answer at once or from the event loop).
template <typename T> T finished(QCoro::Task<T> task)
{
    std::optional<T> result;
    bool done = false;
    // The lambda captures nothing on purpose: parameters are kept in the coroutine's frame, while
    // captures would live in the temporary closure, which is gone once this statement ends.
    [](QCoro::Task<T> task, std::optional<T> &result, bool &done) -> QCoro::Task<> {
        result = co_await task;
        done = true;
    }(std::move(task), result, done);
    // qWaitFor keeps processing events while it waits, which lets a step that answers from the
    // event loop finish. It gives up after 5000 ms.
    QTest::qWaitFor([&] { return done; }, 5000);
    // If no result came in time the caller gets T(), for example an empty optional. Tests
    // therefore also check the issue or the sent operations rather than rely on an empty result.
    return result.value_or(T());
}

// A counterpart of finished() for load(), which is awaited only for its completion and hands
// nothing back.
void finishedLoad(Store &store)
{
    bool done = false;
    [](Store &store, bool &done) -> QCoro::Task<> {
        co_await store.load();
        done = true;
    }(store, done);
    QTest::qWaitFor([&] { return done; }, 5000);
}

} // namespace

/// The guided starter team's store: journal, operation ids, receipts and agent choice.
class GuidedStarterTeamStoreTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this before each test function and again before each data row. emplace()
    // destroys the previous QTemporaryDir, which deletes its folder with any journal left in it.
    // m_source is not reset here.
    void init()
    {
        m_dir.emplace();
        // The "macos" subfolder is not created here, so the first write of a journal has to create
        // it. A test that writes the file itself must call mkpath first.
        m_journal = m_dir->filePath(u"macos/guided-starter-team.json"_s);
        m_sent.clear();
        m_receipts.clear();
    }

    /// A first start writes the journal (upper-case id) and sends the lower-case id; after a
    /// restart the same operation is asked about again, and its ready receipt removes the
    /// journal and gives the team.
    void retriesTheSameOperationAfterARestart()
    {
        auto store = std::make_unique<Store>(m_journal, [this] { return folder(); });
        finishedLoad(*store);
        QVERIFY(store->loaded());
        QVERIFY(!store->operation());
        store->setProject(u"  first team  "_s);
        store->setIncludeSample(true);
        // A receipt in this state has no crew yet, so the press ends as pending: start() returns
        // nothing and the operation stays in the journal for the next press.
        m_receipts << receipt(u"starting_agents"_s);
        QCOMPARE(finished(store->start(steps({ready(u"claude"_s)}))), std::optional<QString>());
        QCOMPARE(store->issue().value_or(QString()), u"starter_team.pending"_s);
        QCOMPARE(m_sent.size(), 1);
        const GuidedStarterTeamOperation sent = m_sent.first();
        // The name was set with two spaces at both ends; the store trims it before it goes into
        // the preset.
        QCOMPARE(sent.preset.project, u"first team"_s);
        QCOMPARE(sent.preset.model, u"sonnet"_s);
        QCOMPARE(sent.preset.task, QString::fromLatin1(Store::kSampleTask));
        QCOMPARE(sent.requestBody().value(u"operationId"_s).toString(),
                 sent.id.toString(QUuid::WithoutBraces).toLower());
        // toInt() gives 0 for a missing key, so comparing with 1 also proves that the field is
        // there.
        QCOMPARE(sent.requestBody().value(u"size"_s).toInt(), 1);
        QFile journal(m_journal);
        QVERIFY(journal.open(QIODevice::ReadOnly));
        const QJsonObject written = QJsonDocument::fromJson(journal.readAll()).object();
        // The two spellings differ only in letter case and name one id: upper case on disk, lower
        // case in the request. Changing either one breaks this pair of checks.
        QCOMPARE(written.value(u"id"_s).toString(), sent.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(written.value(u"preset"_s).toObject().value(u"provider"_s).toString(), u"claude"_s);
        journal.close();

        // The console is restarted: a new store reads the journal.
        store = std::make_unique<Store>(m_journal, [this] { return folder(); });
        finishedLoad(*store);
        QCOMPARE(store->operation(), sent);
        // Nobody set the name or the sample flag on this second store, so both values can only
        // have come from the journal.
        QCOMPARE(store->project(), u"first team"_s);
        QVERIFY(store->includeSample());
        // Two different pane ids and a crew id are what make a ready receipt acceptable; the rows
        // of judgesReceipts_data take these away one at a time.
        m_receipts << receipt(u"ready"_s, u"crew-1"_s, {u"%1"_s, u"%2"_s});
        const auto crewId = finished(store->start(steps({ready(u"claude"_s)})));
        QVERIFY2(crewId, qPrintable(store->issue().value_or(QString())));
        QCOMPARE(*crewId, u"crew-1"_s);
        QCOMPARE(m_sent.size(), 2);
        // An equal id shows that the second press repeated the first operation instead of starting
        // another team.
        QCOMPARE(m_sent.last().id, sent.id);
        QVERIFY(!QFile::exists(m_journal));
        QVERIFY(!store->operation());
        QVERIFY(!store->busy());
    }

    void judgesReceipts_data()
    {
        QTest::addColumn<Receipt>("answer");
        QTest::addColumn<QString>("issue");
        QTest::addColumn<bool>("newIdNext");
        // `newIdNext` tells whether the press after this answer must send a different operation
        // id. An unconfirmed answer keeps the id, since the team may already exist under it.
        QTest::newRow("ready with one pane") << receipt(u"ready"_s, u"c"_s, {u"%1"_s})
                                             << u"starter_team.unconfirmed"_s << false;
        QTest::newRow("ready with two equal panes")
            << receipt(u"ready"_s, u"c"_s, {u"%1"_s, u"%1"_s}) << u"starter_team.unconfirmed"_s
            << false;
        QTest::newRow("ready without a crew id")
            << receipt(u"ready"_s, QString(), {u"%1"_s, u"%2"_s}) << u"starter_team.unconfirmed"_s
            << false;
        // The one row that expects a new id: the stage is "accepted" and retryable is true. The
        // next row is retryable too but has reached "configuring", so it keeps its id; the last
        // row is at "accepted" but not retryable and keeps it as well.
        QTest::newRow("failed while accepted, retryable")
            << failed(u"accepted"_s, true, u"tmux went away"_s) << u"tmux went away"_s << true;
        QTest::newRow("failed while configuring") << failed(u"configuring"_s, true, u"no"_s)
                                                  << u"no"_s << false;
        QTest::newRow("failed without an error")
            << failed(u"accepted"_s, false, QString()) << u"starter_team.unconfirmed"_s << false;
    }

    /// A receipt that is not a valid ready team keeps the journal; only a failure at the
    /// accepted stage that may be retried makes the next press use a new id.
    void judgesReceipts()
    {
        QFETCH(Receipt, answer);
        QFETCH(QString, issue);
        QFETCH(bool, newIdNext);
        Store store(m_journal, [this] { return folder(); });
        store.setProject(u"starter"_s);
        finishedLoad(store);
        // The first receipt is the one being judged. The second only lets the following press end
        // as pending, so that its operation can be compared with the first.
        m_receipts << answer << receipt(u"starting_agents"_s);
        QVERIFY(store.loaded());
        finished(store.start(steps({ready(u"codex"_s)})));
        QCOMPARE(m_sent.size(), 1);
        QCOMPARE(store.issue().value_or(QString()), issue);
        QVERIFY(QFile::exists(m_journal));
        // The model depends on the chosen agent: codex gets "default" here, while claude gets
        // "sonnet" in the restart test.
        QCOMPARE(m_sent.first().preset.model, u"default"_s);
        finished(store.start(steps({ready(u"codex"_s)})));
        QCOMPARE(m_sent.size(), 2);
        QCOMPARE(m_sent.last().id != m_sent.first().id, newIdNext);
        QCOMPARE(m_sent.last().preset, m_sent.first().preset);
        // The journal must follow the id last sent. In the row that changes it, the first press
        // sends one id and the second another, and the file has to hold the second, or a restart
        // would ask about the wrong operation.
        QCOMPARE(Store::fromJournalJson([&] {
                     QFile file(m_journal);
                     file.open(QIODevice::ReadOnly);
                     return file.readAll();
                 }())->id,
                 m_sent.last().id);
    }

    void refusesWithoutSending_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<Store::Availabilities>("entries");
        QTest::addColumn<QString>("issue");
        QTest::newRow("a colon in the name") << u"a:b"_s << Store::Availabilities{ready(u"claude"_s)}
                                             << u"starter_team.project_invalid"_s;
        QTest::newRow("41 characters") << QString(41, u'x')
                                       << Store::Availabilities{ready(u"claude"_s)}
                                       << u"starter_team.project_invalid"_s;
        // Both entries are ready and checked, yet neither kind may be picked as the starter agent,
        // so being ready is not enough.
        QTest::newRow("only gemini and dshtui ready")
            << u"team"_s << Store::Availabilities{ready(u"gemini"_s), ready(u"dshtui"_s)}
            << u"starter_team.no_ready_agent"_s;
        QTest::newRow("ready without a last check")
            << u"team"_s << Store::Availabilities{ready(u"claude"_s, QString())}
            << u"starter_team.no_ready_agent"_s;
    }

    void refusesWithoutSending()
    {
        QFETCH(QString, project);
        QFETCH(Store::Availabilities, entries);
        QFETCH(QString, issue);
        Store store(m_journal, [this] { return folder(); });
        store.setProject(u"starter"_s);
        finishedLoad(store);
        // The name under test replaces a valid one after loading, so a refusal comes from this
        // name or from the entries and not from an unloaded store.
        store.setProject(project);
        finished(store.start(steps(entries)));
        QCOMPARE(store.issue().value_or(QString()), issue);
        QVERIFY(m_sent.isEmpty());
        // No journal may appear either: the refusal has to come before the operation is written,
        // or the next load would restore a request that was never sent.
        QVERIFY(!QFile::exists(m_journal));
    }

    /// A source other than the journal's refuses every press until it is current again.
    void refusesAnotherTmuxSource()
    {
        Store store(m_journal, [this] { return folder(); });
        store.setProject(u"starter"_s);
        finishedLoad(store);
        m_receipts << receipt(u"starting_agents"_s) << receipt(u"starting_agents"_s);
        finished(store.start(steps({ready(u"claude"_s)})));
        // The source step reads m_source when it is called, so this change is seen by the next
        // press on the same store.
        m_source = u"other"_s;
        finished(store.start(steps({ready(u"claude"_s)})));
        QCOMPARE(store.issue().value_or(QString()), u"starter_team.source_changed"_s);
        // The refused press took no receipt from the queue, so the second one is still there for
        // the press after the source returns.
        QCOMPARE(m_sent.size(), 1);
        // init() leaves m_source alone, so the value set here is also the one that later tests run
        // with.
        m_source = u"default"_s;
        finished(store.start(steps({ready(u"claude"_s)})));
        QCOMPARE(m_sent.size(), 2);
    }

    /// A journal that cannot be read is moved aside; its error shows once and the store is
    /// usable at once.
    void movesACorruptJournalAside()
    {
        // The journal's folder does not exist yet, and QFile does not create folders when it opens
        // a file for writing.
        QVERIFY(QDir().mkpath(QFileInfo(m_journal).absolutePath()));
        QFile file(m_journal);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{not json");
        file.close();
        Store store(m_journal, [this] { return folder(); });
        store.setProject(u"starter"_s);
        finishedLoad(store);
        QVERIFY(store.loaded());
        QVERIFY(store.issue() && store.issue()->contains(u".corrupt"_s));
        QVERIFY(!QFile::exists(m_journal));
        QVERIFY(QFile::exists(m_journal + u".corrupt"_s));
        m_receipts << receipt(u"starting_agents"_s);
        finished(store.start(steps({ready(u"claude"_s)})));
        QCOMPARE(m_sent.size(), 1);

        // A journal that is merely absent is the normal first start and must load without an
        // issue, unlike the unreadable one above.
        Store again(m_journal + u".missing"_s, [this] { return folder(); });
        finishedLoad(again);
        QCOMPARE(again.issue(), std::optional<QString>());
    }

    void choosesTheStarterAgent_data()
    {
        QTest::addColumn<Store::Availabilities>("entries");
        QTest::addColumn<std::optional<AgentModelOption::Scores>>("scores");
        QTest::addColumn<QString>("kind");
        using Score = ControlPlaneCore::AgentSettings::CapabilityScore;
        const Store::Availabilities claudeFirst{ready(u"claude"_s), ready(u"codex"_s),
                                                ready(u"agy"_s)};
        // With no scores at all the order of the entries decides, so claude wins because it comes
        // first.
        QTest::newRow("no scores: the first ready") << claudeFirst
                                                    << std::optional<AgentModelOption::Scores>()
                                                    << u"claude"_s;
        // Codex wins with 0.9 against 0.8 although claude is listed first, so scores outrank the
        // order of the entries.
        QTest::newRow("a higher score wins")
            << Store::Availabilities{ready(u"claude"_s), ready(u"codex"_s)}
            << std::optional(AgentModelOption::Scores{{u"claude"_s, Score{0.8}},
                                                      {u"codex"_s, Score{0.9}}})
            << u"codex"_s;
        // Scores exist, but for none of the three entries. That is not treated like having no
        // scores: agy wins over claude, which is first in the list.
        QTest::newRow("scores of none: the display order")
            << claudeFirst << std::optional(AgentModelOption::Scores{{u"gemini"_s, Score{1}}})
            << u"agy"_s;
        // Claude's status is ready but its last check says otherwise, so it is passed over and
        // cursor is taken.
        QTest::newRow("a stale check does not count")
            << Store::Availabilities{ready(u"claude"_s, u"not_installed"_s), ready(u"cursor"_s)}
            << std::optional<AgentModelOption::Scores>() << u"cursor"_s;
    }

    void choosesTheStarterAgent()
    {
        QFETCH(Store::Availabilities, entries);
        QFETCH(std::optional<AgentModelOption::Scores>, scores);
        QFETCH(QString, kind);
        const auto chosen = Store::starterAgentKind(entries, scores);
        QVERIFY(chosen);
        QCOMPARE(TerminalViewerCore::rawValue(*chosen), kind);
    }

    void makesAPrivateScratchFolder()
    {
        const auto made = Store::makeStarterDirectory();
        QVERIFY(made);
        QVERIFY(QFileInfo(*made).fileName().startsWith(u"brivane-starter-"_s));
        // Masking leaves just the read bits for group and others; comparing with an empty set
        // demands that both are off.
        QCOMPARE(QFileInfo(*made).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
        // makeStarterDirectory() takes no path, so the folder is removed here rather than left to
        // m_dir. rmdir only removes an empty folder, which also shows that nothing was put into
        // it.
        QVERIFY(QDir().rmdir(*made));
    }

private:
    // The crew is filled in only when panes are given, so a crew id without panes is dropped. The
    // operation id is left for the execute step to set.
    static Receipt receipt(const QString &state, const QString &crewId = {},
                           const QList<QString> &panes = {})
    {
        Receipt receipt;
        receipt.state = state;
        if (!panes.isEmpty())
            receipt.crew = Receipt::Crew{crewId, panes};
        return receipt;
    }

    static Receipt failed(const QString &stage, bool retryable, const QString &error)
    {
        Receipt receipt;
        receipt.state = u"failed"_s;
        receipt.stage = stage;
        receipt.retryable = retryable;
        // An empty text leaves the error at its default, which is how the row without an error is
        // built.
        if (!error.isEmpty())
            receipt.error = error;
        return receipt;
    }

    Store::Result<QString> folder() const { return m_dir->path(); }

    // The lambdas' captures live in the returned Steps and not in the coroutine frames. A step
    // that suspends would need that object to be alive still when it resumes.
    Store::Steps steps(Store::Availabilities entries)
    {
        return {
            .readiness = [entries]() -> QCoro::Task<Store::Result<Store::Availabilities>> {
                co_return entries;
            },
            .scores = std::nullopt,
            .execute = [this](GuidedStarterTeamOperation operation)
                -> QCoro::Task<Store::Result<Receipt>> {
                m_sent << operation;
                // Receipts are used up from the front in the order they were queued. An empty
                // queue answers "starting_agents", so a test that doesn't care about the answer
                // ends as pending.
                Receipt answer = m_receipts.isEmpty() ? receipt(u"starting_agents"_s)
                                                      : m_receipts.takeFirst();
                // The id exists only once the store has built the operation, so the scripted
                // receipt is stamped with it here to answer the request that was really sent.
                answer.operationId = operation.id;
                co_return answer;
            },
            // A copy: GCC 12 moves a member named in co_return.
            .source = [this]() -> QCoro::Task<Store::Result<QString>> {
                co_return QString(m_source);
            },
        };
    }

    // Optional so that init() can replace it: a QTemporaryDir creates its folder when constructed
    // and deletes it when destroyed.
    std::optional<QTemporaryDir> m_dir;
    QString m_journal;
    QString m_source = u"default"_s;
    QList<GuidedStarterTeamOperation> m_sent;
    QList<Receipt> m_receipts;
};

// The guiless main sets up a QCoreApplication, which gives the waits above an event loop without
// needing a display. The moc include after it is required because the Q_OBJECT class is defined in
// a source file.
QTEST_GUILESS_MAIN(GuidedStarterTeamStoreTest)
#include "GuidedStarterTeamStoreTest.moc"
