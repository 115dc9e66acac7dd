#include "RelayClientFixture.h"

#include <RelayClientCore/RelayError.h>

#include <QJsonArray>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace RelayClientCore;
using namespace RelayClientCore::Testing;

namespace {

using Request = FakeRelayRoutes::Request;
using Options = RelayClient::CrewCreateOptions;

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QCoro::Task<RelayResult<RelayCrewCreateResult>> command(RelayClient &relay, const QString &name)
{
    if (name == u"createCrew"_s) {
        Options options;
        options.project = u"/p"_s;
        return relay.createCrew(options);
    }
    if (name == u"addCrewWorkers"_s)
        return relay.addCrewWorkers(4, u"c1"_s, 2, u"codex"_s);
    if (name == u"createAgentGroup"_s)
        return relay.createAgentGroup(4, 3, u"claude"_s, u"Docs"_s);
    if (name == u"addToAgentGroup"_s)
        return relay.addToAgentGroup(4, u"@3"_s, u"claude"_s, 1);
    if (name == u"renameAgentGroup"_s)
        return relay.renameAgentGroup(4, u"%5"_s, u"New"_s);
    if (name == u"renameCrew"_s)
        return relay.renameCrew(4, u"c1"_s, u"Blue"_s);
    if (name == u"removePane"_s)
        return relay.removePane(4, u"%5"_s);
    return relay.closeAgentGroup(4, u"%5"_s);
}

} // namespace

Q_DECLARE_METATYPE(RelayClient::CrewCreateOptions)

class RelayClientCrewsTest : public QObject
{
    Q_OBJECT

private slots:
    void crewCreateBodyLeavesOutWhatIsNotGiven_data()
    {
        QTest::addColumn<Options>("options");
        QTest::addColumn<QJsonObject>("body");

        Options base;
        base.project = u"/work/app"_s;
        base.workerCount = 2;
        base.model = u"opus"_s;
        base.kind = u"claude"_s;
        const QJsonObject fixed{{u"project"_s, u"/work/app"_s},
                                {u"size"_s, 2},
                                {u"model"_s, u"opus"_s},
                                {u"agent"_s, u"claude"_s}};
        QTest::newRow("only the fixed four") << base << fixed;

        Options blanks = base;
        blanks.task = u""_s;
        blanks.managerModel = u""_s;
        blanks.workerAgentKinds = QList<QString>{};
        blanks.agentRoot = u"   \t"_s;
        QTest::newRow("empty and blank values are left out") << blanks << fixed;

        Options full = base;
        full.daemonId = 9;
        full.task = u" "_s;
        full.managerModel = u"sonnet"_s;
        full.workerAgentKinds = QList<QString>{u"codex"_s, u"claude"_s};
        full.agentRoot = u"  /work/root\n"_s;
        full.createDirectoryIfMissing = true;
        QJsonObject all = fixed;
        all.insert(u"daemonId"_s, 9);
        all.insert(u"task"_s, u" "_s);
        all.insert(u"managerModel"_s, u"sonnet"_s);
        all.insert(u"workerAgentKinds"_s, QJsonArray{u"codex"_s, u"claude"_s});
        all.insert(u"agentRoot"_s, u"/work/root"_s);
        all.insert(u"createDirectoryIfMissing"_s, true);
        QTest::newRow("every value; a one-space task is kept, the root trimmed") << full << all;
    }

    void crewCreateBodyLeavesOutWhatIsNotGiven()
    {
        QFETCH(Options, options);
        QFETCH(QJsonObject, body);
        QCOMPARE(RelayClient::crewCreateBody(options), body);

        RelayClientFixture fixture;
        fixture.relay.answer("POST", u"/api/crew/create"_s, 200, R"({"ok":true,"crewId":"c9"})");
        const auto result = finishWithin(fixture.client()->createCrew(options)).value();
        QVERIFY(result);
        QCOMPARE(result->crewId, std::optional<QString>(u"c9"_s));
        QCOMPARE(fixture.relay.requests().first().json(), body);
    }

    void commandsSendOnlyTheirOwnHeaders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("add workers") << u"addCrewWorkers"_s << u"/api/crew/add-worker"_s
                                     << QJsonObject{{u"crewId"_s, u"c1"_s},
                                                    {u"count"_s, 2},
                                                    {u"daemonId"_s, 4},
                                                    {u"agent"_s, u"codex"_s}};
        QTest::newRow("create group") << u"createAgentGroup"_s << u"/api/agent-group/create"_s
                                      << QJsonObject{{u"daemonId"_s, 4},
                                                     {u"count"_s, 3},
                                                     {u"model"_s, u"claude"_s},
                                                     {u"windowName"_s, u"Docs"_s}};
        QTest::newRow("add to group") << u"addToAgentGroup"_s << u"/api/agent-group/add"_s
                                      << QJsonObject{{u"daemonId"_s, 4},
                                                     {u"windowId"_s, u"@3"_s},
                                                     {u"model"_s, u"claude"_s},
                                                     {u"count"_s, 1}};
        QTest::newRow("rename group")
            << u"renameAgentGroup"_s << u"/api/agent-group/rename"_s
            << QJsonObject{{u"daemonId"_s, 4}, {u"paneId"_s, u"%5"_s}, {u"name"_s, u"New"_s}};
        QTest::newRow("rename crew")
            << u"renameCrew"_s << u"/api/crews/c1/rename"_s
            << QJsonObject{{u"daemonId"_s, 4}, {u"displayName"_s, u"Blue"_s}};
        QTest::newRow("close group") << u"closeAgentGroup"_s << u"/api/window/kill"_s
                                     << QJsonObject{{u"daemonId"_s, 4}, {u"paneId"_s, u"%5"_s}};
        QTest::newRow("remove one pane")
            << u"removePane"_s << u"/api/window/kill"_s
            << QJsonObject{{u"daemonId"_s, 4}, {u"paneId"_s, u"%5"_s}, {u"scope"_s, u"pane"_s}};
    }

    void commandsSendOnlyTheirOwnHeaders()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        for (const bool signedIn : {true, false}) {
            RelayClientFixture fixture;
            if (signedIn)
                fixture.tokens->save(u"tok"_s);
            fixture.relay.answer("POST", path, 200, R"({"ok":true})");
            const auto relay = fixture.client();
            const auto result = finishWithin(command(*relay, name)).value();
            QVERIFY(result && result->ok);
            const Request sent = fixture.relay.requests().first();
            QCOMPARE(sent.path, path);
            QCOMPARE(sent.json(), body);
            QCOMPARE(sent.header("Content-Type"), std::optional<QByteArray>("application/json"));
            QCOMPARE(sent.header("Authorization"),
                     signedIn ? std::optional<QByteArray>("Bearer tok") : std::nullopt);
            QVERIFY(!sent.header("X-Vaskel-Client"));
            QVERIFY(!sent.header("X-Attempt-Id"));
        }
    }

    void optionalCommandValuesAreLeftOutOrKept()
    {
        RelayClientFixture fixture;
        fixture.relay.answer("POST", u"/api/crew/add-worker"_s, 200, R"({"ok":true})");
        fixture.relay.answer("POST", u"/api/agent-group/create"_s, 200, R"({"ok":true})");
        const auto relay = fixture.client();
        QVERIFY(finishWithin(relay->addCrewWorkers(std::nullopt, u"c"_s, 1, u""_s)).value());
        QVERIFY(finishWithin(relay->addCrewWorkers(std::nullopt, u"c"_s, 1, std::nullopt)).value());
        QVERIFY(finishWithin(relay->createAgentGroup(1, 1, u"k"_s, u""_s)).value());
        const auto sent = fixture.relay.requests();
        QCOMPARE(sent.at(0).json(),
                 (QJsonObject{{u"crewId"_s, u"c"_s}, {u"count"_s, 1}, {u"agent"_s, u""_s}}));
        QCOMPARE(sent.at(1).json(), (QJsonObject{{u"crewId"_s, u"c"_s}, {u"count"_s, 1}}));
        QVERIFY(!sent.at(2).json().contains(u"windowName"_s));
    }

    void aCrewIdStaysOneSegment()
    {
        RelayClientFixture fixture;
        fixture.relay.answer("POST", u"/api/crews/team%2F..%2Fx/rename"_s, 200, R"({"ok":true})");
        const auto relay = fixture.client();
        QVERIFY(finishWithin(relay->renameCrew(1, u"team/../x"_s, u"N"_s)).value());
        QCOMPARE(fixture.relay.requests().size(), 1);

        const auto refused = finishWithin(relay->renameCrew(1, u".."_s, u"N"_s)).value();
        QVERIFY(!refused);
        QVERIFY(std::holds_alternative<RelayCallRefused>(refused.error()));
        QCOMPARE(fixture.relay.requests().size(), 1);
    }

    void repliesBecomeResultsOrCrewErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("isResult");
        QTest::addColumn<QString>("text");

        const QString tooOld = u"This relay doesn't support this feature yet — it may be running "
                               u"an older version. Try again after it updates."_s;
        const QString update = u"Update Brivane on this Mac to use this action (current unknown, "
                               u"required 1.1.227)."_s;
        const QString signIn = u"Sign in or pair with your phone first, then create a terminal — "
                               u"this button needs an authenticated Brivane account."_s;
        QTest::newRow("directory error on 500 is a result")
            << 500 << QByteArray(R"({"ok":false,"errorCode":"directory_not_found","error":"x"})")
            << true << u"x"_s;
        QTest::newRow("directory error named only in the text")
            << 400 << QByteArray(R"({"ok":false,"error":"Directory does not exist: /nope"})")
            << true << u"Directory does not exist: /nope"_s;
        QTest::newRow("not ok on 200 is a result")
            << 200 << QByteArray(R"({"ok":false,"errorCode":"busy","error":"busy now"})") << true
            << u"busy now"_s;
        QTest::newRow("not ok with another code on 500 is an error")
            << 500 << QByteArray(R"({"ok":false,"errorCode":"busy","error":"busy now"})") << false
            << u"busy now"_s;
        QTest::newRow("relay too old")
            << 404 << QByteArray(R"({"error":"not_found"})") << false << tooOld;
        QTest::newRow("404 html page")
            << 404 << QByteArray("<html>gone</html>") << false << u"<html>gone</html>"_s;
        QTest::newRow("capability on 401")
            << 401 << QByteArray(R"({"error":"daemon_capability_required"})") << false << update;
        QTest::newRow("capability on 504")
            << 504 << QByteArray(R"({"error":"daemon_capability_required"})") << false << update;
        QTest::newRow("capability naming the Mac")
            << 409
            << QByteArray(R"({"error":"daemon_capability_required","machineName":"Studio",)"
                          R"("currentVersion":"1.1.200","requiredVersion":"1.2.0"})")
            << false
            << u"Update Brivane on Studio to use this action (current 1.1.200, required 1.2.0)."_s;
        QTest::newRow("401 whatever it says")
            << 401 << QByteArray(R"({"error":"nope"})") << false << signIn;
        QTest::newRow("504 whatever it says") << 504 << QByteArray(R"({"error":"nope"})") << false
                                              << u"Timed out waiting for the daemon to respond."_s;
        QTest::newRow("object without error")
            << 500 << QByteArray(R"({"message":"m"})") << false << u"{\"message\":\"m\"}"_s;
        QTest::newRow("empty body") << 500 << QByteArray() << false << QString();
        QTest::newRow("not UTF-8") << 500 << QByteArray("\xff\xfe\xfd") << false << u"HTTP 500"_s;
    }

    void repliesBecomeResultsOrCrewErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, isResult);
        QFETCH(QString, text);
        RelayClientFixture fixture;
        fixture.relay.answer("POST", u"/api/crew/create"_s, status, body);
        const auto result = finishWithin(fixture.client()->createCrew(Options{})).value();
        if (isResult) {
            QVERIFY(result);
            QVERIFY(!result->ok);
            QCOMPARE(result->error, std::optional<QString>(text));
            return;
        }
        QVERIFY(!result);
        const auto *error = std::get_if<RelayError>(&result.error());
        QVERIFY(error);
        QCOMPARE(error->status, status);
        QCOMPARE(error->message, text);
        QVERIFY(!error->reason);
        QVERIFY(!error->referenceId);
    }

    void aSuccessWithoutOkDoesNotDecode()
    {
        RelayClientFixture fixture;
        fixture.relay.answer("POST", u"/api/crew/create"_s, 200, R"({"crewId":"c"})");
        const auto result = finishWithin(fixture.client()->createCrew(Options{})).value();
        QVERIFY(!result);
        QVERIFY(std::holds_alternative<BrivaneCore::DecodeError>(result.error()));
    }

    void sessionsBoardReadsRowsInOrder()
    {
        RelayClientFixture fixture;
        fixture.tokens->save(u"tok"_s);
        const QJsonArray board{
            QJsonObject{{u"paneId"_s, u"%1"_s}, {u"project"_s, u"/a"_s}},
            QJsonObject{{u"paneId"_s, u"%2"_s},
                        {u"project"_s, u"/b"_s},
                        {u"memberStatus"_s, QJsonValue::Null},
                        {u"healthAlert"_s, QJsonValue::Null},
                        {u"crewId"_s, QJsonValue::Null}},
            QJsonObject{{u"paneId"_s, u"%1"_s},
                        {u"project"_s, u"/a"_s},
                        {u"memberStatus"_s, QJsonObject{{u"state"_s, 5}}},
                        {u"contextPct"_s, 41.5},
                        {u"soloWindow"_s, true},
                        {u"healthAlert"_s, QJsonObject{{u"level"_s, u"warn"_s}}}}};
        fixture.relay.answer("GET", u"/api/sessions"_s, 200, json({{u"board"_s, board}}));
        const auto rows = finishWithin(fixture.client()->fetchCrewSessions(42)).value();
        QVERIFY(rows);
        QCOMPARE(rows->size(), 3);
        QCOMPARE(rows->at(0).paneId, u"%1"_s);
        QVERIFY(!rows->at(0).memberStatus.wrappedValue);
        QCOMPARE(rows->at(1).memberStatus.wrappedValue,
                 std::optional(DesktopIsolationCore::MemberStatus::unknown()));
        QVERIFY(!rows->at(1).healthAlert);
        QVERIFY(!rows->at(1).crewId);
        QCOMPARE(rows->at(2).paneId, u"%1"_s);
        QCOMPARE(rows->at(2).memberStatus.wrappedValue,
                 std::optional(DesktopIsolationCore::MemberStatus::unknown()));
        QCOMPARE(rows->at(2).contextPct, std::optional(41.5));
        QCOMPARE(rows->at(2).healthAlert->level, std::optional<QString>(u"warn"_s));

        const Request sent = fixture.relay.requests().first();
        QCOMPARE(sent.query, u"daemonId=42"_s);
        QCOMPARE(sent.header("Authorization"), std::optional<QByteArray>("Bearer tok"));
        QVERIFY(!sent.header("X-Vaskel-Client"));
        QVERIFY(!sent.header("If-None-Match"));
    }

    void sessionsBoardFailsWhole_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("relayError");
        QTest::newRow("no board") << 200 << QByteArray("{}") << false;
        QTest::newRow("a row without project")
            << 200 << QByteArray(R"({"board":[{"paneId":"%1","project":"/a"},{"paneId":"%2"}]})")
            << false;
        QTest::newRow("health alert of the wrong type")
            << 200 << QByteArray(R"({"board":[{"paneId":"%1","project":"/a","healthAlert":"x"}]})")
            << false;
        QTest::newRow("relay too old") << 404 << QByteArray(R"({"error":"not_found"})") << true;
    }

    void sessionsBoardFailsWhole()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, relayError);
        RelayClientFixture fixture;
        fixture.relay.answer("GET", u"/api/sessions"_s, status, body);
        const auto rows = finishWithin(fixture.client()->fetchCrewSessions(1)).value();
        QVERIFY(!rows);
        if (relayError)
            QVERIFY(std::get<RelayError>(rows.error()).message.startsWith(u"This relay doesn't"_s));
        else
            QVERIFY(std::holds_alternative<BrivaneCore::DecodeError>(rows.error()));
    }

    void emptyBoardIsAnEmptyList()
    {
        RelayClientFixture fixture;
        fixture.relay.answer("GET", u"/api/sessions"_s, 200, R"({"board":[]})");
        const auto rows = finishWithin(fixture.client()->fetchCrewSessions(1)).value();
        QVERIFY(rows && rows->isEmpty());
    }

    void healthAlertDisplaySummary_data()
    {
        QTest::addColumn<QJsonObject>("alert");
        QTest::addColumn<std::optional<QString>>("summary");
        QTest::newRow("summary trimmed")
            << QJsonObject{{u"summary"_s, u" low \n"_s}, {u"message"_s, u"m"_s}}
            << std::optional<QString>(u"low"_s);
        QTest::newRow("blank summary, message trimmed")
            << QJsonObject{{u"summary"_s, u"  "_s}, {u"message"_s, u"  disk full "_s}}
            << std::optional<QString>(u"disk full"_s);
        QTest::newRow("only level and reason")
            << QJsonObject{{u"level"_s, u"error"_s}, {u"reason"_s, u"r"_s}}
            << std::optional<QString>();
    }

    void healthAlertDisplaySummary()
    {
        QFETCH(QJsonObject, alert);
        QFETCH(std::optional<QString>, summary);
        const auto decoded = RelayRemotePaneHealthAlert::fromJson(alert);
        QVERIFY(decoded);
        QCOMPARE(decoded->displaySummary(), summary);
    }

    void recoverManagerSendsTheTrimmedTarget()
    {
        RelayClientFixture fixture;
        fixture.relay.answer("POST", u"/api/crew/recover-manager"_s, 200, "{}");
        const auto result = finishWithin(fixture.client()->recoverManager(u"  c7 \n"_s)).value();
        QVERIFY(result);
        QCOMPARE(*result, RelayCrewRecoverManagerResult{});
        QVERIFY(result->ok);
        QVERIFY(!result->accepted);
        const Request sent = fixture.relay.requests().first();
        QCOMPARE(sent.json(),
                 (QJsonObject{{u"action"_s, u"recover-manager"_s}, {u"target"_s, u"c7"_s}}));
        QVERIFY(!sent.header("X-Attempt-Id"));
    }

    void recoverManagerRefusesABlankCrew()
    {
        RelayClientFixture fixture;
        const auto result = finishWithin(fixture.client()->recoverManager(u" \n "_s)).value();
        QVERIFY(!result);
        QCOMPARE(std::get<RelayError>(result.error()),
                 (RelayError{400, u"target must be a non-empty string"_s, {}, {}}));
        QVERIFY(fixture.relay.requests().isEmpty());
    }

    void recoverManagerReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isResult");
        QTest::newRow("not ok is a result")
            << 200 << QByteArray(R"({"ok":false,"error":"no manager"})") << u"no manager"_s << true;
        QTest::newRow("too old relay")
            << 404 << QByteArray(R"({"error":"not_found"})") << u"This relay doesn't"_s << false;
        QTest::newRow("too old daemon")
            << 409 << QByteArray(R"({"error":"daemon_capability_required","currentVersion":"1.0"})")
            << u"Update Brivane on this Mac to use this action (current 1.0, required 1.1.227)."_s
            << false;
        QTest::newRow("directory error is still an error")
            << 500 << QByteArray(R"({"ok":false,"errorCode":"directory_not_found","error":"d"})")
            << u"d"_s << false;
        QTest::newRow("not an object") << 200 << QByteArray("[]") << QString() << false;
    }

    void recoverManagerReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QFETCH(bool, isResult);
        RelayClientFixture fixture;
        fixture.relay.answer("POST", u"/api/crew/recover-manager"_s, status, body);
        const auto result = finishWithin(fixture.client()->recoverManager(u"c"_s)).value();
        if (isResult) {
            QVERIFY(result);
            QCOMPARE(result->error, std::optional<QString>(text));
            return;
        }
        QVERIFY(!result);
        if (status == 200) {
            QVERIFY(std::holds_alternative<BrivaneCore::DecodeError>(result.error()));
            return;
        }
        const RelayError error = std::get<RelayError>(result.error());
        QCOMPARE(error.status, status);
        QVERIFY2(error.message.startsWith(text), qPrintable(error.message));
    }
};

QTEST_GUILESS_MAIN(RelayClientCrewsTest)
#include "RelayClientCrewsTest.moc"
