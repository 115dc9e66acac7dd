/*
 * Checks how requests forwarded by the relay become local commands and how the commands' outcomes
 * become replies, along with the link's settings, reports, host measurements and HTTP tunnel. A
 * request goes through forwardedCall(), which gives either a call or a ready error reply; the same
 * call is later handed to forwardedReply() with the outcome, because the reply's shape depends on
 * the route. Reports are written as JSON and read back through the BrivaneCore frame types, so
 * both sides must agree. The test class has no fields: each function builds what it needs, and
 * credentials go to a temporary folder.
 */
#include <RelayLink.h>
#include <RelayPairing.h>
#include <RelayReports.h>
#include <RelayTunnel.h>
#include <RelaySettings.h>

#include <BrivaneCore/DaemonFrames.h>
#include <BrivaneCore/DaemonHostFacts.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using Daemon::ForwardedCall;
using Daemon::ForwardedReply;

namespace {

// Text that does not parse gives an empty object without a word, so a slip in a row's JSON shows
// up only as a failed comparison, or not at all where an empty object is expected.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Uses lstat, so a link would report its own mode and not its target's. A path that cannot be read
// gives 0, which equals neither of the modes expected below.
unsigned modeOf(const QString &path)
{
    struct stat info{};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // Drops the file type bits and keeps the permissions with the set-id and sticky bits, so a
    // stray special bit fails the comparison too.
    return info.st_mode & 07777;
}

} // namespace

class RelayLinkTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slots in this order; a slot ending in "_data" is no test of its own but
    // fills the table for the slot of the same name.
    void mapsForwardedRequestsToLocalCommands_data();
    void mapsForwardedRequestsToLocalCommands();
    void refusesWhatNoLocalCommandServes_data();
    void refusesWhatNoLocalCommandServes();
    void shapesLocalAnswersAsTheRelayReplies();
    void acceptsOnlySafeRelayAddresses_data();
    void acceptsOnlySafeRelayAddresses();
    void readsPairingOptions_data();
    void readsPairingOptions();
    void keepsTheCredentialPrivate();
    void reportsReadAsTheRelaysRecords();
    void measuresTheHost_data();
    void measuresTheHost();
    void refusesTunnelRequestsOfAnotherShape_data();
    void refusesTunnelRequestsOfAnotherShape();
    void passesTunnelRequestsToTheLocalPort();
};

// The args column is the whole expected object: a field that slips through from the query or body
// fails the row just as a missing one does.
void RelayLinkTest::mapsForwardedRequestsToLocalCommands_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("query");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QJsonObject>("args");

    QTest::addRow("pane list") << u"GET"_s << u"/api/panes"_s << QJsonObject() << QJsonObject()
                               << u"list-panes"_s << QJsonObject();
    // Runs the same command as the pane list and drops the query's daemonId; the two routes differ
    // only in how the answer is shaped afterwards.
    QTest::addRow("sessions board") << u"GET"_s << u"/api/sessions"_s
                                    << object(R"({"daemonId":"7"})") << QJsonObject()
                                    << u"list-panes"_s << QJsonObject();
    QTest::addRow("snapshot") << u"GET"_s << u"/api/pane/snapshot"_s
                              << object(R"({"paneId":"%3"})") << QJsonObject() << u"capture"_s
                              << object(R"({"paneId":"%3"})");
    QTest::addRow("send keeps only what the command reads")
        << u"POST"_s << u"/api/send"_s << QJsonObject()
        << object(R"({"paneId":"%1","text":"ls","clientRequestId":"A","extra":1})") << u"send"_s
        << object(R"({"paneId":"%1","text":"ls","clientRequestId":"A"})");
    // The console sends a list in "keys", the command takes a single "key", so the list's one
    // entry is unwrapped.
    QTest::addRow("one key from the console's list")
        << u"POST"_s << u"/api/send-key"_s << QJsonObject()
        << object(R"({"paneId":"%1","keys":["Escape"]})") << u"send-key"_s
        << object(R"({"paneId":"%1","key":"Escape"})");
    // "attachment-0.png" becomes the ext "png"; the field name, file name and content type are not
    // passed on.
    QTest::addRow("uploaded image takes its extension from the file name")
        << u"POST"_s << u"/api/upload-image"_s << QJsonObject()
        << object(R"({"paneId":"%1","text":"look","files":[{"field":"image",)"
                  R"("filename":"attachment-0.png","contentType":"image/png","base64":"AAE="}]})")
        << u"send-image"_s
        << object(R"({"paneId":"%1","text":"look","images":[{"base64":"AAE=","ext":"png"}]})");
    QTest::addRow("submit report without the daemon id")
        << u"POST"_s << u"/api/pane/input-state"_s << QJsonObject()
        << object(R"({"paneId":"%1","clientId":"c","sessionId":"s","event":"submit","seq":3,)"
                  R"("ts":1700000000000,"text":"hi","daemonId":7})")
        << u"input-state"_s
        << object(R"({"paneId":"%1","clientId":"c","sessionId":"s","event":"submit","seq":3,)"
                  R"("ts":1700000000000,"text":"hi"})");
    QTest::addRow("agent quotas without the relay's query")
        << u"GET"_s << u"/api/agent-quotas"_s << object(R"({"refresh":"1"})") << QJsonObject()
        << u"agent-quotas"_s << QJsonObject();
    // A paneId in the query does not reach the command, so it cannot narrow the read to one pane.
    QTest::addRow("pane image by its path, nothing else")
        << u"GET"_s << u"/api/image"_s << object(R"({"path":"/w/shot.png","paneId":"%1"})")
        << QJsonObject() << u"read-image"_s << object(R"({"path":"/w/shot.png"})");
    // Unlike an image, a file is passed with its full name, "notes.txt", under "name"; the content
    // type is dropped here as well.
    QTest::addRow("uploaded file keeps its name")
        << u"POST"_s << u"/api/upload-file"_s << QJsonObject()
        << object(R"({"paneId":"%1","daemonId":"7","text":"read it","files":[{"field":"file",)"
                  R"("filename":"notes.txt","contentType":"application/octet-stream",)"
                  R"("base64":"aGk="}]})")
        << u"send-file"_s
        << object(R"({"paneId":"%1","text":"read it","files":[{"name":"notes.txt",)"
                  R"("base64":"aGk="}]})");
    // The body asks for "disband" while the path says create. The action comes from the path, so a
    // body cannot turn one crew route into another.
    QTest::addRow("crew create without the daemon id")
        << u"POST"_s << u"/api/crew/create"_s << QJsonObject()
        << object(R"({"daemonId":7,"project":"shop","size":3,"model":"gpt-5","agent":"codex",)"
                  R"("agentRoot":"~/shop","createDirectoryIfMissing":true,"action":"disband"})")
        << u"crew"_s
        << object(R"({"action":"create","project":"shop","size":3,"model":"gpt-5",)"
                  R"("agent":"codex","agentRoot":"~/shop","createDirectoryIfMissing":true})");
    QTest::addRow("workers added")
        << u"POST"_s << u"/api/crew/add-worker"_s << QJsonObject()
        << object(R"({"daemonId":7,"crewId":"c1","count":2,"agent":"claude"})") << u"crew"_s
        << object(R"({"action":"add-worker","crewId":"c1","count":2,"agent":"claude"})");
    // This route names its crew by "target", not by "crewId" as the one above does, and the field
    // passes through under that name.
    QTest::addRow("manager recovered")
        << u"POST"_s << u"/api/crew/recover-manager"_s << QJsonObject()
        << object(R"({"action":"recover-manager","target":"c1","daemonId":7})") << u"crew"_s
        << object(R"({"action":"recover-manager","target":"c1"})");
    // The id is percent-decoded from the path, "crew%2D1" to "crew-1", and wins over the "other"
    // in the body.
    QTest::addRow("crew renamed by the id in its path")
        << u"POST"_s << u"/api/crews/crew%2D1/rename"_s << QJsonObject()
        << object(R"({"daemonId":7,"displayName":"Shop","crewId":"other"})") << u"crew"_s
        << object(R"({"action":"rename","crewId":"crew-1","displayName":"Shop"})");
    QTest::addRow("group created")
        << u"POST"_s << u"/api/agent-group/create"_s << QJsonObject()
        << object(R"({"daemonId":7,"count":4,"model":"codex","windowName":"four"})")
        << u"agent-group-create"_s << object(R"({"count":4,"model":"codex","windowName":"four"})");
    QTest::addRow("group grown")
        << u"POST"_s << u"/api/agent-group/add"_s << QJsonObject()
        << object(R"({"daemonId":7,"windowId":"@2","model":"codex","count":2})")
        << u"agent-group-add"_s << object(R"({"windowId":"@2","model":"codex","count":2})");
    QTest::addRow("group renamed")
        << u"POST"_s << u"/api/agent-group/rename"_s << QJsonObject()
        << object(R"({"daemonId":7,"paneId":"%4","name":"pair"})") << u"agent-group-rename"_s
        << object(R"({"paneId":"%4","name":"pair"})");
    // Without a scope in the body this route means the whole window, so "window" has to be added
    // for the command.
    QTest::addRow("group closed by one of its panes")
        << u"POST"_s << u"/api/window/kill"_s << QJsonObject()
        << object(R"({"daemonId":7,"paneId":"%4"})") << u"kill"_s
        << object(R"({"paneId":"%4","scope":"window"})");
    // "pane" is the one scope here that reaches the command as no scope at all; the paneId alone
    // then stands for closing that pane.
    QTest::addRow("one plain terminal pane removed")
        << u"POST"_s << u"/api/window/kill"_s << QJsonObject()
        << object(R"({"daemonId":7,"paneId":"%4","scope":"pane"})") << u"kill"_s
        << object(R"({"paneId":"%4"})");
    // An unknown scope is not passed on: "session" ends up as "window", the same as no scope.
    QTest::addRow("any other scope closes the window")
        << u"POST"_s << u"/api/window/kill"_s << QJsonObject()
        << object(R"({"daemonId":7,"paneId":"%4","scope":"session"})") << u"kill"_s
        << object(R"({"paneId":"%4","scope":"window"})");
    // The model "shell" selects another command, and "model" and "solo" are left out since they
    // only served that choice.
    QTest::addRow("plain terminal spawned")
        << u"POST"_s << u"/api/spawn-agent"_s << QJsonObject()
        << object(R"({"daemonId":7,"model":"shell","solo":true,"windowName":"build shell"})")
        << u"spawn-plain-terminal"_s << object(R"({"windowName":"build shell"})");
    // With any agent model such as "codex" the same path keeps model, solo and goal and goes to
    // spawn-agent.
    QTest::addRow("standalone agent spawned")
        << u"POST"_s << u"/api/spawn-agent"_s << QJsonObject()
        << object(R"({"daemonId":7,"model":"codex","solo":true,"goal":"fix it"})")
        << u"spawn-agent"_s << object(R"({"model":"codex","solo":true,"goal":"fix it"})");
    // The command takes the question's answer as one nested object, so the body is wrapped in
    // "payload" instead of being merged into the arguments.
    QTest::addRow("a pane question answered")
        << u"POST"_s << u"/api/answer-popup"_s << QJsonObject()
        << object(R"({"paneId":"%1","toolUseId":"agent-ask:a","optionIndices":[1]})")
        << u"agent-ask-answer"_s
        << object(R"({"payload":{"paneId":"%1","toolUseId":"agent-ask:a","optionIndices":[1]}})");
}

void RelayLinkTest::mapsForwardedRequestsToLocalCommands()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QJsonObject, query);
    QFETCH(QJsonObject, body);
    QFETCH(QString, command);
    QFETCH(QJsonObject, args);

    const auto call = Daemon::forwardedCall(method, path, query, body);
    // Stops the row here on a refusal, before the call is dereferenced below.
    QVERIFY(call.has_value());
    QCOMPARE(call->command, command);
    // QJsonObject compares by content, so the order in which a row writes its fields does not
    // matter, but a value's type does: 7 and "7" differ.
    QCOMPARE(call->args, args);
}

// The query is empty in each of these rows. A body that lacks something gives 400, an unserved
// path 404, and a method outside the served ones 405.
void RelayLinkTest::refusesWhatNoLocalCommandServes_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    QTest::addRow("file upload without files")
        << u"POST"_s << u"/api/upload-file"_s << object(R"({"paneId":"%1"})") << 400
        << u"invalid_request"_s;
    // The bytes are there but nothing to name the file by, and the command needs a name, so the
    // request is refused instead of a name being made up.
    QTest::addRow("file upload without a file name")
        << u"POST"_s << u"/api/upload-file"_s
        << object(R"({"paneId":"%1","files":[{"field":"file","base64":"aGk="}]})") << 400
        << u"invalid_request"_s;
    QTest::addRow("unknown path") << u"GET"_s << u"/api/nothing"_s << QJsonObject() << 404
                                  << u"not_supported"_s;
    // Harness health has no local command on this daemon.
    QTest::addRow("harness audit") << u"GET"_s << u"/api/harness/audit"_s << QJsonObject() << 404
                                   << u"not_supported"_s;
    QTest::addRow("harness repair")
        << u"POST"_s << u"/api/harness/fix"_s << QJsonObject() << 404 << u"not_supported"_s;
    // The path is a served one; DELETE alone causes the 405. Compare the last row, where GET on a
    // POST route gives 404.
    QTest::addRow("other method") << u"DELETE"_s << u"/api/panes"_s << QJsonObject() << 405
                                  << u"method_not_allowed"_s;
    QTest::addRow("image upload without a file name")
        << u"POST"_s << u"/api/upload-image"_s
        << object(R"({"paneId":"%1","files":[{"base64":"AAE="}]})") << 400
        << u"invalid_request"_s;
    QTest::addRow("image upload without files")
        << u"POST"_s << u"/api/upload-image"_s << object(R"({"paneId":"%1"})") << 400
        << u"invalid_request"_s;
    // The id between the two slashes is empty. The route is still recognised as a rename, which is
    // why the answer is 400 and not 404.
    QTest::addRow("crew rename without a crew id")
        << u"POST"_s << u"/api/crews//rename"_s << object(R"({"displayName":"x"})") << 400
        << u"invalid_request"_s;
    // "a/b" would be two path parts, so it is not taken as a crew id; a slash never belongs to an
    // id here.
    QTest::addRow("crew rename of a path with a slash")
        << u"POST"_s << u"/api/crews/a/b/rename"_s << object(R"({"displayName":"x"})") << 400
        << u"invalid_request"_s;
    QTest::addRow("crew create by GET")
        << u"GET"_s << u"/api/crew/create"_s << QJsonObject() << 404 << u"not_supported"_s;
}

void RelayLinkTest::refusesWhatNoLocalCommandServes()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    QFETCH(int, status);
    QFETCH(QString, error);

    const auto call = Daemon::forwardedCall(method, path, {}, body);
    QVERIFY(!call.has_value());
    // The error side already is a full reply with status and body, ready to go back to the relay
    // without running a command.
    QCOMPARE(call.error().status, status);
    QCOMPARE(call.error().body.toObject().value("error"_L1).toString(), error);
}

void RelayLinkTest::shapesLocalAnswersAsTheRelayReplies()
{
    const auto list = Daemon::forwardedCall(u"GET"_s, u"/api/panes"_s, {}, {});
    const auto snapshot =
        Daemon::forwardedCall(u"GET"_s, u"/api/pane/snapshot"_s, object(R"({"paneId":"%3"})"), {});
    // Both calls are dereferenced from here on, so a refusal of either has to end the test first.
    QVERIFY(list && snapshot);

    const QJsonArray panes = QJsonDocument::fromJson(R"([{"paneId":"%3"}])").array();
    // The relay wants the bare array: {"panes":[...]} is unwrapped to [...] for this route.
    QCOMPARE(Daemon::forwardedReply(*list, Daemon::CommandOutcome::ok(QJsonObject{{"panes"_L1, panes}})),
             (ForwardedReply{200, panes}));
    // Only the content goes back; the paneId the command repeats is dropped.
    QCOMPARE(Daemon::forwardedReply(
                 *snapshot, Daemon::CommandOutcome::ok(object(R"({"paneId":"%3","content":"$ "})"))),
             (ForwardedReply{200, object(R"({"content":"$ "})")}));
    // A failed command gives 400 with a fixed error word, and the command's own text moves to
    // "message".
    QCOMPARE(Daemon::forwardedReply(*snapshot, Daemon::CommandOutcome::fail(u"no pane %3"_s)),
             (ForwardedReply{400, object(R"({"error":"command_failed","message":"no pane %3"})")}));

    // A question's receipt: its status becomes the reply's, its outcome word the body.
    const auto answer = Daemon::forwardedCall(u"POST"_s, u"/api/answer-popup"_s, {},
                                              object(R"({"toolUseId":"agent-ask:a"})"));
    QVERIFY(answer);
    // The command itself succeeded; the 404 comes from inside its answer and is taken out of the
    // body when it becomes the reply's status.
    QCOMPARE(Daemon::forwardedReply(*answer,
                                    Daemon::CommandOutcome::ok(object(R"({"status":404,"kind":"gone"})"))),
             (ForwardedReply{404, object(R"({"kind":"gone"})")}));
    QCOMPARE(Daemon::forwardedReply(
                 *answer, Daemon::CommandOutcome::ok(object(R"({"status":200,"kind":"answered"})"))),
             (ForwardedReply{200, object(R"({"kind":"answered"})")}));

    // The sessions board: a row per pane with the project, agent and status the console reads.
    const auto board = Daemon::forwardedCall(u"GET"_s, u"/api/sessions"_s, {}, {});
    QVERIFY(board);
    // The panes step through the sources of a row's project: the first has a crewProject, the
    // second only a windowName and a cwdBasename, the third only a cwdBasename.
    const QJsonArray boardPanes = QJsonDocument::fromJson(R"([
        {"paneId":"%1","crewProject":"shop","windowName":"shop","agentKind":"codex",
         "agentStatus":"exited","role":"worker","crewId":"c1"},
        {"paneId":"%2","windowName":"build shell","cwdBasename":"src"},
        {"paneId":"%3","cwdBasename":"src","status":"stale"}])").array();
    const QJsonArray rows =
        Daemon::forwardedReply(*board, Daemon::CommandOutcome::ok(QJsonObject{{"panes"_L1, boardPanes}}))
            .body.toObject()
            .value("board"_L1)
            .toArray();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).toObject().value("project"_L1).toString(), u"shop"_s);
    QCOMPARE(rows.at(0).toObject().value("agent"_L1).toString(), u"codex"_s);
    QCOMPARE(rows.at(0).toObject().value("status"_L1).toString(), u"exited"_s);
    QCOMPARE(rows.at(0).toObject().value("crewId"_L1).toString(), u"c1"_s);
    // The window's name goes before the folder's: "build shell" and not "src".
    QCOMPARE(rows.at(1).toObject().value("project"_L1).toString(), u"build shell"_s);
    QCOMPARE(rows.at(2).toObject().value("project"_L1).toString(), u"src"_s);
    // The third pane has a "status" of "stale" but no "agentStatus". Only the latter fills the
    // row's status, and without it the key is left out, not set to an empty text.
    QVERIFY(!rows.at(2).toObject().contains("status"_L1));

    // Crew routes answer as the relay's acknowledgement: "ok" always there.
    const auto kill =
        Daemon::forwardedCall(u"POST"_s, u"/api/window/kill"_s, {}, object(R"({"paneId":"%4"})"));
    QVERIFY(kill);
    // The command's answer has no "ok", so true is added beside its own fields.
    QCOMPARE(Daemon::forwardedReply(*kill, Daemon::CommandOutcome::ok(
                                               object(R"({"killed":"window","windowId":"@2"})"))),
             (ForwardedReply{200, object(R"({"ok":true,"killed":"window","windowId":"@2"})")}));
    const auto create = Daemon::forwardedCall(u"POST"_s, u"/api/crew/create"_s, {}, {});
    // An "ok" the command set itself is kept: false stays false, and the HTTP status is still 200
    // because the command ran.
    QCOMPARE(Daemon::forwardedReply(
                 *create, Daemon::CommandOutcome::ok(object(R"({"ok":false,"error":"no"})"))),
             (ForwardedReply{200, object(R"({"ok":false,"error":"no"})")}));
}

// An empty url column means the address is refused; otherwise it holds the normalised form, which
// may differ from the text given.
void RelayLinkTest::acceptsOnlySafeRelayAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("url");

    // The trailing slash is dropped, so that a path can be appended to the address without
    // doubling it.
    QTest::addRow("https") << u"https://relay.example/"_s << u"https://relay.example"_s;
    QTest::addRow("loopback http") << u"http://127.0.0.1:8787"_s << u"http://127.0.0.1:8787"_s;
    // The scheme is compared and stored in lower case; "HTTP" is as good as "http" for a loopback
    // host.
    QTest::addRow("localhost http") << u"HTTP://localhost:1"_s << u"http://localhost:1"_s;
    QTest::addRow("ipv6 loopback") << u"http://[::1]:9"_s << u"http://[::1]:9"_s;
    // Without TLS only a loopback host is accepted, which the three rows above cover by IPv4
    // address, by name and by IPv6 address.
    QTest::addRow("plain http elsewhere") << u"http://relay.example"_s << QString();
    QTest::addRow("another scheme") << u"ftp://relay.example"_s << QString();
    QTest::addRow("no host") << u"https://"_s << QString();
    QTest::addRow("a query") << u"https://relay.example/?a=1"_s << QString();
    QTest::addRow("a user") << u"https://me@relay.example"_s << QString();
}

void RelayLinkTest::acceptsOnlySafeRelayAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, url);

    const auto parsed = Daemon::parseRelayUrl(text);
    // A refusal is turned into an empty string, so one comparison serves both the accepted and the
    // refused rows.
    QCOMPARE(parsed ? parsed->toString() : QString(), url);
}

void RelayLinkTest::readsPairingOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("forToken");
    QTest::addColumn<bool>("accepted");

    const QString url = u"http://127.0.0.1:1"_s;
    QTest::addRow("code") << QStringList{u"--code"_s, u"ABC"_s, u"--relay-url"_s, url} << false
                          << true;
    QTest::addRow("code on stdin, forced")
        << QStringList{u"--code-stdin"_s, u"--relay-url"_s, url, u"--force"_s} << false << true;
    QTest::addRow("no code") << QStringList{u"--relay-url"_s, url} << false << false;
    QTest::addRow("no relay") << QStringList{u"--code"_s, u"ABC"_s} << false << false;
    // "--code" comes last, so no argument is left to be its value; parsing must stop there and not
    // read past the end of the list.
    QTest::addRow("code value missing") << QStringList{u"--relay-url"_s, url, u"--code"_s}
                                        << false << false;
    QTest::addRow("token") << QStringList{u"--daemon-token-stdin"_s, u"--relay-url"_s, url}
                           << true << true;
    // The arguments are those of the first row. Only forToken differs, and it alone turns them
    // from accepted to refused.
    QTest::addRow("a code is not a token")
        << QStringList{u"--code"_s, u"ABC"_s, u"--relay-url"_s, url} << true << false;
}

void RelayLinkTest::readsPairingOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, forToken);
    QFETCH(bool, accepted);

    QCOMPARE(Daemon::PairOptions::parse(arguments, forToken).has_value(), accepted);
}

void RelayLinkTest::keepsTheCredentialPrivate()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Daemon::DaemonPaths paths;
    // The folder does not exist yet: the first read has to cope with that, and the first
    // successful write has to create it.
    paths.daemonFolder = dir.filePath(u"daemon"_s);

    QVERIFY(!Daemon::readDaemonToken(paths));
    // The file holds one NAME=value line. A line break within the token would add a second
    // DAEMON_TOKEN line, so such a token is refused before it is stored.
    QVERIFY(!Daemon::writeDaemonToken(paths, u"a\nDAEMON_TOKEN=b"_s));
    QVERIFY(Daemon::writeDaemonToken(paths, u"abc.def.ghi"_s));
    QCOMPARE(Daemon::readDaemonToken(paths), u"abc.def.ghi"_s);
    const QString tokenFile = QDir(paths.daemonFolder).filePath(u".env"_s);
    // The literals are octal: 0600 lets only the owner read and write the file, 0700 lets only the
    // owner enter the folder.
    QCOMPARE(modeOf(tokenFile), 0600u);
    QCOMPARE(modeOf(paths.daemonFolder), 0700u);
    QFile file(tokenFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The raw bytes are compared as well, since reading back through readDaemonToken() would not
    // notice a changed file format or stray extra lines.
    QCOMPARE(file.readAll(), "DAEMON_TOKEN=abc.def.ghi\n");

    const Daemon::RelaySettings settings{QUrl(u"http://127.0.0.1:8787"_s), 7};
    QVERIFY(settings.write(paths));
    // Writing and reading use the same paths, and the address and the daemon id must both survive
    // the round trip for the two to compare equal.
    QCOMPARE(Daemon::RelaySettings::read(paths), settings);

    const auto machine = Daemon::machineUuid(paths);
    QVERIFY(machine && !machine->isEmpty());
    // The second call has to give the same id as the first; an id made anew on each call would
    // make the machine look like another one.
    QCOMPARE(Daemon::machineUuid(paths), machine);
}


void RelayLinkTest::reportsReadAsTheRelaysRecords()
{
    // The start time is given in UTC, so the text expected in the session frame below does not
    // depend on the time zone of the machine running the test.
    const Daemon::LinkFacts facts{u"run-1"_s, QDateTime(QDate(2026, 5, 1), QTime(8, 30), Qt::UTC),
                                  u"0.3.0"_s, u"abc123"_s, u"machine-1"_s};
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000123);

    // The JSON goes straight into the reader of the shared core, so a key renamed on one side only
    // shows up here as a missing value.
    const auto facts7 =
        BrivaneCore::DaemonHostFacts::fromJson(Daemon::hostFactsJson(facts, 7, true, now));
    QVERIFY(facts7.has_value());
    QCOMPARE(facts7->daemonId, std::optional<qint64>(7));
    QCOMPARE(facts7->observedAt, std::optional<qint64>(1700000000123));
    QCOMPARE(facts7->instanceEpoch, std::optional(u"run-1"_s));
    QCOMPARE(facts7->relayConnected(), std::optional(true));
    QCOMPARE(facts7->diagnosticSummary(), std::optional(u"0.3.0 · abc123"_s));
    // Without a daemon id the record must still be readable, with the id absent and not 0, and
    // "false" must arrive as a known state, not as an unknown one.
    const auto unknown = BrivaneCore::DaemonHostFacts::fromJson(
        Daemon::hostFactsJson(facts, std::nullopt, false, now));
    QVERIFY(unknown.has_value());
    QCOMPARE(unknown->daemonId, std::nullopt);
    QCOMPARE(unknown->relayConnected(), std::optional(false));

    const QJsonObject agents = object(R"({"enabledAgents":["claude","codex"],"agentsConfirmed":true})");
    const auto session = BrivaneCore::DaemonSessionFrame::fromJson(
        Daemon::sessionFrameJson(facts, 7, agents));
    QVERIFY(session.has_value());
    QCOMPARE(session->deviceId, u"machine-1"_s);
    QCOMPARE(session->sessionId, u"run-1"_s);
    // The time is written with milliseconds and a "Z" even though they are zero: 08:30 becomes
    // "08:30:00.000Z".
    QCOMPARE(session->startedAt, u"2026-05-01T08:30:00.000Z"_s);
    QCOMPARE(session->daemonId, std::optional<qint64>(7));
    QCOMPARE(session->enabledAgents, std::optional(QList<QString>{u"claude"_s, u"codex"_s}));
    QCOMPARE(session->agentsConfirmed, std::optional(true));

    // An agent answer the frame cannot carry leaves the agents out, not the frame.
    const auto snapshot = BrivaneCore::StateSnapshotFrame::fromJson(Daemon::stateSnapshotJson(
        facts, std::nullopt, object(R"({"enabledAgents":["claude",3]})"), 12, 55));
    QVERIFY(snapshot.has_value());
    QCOMPARE(snapshot->sessionId, u"run-1"_s);
    QCOMPARE(snapshot->daemonId, std::nullopt);
    // One wrong entry, the number 3, drops the whole list: "claude" is not kept by itself, which
    // would pass for a complete answer.
    QCOMPARE(snapshot->enabledAgents, std::nullopt);
    QCOMPARE(snapshot->agentsConfirmed, std::nullopt);
    QVERIFY(snapshot->awaiting.isEmpty());
    QCOMPARE(snapshot->hostCpuPct, std::optional<qint64>(12));
    QCOMPARE(snapshot->hostMemPct, std::optional<qint64>(55));
    const QJsonObject unmeasured =
        Daemon::stateSnapshotJson(facts, 7, agents, std::nullopt, std::nullopt);
    // A load that was not measured leaves its key out; a 0 would read as an idle host.
    QVERIFY(!unmeasured.contains("hostCpuPct"_L1) && !unmeasured.contains("hostMemPct"_L1));
}

void RelayLinkTest::measuresTheHost_data()
{
    QTest::addColumn<QByteArray>("statBefore");
    QTest::addColumn<QByteArray>("statAfter");
    QTest::addColumn<QByteArray>("meminfo");
    QTest::addColumn<qint64>("cpu");
    QTest::addColumn<qint64>("memory");

    // -1: no value.
    const QByteArray stat0 = "cpu  100 0 100 700 100 0 0 0 50 0\ncpu0 1 2 3 4\n";
    // Busy and idle add up to 1000 before (100 + 100 + 700 + 100) and 1400 after. Of the 400
    // passed, idle and I/O wait took 300, so 100 / 400 gives 25. Guest time, 50 and then 90, is
    // already part of user time; adding it would give about 31. Memory is (1000 - 250) / 1000 =
    // 75, from MemAvailable and not MemFree.
    QTest::newRow("a quarter busy, guest time not counted twice")
        << stat0 << QByteArray("cpu  150 0 150 900 200 0 0 0 90 0\n")
        << QByteArray("MemTotal:  1000 kB\nMemFree: 100 kB\nMemAvailable:  250 kB\n") << 25LL
        << 75LL;
    // Two equal readings leave a total of 0 to divide by, so there is no load. The memory lines
    // come in the other order and still give (4 - 1) / 4 = 75.
    QTest::newRow("no time passed") << stat0 << stat0
                                    << QByteArray("MemAvailable: 1 kB\nMemTotal: 4 kB\n") << -1LL
                                    << 75LL;
    // The total falls from 1500 to 300, and a negative difference must give no value. MemAvailable
    // is missing, so memory has none either.
    QTest::newRow("counters went back")
        << QByteArray("cpu 500 0 500 500 0\n") << QByteArray("cpu 100 0 100 100 0\n")
        << QByteArray("MemTotal: 1000 kB\n") << -1LL << -1LL;
    // "cpu0" is a single processor and not the sum, and "x" is no number, so neither text parses.
    // A MemTotal of 0 would be a division by zero and gives no value.
    QTest::newRow("not the processor sum")
        << QByteArray("cpu0 1 2 3 4\n") << QByteArray("cpu 1 2 x 4\n")
        << QByteArray("MemTotal: 0 kB\nMemAvailable: 0 kB\n") << -1LL << -1LL;
}

void RelayLinkTest::measuresTheHost()
{
    QFETCH(QByteArray, statBefore);
    QFETCH(QByteArray, statAfter);
    QFETCH(QByteArray, meminfo);
    QFETCH(qint64, cpu);
    QFETCH(qint64, memory);

    const auto before = Daemon::parseCpuTimes(statBefore);
    const auto after = Daemon::parseCpuTimes(statAfter);
    // Stays empty unless both readings parse, so a parse failure and a refused calculation both
    // come out as -1 below.
    std::optional<qint64> load;
    if (before && after)
        load = Daemon::cpuLoadPercent(*before, *after);
    QCOMPARE(load.value_or(-1), cpu);
    QCOMPARE(Daemon::memoryUsePercent(meminfo).value_or(-1), memory);
    // This host's own counters read.
    QVERIFY(Daemon::readCpuTimes().has_value());
    // Only the presence of a value is checked, as the numbers change from run to run; the machine
    // running the test must offer these counters.
    QVERIFY(Daemon::readMemoryUsePercent().has_value());
}

void RelayLinkTest::refusesTunnelRequestsOfAnotherShape_data()
{
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    QTest::addRow("no port") << object(R"({"method":"GET","target":"/"})") << 400
                             << u"invalid_request"_s;
    // Ports are 16 bits wide, so 70000 lies above the highest, 65535; cut down to 16 bits it would
    // become 4464, a different port.
    QTest::addRow("port out of range") << object(R"({"port":70000,"method":"GET","target":"/"})")
                                       << 400 << u"invalid_request"_s;
    QTest::addRow("another host in the target")
        << object(R"({"port":8080,"method":"GET","target":"@example.test/"})") << 400
        << u"invalid_request"_s;
    // A target with two leading slashes is read as a host followed by a path, so beginning with
    // "/" is not enough.
    QTest::addRow("scheme-relative target")
        << object(R"({"port":8080,"method":"GET","target":"//example.test/"})") << 400
        << u"invalid_request"_s;
    QTest::addRow("unknown method") << object(R"({"port":8080,"method":"CONNECT","target":"/"})")
                                    << 400 << u"invalid_request"_s;
    // The line break within the value would end the X-A header and start a second one, X-B, so the
    // request is refused whole.
    QTest::addRow("header splitting")
        << object(R"({"port":8080,"method":"GET","target":"/","headers":{"X-A":"1\r\nX-B: 2"}})")
        << 400 << u"invalid_request"_s;
    // "@" is not in the base64 alphabet. QByteArray::fromBase64() skips such characters by
    // default, so the refusal needs a strict decoding.
    QTest::addRow("bad body") << object(R"({"port":8080,"method":"POST","target":"/","base64":"@@"})")
                              << 400 << u"invalid_request"_s;
    // A free port: nobody answers.
    QTcpServer probe;
    // Listening without a port number lets the system choose a free one; once the probe is closed,
    // a connection to that port is refused.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 closed = probe.serverPort();
    probe.close();
    // This request has the right shape, so it gets as far as connecting; the failure is then 502
    // and not 400.
    QTest::addRow("nothing listens")
        << QJsonObject{{"port"_L1, closed}, {"method"_L1, "GET"_L1}, {"target"_L1, "/"_L1}} << 502
        << u"tunnel_unreachable"_s;
}

void RelayLinkTest::refusesTunnelRequestsOfAnotherShape()
{
    QFETCH(QJsonObject, body);
    QFETCH(int, status);
    QFETCH(QString, error);

    auto task = Daemon::answerTunnel(body, std::chrono::milliseconds(5000));
    // waitFor() runs an event loop until the task is done, so this plain test function can wait
    // for a coroutine's result.
    const ForwardedReply reply = QCoro::waitFor(task);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body.toObject().value("error"_L1).toString(), error);
}

void RelayLinkTest::passesTunnelRequestsToTheLocalPort()
{
    // A page server on loopback that answers one request and keeps what it got.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QByteArray received;
    // The lambda holds server and received by reference. Both are declared before the task and
    // outlive the wait below, during which this code runs.
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [&received, socket] {
            received += socket->readAll();
            // readyRead may come several times with parts of the request, so nothing is answered
            // until the end of the headers and the body "ping" have both arrived.
            if (!received.contains("\r\n\r\n") || !received.endsWith("ping"))
                return;
            socket->write("HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\n"
                          "Content-Length: 4\r\nConnection: close\r\n\r\npong");
            // Closes only after the pending bytes are written, so the answer is not cut off.
            socket->disconnectFromHost();
        });
    });
    // The Host header names another site on purpose: the tunnel has to leave it out while
    // X-Preview goes through.
    const QJsonObject body{
        {"port"_L1, server.serverPort()},
        {"method"_L1, "POST"_L1},
        {"target"_L1, "/app/page?x=1"_L1},
        {"headers"_L1, QJsonObject{{"X-Preview"_L1, "yes"_L1}, {"Host"_L1, "evil.test"_L1}}},
        {"base64"_L1, QString::fromLatin1(QByteArray("ping").toBase64())}};
    auto task = Daemon::answerTunnel(body, std::chrono::milliseconds(5000));
    // Server and client share this thread; the event loop that waitFor() runs is what lets the
    // server above accept and answer.
    const ForwardedReply reply = QCoro::waitFor(task);
    // 200 is the tunnel's own status. The page's 201 travels inside the body, so a page's error
    // can be told from a tunnel's.
    QCOMPARE(reply.status, 200);
    const QJsonObject page = reply.body.toObject();
    QCOMPARE(page.value("status"_L1).toInt(), 201);
    QCOMPARE(page.value("headers"_L1).toObject().value("Content-Type"_L1).toString(),
             u"text/plain"_s);
    QCOMPARE(QByteArray::fromBase64(page.value("base64"_L1).toString().toLatin1()),
             QByteArray("pong"));
    // The target reaches the server with its query unchanged.
    QVERIFY2(received.startsWith("POST /app/page?x=1 HTTP/1.1\r\n"), received.constData());
    QVERIFY(received.contains("X-Preview: yes\r\n"));
    QVERIFY(!received.contains("evil.test"));
}

QTEST_GUILESS_MAIN(RelayLinkTest)

#include "RelayLinkTest.moc"
