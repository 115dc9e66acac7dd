// Task team creation records: their JSON form and its failures; and the model that journals a
// creation, runs its command, reads the daemon's receipt, retries and refuses.
#include "Crew/TaskTeamCreation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using BrivaneCore::CoreCodingAgentKind;
using Phase = TaskTeamCreationStatus::Phase;

namespace {

// Text that does not parse gives an empty object, so a slip in a JSON literal shows up as missing
// keys, not as a parse error.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

TaskTeamAppContext context()
{
    return {u"https://relay.example.com#user:42"_s, u"https://relay.example.com"_s, u"/home/ann"_s,
            u"vaskel"_s};
}

// Leaves the optional fields, the status and the issue unset, which lets bareRecordKeys see which
// keys are then left out.
TaskTeamCreationRecord bareRecord()
{
    TaskTeamCreationRecord record;
    record.operationID = u"op-1"_s;
    record.target = {context(), 7};
    record.request.project = u"shop"_s;
    record.request.workerCount = 2;
    record.request.model = u"sonnet"_s;
    return record;
}

TaskTeamCreationRecord fullRecord()
{
    TaskTeamCreationRecord record = bareRecord();
    record.request.backend = u"tmux"_s;
    record.request.coreContract = u"v2"_s;
    record.request.managerAgentKind = CoreCodingAgentKind::Codex;
    record.request.workerAgentKinds = QList{CoreCodingAgentKind::Claude, CoreCodingAgentKind::Pi};
    record.request.agentRoot = u"/srv/agents"_s;
    TaskTeamCreationStatus status;
    status.operationId = u"op-1"_s;
    status.phase = Phase::qualified;
    status.crewId = u"shop"_s;
    status.paneIds = {u"%3"_s, u"%4"_s};
    status.effectsMayExist = true;
    status.reason = u"ready"_s;
    status.schema = u"crew-v1"_s;
    status.backend = u"tmux"_s;
    status.coreContract = u"v2"_s;
    status.managerAgentKind = CoreCodingAgentKind::Codex;
    // Set but empty, unlike the unset list in bareRecord(), so the round trip has to keep an empty
    // list apart from an absent one.
    status.workerAgentKinds = QList<CoreCodingAgentKind>{};
    record.status = status;
    record.issue = u"slow start"_s;
    return record;
}

// Repeats the account and realm of the context it is given, so the two agree; the 7 is the daemon
// id that createsAndJournals later expects in the record's target.
TaskTeamLocalIdentity identityOf(const TaskTeamAppContext &at)
{
    return {at.accountID, 7, at.realm};
}

// The receipt sits under a "status" key. Compact output has no trailing newline, which matters
// where outcomes expects the issue to equal the whole reply text.
QByteArray receiptReply(const QJsonObject &receipt)
{
    return QJsonDocument(QJsonObject{{u"status"_s, receipt}}).toJson(QJsonDocument::Compact);
}

/// Opened by the test to let a waiting runner answer.
class Gate : public QObject
{
    Q_OBJECT
signals:
    void opened();
};

/// A model over a journal in a folder of its own, with a scripted context, identity and
/// runner that records each command line.
struct Harness
{
    QTemporaryDir dir;
    std::optional<TaskTeamAppContext> appContext = context();
    std::optional<TaskTeamLocalIdentity> localIdentity = identityOf(context());
    /// Called while the identity is read.
    std::function<void()> duringIdentity;
    // Answers are taken from the front, one for each run. A run that finds the list empty gets
    // exit code 1 and the text "no script".
    QList<TaskTeamCLIResult> results;
    QList<QList<QString>> calls;
    /// Called when the runner starts, before it answers.
    std::function<void()> duringRun;
    // Borrowed, not owned. While null, the runner answers without waiting.
    Gate *gate = nullptr;
    // Declared last and so destroyed first, while the members its callbacks reach through `this`
    // still exist.
    std::unique_ptr<TaskTeamCreationModel> model;

    // The teams folder is not created here. A test that writes the file itself must make the
    // folder first, as anUnreadableJournalIsKept does.
    QString journal() const { return dir.filePath(u"teams/journal.json"_s); }

    // The callbacks capture `this`, so the harness must stay where it is while the model lives.
    // They read the fields when called, so a test may set duringRun or results after this returns.
    TaskTeamCreationModel &make()
    {
        model = std::make_unique<TaskTeamCreationModel>(
            TaskTeamCreationJournal{journal()}, [this] { return appContext; },
            [this]() -> QCoro::Task<std::optional<TaskTeamLocalIdentity>> {
                if (duringIdentity)
                    duringIdentity();
                // Copied after duringIdentity has run, so a change that callback makes to
                // localIdentity would show in the answer.
                std::optional<TaskTeamLocalIdentity> copy = localIdentity;
                co_return copy;
            },
            [this](QList<QString> line, TaskTeamAppContext) -> QCoro::Task<TaskTeamCLIResult> {
                // Recorded before duringRun is called, because retries() reads the new operation
                // id from calls.last() inside that callback.
                calls.append(line);
                if (duringRun)
                    duringRun();
                if (gate)
                    co_await qCoro(gate, &Gate::opened);
                // The list is looked at only now, after duringRun and the gate, so an answer
                // appended by the callback serves this same run.
                co_return results.isEmpty() ? TaskTeamCLIResult{1, {}, u"no script"_s}
                                            : results.takeFirst();
            });
        return *model;
    }

    // Blocks in an event loop until the task ends. A task waiting on a closed gate would never end
    // here, so oneAtATime keeps such a task in a variable and opens the gate before waiting.
    void run(QCoro::Task<> task) { QCoro::waitFor(std::move(task)); }

    // A file that is missing or cannot be opened reads the same as an empty one; tests that care
    // about the difference ask QFile::exists.
    QByteArray journalBytes() const
    {
        QFile file(journal());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Reads the file itself and not the model, so callers can compare the two. Records that do not
    // decode are skipped, and the callers' size or equality checks then reveal the gap.
    QList<TaskTeamCreationRecord> journalRecords() const
    {
        QList<TaskTeamCreationRecord> records;
        for (const QJsonValue &value :
             QJsonDocument::fromJson(journalBytes()).object().value("records"_L1).toArray()) {
            auto record = TaskTeamCreationRecord::fromJson(value);
            if (record)
                records.append(*record);
        }
        return records;
    }
};

// The values set here reappear in the command line that createsAndJournals spells out, with the
// two worker kinds joined as "claude,pi".
TaskTeamCreationRequest requestOf()
{
    TaskTeamCreationRequest request;
    request.project = u"shop"_s;
    request.workerCount = 2;
    request.model = u"sonnet"_s;
    request.managerAgentKind = CoreCodingAgentKind::Codex;
    request.workerAgentKinds = QList{CoreCodingAgentKind::Claude, CoreCodingAgentKind::Pi};
    request.agentRoot = u"/srv/agents"_s;
    return request;
}

/// The JSON of the full record with `path` (keys joined by "/") replaced by `value`, or removed
/// when `value` is undefined.
QJsonObject edited(const QStringList &path, const QJsonValue &value)
{
    // Objects are passed by value, so each level changes its own copy and the caller puts it back.
    // For request/backend, level 0 is not the last key and recurses; level 1 changes backend, and
    // the result replaces request.
    std::function<QJsonObject(QJsonObject, qsizetype)> edit = [&](QJsonObject node, qsizetype at) {
        const QString key = path.at(at);
        if (at + 1 == path.size()) {
            if (value.isUndefined())
                node.remove(key);
            else
                node.insert(key, value);
        } else {
            // A missing key on the way reads as an empty object, so the path is created where
            // needed.
            node.insert(key, edit(node.value(key).toObject(), at + 1));
        }
        return node;
    };
    // Starts at the first key, so the path needs at least one entry.
    return edit(fullRecord().toJson(), 0);
}

} // namespace

// The first tests handle records and requests alone. Most of the later ones build a Harness, load
// the model, drive create() or retry() through run(), and then compare the model's state with the
// recorded command lines and the journal on disk.
class TaskTeamCreationTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrips_data()
    {
        QTest::addColumn<TaskTeamCreationRecord>("record");
        QTest::newRow("bare") << bareRecord();
        QTest::newRow("every field") << fullRecord();
        // Starts from the full record because the bare one has no status whose phase could be set.
        for (const Phase phase : {Phase::creating, Phase::frozen, Phase::initializing,
                                  Phase::qualified, Phase::enabled, Phase::held, Phase::unknown}) {
            TaskTeamCreationRecord record = fullRecord();
            record.status->phase = phase;
            QTest::addRow("phase %s", qPrintable(TaskTeamCreationStatus::rawValue(phase)))
                << record;
        }
    }
    void roundTrips()
    {
        QFETCH(TaskTeamCreationRecord, record);
        // Goes through JSON text and not just a QJsonObject, so the record must also survive being
        // written out and parsed.
        const QByteArray json = QJsonDocument(record.toJson()).toJson();
        const auto decoded = TaskTeamCreationRecord::fromJson(QJsonDocument::fromJson(json).object());
        // The message is evaluated even when the check passes, and error() may be read only after
        // a failure, hence the condition.
        QVERIFY2(decoded.has_value(), qPrintable(decoded ? QString() : decoded.error().description));
        QVERIFY(*decoded == record);
    }

    void bareRecordKeys()
    {
        // QJsonObject lists its keys in sorted order, so the expected lists are alphabetical
        // whatever order toJson() inserts them in. Unset optional fields must leave no key at all,
        // not a null.
        const QJsonObject json = bareRecord().toJson();
        QCOMPARE(json.keys(), (QStringList{u"operationID"_s, u"request"_s, u"target"_s}));
        QCOMPARE(json.value(u"request"_s).toObject().keys(),
                 (QStringList{u"model"_s, u"project"_s, u"workerCount"_s}));
        QCOMPARE(json.value(u"target"_s).toObject().keys(),
                 (QStringList{u"context"_s, u"daemonID"_s}));
        QCOMPARE(json.value(u"target"_s).toObject().value(u"context"_s).toObject().keys(),
                 (QStringList{u"accountID"_s, u"home"_s, u"realm"_s, u"tmuxSource"_s}));
        // The status writes its own spelling of the operation key, and its list even when empty.
        TaskTeamCreationStatus status;
        status.operationId = u"op"_s;
        QCOMPARE(status.toJson().keys(),
                 (QStringList{u"effectsMayExist"_s, u"operationId"_s, u"paneIds"_s, u"phase"_s}));
        QCOMPARE(status.toJson().value(u"paneIds"_s).toArray().size(), 0);
    }

    void decodeFailures_data()
    {
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<bool>("decodes");

        // Passing this to edited() removes the key; QJsonValue::Null would keep it with a null
        // value, which several rows test separately.
        const QJsonValue absent(QJsonValue::Undefined);
        QTest::newRow("unchanged") << fullRecord().toJson() << true;
        QTest::newRow("unknown keys ignored") << edited({u"request"_s, u"colour"_s}, u"blue"_s)
                                              << true;
        QTest::newRow("no operationID") << edited({u"operationID"_s}, absent) << false;
        // The value is moved to the other spelling and not dropped, so a reader that accepted both
        // spellings would decode this row and fail the test.
        QTest::newRow("operationId spelled as the status does")
            << [] {
                   QJsonObject json = fullRecord().toJson();
                   json.insert(u"operationId"_s, json.take(u"operationID"_s));
                   return json;
               }()
            << false;
        QTest::newRow("no target") << edited({u"target"_s}, absent) << false;
        QTest::newRow("daemonId spelled as the identity does")
            << [] {
                   QJsonObject json = fullRecord().toJson();
                   // This is a copy of the nested object, so the change counts only once it is
                   // inserted back.
                   QJsonObject target = json.value(u"target"_s).toObject();
                   target.insert(u"daemonId"_s, target.take(u"daemonID"_s));
                   json.insert(u"target"_s, target);
                   return json;
               }()
            << false;
        QTest::newRow("context without home") << edited({u"target"_s, u"context"_s, u"home"_s}, absent)
                                              << false;
        QTest::newRow("worker count a text") << edited({u"request"_s, u"workerCount"_s}, u"2"_s)
                                             << false;
        // A fraction must be refused, not rounded or cut to a whole number of workers.
        QTest::newRow("worker count fractional")
            << edited({u"request"_s, u"workerCount"_s}, 2.5) << false;
        // For the optional backend null counts as absent, while a value of the wrong type, as in
        // the next row, fails the whole record.
        QTest::newRow("null backend") << edited({u"request"_s, u"backend"_s}, QJsonValue::Null)
                                      << true;
        QTest::newRow("backend a number") << edited({u"request"_s, u"backend"_s}, 3) << false;
        // Kind names are matched by case: "Claude" fails here, while fullRecord() round-trips with
        // the same kind.
        QTest::newRow("unknown manager kind")
            << edited({u"request"_s, u"managerAgentKind"_s}, u"Claude"_s) << false;
        // One unknown entry fails the whole list, even beside a known one; it is not skipped.
        QTest::newRow("unknown worker kind")
            << edited({u"request"_s, u"workerAgentKinds"_s}, QJsonArray{u"claude"_s, u"gpt"_s})
            << false;
        QTest::newRow("null status") << edited({u"status"_s}, QJsonValue::Null) << true;
        QTest::newRow("status without paneIds") << edited({u"status"_s, u"paneIds"_s}, absent)
                                                << false;
        QTest::newRow("status with empty paneIds")
            << edited({u"status"_s, u"paneIds"_s}, QJsonArray{}) << true;
        // "unknown" is itself one of the seven phases, so it decodes. A word outside them, such as
        // "running" below, is an error and does not fall back to it.
        QTest::newRow("phase unknown word") << edited({u"status"_s, u"phase"_s}, u"unknown"_s)
                                            << true;
        QTest::newRow("phase outside the seven")
            << edited({u"status"_s, u"phase"_s}, u"running"_s) << false;
        QTest::newRow("phase in capitals") << edited({u"status"_s, u"phase"_s}, u"HELD"_s) << false;
        QTest::newRow("no effectsMayExist")
            << edited({u"status"_s, u"effectsMayExist"_s}, absent) << false;
        QTest::newRow("unknown status worker kind")
            << edited({u"status"_s, u"workerAgentKinds"_s}, QJsonArray{u"robot"_s}) << false;
        QTest::newRow("issue a number") << edited({u"issue"_s}, 1) << false;
    }
    void decodeFailures()
    {
        QFETCH(QJsonObject, json);
        QFETCH(bool, decodes);
        QCOMPARE(TaskTeamCreationRecord::fromJson(json).has_value(), decodes);
    }

    // Null is accepted on reading but not written back: it becomes nullopt, and nullopt produces
    // no key.
    void nullBackendEncodesWithoutKey()
    {
        const auto decoded = TaskTeamCreationRequest::fromJson(
            object(R"({"project":"p","workerCount":1,"model":"m","backend":null})"));
        QVERIFY(decoded.has_value());
        QCOMPARE(decoded->backend, std::nullopt);
        QVERIFY(!decoded->toJson().contains(u"backend"_s));
    }

    void equality()
    {
        const TaskTeamCreationTarget a{context(), 7};
        const TaskTeamCreationTarget b{context(), 8};
        QVERIFY(!(a == b));
        QVERIFY(a == (TaskTeamCreationTarget{context(), 7}));
        TaskTeamCreationRequest none = bareRecord().request;
        TaskTeamCreationRequest empty = none;
        empty.workerAgentKinds = QList<CoreCodingAgentKind>{};
        QVERIFY(!(none == empty)); // absent and empty are different values
    }

    void modelKeepsItsProviders()
    {
        int contextCalls = 0;
        TaskTeamCreationModel model(
            {u"/tmp/journal.json"_s},
            [&contextCalls] {
                ++contextCalls;
                return std::optional(context());
            },
            []() -> QCoro::Task<std::optional<TaskTeamLocalIdentity>> { co_return std::nullopt; },
            [](QList<QString>, TaskTeamAppContext) -> QCoro::Task<TaskTeamCLIResult> {
                co_return TaskTeamCLIResult{};
            });
        QCOMPARE(model.journal().file, u"/tmp/journal.json"_s);
        // The first call returns the stored provider and the second runs it. The count of 1 on the
        // next line therefore also shows that constructing the model did not ask for the context.
        QCOMPARE(model.context()(), std::optional(context()));
        QCOMPARE(contextCalls, 1);
        QVERIFY(!model.busy());
        QVERIFY(!model.loaded());
        QCOMPARE(model.record(), std::nullopt);
        QCOMPARE(model.issue(), std::nullopt);
        QVERIFY(model.records().isEmpty());
    }

    /// A creation is journaled before its command runs, then with the daemon's receipt; a new
    /// model reads the same record back.
    void createsAndJournals()
    {
        Harness h;
        TaskTeamCreationModel &model = h.make();
        model.load();
        QVERIFY(model.loaded());
        QVERIFY(model.records().isEmpty());
        QString operation;
        // The model chooses the operation id itself, so the answer can be written only once the
        // journal shows that id, which is while the runner is starting.
        h.duringRun = [&] {
            // A failed check leaves only this lambda. The answer is then never appended, the
            // runner replies "no script", and the checks after the run fail too.
            QVERIFY(model.busy());
            const auto journaled = h.journalRecords();
            QCOMPARE(journaled.size(), 1);
            QCOMPARE(journaled.first().status->phase, Phase::creating);
            // False on a first attempt; retries() expects true at the same point of a second
            // attempt.
            QVERIFY(!journaled.first().status->effectsMayExist);
            operation = journaled.first().operationID;
            h.results.append(
                {0,
                 QString::fromUtf8(receiptReply(
                     {{u"operationId"_s, operation},
                      {u"state"_s, u"ready"_s},
                      {u"crew"_s, QJsonObject{{u"crewId"_s, u"shop-1"_s},
                                              {u"panes"_s, QJsonArray{u"%1"_s, u"%2"_s}}}}})),
                 {}});
        };
        h.run(model.create(requestOf()));
        // Text that is not a UUID gives a null QUuid, so this also catches an operation left empty
        // because the runner was never reached.
        QVERIFY(!QUuid(operation).isNull());
        QCOMPARE(h.calls.size(), 1);
        // The operation id stands at index 3, the position from which retries() reads it.
        QCOMPARE(h.calls.first(),
                 (QList<QString>{u"crew"_s, u"create-operation"_s, u"--operation-id"_s, operation,
                                 u"--tmux-source"_s, u"vaskel"_s, u"--project"_s, u"shop"_s,
                                 u"--size"_s, u"2"_s, u"--model"_s, u"sonnet"_s, u"--agent"_s,
                                 u"codex"_s, u"--worker-agents"_s, u"claude,pi"_s,
                                 u"--agent-root"_s, u"/srv/agents"_s}));
        QVERIFY(!model.busy());
        QCOMPARE(model.issue(), std::nullopt);
        QVERIFY(model.record());
        const TaskTeamCreationRecord record = *model.record();
        QCOMPARE(record.operationID, operation);
        QCOMPARE(record.target, (TaskTeamCreationTarget{context(), 7}));
        QCOMPARE(record.request, requestOf());
        // The receipt's word "ready" becomes the phase enabled, not qualified.
        QCOMPARE(record.status->phase, Phase::enabled);
        QCOMPARE(record.status->crewId, std::optional(u"shop-1"_s));
        QCOMPARE(record.status->paneIds, (QList<QString>{u"%1"_s, u"%2"_s}));
        QCOMPARE(h.journalRecords(), QList{record});

        // Built with empty callbacks, so what it shows after load() can only come from the journal
        // file.
        TaskTeamCreationModel again({h.journal()}, {}, {}, {});
        again.load();
        QCOMPARE(again.records(), QList{record});
        QCOMPARE(again.record(), std::optional(record));
        QCOMPARE(again.issue(), std::nullopt);
    }

    void outcomes_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("effectsMayExist");
        QTest::addColumn<QString>("issue");
        // The id is not known until the model makes one, so "@" stands in its place and outcomes()
        // swaps it in during the run.
        const auto reply = [](QJsonObject receipt) {
            receipt.insert(u"operationId"_s, u"@"_s);
            return QString::fromUtf8(receiptReply(receipt));
        };
        QTest::newRow("ready") << 0 << reply({{u"state"_s, u"ready"_s}}) << QString()
                               << int(Phase::enabled) << true << QString();
        QTest::newRow("agents still starting")
            << 0 << reply({{u"state"_s, u"starting_agents"_s}}) << QString()
            << int(Phase::initializing) << true << QString();
        // Both failed rows end as held, but the stage decides the flag: failing at "accepted"
        // means no effects, failing at "starting_agents" means there may be some.
        QTest::newRow("refused before it began")
            << 0
            << reply({{u"state"_s, u"failed"_s},
                      {u"stage"_s, u"accepted"_s},
                      {u"error"_s, u"the tmux source changed"_s}})
            << QString() << int(Phase::held) << false << u"the tmux source changed"_s;
        QTest::newRow("failed while starting agents")
            << 0
            << reply({{u"state"_s, u"failed"_s},
                      {u"stage"_s, u"starting_agents"_s},
                      {u"error"_s, u"agent did not start"_s},
                      {u"retryable"_s, true}})
            << QString() << int(Phase::held) << true << u"agent did not start"_s;
        // The command's error text becomes the issue with the surrounding spaces and newline
        // removed. With no text at all, the next row expects a fixed sentence.
        QTest::newRow("command failed") << 1 << QString() << u"  vaskel: no daemon\n"_s
                                        << int(Phase::unknown) << true << u"vaskel: no daemon"_s;
        QTest::newRow("command failed without words")
            << 2 << QString() << QString() << int(Phase::unknown) << true
            << u"The team could not be created."_s;
        // Exit code 0 is not enough: output that is not a receipt leaves the phase unknown, with
        // effects possible, and the output itself becomes the issue.
        QTest::newRow("unreadable answer")
            << 0 << u"ok"_s << QString() << int(Phase::unknown) << true << u"ok"_s;
        // The state says ready, but the id belongs to another operation, so the team must not
        // count as enabled. The whole reply is shown as the issue instead.
        QTest::newRow("receipt of another operation")
            << 0
            << QString::fromUtf8(
                   receiptReply({{u"operationId"_s, u"other"_s}, {u"state"_s, u"ready"_s}}))
            << QString() << int(Phase::unknown) << true
            << QString::fromUtf8(
                   receiptReply({{u"operationId"_s, u"other"_s}, {u"state"_s, u"ready"_s}}));
        QTest::newRow("unknown state")
            << 0 << reply({{u"state"_s, u"paused"_s}}) << QString() << int(Phase::unknown) << true
            << reply({{u"state"_s, u"paused"_s}});
    }

    void outcomes()
    {
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(int, phase);
        QFETCH(bool, effectsMayExist);
        QFETCH(QString, issue);
        Harness h;
        TaskTeamCreationModel &model = h.make();
        model.load();
        h.duringRun = [&] {
            const QString id = h.journalRecords().value(0).operationID;
            // Replaces in a copy of the fetched text. The quotes are part of the pattern, so only
            // a complete "@" string is exchanged for the id.
            h.results.append({exitCode, QString(out).replace(u"\"@\""_s, u'"' + id + u'"'), err});
            // Changes the fetched column in place, so the expected issue below must be worked out
            // after the run has finished.
            issue.replace(u"\"@\""_s, u'"' + id + u'"');
        };
        h.run(model.create(requestOf()));
        QVERIFY(model.record() && model.record()->status);
        QCOMPARE(int(model.record()->status->phase), phase);
        QCOMPARE(model.record()->status->effectsMayExist, effectsMayExist);
        // Holds in every row, even the one whose receipt names another operation: the status keeps
        // the record's own id.
        QCOMPARE(model.record()->status->operationId, model.record()->operationID);
        const std::optional<QString> expected =
            issue.isEmpty() ? std::nullopt : std::optional(issue);
        QCOMPARE(model.issue(), expected);
        QCOMPARE(model.record()->issue, expected);
        QCOMPARE(h.journalRecords(), QList{*model.record()});
        QVERIFY(!model.busy());
    }

    void refusals_data()
    {
        QTest::addColumn<bool>("withContext");
        QTest::addColumn<std::optional<TaskTeamLocalIdentity>>("identity");
        QTest::addColumn<bool>("switchDuringRead");
        TaskTeamAppContext numeric = context();
        numeric.accountID = u"42"_s;
        const TaskTeamLocalIdentity own = identityOf(context());
        TaskTeamLocalIdentity otherUser = own;
        otherUser.accountId = u"https://relay.example.com#user:43"_s;
        TaskTeamLocalIdentity otherRelay = own;
        otherRelay.realm = u"https://other.example.com"_s;
        // A daemon id of 0 counts as having none.
        TaskTeamLocalIdentity noDaemon = own;
        noDaemon.daemonId = 0;
        QTest::newRow("signed out") << false << std::optional(own) << false;
        QTest::newRow("no identity") << true << std::optional<TaskTeamLocalIdentity>() << false;
        QTest::newRow("another user") << true << std::optional(otherUser) << false;
        QTest::newRow("another relay") << true << std::optional(otherRelay) << false;
        QTest::newRow("no daemon id") << true << std::optional(noDaemon) << false;
        // The identity still matches the context the harness started with, so this refusal rests
        // on the account changing while the identity was read.
        QTest::newRow("account switched while reading") << true << std::optional(own) << true;
    }

    void refusals()
    {
        QFETCH(bool, withContext);
        QFETCH(std::optional<TaskTeamLocalIdentity>, identity);
        QFETCH(bool, switchDuringRead);
        Harness h;
        if (!withContext)
            h.appContext.reset();
        h.localIdentity = identity;
        if (switchDuringRead)
            h.duringIdentity = [&] {
                h.appContext->accountID = u"https://relay.example.com#user:9"_s;
            };
        TaskTeamCreationModel &model = h.make();
        model.load();
        h.run(model.create(requestOf()));
        // A refusal comes before anything is journaled or run: it sets an issue but leaves no
        // record and no file.
        QVERIFY(h.calls.isEmpty());
        QVERIFY(model.issue().has_value());
        QVERIFY(!model.busy());
        QCOMPARE(model.record(), std::nullopt);
        QVERIFY(!QFile::exists(h.journal()));
    }

    void aNumericAccountIdServesToo()
    {
        Harness h;
        // The identity keeps the long form ending in user:42 while the context has just the
        // number, and the two must count as the same account.
        h.appContext->accountID = u"42"_s;
        TaskTeamCreationModel &model = h.make();
        model.load();
        h.run(model.create(requestOf()));
        // Only reaching the runner matters here. With no answer queued, the run itself ends in the
        // "no script" failure.
        QCOMPARE(h.calls.size(), 1);
    }

    /// A retry asks again under the same id while the outcome is unknown, under a new one
    /// after the daemon refused, and not at all once the team is enabled.
    void retries()
    {
        Harness h;
        TaskTeamCreationModel &model = h.make();
        model.load();
        h.results.append({1, {}, u"timed out"_s});
        h.run(model.create(requestOf()));
        const QString first = model.record()->operationID;
        QCOMPARE(model.record()->status->phase, Phase::unknown);
        h.duringRun = [&] {
            QCOMPARE(h.journalRecords().value(0).status->phase, Phase::creating);
            // The first attempt's outcome is unknown, so effects are already possible before this
            // second command has answered.
            QVERIFY(h.journalRecords().value(0).status->effectsMayExist);
            h.results.append({0,
                              QString::fromUtf8(receiptReply({{u"operationId"_s, first},
                                                              {u"state"_s, u"failed"_s},
                                                              {u"stage"_s, u"starting_agents"_s},
                                                              {u"error"_s, u"no agent"_s}})),
                              {}});
        };
        h.run(model.retry());
        QCOMPARE(h.calls.size(), 2);
        QCOMPARE(h.calls.at(1).at(3), first);
        // Asking again under the same id updates the existing record and does not add another.
        QCOMPARE(model.records().size(), 1);
        QCOMPARE(model.record()->status->phase, Phase::held);
        QCOMPARE(model.issue(), std::optional(u"no agent"_s));

        QString second;
        h.duringRun = [&] {
            second = h.calls.last().at(3);
            h.results.append({0,
                              QString::fromUtf8(receiptReply(
                                  {{u"operationId"_s, second}, {u"state"_s, u"ready"_s}})),
                              {}});
        };
        h.run(model.retry());
        QCOMPARE(h.calls.size(), 3);
        QVERIFY(second != first);
        // After held, the retry opens a new record under a new id and keeps the old one; record()
        // now gives the newer.
        QCOMPARE(model.records().size(), 2);
        QCOMPARE(model.record()->status->phase, Phase::enabled);
        QCOMPARE(model.issue(), std::nullopt);
        h.run(model.retry());
        QCOMPARE(h.calls.size(), 3);
        QCOMPARE(h.journalRecords().size(), 2);
    }

    /// While a creation runs a second one starts nothing; before the journal is read nothing
    /// starts either.
    void oneAtATime()
    {
        Harness h;
        Gate gate;
        h.gate = &gate;
        TaskTeamCreationModel &model = h.make();
        // Nothing has been loaded yet, so this must return at once. Were it to reach the runner,
        // the closed gate would keep run() waiting for good.
        h.run(model.create(requestOf()));
        QVERIFY(h.calls.isEmpty());
        QVERIFY(!QFile::exists(h.journal()));
        model.load();
        h.results.append({1, {}, u"first"_s});
        QCoro::Task<> first = model.create(requestOf());
        // Runs the event loop until the creation is under way and held at the gate.
        QTRY_VERIFY(model.busy());
        QCOMPARE(h.calls.size(), 1);
        h.run(model.create(requestOf()));
        h.run(model.retry());
        QCOMPARE(h.calls.size(), 1);
        // The runner is already waiting at this point, which it must be, because a signal sent
        // earlier would be lost and the task would never finish.
        emit gate.opened();
        QCoro::waitFor(std::move(first));
        QVERIFY(!model.busy());
        // The issue is the first run's own answer, not something left by the two calls turned away
        // meanwhile.
        QCOMPARE(model.issue(), std::optional(u"first"_s));
    }

    /// A journal that cannot be read is reported and left byte for byte; nothing is started
    /// over it.
    void anUnreadableJournalIsKept_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not JSON") << QByteArray("{\"records\": [");
        QTest::newRow("no list") << QByteArray("{\"records\": {}}");
        QTest::newRow("a record that does not decode")
            << QByteArray("{\"records\": [{\"operationID\": 1}]}");
    }
    void anUnreadableJournalIsKept()
    {
        QFETCH(QByteArray, bytes);
        Harness h;
        // Opening a file for writing does not create its folder.
        QVERIFY(QDir().mkpath(QFileInfo(h.journal()).absolutePath()));
        QFile file(h.journal());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        TaskTeamCreationModel &model = h.make();
        model.load();
        // Loading counts as done even though it failed, so the create() below is stopped by the
        // unreadable journal and not by a missing load.
        QVERIFY(model.loaded());
        QVERIFY(model.issue().has_value());
        QVERIFY(model.records().isEmpty());
        h.run(model.create(requestOf()));
        QVERIFY(h.calls.isEmpty());
        QCOMPARE(h.journalBytes(), bytes);
        QVERIFY(model.issue().has_value());
    }
};

// Provides the application object, without a GUI, for the event loops that waitFor and QTRY_VERIFY
// run. The include below brings in the moc code for Gate and the test class, both declared in a
// .cpp file.
QTEST_GUILESS_MAIN(TaskTeamCreationTest)
#include "TaskTeamCreationTest.moc"
