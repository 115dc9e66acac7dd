#include "Crew/TaskTeamCreation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using BrivaneCore::CoreCodingAgentKind;
using Phase = TaskTeamCreationStatus::Phase;

namespace {

QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

TaskTeamAppContext context()
{
    return {u"https://relay.example.com#user:42"_s, u"https://relay.example.com"_s, u"/home/ann"_s,
            u"vaskel"_s};
}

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
    status.workerAgentKinds = QList<CoreCodingAgentKind>{};
    record.status = status;
    record.issue = u"slow start"_s;
    return record;
}

/// The JSON of the full record with `path` (keys joined by "/") replaced by `value`, or removed
/// when `value` is undefined.
QJsonObject edited(const QStringList &path, const QJsonValue &value)
{
    std::function<QJsonObject(QJsonObject, qsizetype)> edit = [&](QJsonObject node, qsizetype at) {
        const QString key = path.at(at);
        if (at + 1 == path.size()) {
            if (value.isUndefined())
                node.remove(key);
            else
                node.insert(key, value);
        } else {
            node.insert(key, edit(node.value(key).toObject(), at + 1));
        }
        return node;
    };
    return edit(fullRecord().toJson(), 0);
}

} // namespace

class TaskTeamCreationTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrips_data()
    {
        QTest::addColumn<TaskTeamCreationRecord>("record");
        QTest::newRow("bare") << bareRecord();
        QTest::newRow("every field") << fullRecord();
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
        const QByteArray json = QJsonDocument(record.toJson()).toJson();
        const auto decoded = TaskTeamCreationRecord::fromJson(QJsonDocument::fromJson(json).object());
        QVERIFY2(decoded.has_value(), qPrintable(decoded ? QString() : decoded.error().description));
        QVERIFY(*decoded == record);
    }

    void bareRecordKeys()
    {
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

        const QJsonValue absent(QJsonValue::Undefined);
        QTest::newRow("unchanged") << fullRecord().toJson() << true;
        QTest::newRow("unknown keys ignored") << edited({u"request"_s, u"colour"_s}, u"blue"_s)
                                              << true;
        QTest::newRow("no operationID") << edited({u"operationID"_s}, absent) << false;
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
        QTest::newRow("worker count fractional")
            << edited({u"request"_s, u"workerCount"_s}, 2.5) << false;
        QTest::newRow("null backend") << edited({u"request"_s, u"backend"_s}, QJsonValue::Null)
                                      << true;
        QTest::newRow("backend a number") << edited({u"request"_s, u"backend"_s}, 3) << false;
        QTest::newRow("unknown manager kind")
            << edited({u"request"_s, u"managerAgentKind"_s}, u"Claude"_s) << false;
        QTest::newRow("unknown worker kind")
            << edited({u"request"_s, u"workerAgentKinds"_s}, QJsonArray{u"claude"_s, u"gpt"_s})
            << false;
        QTest::newRow("null status") << edited({u"status"_s}, QJsonValue::Null) << true;
        QTest::newRow("status without paneIds") << edited({u"status"_s, u"paneIds"_s}, absent)
                                                << false;
        QTest::newRow("status with empty paneIds")
            << edited({u"status"_s, u"paneIds"_s}, QJsonArray{}) << true;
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
        QCOMPARE(model.context()(), std::optional(context()));
        QCOMPARE(contextCalls, 1);
        QVERIFY(!model.busy());
        QVERIFY(!model.loaded());
        QCOMPARE(model.record(), std::nullopt);
        QCOMPARE(model.issue(), std::nullopt);
        QVERIFY(model.records().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TaskTeamCreationTest)
#include "TaskTeamCreationTest.moc"
