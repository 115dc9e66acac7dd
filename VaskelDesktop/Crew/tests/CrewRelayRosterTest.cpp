#include "Crew/CrewRelayRoster.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using namespace VaskelDesktop::CrewRelayRoster;

namespace {

/// The rows of a sessions board written as a JSON array.
QList<Row> rows(const char *json)
{
    QList<Row> read;
    const QJsonArray array = QJsonDocument::fromJson(json).array();
    for (const QJsonValue &value : array) {
        auto row = Row::fromJson(value);
        if (!row)
            qFatal("bad row in fixture: %s", json);
        read.append(*row);
    }
    return read;
}

QStringList paneIds(const CrewInfo &crew)
{
    QStringList ids;
    for (const CrewMember &member : crew.members)
        ids.append(member.paneId);
    return ids;
}

QStringList crewIds(const QList<CrewInfo> &crews)
{
    QStringList ids;
    for (const CrewInfo &crew : crews)
        ids.append(crew.crewId);
    return ids;
}

} // namespace

class CrewRelayRosterTest : public QObject
{
    Q_OBJECT

private slots:
    void teamOfTheFirstManagerRow()
    {
        const QList<Row> board = rows(R"([
            {"paneId":"%2","project":"shop","crewId":"c1","role":"worker","model":"gpt-5",
             "status":"busy","contextPct":40,"lastActivityAt":20,"task":"  fix the cart  "},
            {"paneId":"%1","project":"shop","crewId":"c1","role":"manager","model":"opus",
             "agentKind":"claude","agent":"claude","crewDisplayName":"Shop","lastActivityAt":10},
            {"paneId":"%3","project":"shop","crewId":"c1","role":"manager","lastActivityAt":30},
            {"paneId":"%4","project":"shop","crewId":"c1","displayState":" Unavailable ",
             "healthAlert":{"level":"warn","summary":"pane gone"},"contextPct":5}
        ])");
        const QList<CrewInfo> teams = relayTeams(board);
        QCOMPARE(teams.size(), 1);
        const CrewInfo &team = teams.first();
        QCOMPARE(team.managerPaneId, u"%1"_s);
        // The second manager row is neither manager nor member.
        QCOMPARE(paneIds(team), (QStringList{u"%2"_s, u"%4"_s}));
        QCOMPARE(team.managerModel, u"opus"_s);
        QCOMPARE(team.lifecycle, u"persistent"_s);
        QCOMPARE(team.displayName, u"Shop"_s);
        QCOMPARE(team.lastActivityAt, 30.0);
        QCOMPARE(team.managerKind, u"claude"_s);
        QCOMPARE(team.managerProcessName, u"claude"_s);
        const CrewMember &worker = team.members.at(0);
        QCOMPARE(worker.state, u"busy"_s);
        QCOMPARE(worker.contextPct, 40.0);
        QCOMPARE(worker.task, u"fix the cart"_s);
        const CrewMember &gone = team.members.at(1);
        QCOMPARE(gone.role, u"worker"_s);
        QCOMPARE(gone.state, u"unavailable"_s);
        QCOMPARE(gone.contextPct, std::nullopt);
        QCOMPARE(gone.statusReason, u"pane gone"_s);
    }

    void managerModelFallsBack_data()
    {
        QTest::addColumn<QByteArray>("board");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("managerPaneId");
        QTest::newRow("manager model first")
            << QByteArray(R"([{"paneId":"%1","project":"p","crewId":"c","role":"manager",)"
                          R"("managerModel":"opus","model":"sonnet"}])")
            << u"opus"_s << u"%1"_s;
        QTest::newRow("then the manager's model")
            << QByteArray(R"([{"paneId":"%1","project":"p","crewId":"c","role":"manager",)"
                          R"("model":"sonnet"}])")
            << u"sonnet"_s << u"%1"_s;
        QTest::newRow("then a dash")
            << QByteArray(R"([{"paneId":"%1","project":"p","crewId":"c","role":"manager"}])")
            << u"\u2014"_s << u"%1"_s;
        QTest::newRow("no manager row")
            << QByteArray(R"([{"paneId":"%2","project":"p","crewId":"c","model":"opus"}])")
            << u"\u2014"_s << QString();
    }

    void managerModelFallsBack()
    {
        QFETCH(QByteArray, board);
        QFETCH(QString, model);
        QFETCH(QString, managerPaneId);
        const CrewInfo team = relayTeams(rows(board.constData())).first();
        QCOMPARE(team.managerModel, model);
        QCOMPARE(team.managerPaneId, managerPaneId);
    }

    void teamsSortedByCrewIdBeforeWindows()
    {
        const QList<CrewInfo> roster = remoteRoster(rows(R"([
            {"paneId":"%5","project":"x","windowId":"@9","agent":"bash","windowName":"zeta"},
            {"paneId":"%1","project":"b","crewId":"c2","role":"manager"},
            {"paneId":"%2","project":"a","crewId":"c1","role":"manager"},
            {"paneId":"%6","project":"x","windowId":"@3","agent":"bash","windowName":"alpha"},
            {"paneId":"%7","project":"x","crewId":"","windowId":"@4","agent":"codex --yolo"},
            {"paneId":"%8","project":"x"}
        ])"));
        // A row with neither crew nor window belongs to nothing.
        QCOMPARE(crewIds(roster), (QStringList{u"c1"_s, u"c2"_s, u"terminal:@3"_s,
                                               u"group:@4"_s, u"terminal:@9"_s}));
    }

    void windowEntries_data()
    {
        QTest::addColumn<QByteArray>("board");
        QTest::addColumn<QString>("crewId");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QStringList>("members");
        QTest::newRow("an agent by its command makes a group")
            << QByteArray(R"([{"paneId":"%1","project":"x","windowId":"@1",)"
                          R"("agent":"/usr/bin/claude --resume"}])")
            << u"group:@1"_s << u"Terminal"_s << QStringList{u"%1"_s};
        QTest::newRow("unknown kind in any case is no agent")
            << QByteArray(R"([{"paneId":"%1","project":"x","windowId":"@1",)"
                          R"("agentKind":" UNKNOWN ","agent":"bash","windowName":"w"}])")
            << u"terminal:@1"_s << u"w"_s << QStringList{u"%1"_s};
        QTest::newRow("solo shell")
            << QByteArray(R"([{"paneId":"%1","project":"x","windowId":"@1","agent":"bash",)"
                          R"("soloWindow":true,"windowName":"w"}])")
            << u"solo:@1"_s << u"Solo"_s << QStringList{u"%1"_s};
        QTest::newRow("solo agent stays Solo")
            << QByteArray(R"([{"paneId":"%1","project":"x","windowId":"@1","agentKind":"codex",)"
                          R"("soloWindow":true}])")
            << u"group:@1"_s << u"Solo"_s << QStringList{u"%1"_s};
        QTest::newRow("empty names read Terminal")
            << QByteArray(R"([{"paneId":"%1","project":"x","windowId":"@1","windowName":""}])")
            << u"terminal:@1"_s << u"Terminal"_s << QStringList{u"%1"_s};
        QTest::newRow("moved pane counts under its home window, %10 before %9")
            << QByteArray(R"([{"paneId":"%9","project":"x","windowId":"@3","windowName":"home"},)"
                          R"({"paneId":"%10","project":"x","windowId":"@7",)"
                          R"("takeoverHomeWindowId":"@3","agentKind":"codex"}])")
            << u"terminal:@3"_s << u"home"_s << QStringList{u"%10"_s, u"%9"_s};
        QTest::newRow("only moved rows")
            << QByteArray(R"([{"paneId":"%2","project":"x","windowId":"@7",)"
                          R"("takeoverHomeWindowId":"@3","agentKind":"codex",)"
                          R"("groupCreatedAt":5,"lastActivityAt":8}])")
            << u"terminal:@3"_s << u"Terminal"_s << QStringList{u"%2"_s};
    }

    void windowEntries()
    {
        QFETCH(QByteArray, board);
        QFETCH(QString, crewId);
        QFETCH(QString, displayName);
        QFETCH(QStringList, members);
        const QList<CrewInfo> windows = relayWindowTeams(rows(board.constData()));
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows.first().crewId, crewId);
        QCOMPARE(windows.first().project, crewId);
        QCOMPARE(windows.first().displayName, displayName);
        QCOMPARE(paneIds(windows.first()), members);
        QCOMPARE(windows.first().isAgentGroup, crewId.startsWith(u"group:"_s));
        QCOMPARE(windows.first().isLooseWindow, !crewId.startsWith(u"group:"_s));
    }

    void windowMembers_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<std::optional<QString>>("model");
        QTest::newRow("shell kind even when the command names an agent")
            << QByteArray(R"({"paneId":"%1","project":"x","windowId":"@1","agentKind":"shell",)"
                          R"("agent":"codex"})")
            << u"shell"_s << std::optional<QString>(u"Shell"_s);
        QTest::newRow("known kind without model shows its label")
            << QByteArray(R"({"paneId":"%1","project":"x","windowId":"@1","agentKind":"codex"})")
            << u"codex"_s << std::optional<QString>(u"Codex"_s);
        QTest::newRow("unknown kind text shows no model")
            << QByteArray(R"({"paneId":"%1","project":"x","windowId":"@1","agentKind":"robot"})")
            << u"robot"_s << std::optional<QString>();
        QTest::newRow("agent command without kind is the whole command")
            << QByteArray(R"({"paneId":"%1","project":"x","windowId":"@1",)"
                          R"("agent":"claude --resume"})")
            << u"claude --resume"_s << std::optional<QString>();
    }

    void windowMembers()
    {
        QFETCH(QByteArray, row);
        QFETCH(QString, kind);
        QFETCH(std::optional<QString>, model);
        const QList<CrewInfo> windows = relayWindowTeams(rows("[" + row + "]"));
        const CrewMember &member = windows.first().members.first();
        QCOMPARE(member.role, kind);
        QCOMPARE(member.agentKind, kind);
        QCOMPARE(member.model, model);
    }
};

QTEST_GUILESS_MAIN(CrewRelayRosterTest)
#include "CrewRelayRosterTest.moc"
