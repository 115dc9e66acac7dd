/*
 * Checks ControlPlaneClient's typed commands against a FakeDaemon in both directions: what request
 * line goes out, and what the caller gets back for a given reply. Each table row holds a Call that
 * runs one command and flattens its result to text through outcome(), so commands with different
 * result types share one table and one comparison. init() builds a new daemon for each row and
 * client() connects to its socket, so a test installs its handler first and only then starts the
 * call. The history stream yields many items, so its tests gather them with collect() and look at
 * the events and the ending separately.
 */
#include "FakeDaemon.h"
#include "WireTestSupport.h"

#include <ControlPlaneCore/ClaudeHistoryStreamEvent.h>
#include <ControlPlaneCore/ControlPlaneClient.h>
#include <ControlPlaneCore/ControlPlaneCommands.h>
#include <ControlPlaneCore/ControlRuntimeInfo.h>
#include <ControlPlaneCore/CrewWindowInventory.h>
#include <ControlPlaneCore/ImageSending.h>
#include <ControlPlaneCore/PaneEntry.h>

#include <BrivaneCore/tests/JsonFixtures.h>

#include <QCoro/QCoroTask>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace BrivaneCore::Testing;
using namespace ControlPlaneCore;
using namespace ControlPlaneCore::Testing;

namespace {

/// One typed call, its outcome written as text: "ok", a value, or the failure.
using Call = std::function<QCoro::Task<QString>(const ControlPlaneClient &client)>;

// Works by the type held in the error variant, so that a row can compare one string. The daemon's
// or client's wording is kept where rows check it: RequestFailed with "no such pane" becomes
// "requestFailed: no such pane".
QString failureText(const ControlError &error)
{
    if (const auto *control = std::get_if<ControlPlaneError>(&error)) {
        // There is no default branch. A kind without a case here drops past the two checks below,
        // which cannot match a ControlPlaneError, and ends in describe().
        switch (control->kind) {
        case ControlPlaneError::Kind::RequestFailed:
            return u"requestFailed: "_s + control->text;
        case ControlPlaneError::Kind::Timeout:
            return u"timeout: "_s + control->text;
        case ControlPlaneError::Kind::ProtocolError:
            return u"protocolError"_s; // the detail is the decoder's wording
        }
    }
    if (const auto *unavailable = std::get_if<DaemonUnavailable>(&error))
        return u"unavailable: "_s + unavailable->reason;
    // Only the type is tested, so a row learns that this alternative came back but not which value
    // it held.
    if (std::holds_alternative<ControlRuntimeInfoError>(error))
        return u"legacyUnknownCommand"_s;
    return describe(error);
}

// The task and `show` are taken by value because this is a coroutine: both must live in its frame
// while it waits, after the caller's temporaries are gone. T is deduced from the task.
template <typename T>
QCoro::Task<QString> outcome(QCoro::Task<ControlResult<T>> task,
                             std::function<QString(const T &)> show = {})
{
    const ControlResult<T> result = co_await task;
    // `show` runs only on success, since dereferencing a failed result has no value to give.
    if (!result)
        co_return failureText(result.error());
    // An empty std::function tests false, so rows that leave out `show` get a plain "ok" for
    // whatever value arrived.
    co_return show ? show(*result) : u"ok"_s;
}

// Commands without a value need this overload: with T as void the template would have to form
// `const void &`, which does not exist, so it drops out of the overload set.
QCoro::Task<QString> outcome(QCoro::Task<ControlResult<void>> task)
{
    const ControlResult<void> result = co_await task;
    co_return result ? u"ok"_s : failureText(result.error());
}

// Serves as `show` for results that are already text, so a new pane id such as "%5" appears in the
// row unchanged.
QString itself(const QString &text)
{
    return text;
}

/// What a consumer read from a stream: its items, and how it ended.
template <typename T> struct Collected
{
    QList<T> items;
    // Stays unset when the stream ends without an error. Items read before a failure remain in
    // `items`, so a test can check both.
    std::optional<ControlError> failure;
};

// Reads until the stream ends or reports its first error. The stream is taken by value so that the
// coroutine frame owns it across every wait.
template <typename T> QCoro::Task<Collected<T>> collect(AsyncStream<T> stream)
{
    Collected<T> collected;
    for (;;) {
        QCoro::Task<std::optional<ControlResult<T>>> next = stream.next();
        std::optional<ControlResult<T>> item = co_await next;
        // An empty optional means the end of the stream. It has to be tested before the result
        // inside it, because there is nothing to dereference otherwise.
        if (!item)
            break;
        // An error is the last thing taken from the stream: nothing after it is read, even if more
        // lines were sent.
        if (!*item) {
            collected.failure = item->error();
            break;
        }
        // The first dereference opens the optional, the second the result. Both were checked
        // above.
        collected.items.append(std::move(**item));
    }
    co_return collected;
}

// Builds an entry that deleteCrewWindow() accepts. The refusal test changes just deleteMode in a
// copy, so that field alone accounts for the different outcome.
CrewWindowEntry deletableWindow()
{
    CrewWindowEntry entry;
    entry.source = u"s"_s;
    entry.windowId = u"7"_s;
    entry.windowName = u"crew"_s;
    entry.panes = {{u"%1"_s, u"100"_s}};
    entry.state = u"idle"_s;
    entry.deleteMode = u"disband"_s;
    // The deletion request must carry this value back unchanged, as "expected":{"rev":3}.
    entry.expected = JSONValue(JSONObject{{u"rev"_s, 3}});
    return entry;
}

// The adjacent literals join into one JSON object. Both tables use it, and one of them reads the
// daemon version "1.0" out of it, so a change here must be matched there.
const char *const kRuntimeInfo =
    R"({"protocol":{"name":"vaskel-control","major":1,"minor":0},)"
    R"("daemon":{"version":"1.0","buildSha":"abc","pid":42},"capabilities":[]})";

} // namespace

// Lets Call be used as a QTest column type. The macro has to stand at global scope, which is why
// it follows the closing brace of the namespace.
Q_DECLARE_METATYPE(Call)

class ControlPlaneCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each data row. A `_data` slot supplies the rows of
    // the slot with the same name, and that suffix is the only link between them, so the two must
    // be renamed together.
    void init();
    void cleanup();

    void sendsTheCommandAndItsArguments_data();
    void sendsTheCommandAndItsArguments();
    void handsOnWhatTheReplyMeans_data();
    void handsOnWhatTheReplyMeans();
    void explicitTimeOutsReplaceTheDefault_data();
    void explicitTimeOutsReplaceTheDefault();
    void refusesLocallyWithoutSending_data();
    void refusesLocallyWithoutSending();
    void historyStreamSendsAWidthOfAtLeastOne_data();
    void historyStreamSendsAWidthOfAtLeastOne();
    void historyStreamDeliversEventsInOrderAndEnds_data();
    void historyStreamDeliversEventsInOrderAndEnds();

private:
    // Valid only between init() and cleanup(), since it reads the socket path from m_daemon. The
    // time-out is the client's default, which some commands replace with their own.
    ControlPlaneClient client(std::chrono::milliseconds timeout = 5s) const
    {
        return ControlPlaneClient(m_daemon->socketPath(), std::nullopt, timeout);
    }
    /// Answers every request with `reply`, its "id" set to the request's.
    void answerWith(const QJsonObject &reply);

    // Replaced for each row, so the recorded lines start empty. The checks for exactly one
    // received line depend on that.
    std::unique_ptr<FakeDaemon> m_daemon;
};

// A failed check here makes Qt Test skip the row's test body, so no test runs against a daemon
// that is not listening.
void ControlPlaneCommandsTest::init()
{
    m_daemon = std::make_unique<FakeDaemon>();
    QVERIFY(m_daemon->isListening());
}

void ControlPlaneCommandsTest::cleanup()
{
    m_daemon.reset();
}

void ControlPlaneCommandsTest::answerWith(const QJsonObject &reply)
{
    // The reply is captured by copy because the handler runs later, when this function has
    // returned.
    m_daemon->setHandler([reply](FakeDaemon::Peer &peer, const QJsonObject &request) {
        QJsonObject line = reply;
        // The id is known only once the request arrives. Insert also overwrites an "id" that the
        // row's reply might already hold.
        line.insert(u"id"_s, request.value(u"id"_s));
        peer.send(line);
    });
}

// The "data" column is the payload the daemon answers with. It has to be good enough for the
// command to succeed, because the test insists on "ok" before it looks at the request.
void ControlPlaneCommandsTest::sendsTheCommandAndItsArguments_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QJsonValue>("data");

    const QUuid requestId(u"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"_s);
    const QJsonValue agents = parseValue(R"({"agents":[]})");
    // The spawn commands need both fields: the reply table below shows them failing when "ok" is
    // false or the pane id is absent.
    const QJsonValue spawned = parseValue(R"({"ok":true,"paneId":"%9"})");
    const QJsonValue okTrue = parseValue(R"({"ok":true})");

    QTest::newRow("relay status") << Call([](const auto &c) { return outcome(c.relayStatus()); })
                                  << u"relay-status"_s << QJsonObject()
                                  << parseValue(R"({"connected":false,"transportState":"idle"})");
    QTest::newRow("enable automation")
        << Call([](const auto &c) { return outcome(c.enableMacOSAutomation()); })
        << u"enable-macos-automation"_s << QJsonObject() << parseValue(R"({"enabled":true})");
    QTest::newRow("self-vouch sends the user id as a number")
        << Call([](const auto &c) {
               return outcome(c.selfVouch(u"dev-1"_s, u"req-1"_s, 42, u"Laptop"_s));
           })
        << u"self-vouch"_s
        << parseObject(
               R"({"deviceId":"dev-1","requestId":"req-1","userId":42,"deviceName":"Laptop"})")
        << parseValue(R"({"approved":true})");
    QTest::newRow("list panes") << Call([](const auto &c) { return outcome(c.listPanes()); })
                                << u"list-panes"_s << QJsonObject()
                                << parseValue(R"({"panes":[]})");
    // This row and the next expect the same bare request from two different client methods.
    QTest::newRow("agent settings")
        << Call([](const auto &c) { return outcome(c.fetchAgentSettings()); })
        << u"get-agent-config"_s << QJsonObject() << agents;
    QTest::newRow("agent config") << Call([](const auto &c) {
        return outcome(c.fetchAgentConfig());
    }) << u"get-agent-config"_s << QJsonObject()
                                  << agents;
    // Without kinds the "kinds" key is left out, and so is "probeOnly" when false, but "refresh"
    // is sent even when false. The arguments are compared whole, so a surplus key fails the row.
    QTest::newRow("usability with no kinds, refresh or probe")
        << Call([](const auto &c) {
               return outcome(c.checkAgentUsability(std::nullopt, false, false));
           })
        << u"get-agent-config"_s << parseObject(R"({"checkUsability":true,"refresh":false})")
        << parseValue(R"({"agentUsability":[]})");
    // An empty list is not the same as no list: it goes out as "kinds":[].
    QTest::newRow("usability with an empty list of kinds")
        << Call([](const auto &c) {
               return outcome(c.checkAgentUsability(QList<QString>(), false, false));
           })
        << u"get-agent-config"_s
        << parseObject(R"({"checkUsability":true,"refresh":false,"kinds":[]})")
        << parseValue(R"({"agentUsability":[]})");
    QTest::newRow("usability with kinds, refresh and probe only")
        << Call([](const auto &c) {
               return outcome(
                   c.checkAgentUsability(QList<QString>{u"claude"_s, u"codex"_s}, true, true));
           })
        << u"get-agent-config"_s
        << parseObject(R"({"checkUsability":true,"refresh":true,"probeOnly":true,)"
                       R"("kinds":["claude","codex"]})")
        << parseValue(R"({"agentUsability":[]})");
    // Disabling everything still sends the "enabled" key, as an empty array.
    QTest::newRow("enable no agents")
        << Call([](const auto &c) { return outcome(c.setEnabledAgents({})); })
        << u"set-enabled-agents"_s << parseObject(R"({"enabled":[],"confirmed":true})") << agents;
    QTest::newRow("enable two agents")
        << Call([](const auto &c) {
               return outcome(c.setEnabledAgents({u"claude"_s, u"codex"_s}));
           })
        << u"set-enabled-agents"_s
        << parseObject(R"({"enabled":["claude","codex"],"confirmed":true})") << agents;
    QTest::newRow("model catalog")
        << Call([](const auto &c) { return outcome(c.fetchModelCatalog()); }) << u"crew"_s
        << parseObject(R"({"action":"models"})") << parseValue(R"({"catalog":null})");
    QTest::newRow("capture") << Call([](const auto &c) { return outcome(c.capture(u"%1"_s)); })
                             << u"capture"_s << parseObject(R"({"paneId":"%1"})")
                             << parseValue(R"({"paneId":"%1","content":"$ "})");
    // The blanks around " hi " must survive, and the two optional arguments leave no key behind
    // when they are not given.
    QTest::newRow("send without submit key or request id")
        << Call([](const auto &c) { return outcome(c.send(u"%1"_s, u" hi "_s)); }) << u"send"_s
        << parseObject(R"({"paneId":"%1","text":" hi "})") << okTrue;
    // An empty submit key is sent as "", unlike a missing one. The request id goes out in upper
    // case without braces, although it was built from lower case with braces, and the comparison
    // is case-sensitive.
    QTest::newRow("send with an empty submit key and a request id")
        << Call([requestId](const auto &c) {
               return outcome(c.send(u"%1"_s, u"hi"_s, u""_s, requestId));
           })
        << u"send"_s
        << parseObject(R"({"paneId":"%1","text":"hi","submitKey":"",)"
                       R"("clientRequestId":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"})")
        << okTrue;
    QTest::newRow("send key") << Call([](const auto &c) {
        return outcome(c.sendKey(u"%1"_s, u"Enter"_s));
    }) << u"send-key"_s << parseObject(R"({"paneId":"%1","key":"Enter"})")
                              << parseValue("{}");
    // The three answer rows reply with null, an unrelated object and true, yet all expect "ok":
    // the payload has no say in whether this command succeeds.
    QTest::newRow("answer without a choice") << Call([](const auto &c) {
        return outcome(c.answer(u"%1"_s, std::nullopt, std::nullopt));
    }) << u"answer"_s << parseObject(R"({"paneId":"%1"})")
                                             << parseValue("null");
    QTest::newRow("answer with a choice and an empty list of choices")
        << Call([](const auto &c) { return outcome(c.answer(u"%1"_s, 2, QList<int>())); })
        << u"answer"_s << parseObject(R"({"paneId":"%1","choice":2,"choices":[]})")
        << parseValue(R"({"anything":[1,"two"]})");
    QTest::newRow("answer with choices") << Call([](const auto &c) {
        return outcome(c.answer(u"%1"_s, std::nullopt, QList<int>{1, 3}));
    }) << u"answer"_s << parseObject(R"({"paneId":"%1","choices":[1,3]})")
                                         << parseValue("true");
    // Shared by the next two rows, so the direct call and the image sender are held to the same
    // request. JSON arrays compare in order, so the images must go out as listed.
    const QList<ImageAttachment> images{{u"AAAA"_s, u"png"_s}, {u"BBBB"_s, u"jpg"_s}};
    const QJsonObject imageArgs =
        parseObject(R"({"paneId":"%1","images":[{"base64":"AAAA","ext":"png"},)"
                    R"({"base64":"BBBB","ext":"jpg"}],"text":"look"})");
    QTest::newRow("send images") << Call([images](const auto &c) {
        return outcome(c.sendImage(u"%1"_s, images, u"look"_s));
    }) << u"send-image"_s << imageArgs
                                 << okTrue;
    QTest::newRow("send images through the image sender")
        << Call([images](const ControlPlaneClient &c) {
               ControlPlaneImageSender sender(c);
               // Calling through the interface reference exercises the sender as code that knows
               // only ImageSending would.
               ImageSending &sending = sender;
               return outcome(sending.sendImage(u"%1"_s, images, u"look"_s));
           })
        << u"send-image"_s << imageArgs << okTrue;
    // A null QString is sent as "text":"" and not as JSON null.
    QTest::newRow("send no images")
        << Call([](const auto &c) { return outcome(c.sendImage(u"%1"_s, {}, QString())); })
        << u"send-image"_s << parseObject(R"({"paneId":"%1","images":[],"text":""})") << okTrue;
    QTest::newRow("tmux source list")
        << Call([](const auto &c) { return outcome(c.tmuxSourceList()); }) << u"tmux-source-list"_s
        << QJsonObject() << parseValue(R"({"current":"a","candidates":[]})");
    QTest::newRow("tmux source set")
        << Call([](const auto &c) { return outcome(c.tmuxSourceSet(u"b"_s)); })
        << u"tmux-source-set"_s << parseObject(R"({"value":"b"})") << okTrue;
    // The mode follows from the column count: none gives "auto" and no "cols" key, while 120 in
    // the next row gives "manual" with "cols":120.
    QTest::newRow("resize without columns")
        << Call([](const auto &c) { return outcome(c.resizeWindow(u"%1"_s, std::nullopt)); })
        << u"resize-window"_s << parseObject(R"({"paneId":"%1","mode":"auto"})") << okTrue;
    QTest::newRow("resize to 120 columns")
        << Call([](const auto &c) { return outcome(c.resizeWindow(u"%1"_s, 120)); })
        << u"resize-window"_s << parseObject(R"({"paneId":"%1","mode":"manual","cols":120})")
        << okTrue;
    QTest::newRow("spawn shell") << Call([](const auto &c) { return outcome(c.spawnShell()); })
                                 << u"spawn-shell"_s << QJsonObject() << spawned;
    QTest::newRow("plain terminal without a name")
        << Call([](const auto &c) { return outcome(c.spawnPersistentPlainTerminal()); })
        << u"spawn-plain-terminal"_s << QJsonObject() << spawned;
    // Here an empty name counts as no name and the key is dropped, in contrast to the empty submit
    // key of send.
    QTest::newRow("plain terminal with an empty name")
        << Call([](const auto &c) { return outcome(c.spawnPersistentPlainTerminal(u""_s)); })
        << u"spawn-plain-terminal"_s << QJsonObject() << spawned;
    QTest::newRow("plain terminal with a name")
        << Call([](const auto &c) { return outcome(c.spawnPersistentPlainTerminal(u"logs"_s)); })
        << u"spawn-plain-terminal"_s << parseObject(R"({"windowName":"logs"})") << spawned;
    // A missing root and an empty goal both vanish from the request, while "solo":true is sent
    // with or without them.
    QTest::newRow("agent with a kind, no root and an empty goal") << Call([](const auto &c) {
        return outcome(c.spawnStandaloneAgent(u"claude"_s, std::nullopt, u""_s));
    }) << u"spawn-agent"_s << parseObject(R"({"model":"claude","solo":true})")
                                                                  << spawned;
    QTest::newRow("agent with a root and a goal")
        << Call([](const auto &c) {
               return outcome(c.spawnStandaloneAgent(u"codex"_s, u"/src"_s, u"fix it"_s));
           })
        << u"spawn-agent"_s
        << parseObject(R"({"model":"codex","solo":true,"agentRoot":"/src","goal":"fix it"})")
        << spawned;
    const QJsonValue attach =
        parseValue(R"({"ok":true,"tmuxBin":"/usr/bin/tmux","socketArgs":[]})");
    // An empty pane id is passed on as "". Only std::nullopt, in the next row, drops the key.
    QTest::newRow("attach info with an empty pane id")
        << Call([](const auto &c) { return outcome(c.attachInfo(u""_s)); }) << u"attach-info"_s
        << parseObject(R"({"paneId":""})") << attach;
    QTest::newRow("attach info without a pane id")
        << Call([](const auto &c) { return outcome(c.attachInfo(std::nullopt)); })
        << u"attach-info"_s << QJsonObject() << attach;
    QTest::newRow("kill") << Call([](const auto &c) { return outcome(c.kill(u"%1"_s)); })
                          << u"kill"_s << parseObject(R"({"paneId":"%1"})") << parseValue("{}");
    // Several operations share the "crew" command and are told apart by "action", so checking the
    // command name alone would not be enough.
    QTest::newRow("disband crew") << Call([](const auto &c) {
        return outcome(c.disbandCrew(u"web"_s));
    }) << u"crew"_s << parseObject(R"({"action":"disband","project":"web"})")
                                  << parseValue(R"({"type":"crew","ok":true})");
    // The space, tab, newline and U+2028 at the ends are stripped, while the blank inside "mgr
    // one" stays.
    QTest::newRow("recover manager sends the target trimmed")
        << Call([](const auto &c) { return outcome(c.recoverManager(u" \t mgr one\n\u2028"_s)); })
        << u"crew"_s << parseObject(R"({"action":"recover-manager","target":"mgr one"})")
        << parseValue("{}");
    QTest::newRow("runtime info") << Call([](const auto &c) { return outcome(c.runtimeInfo()); })
                                  << u"runtime-info"_s << QJsonObject() << parseValue(kRuntimeInfo);
    QTest::newRow("crew windows") << Call([](const auto &c) {
        return outcome(c.crewWindowInventory());
    }) << u"crew-window-list"_s << QJsonObject()
                                  << parseValue(R"({"windows":[]})");
    // The daemon's {"ok":false,"error":"busy"} still gives "ok" here: this command hands a refusal
    // back as a value and not as a ControlError. The window's name, panes, state and delete mode
    // are not sent.
    QTest::newRow("delete crew window hands back its guard")
        << Call([](const auto &c) { return outcome(c.deleteCrewWindow(deletableWindow())); })
        << u"crew-window-delete"_s
        << parseObject(R"({"source":"s","windowId":"7","expected":{"rev":3}})")
        << parseValue(R"({"ok":false,"error":"busy"})");
}

void ControlPlaneCommandsTest::sendsTheCommandAndItsArguments()
{
    QFETCH(Call, call);
    QFETCH(QString, cmd);
    QFETCH(QJsonObject, args);
    QFETCH(QJsonValue, data);
    m_daemon->setHandler([data](FakeDaemon::Peer &peer, const QJsonObject &request) {
        peer.send(FakeDaemon::okReply(request, data));
    });

    // The temporary client lives until the end of this full expression, so it outlasts the
    // coroutine that holds a reference to it.
    const std::optional<QString> result = finishWithin(call(client()));

    // An empty optional never equals a text, so a run that gave no result fails here too.
    QCOMPARE(result, u"ok"_s);
    const QList<QJsonObject> lines = m_daemon->receivedLines();
    // Exactly one line also rules out a retry or an extra request before the command.
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().value(u"cmd"_s).toString(), cmd);
    const QJsonValue sent = lines.first().value(u"args"_s);
    // toObject() turns a missing or wrongly typed value into an empty object, which would pass for
    // rows that expect no arguments. This check keeps that apart.
    QVERIFY(sent.isObject());
    QCOMPARE(sent.toObject(), args);
    // Numbers stay numbers: a text "42" would not compare equal above, but say it plainly.
    for (auto it = args.constBegin(); it != args.constEnd(); ++it)
        QCOMPARE(sent.toObject().value(it.key()).type(), it.value().type());
}

// Replies carry two flags: the outer "ok" says whether the daemon handled the request, and many
// payloads have an "ok" of their own inside "data". Most rows vary the inner one.
void ControlPlaneCommandsTest::handsOnWhatTheReplyMeans_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<QString>("expected");

    // The braces matter: a braced argument takes no part in deducing T, so T comes from the task
    // alone and `&itself` is then converted to the matching std::function.
    const Call spawnShell = [](const auto &c) { return outcome(c.spawnShell(), {&itself}); };
    const Call plainTerminal = [](const auto &c) {
        return outcome(c.spawnPersistentPlainTerminal(), {&itself});
    };
    const Call spawnAgent = [](const auto &c) {
        return outcome(c.spawnStandaloneAgent(u"claude"_s, std::nullopt, std::nullopt), {&itself});
    };
    // A bare lambda would make template deduction fail, since it is not a std::function. Hence the
    // type is spelled out around it.
    const Call attachInfo = [](const auto &c) {
        return outcome(c.attachInfo(u"%1"_s), std::function<QString(const AttachInfoResult &)>(
                                                  [](const auto &r) { return r.tmuxBin; }));
    };
    const Call runtimeInfo = [](const auto &c) {
        return outcome(c.runtimeInfo(), std::function<QString(const ControlRuntimeInfo &)>(
                                            [](const auto &r) { return r.daemon.version; }));
    };
    const Call sendKey = [](const auto &c) { return outcome(c.sendKey(u"%1"_s, u"C-c"_s)); };
    const Call listPanes = [](const auto &c) { return outcome(c.listPanes()); };
    const Call catalog = [](const auto &c) {
        return outcome(
            c.fetchModelCatalog(),
            std::function<QString(const std::optional<ServedModelCatalog> &)>([](const auto &r) {
                // Both a missing "catalog" key and a null one are expected to arrive as an empty
                // optional.
                if (!r)
                    return u"absent"_s;
                QStringList kinds;
                for (const auto &[kind, models] : r->kinds)
                    kinds.append(kind);
                return kinds.join(u',');
            }));
    };
    const Call agentConfig = [](const auto &c) {
        return outcome(c.fetchAgentConfig(),
                       std::function<QString(const QList<AgentConfigEntry> &)>([](const auto &r) {
                           QStringList ids;
                           for (const AgentConfigEntry &entry : r)
                               ids.append(entry.id);
                           return ids.join(u',');
                       }));
    };

    // Wraps a payload in a successful outer reply, so any failure a row expects must come from the
    // payload.
    const auto ok = [](const char *data) {
        return QJsonObject{{u"ok"_s, true}, {u"data"_s, parseValue(data)}};
    };
    // Refuses at the outer level, with no "data" at all.
    const auto failure = [](const QString &error) {
        return QJsonObject{{u"ok"_s, false}, {u"error"_s, error}};
    };

    QTest::newRow("spawn shell gives the new pane")
        << spawnShell << ok(R"({"ok":true,"paneId":"%5"})") << u"%5"_s;
    QTest::newRow("spawn shell without a pane")
        << spawnShell << ok(R"({"ok":true})") << u"requestFailed: spawn-shell returned no paneId"_s;
    // A pane id is not enough when the inner "ok" is false. Both conditions must hold before the
    // id is handed on.
    QTest::newRow("spawn shell with a pane but ok false")
        << spawnShell << ok(R"({"ok":false,"paneId":"%5"})")
        << u"requestFailed: spawn-shell returned no paneId"_s;
    QTest::newRow("plain terminal without a pane")
        << plainTerminal << ok(R"({"ok":false})")
        << u"requestFailed: spawn-plain-terminal returned no paneId"_s;
    QTest::newRow("plain terminal gives the new pane")
        << plainTerminal << ok(R"({"ok":true,"paneId":"%6"})") << u"%6"_s;
    // When the payload gives a reason, that text replaces the fixed "returned no paneId" message
    // used in the rows below.
    QTest::newRow("spawn agent refused with a text")
        << spawnAgent << ok(R"({"ok":false,"error":"unknown agent kind"})")
        << u"requestFailed: unknown agent kind"_s;
    QTest::newRow("spawn agent ok without a pane")
        << spawnAgent << ok(R"({"ok":true})") << u"requestFailed: spawn-agent returned no paneId"_s;
    QTest::newRow("spawn agent with a pane but ok false")
        << spawnAgent << ok(R"({"ok":false,"paneId":"%7"})")
        << u"requestFailed: spawn-agent returned no paneId"_s;
    // The error text counts only on failure; with "ok" true and a pane id it is ignored.
    QTest::newRow("spawn agent succeeds despite an error text")
        << spawnAgent << ok(R"({"ok":true,"paneId":"%7","error":"slow start"})") << u"%7"_s;
    QTest::newRow("attach info with ok true")
        << attachInfo << ok(R"({"ok":true,"tmuxBin":"/usr/bin/tmux","socketArgs":["-L","v"]})")
        << u"/usr/bin/tmux"_s;
    // The inner "ok" decides even though the tmux path is present and readable.
    QTest::newRow("attach info with ok false")
        << attachInfo << ok(R"({"ok":false,"tmuxBin":"/usr/bin/tmux","socketArgs":[]})")
        << u"requestFailed: attach-info failed"_s;
    QTest::newRow("runtime info") << runtimeInfo << ok(kRuntimeInfo) << u"1.0"_s;
    // A daemon that does not know the command gives an error of its own kind, so callers can tell
    // it from an ordinary failure. The next row allows an "Error: " prefix as well.
    QTest::newRow("runtime info unknown to an old daemon")
        << runtimeInfo << failure(u"unknown command: runtime-info"_s) << u"legacyUnknownCommand"_s;
    QTest::newRow("runtime info unknown, with the error prefix")
        << runtimeInfo << failure(u"Error: unknown command: runtime-info"_s)
        << u"legacyUnknownCommand"_s;
    // The match is exact: another letter case, or the trailing blank in the next row, leaves an
    // ordinary failure with the text untouched.
    QTest::newRow("runtime info failure in another letter case")
        << runtimeInfo << failure(u"Unknown command: runtime-info"_s)
        << u"requestFailed: Unknown command: runtime-info"_s;
    QTest::newRow("runtime info failure with a trailing blank")
        << runtimeInfo << failure(u"unknown command: runtime-info "_s)
        << u"requestFailed: unknown command: runtime-info "_s;
    // Everything but the key name is as in kRuntimeInfo, so the missing "protocol" object alone
    // must cause the decoding error.
    QTest::newRow("runtime info with the version under another key")
        << runtimeInfo
        << ok(R"({"protocolVersion":{"name":"vaskel-control","major":1,"minor":0},)"
              R"("daemon":{"version":"1.0","buildSha":"abc","pid":42},"capabilities":[]})")
        << u"protocolError"_s;
    // For send-key a missing inner "ok" counts as delivered. Only an explicit false fails, with
    // the daemon's reason if there is one.
    QTest::newRow("send key with an empty answer") << sendKey << ok("{}") << u"ok"_s;
    QTest::newRow("send key with ok true") << sendKey << ok(R"({"ok":true})") << u"ok"_s;
    QTest::newRow("send key not delivered")
        << sendKey << ok(R"({"ok":false})") << u"requestFailed: send-key failed"_s;
    QTest::newRow("send key not delivered, with the daemon's reason")
        << sendKey << ok(R"({"ok":false,"error":"pane is gone"})")
        << u"requestFailed: pane is gone"_s;
    QTest::newRow("send key refused by the daemon")
        << sendKey << failure(u"no such pane"_s) << u"requestFailed: no such pane"_s;
    // "panes" is required, so an empty payload is an error here, whereas the catalog in the next
    // row may simply be absent.
    QTest::newRow("list panes without panes") << listPanes << ok("{}") << u"protocolError"_s;
    QTest::newRow("catalog missing") << catalog << ok("{}") << u"absent"_s;
    QTest::newRow("catalog null") << catalog << ok(R"({"catalog":null})") << u"absent"_s;
    QTest::newRow("catalog present")
        << catalog << ok(R"({"catalog":{"kinds":{"claude":{}}}})") << u"claude"_s;
    // Only claude is enabled, yet codex is listed too: "enabledAgents" does not filter the result.
    QTest::newRow("agent config keeps only the agents")
        << agentConfig
        << ok(R"({"agents":[{"id":"claude","displayName":"Claude"},)"
              R"({"id":"codex","displayName":"Codex"}],"enabledAgents":["claude"]})")
        << u"claude,codex"_s;
}

void ControlPlaneCommandsTest::handsOnWhatTheReplyMeans()
{
    QFETCH(Call, call);
    QFETCH(QJsonObject, reply);
    QFETCH(QString, expected);
    answerWith(reply);

    QCOMPARE(finishWithin(call(client())), expected);
}

// The first three commands must outlast a client default of 100 ms, which they can do only with a
// time-out of their own.
void ControlPlaneCommandsTest::explicitTimeOutsReplaceTheDefault_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("expected");

    QTest::newRow("self-vouch") << Call([](const auto &c) {
        return outcome(c.selfVouch(u"d"_s, u"r"_s, 1, u"n"_s));
    }) << u"ok"_s;
    QTest::newRow("usability check") << Call([](const auto &c) {
        return outcome(c.checkAgentUsability(std::nullopt, true, false));
    }) << u"ok"_s;
    QTest::newRow("recover manager")
        << Call([](const auto &c) { return outcome(c.recoverManager(u"mgr"_s)); }) << u"ok"_s;
    // The counter-check: this command has no time-out of its own, so its failure proves that the
    // daemon's delay really exceeds the default.
    QTest::newRow("a command on the default time-out")
        << Call([](const auto &c) { return outcome(c.relayStatus()); })
        << u"timeout: relay-status"_s;
}

void ControlPlaneCommandsTest::explicitTimeOutsReplaceTheDefault()
{
    QFETCH(Call, call);
    QFETCH(QString, expected);
    // A slow daemon: it answers well after the client's default time-out.
    m_daemon->setHandler([this](FakeDaemon::Peer &peer, const QJsonObject &request) {
        // One payload carries the fields of several replies, so the same handler can serve every
        // row.
        const QJsonValue data = parseValue(R"({"approved":true,"agentUsability":[],)"
                                           R"("connected":true,"transportState":"up"})");
        // The answer comes at 400 ms, 300 ms after the default has run out. With the daemon as
        // context object, Qt drops the timer if cleanup() destroys the daemon first.
        QTimer::singleShot(400ms, m_daemon.get(), [&peer, request, data] {
            peer.send(FakeDaemon::okReply(request, data));
        });
    });

    QCOMPARE(finishWithin(call(client(100ms))), expected);
}

void ControlPlaneCommandsTest::refusesLocallyWithoutSending_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("expected");

    const QString blankTarget = u"requestFailed: target must be a non-empty string"_s;
    QTest::newRow("recover manager with an empty target")
        << Call([](const auto &c) { return outcome(c.recoverManager(QString())); }) << blankTarget;
    // U+00A0, U+2028 and U+3000 are included because the target must count as blank by Unicode
    // rules, not just for ASCII spaces.
    QTest::newRow("recover manager with blanks and line breaks only") << Call([](const auto &c) {
        return outcome(c.recoverManager(u" \t\r\n\u00a0\u2028\u3000 "_s));
    }) << blankTarget;
    CrewWindowEntry closedWindow = deletableWindow();
    // The capital letter is the point: the mode is compared case-sensitively, so "Disband" does
    // not permit removal.
    closedWindow.deleteMode = u"Disband"_s;
    QTest::newRow("delete a window that may not be removed")
        << Call([closedWindow](const auto &c) { return outcome(c.deleteCrewWindow(closedWindow)); })
        << u"requestFailed: Window removal is unavailable."_s;
}

void ControlPlaneCommandsTest::refusesLocallyWithoutSending()
{
    QFETCH(Call, call);
    QFETCH(QString, expected);
    // A request that did get out would be answered with a success, so the refusal text cannot stem
    // from the daemon.
    answerWith(QJsonObject{{u"ok"_s, true}, {u"data"_s, QJsonObject()}});

    // No daemon at all would fail with "socket not reachable" if anything were opened.
    const ControlPlaneClient nowhere(m_daemon->folder() + u"/missing.sock"_s, std::nullopt, 5s);
    QCOMPARE(finishWithin(call(nowhere)), expected);
    QCOMPARE(finishWithin(call(client())), expected);
    // The short wait gives a late request time to show up; checking at once could miss it.
    QVERIFY(!m_daemon->waitForRequests(1, 100ms));
    // Goes further than the request count: a connection opened without sending a line would be
    // caught here.
    QVERIFY(m_daemon->peers().isEmpty());
}

// Widths below one are raised to one, so 0 and -5 both send 1, while 1 and 80 pass through.
void ControlPlaneCommandsTest::historyStreamSendsAWidthOfAtLeastOne_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("sent");

    QTest::newRow("zero") << 0 << 1;
    QTest::newRow("negative") << -5 << 1;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("eighty") << 80 << 80;
}

void ControlPlaneCommandsTest::historyStreamSendsAWidthOfAtLeastOne()
{
    QFETCH(int, width);
    QFETCH(int, sent);
    // The final line is the only answer, so the stream ends at once without items and just the
    // request is left to examine.
    m_daemon->setHandler([](FakeDaemon::Peer &peer, const QJsonObject &request) {
        peer.send(QJsonObject{{u"id"_s, request.value(u"id"_s)}, {u"done"_s, true}});
    });

    const auto collected = finishWithin(collect(client().claudeHistoryStream(u"%3"_s, width)));

    // The optional has to hold a value before the next line may look inside it.
    QVERIFY(collected);
    QVERIFY(!collected->failure);
    const QList<QJsonObject> lines = m_daemon->receivedLines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().value(u"cmd"_s).toString(), u"claude-history"_s);
    // The outer parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    QCOMPARE(lines.first().value(u"args"_s).toObject(),
             (QJsonObject{{u"paneId"_s, u"%3"_s}, {u"width"_s, sent}}));
}

// "types" lists the events that must be delivered, in order. "end" is "finished" or the text from
// failureText().
void ControlPlaneCommandsTest::historyStreamDeliversEventsInOrderAndEnds_data()
{
    QTest::addColumn<QList<QJsonObject>>("lines");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QString>("end");

    const QJsonObject replace = parseObject(R"({"ok":true,"type":"replace","paneId":"%3"})");
    const QJsonObject disabled = parseObject(R"({"ok":true,"type":"disabled","paneId":"%3"})");
    // Brings its own id, which the handler leaves alone, so the line belongs to no request of this
    // client and must be skipped.
    const QJsonObject foreign =
        parseObject(R"({"id":"OTHER","ok":true,"type":"foreign","paneId":"%3"})");
    // Ends up holding nothing but the request's id. The stream must pass over it without ending.
    const QJsonObject headOnly = parseObject("{}");
    const QJsonObject done = parseObject(R"({"done":true})");

    // Of the five lines sent, the foreign one, the bare one and the final one yield no event,
    // which leaves "replace" and "disabled".
    QTest::newRow("events then the final line")
        << QList<QJsonObject>{replace, foreign, headOnly, disabled, done} << false
        << QStringList{u"replace"_s, u"disabled"_s} << u"finished"_s;
    // "disabled" is sent after the failure and must not be delivered, because the failure ends the
    // stream.
    QTest::newRow("a failure line after an event")
        << QList<QJsonObject>{replace, parseObject(R"({"ok":false,"error":"no history"})"),
                              disabled}
        << false << QStringList{u"replace"_s} << u"requestFailed: no history"_s;
    // The second "replace" lacks "paneId". The event before it is still delivered, and the one
    // after it is not.
    QTest::newRow("an event that does not decode")
        << QList<QJsonObject>{replace, parseObject(R"({"ok":true,"type":"replace"})"), disabled}
        << false << QStringList{u"replace"_s} << u"protocolError"_s;
    // A closed connection counts as a normal end, the same as a "done" line.
    QTest::newRow("the daemon closes without a final line")
        << QList<QJsonObject>{replace} << true << QStringList{u"replace"_s} << u"finished"_s;
}

void ControlPlaneCommandsTest::historyStreamDeliversEventsInOrderAndEnds()
{
    QFETCH(QList<QJsonObject>, lines);
    QFETCH(bool, closeAfter);
    QFETCH(QStringList, types);
    QFETCH(QString, end);
    m_daemon->setHandler([lines, closeAfter](FakeDaemon::Peer &peer, const QJsonObject &request) {
        // Each line is copied because the id is added to it; the captured list is const inside the
        // handler.
        for (QJsonObject line : lines) {
            if (!line.contains(u"id"_s))
                line.insert(u"id"_s, request.value(u"id"_s));
            peer.send(line);
        }
        // Closing comes after all lines are sent, so the event must still arrive before the end.
        if (closeAfter)
            peer.close();
    });

    const auto collected = finishWithin(collect(client().claudeHistoryStream(u"%3"_s, 80)));

    QVERIFY(collected);
    QStringList received;
    for (const ClaudeHistoryStreamEvent &event : collected->items) {
        QCOMPARE(event.paneId, u"%3"_s);
        received.append(event.type);
    }
    // Comparing whole lists checks order and number together, so a lost, repeated or surplus event
    // fails.
    QCOMPARE(received, types);
    QCOMPARE(collected->failure ? failureText(*collected->failure) : u"finished"_s, end);
}

// Provides a core application, whose event loop the sockets and timers need, without requiring a
// display. The .moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(ControlPlaneCommandsTest)
#include "ControlPlaneCommandsTest.moc"
