// The console's relay feature calls against the real development relay: a machine's commands
// reach a second daemon (a scripted link) as sent and its answer comes back; the relay's own
// records are stored as the calls wrote them and read back by the calls that read them.

#include "DaemonFixture.h"
#include "DevRelayProcess.h"

#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/CoreChangeStream.h>
#include <RelayClientCore/InboxChangeStream.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayPresenceStream.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <QWebSocket>

#include <memory>

using namespace Qt::StringLiterals;
using DaemonFixture::awaitResult;
using RelayClientCore::RelayClient;
using RelayClientCore::RelayResult;

// QTest hands column values from addColumn to QFETCH through the metatype system. The data tables
// below use both of these types as columns: JSON objects for replies, bodies and queries, and the
// tab for the board pages.
Q_DECLARE_METATYPE(QJsonObject)
Q_DECLARE_METATYPE(BrivaneCore::BoardOwnerTab)

namespace {

// The operation id that queryCoreCommand puts in its path and that the scripted daemon's receipt
// repeats, so both ends of that row agree. advanceTaskStatus spells the same id out in capitals as
// its action id; the two uses are independent.
const QString kOperation = u"0f8fad5b-d9cb-469f-a165-70867728950e"_s;

/// The value at a dotted path ("config.main", "tasks.0.status") of a JSON document.
QJsonValue at(QJsonValue value, const QString &path)
{
    // Empty steps are dropped, so an empty path gives back the value itself. For "tasks.0.status"
    // the steps are an object key, an array position and another object key.
    for (const QString &step : path.split(u'.', Qt::SkipEmptyParts)) {
        // A step that parses as a number selects from an array, so an object whose key is made of
        // digits cannot be reached this way.
        bool index = false;
        const int position = step.toInt(&index);
        // A wrong step does not stop the walk: toArray and toObject turn a value of another kind
        // into an empty container, and looking up a missing position or key there yields
        // Undefined. A mistyped path therefore shows up as Undefined in the comparison, not as a
        // crash.
        value = index ? value.toArray().at(position) : value.toObject().value(step);
    }
    return value;
}

// Turns an unsuccessful call into one line of text for comparisons and failure messages. Call it
// only when the result is absent or holds a failure, because everything after the first branch
// reads error().
template <typename T> QString failureOf(const std::optional<RelayResult<T>> &result)
{
    // An empty optional means that waiting produced no result at all, which is different from a
    // result that carries a failure.
    if (!result)
        return u"no answer"_s;
    // A relay error keeps both status and message, as in "error 409 replica_read_only". Rows of
    // the command table and the offline case compare this text literally, so a change of format
    // has to be made there too.
    if (const auto *error = std::get_if<RelayClientCore::RelayError>(&result->error()))
        return u"error %1 %2"_s.arg(error->status).arg(error->message);
    // The failure type has alternatives other than RelayError, and these carry no status to print;
    // the library's own description stands in for it.
    return u"failed: "_s + RelayClientCore::failureDescription(result->error());
}

} // namespace

// One relay, one account and one paired machine B serve all cases, and QTest runs the slots in
// declaration order, so each case inherits what earlier ones left. The console side goes through
// m_console; the parts played by others, such as a daemon, a second device or a raw owner request,
// go through post and send with the token of that role. Cases that change shared state either put
// it back or are placed where nothing later depends on it.
class RelayFeatureCallsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Needs machine B linked, since its rows count what the scripted daemon receives. It has to
    // stay ahead of the case that closes the link.
    void machineCommandsReachTheDaemon_data();
    void machineCommandsReachTheDaemon();
    // Its rows expect absolute values, such as one task in total, a board revision of 6 and a
    // single notification. A case that creates tasks must therefore come later, as
    // boardPagesKeepTheirTab does.
    void relayRecordsAreStoredAndReadBack_data();
    void relayRecordsAreStoredAndReadBack();
    void devicesAndGrantsAreDecidedByAnApprovedDevice();
    void inboxThreadsMessagesAndDecisions();
    void publishedTaskTracesAreRead();
    void ownerIssuesAreFiledAndPaged();
    void theOwnerConversationOfAMac();
    // Closes machine B's link for good: nothing reopens it, so a case that needs commands
    // forwarded to the daemon has to be declared before this one. Later cases use B's token over
    // plain HTTP, which works without the link.
    void aMissingTaskAndAnOfflineMachine();
    // Clears the user token to end its stream and saves it again before it finishes, so the cases
    // after it are still signed in.
    void thePresenceStreamFollowsLinksUntilSignOut();
    void managedTeamsPublishedByAMac_data();
    void managedTeamsPublishedByAMac();
    void coreChangeHintsOfAMac();
    void openDecisionsAcrossThreads();
    void boardPagesKeepTheirTab_data();
    void boardPagesKeepTheirTab();
    void theInboxStreamFollowsChangesUntilSignOut(); // last: it signs out

private:
    /// Pairs one more machine of the account: its daemon id and token.
    std::pair<qint64, QString> pairMachine(const QString &machine);
    /// Sends `body` with `method` and `token`: the reply's status and JSON body.
    std::pair<int, QJsonObject> send(const QByteArray &method, const QString &path,
                                     const QJsonObject &body, const QString &token);
    /// Runs `call` through the console's client; a one-line account of its result.
    QString run(const QString &call);
    /// A GET through the console's client: the reply body.
    QJsonDocument observe(const QString &path);
    QJsonObject post(const QString &path, const QJsonObject &body, const QString &token);

    // Declared ahead of m_port because members are initialised in declaration order and the port
    // is read from this object. The relay itself is started later, in initTestCase.
    DevRelayFixture::DevRelay m_relay;
    const quint16 m_port = m_relay.port();
    // Carries the raw requests of post, send and the trace upload. It is separate from m_session,
    // which serves the console's client, so raw requests carry just the headers set on them here.
    QNetworkAccessManager m_network;
    std::unique_ptr<HostPlatform::NetworkSession> m_session;
    // Shared with the client, which makes it the test's handle on the sign-in state: reading it
    // gives the owner's token for raw requests, clearing it signs the console out, and saving a
    // token signs it in again.
    std::shared_ptr<RelayClientCore::InMemoryRelayUserTokenStore> m_tokens =
        std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>();
    // Holds a plain pointer to m_session, so it has to go first. Its place after the session
    // ensures that on destruction, as members are destroyed in reverse order, and cleanupTestCase
    // follows the same order.
    std::shared_ptr<RelayClient> m_console;
    std::unique_ptr<QWebSocket> m_link;
    // Machine B's id. Zero stands for "not paired", which is also what a missing daemon_id field
    // reads as, so initTestCase accepts nothing but a positive value.
    qint64 m_daemonId = 0;
    // What the raw requests send when they speak as machine B: inbox messages, owner conversation
    // entries, trace and team uploads, and Core hints.
    QString m_daemonToken;
    // Filled by the message handler of m_link. The cases that inspect it clear it first, since
    // requests from earlier rows would otherwise still be counted.
    QList<QJsonObject> m_forwarded; // what the daemon was asked
    // Stays in force for every request until a row replaces it; the handler works on a copy, so
    // the envelope fields it adds do not pile up here.
    QJsonObject m_daemonReply;      // {"status","body"} it answers with
    // Set by the createTask call and used by the task calls after it, so the rows that follow "new
    // task" cannot run without that row.
    QString m_taskId;
    // A data-driven slot runs once per row. This flag lets the first row of boardPagesKeepTheirTab
    // create the tasks and the other rows reuse them.
    bool m_tabTasksMade = false;
};

// Builds the shared setting in the order the steps depend on each other: relay, client, account,
// enrolled device, pairing of machine B, and finally its link. A failed check leaves the function
// at once, and QTest then does not run the cases.
void RelayFeatureCallsTest::initTestCase()
{
    QVERIFY(m_relay.start());

    m_session = std::make_unique<HostPlatform::NetworkSession>();
    // The client gets in-memory stores, so nothing outlives the process, and a newly made device
    // id, so each run is a device the account has not seen before.
    m_console = RelayClient::create(QUrl(u"http://127.0.0.1:%1"_s.arg(m_port)),
                                    RelayClient::Credential::keychain(), m_session.get(), m_tokens,
                                    std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(
                                        QUuid::createUuid().toString(QUuid::WithoutBraces)));
    // Registration also signs the console in: the token read from m_tokens further down comes from
    // here.
    const auto account = awaitResult(
        m_console->registerPublic(u"a@example.test"_s, u"correct horse"_s, u"correct horse"_s));
    QVERIFY(account && account->has_value());
    // The first device read enrols this device, the account's first and so approved.
    QVERIFY(observe(u"/api/daemons"_s).isArray());

    // Machine B: paired with a code and linked by a scripted daemon.
    const QString userToken = m_tokens->read().value_or(QString());
    // Pairing takes two steps. The signed-in owner asks for a code, which the reply carries under
    // "token"; the machine then trades that code for its own id and token and sends no
    // Authorization header, as it has no token yet.
    const QString code =
        post(u"/api/daemons/pair-init"_s, {{u"machine_uuid"_s, u"machine-b"_s}}, userToken)
            .value(u"token"_s)
            .toString();
    const QJsonObject paired =
        post(u"/api/daemons/pair-complete"_s, {{u"code"_s, code}, {u"machine_name"_s, u"B"_s}}, {});
    // post returns an empty object when something goes wrong, and an absent field reads as 0, so
    // the single check for a positive id catches a failure in either pairing step.
    m_daemonId = paired.value(u"daemon_id"_s).toInteger();
    m_daemonToken = paired.value(u"daemon_token"_s).toString();
    QVERIFY(m_daemonId > 0);
    m_link = std::make_unique<QWebSocket>();
    // The scripted daemon. It records each request before answering, so by the time the console's
    // call returns, the request is already in m_forwarded. Messages of any other type are ignored
    // and get no reply.
    connect(m_link.get(), &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message.value(u"type"_s).toString() != u"request"_s)
            return;
        m_forwarded.append(message);
        // The row supplies status and body; the type and the request's own id are added here. The
        // id is what ties the answer to the request it belongs to.
        QJsonObject reply = m_daemonReply;
        reply.insert(u"type"_s, u"reply"_s);
        reply.insert(u"id"_s, message.value(u"id"_s));
        m_link->sendTextMessage(
            QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
    });
    // The link authenticates with the daemon token from pairing, not with the owner's user token.
    QNetworkRequest upgrade(QUrl(u"ws://127.0.0.1:%1/api/daemons/link"_s.arg(m_port)));
    upgrade.setRawHeader("Authorization",
                         "Bearer " + paired.value(u"daemon_token"_s).toString().toLatin1());
    // The spy has to exist before open is called, or a connection made quickly could be missed and
    // the wait would run its full ten seconds.
    QSignalSpy connected(m_link.get(), &QWebSocket::connected);
    m_link->open(upgrade);
    QVERIFY(connected.wait(10000));
    // The connected signal tells only that this end of the socket is open. Commands can be routed
    // once the relay itself lists the machine as connected, so its list is polled for that.
    // Position 0 is enough, as B is the sole machine at this point.
    QTRY_VERIFY_WITH_TIMEOUT(
        at(QJsonValue(observe(u"/api/daemons"_s).array()), u"0.connected"_s).toBool(), 5000);
}

// Takes things down from the outside in: the daemon's link, then the client, then the session the
// client points to, and the relay last, while nobody is connected to it any more.
void RelayFeatureCallsTest::cleanupTestCase()
{
    m_link.reset();
    m_console.reset();
    m_session.reset();
    m_relay.stop();
}

// Sends JSON as whichever role the token belongs to and returns the JSON object of the reply. The
// HTTP status is dropped, so callers detect a refusal by a missing field; use send where the
// status matters. An empty token leaves the Authorization header out, as sign-in and pair-complete
// need.
QJsonObject RelayFeatureCallsTest::post(const QString &path, const QJsonObject &body,
                                        const QString &token)
{
    QNetworkRequest request(QUrl(u"http://127.0.0.1:%1%2"_s.arg(m_port).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    // The body is serialised before the call returns, so the caller's object need not outlive it.
    QNetworkReply *reply =
        m_network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // The wait runs an event loop, which also lets the scripted daemon and open streams handle
    // their messages. It is skipped for a reply that has already finished, because its signal
    // would not come again. After ten seconds the function goes on with whatever has arrived.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(10000);
    // deleteLater only schedules the deletion for a later turn of the event loop, so the reply can
    // still be read on the next line.
    reply->deleteLater();
    // A body that is not a JSON object, or no body, becomes an empty object, and fields looked up
    // in it give their default values.
    return QJsonDocument::fromJson(reply->readAll()).object();
}

// The counterpart of post for cases that check the status. A custom request lets one function
// cover PATCH, PUT, POST and a GET with a body. The Authorization header is set in every case, and
// the body goes out even when it is an empty object.
std::pair<int, QJsonObject> RelayFeatureCallsTest::send(const QByteArray &method,
                                                        const QString &path,
                                                        const QJsonObject &body,
                                                        const QString &token)
{
    QNetworkRequest request(QUrl(u"http://127.0.0.1:%1%2"_s.arg(m_port).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    QNetworkReply *reply = m_network.sendCustomRequest(
        request, method, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(10000);
    reply->deleteLater();
    // The status attribute is absent when no response arrived, which reads as 0 and so matches
    // none of the statuses the cases expect.
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            QJsonDocument::fromJson(reply->readAll()).object()};
}

// The same exchange of a code for an identity as for machine B, with the one name serving as both
// machine uuid and display name. The machine ends up paired but not linked. If a step fails the
// result is {0, ""}, so callers check that the id is positive.
std::pair<qint64, QString> RelayFeatureCallsTest::pairMachine(const QString &machine)
{
    const QString code = post(u"/api/daemons/pair-init"_s, {{u"machine_uuid"_s, machine}},
                              m_tokens->read().value_or(QString()))
                             .value(u"token"_s)
                             .toString();
    const QJsonObject paired = post(u"/api/daemons/pair-complete"_s,
                                    {{u"code"_s, code}, {u"machine_name"_s, machine}}, {});
    return {paired.value(u"daemon_id"_s).toInteger(), paired.value(u"daemon_token"_s).toString()};
}

// Goes through the client instead of post, so the request carries the signed-in console's
// credentials. An absent or failed exchange gives a null document, whose array and object are
// empty, so paths looked up in it come out Undefined.
QJsonDocument RelayFeatureCallsTest::observe(const QString &path)
{
    const auto exchange = awaitResult(m_console->perform(m_console->makeRequest(path)));
    if (!exchange || !exchange->has_value())
        return {};
    return QJsonDocument::fromJson((*exchange)->body);
}

// Lets the data tables name a call by a string, since rows hold plain values and calls need the
// live client and ids. Results of many types are reduced to one line, so a single QCOMPARE checks
// success, content and failure alike. A new row needs a matching branch here.
QString RelayFeatureCallsTest::run(const QString &call)
{
    // A result with ok=false is still a result, not a failure: it prints as "ok=0 crew=-", where
    // the dash stands for an absent crew id. Booleans print as 1 or 0.
    const auto crew = [](const auto &result) {
        if (!result || !*result)
            return failureOf(result);
        return u"ok=%1 crew=%2"_s.arg((*result)->ok).arg((*result)->crewId.value_or(u"-"_s));
    };
    // For calls where success itself is the outcome; the effect is checked elsewhere, by reading
    // back what the relay stored.
    const auto done = [](const auto &result) {
        return result && *result ? u"done"_s : failureOf(result);
    };
    const qint64 daemon = m_daemonId;
    if (call == u"createCrew"_s) {
        RelayClient::CrewCreateOptions options;
        options.daemonId = daemon;
        options.project = u"site"_s;
        options.workerCount = 2;
        options.model = u"opus"_s;
        options.kind = u"claude"_s;
        // The surrounding spaces and the newline are deliberate input: the row expects the daemon
        // to be asked for "/srv/site", so the trimming happens before the command gets there.
        options.agentRoot = u"  /srv/site\n"_s;
        return crew(awaitResult(m_console->createCrew(options)));
    }
    // No daemon id is given, so the relay has to find the machine from the crew id. The empty
    // agent text is still sent, as "agent": "".
    if (call == u"addCrewWorkers"_s)
        return crew(awaitResult(m_console->addCrewWorkers(std::nullopt, u"crew-1"_s, 1, u""_s)));
    // The empty last argument leaves no trace in the request: the row's body holds count and model
    // and nothing else.
    if (call == u"createAgentGroup"_s)
        return crew(awaitResult(m_console->createAgentGroup(daemon, 4, u"codex"_s, u""_s)));
    if (call == u"addToAgentGroup"_s)
        return crew(awaitResult(m_console->addToAgentGroup(daemon, u"@2"_s, u"codex"_s, 2)));
    if (call == u"renameAgentGroup"_s)
        return crew(awaitResult(m_console->renameAgentGroup(daemon, u"%3"_s, u"tests"_s)));
    // The slash in the crew id must not split the path. The row expects it to arrive as one
    // encoded segment, team%2Fone.
    if (call == u"renameCrew"_s)
        return crew(awaitResult(m_console->renameCrew(daemon, u"team/one"_s, u"Blue"_s)));
    if (call == u"closeAgentGroup"_s)
        return crew(awaitResult(m_console->closeAgentGroup(daemon, u"%3"_s)));
    if (call == u"recoverManager"_s) {
        // Padded on purpose, like the agent root above: the row expects the target to arrive as
        // "crew-1". No machine is named here either.
        const auto result = awaitResult(m_console->recoverManager(u" crew-1\n"_s));
        if (!result || !*result)
            return failureOf(result);
        return u"accepted=%1"_s.arg((*result)->accepted);
    }
    if (call == u"spawnPlainTerminal"_s) {
        const auto result = awaitResult(m_console->spawnPlainTerminal(u"logs"_s, daemon));
        // The first dereference opens the optional, the second the result inside it, which leaves
        // the pane id itself.
        return result && *result ? u"pane "_s + **result : failureOf(result);
    }
    if (call == u"resetHarness"_s) {
        const auto result = awaitResult(m_console->resetHarness(daemon));
        return result && *result ? u"restored %1"_s.arg((*result)->restored.join(u','))
                                 : failureOf(result);
    }
    if (call == u"rollbackHarness"_s) {
        const auto result = awaitResult(m_console->rollbackHarness(daemon, u"r-1"_s));
        return result && *result ? u"conflicts %1"_s.arg((*result)->conflicts.size())
                                 : failureOf(result);
    }
    if (call == u"downloadTerminalImage"_s) {
        const auto result = awaitResult(m_console->downloadTerminalImage(u"/w/shot.png"_s, daemon));
        return result && *result ? u"bytes "_s + QString::fromLatin1((*result)->data)
                                 : failureOf(result);
    }
    if (call == u"fetchCrewSessions"_s) {
        const auto result = awaitResult(m_console->fetchCrewSessions(daemon));
        if (!result || !*result)
            return failureOf(result);
        // value(0) returns a default-made row when the list is empty, so an empty board prints "0
        // row(s), " and fails the comparison without reading past the end.
        return u"%1 row(s), %2"_s.arg((*result)->size()).arg((*result)->value(0).paneId);
    }
    if (call == u"putAgentRoot"_s)
        return done(awaitResult(m_console->putAgentRoot(u"/home/a/agents"_s)));
    if (call == u"putAccountAvatarID"_s)
        return done(awaitResult(m_console->putAccountAvatarID(u"fox"_s)));
    if (call == u"getAccountAvatarID"_s) {
        const auto result = awaitResult(m_console->getAccountAvatarID());
        // Success with no avatar set is a case of its own: the inner optional is empty and prints
        // "avatar none", apart from a failed call.
        return result && *result ? u"avatar "_s + (*result)->value_or(u"none"_s)
                                 : failureOf(result);
    }
    if (call == u"clearAccountAvatarID"_s)
        return done(awaitResult(m_console->putAccountAvatarID(std::nullopt)));
    if (call == u"putRoutingConfig"_s) {
        // Starts from the defaults for a project whose name holds a space, then changes one field,
        // so the value read back can be told from a default.
        BrivaneCore::RoutingConfig config = BrivaneCore::RoutingConfig::defaults(u"my site"_s);
        config.main = u"codex"_s;
        const auto result = awaitResult(m_console->putRoutingConfig(config));
        if (!result || !*result)
            return failureOf(result);
        // The time stamp differs from run to run, so the text only tells whether there is one:
        // "stamped 1" for a value above zero.
        return u"main %1, stamped %2"_s.arg((*result)->main).arg((*result)->updatedAt > 0);
    }
    if (call == u"fetchRoutingConfig"_s) {
        const auto result = awaitResult(m_console->fetchRoutingConfig(u"my site"_s));
        return result && *result ? u"main "_s + (*result)->main : failureOf(result);
    }
    if (call == u"createTask"_s) {
        const auto result =
            awaitResult(m_console->createTask(u"Ship the page"_s, u"core"_s, u"high"_s));
        if (!result || !*result)
            return failureOf(result);
        // Remembered for the later rows, which act on this task by its id. A failed creation
        // leaves m_taskId as it was.
        m_taskId = (*result)->id;
        return u"created "_s + (*result)->status;
    }
    if (call == u"fetchActiveTasks"_s) {
        const auto result = awaitResult(m_console->fetchActiveTasks(std::nullopt, std::nullopt));
        if (!result || !*result)
            return failureOf(result);
        // The truncated flag is not part of the result; the client keeps it, so it is read here
        // straight after the call it belongs to.
        return u"%1 of %2, truncated %3"_s.arg((*result)->tasks.size())
            .arg((*result)->total)
            .arg(m_console->lastTasksFeedTruncated());
    }
    if (call == u"fetchBoardRecords"_s) {
        const auto result = awaitResult(m_console->fetchBoardRecords());
        return result && *result ? u"%1 record(s)"_s.arg((*result)->size()) : failureOf(result);
    }
    // Two rows make this call with the same fixed action id. A fresh id per call would defeat the
    // second one, which shows that a repeat changes nothing.
    if (call == u"advanceTaskStatus"_s)
        return done(awaitResult(m_console->advanceTaskStatus(
            m_taskId, u"in_progress"_s, u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s)));
    if (call == u"verifyTask"_s)
        return done(awaitResult(m_console->verifyTask(m_taskId, std::nullopt)));
    // Reopening with a reason leaves two events, a status change and a note, which is what the
    // "events" row expects after "verified".
    if (call == u"reopenTask"_s)
        return done(awaitResult(m_console->reopenTask(m_taskId, u" not yet "_s, {}, std::nullopt)));
    if (call == u"fetchTaskEvents"_s) {
        const auto result = awaitResult(m_console->fetchTaskEvents(m_taskId));
        if (!result || !*result)
            return failureOf(result);
        // Types are joined in the order received, so the row checks the sequence of the history
        // and not merely its contents.
        QStringList types;
        for (const BrivaneCore::TaskEvent &event : **result)
            types.append(BrivaneCore::taskEventTypeText(event.type));
        return types.join(u',');
    }
    if (call == u"fetchIssueEvidence"_s) {
        const auto result = awaitResult(m_console->fetchIssueEvidence(m_taskId));
        return result && *result ? u"%1 line(s)"_s.arg((*result)->size()) : failureOf(result);
    }
    if (call == u"fetchTaskDetail"_s) {
        const auto result = awaitResult(m_console->fetchTaskDetail(m_taskId));
        return result && *result ? u"card "_s + (*result)->value(0).status : failureOf(result);
    }
    if (call == u"archiveTask"_s)
        return done(awaitResult(m_console->archiveTask(m_taskId, std::nullopt)));
    if (call == u"fetchBoardRevision"_s) {
        const auto result = awaitResult(m_console->fetchBoardRevision(std::nullopt));
        // Reduced to whether a revision above zero was returned; an absent one counts as -1 and
        // prints "revision 0". The exact number is checked by the row's observed value.
        return result && *result ? u"revision %1"_s.arg((*result)->value_or(-1) > 0)
                                 : failureOf(result);
    }
    if (call == u"fetchNotifications"_s) {
        const auto result = awaitResult(m_console->fetchNotifications());
        if (!result || !*result)
            return failureOf(result);
        return u"%1 %2"_s.arg((*result)->size()).arg((*result)->value(0).title);
    }
    if (call == u"markAllNotificationsRead"_s)
        return done(awaitResult(m_console->markAllNotificationsRead()));
    const QString team = u"team a"_s; // a space: sent as one encoded segment
    // Both the body answer and the command answers carry the authority epoch, so one line serves
    // three calls. The rows expect 3, the epoch the scripted daemon puts in its replies.
    const auto core = [](const auto &result) {
        if (!result || !*result)
            return failureOf(result);
        return u"epoch %1"_s.arg((*result)->authorityEpoch);
    };
    if (call == u"fetchCore"_s) {
        const auto result = awaitResult(m_console->fetchCore(daemon, team));
        return result && *result ? u"team "_s + (*result)->view.scope.teamId : failureOf(result);
    }
    if (call == u"fetchCoreBody"_s)
        return core(awaitResult(m_console->fetchCoreBody(daemon, team, u"b1"_s)));
    // The command names operation, team, epoch 3 and an action on revision 1 of task-1. The empty
    // object at the end adds nothing to the request: the expected action holds just kind and task.
    if (call == u"sendCoreCommand"_s)
        return core(awaitResult(m_console->sendCoreCommand(
            daemon, {u"op-1"_s, team, 3, {u"close_task"_s, BrivaneCore::CoreRef{u"task-1"_s, 1},
                                          QJsonObject{}}})));
    if (call == u"queryCoreCommand"_s)
        return core(awaitResult(m_console->queryCoreCommand(daemon, team, kOperation)));
    // Matches no expected outcome, so a misspelt name in a table fails its row with the name in
    // the message.
    return u"unknown call "_s + call;
}

// QTest builds this table after initTestCase has run, so rows may use m_daemonId and even ask the
// relay for the account id. Row order counts: creating crew-1 comes before the rows that name the
// crew and no machine.
void RelayFeatureCallsTest::machineCommandsReachTheDaemon_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QJsonObject>("reply"); // the daemon's {"status","body"}
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");     // what the daemon is asked
    QTest::addColumn<QJsonObject>("body"); // with what body (daemonId taken off)
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QJsonObject>("query"); // and what query

    // The plain success answer shared by the crew and group rows. All of them therefore print
    // "ok=1 crew=crew-1", and what sets the rows apart is the request the daemon received.
    const QJsonObject ok{{u"status"_s, 200},
                         {u"body"_s, QJsonObject{{u"ok"_s, true}, {u"crewId"_s, u"crew-1"_s}}}};
    QTest::newRow("create a crew") << u"createCrew"_s << ok << u"POST"_s << u"/api/crew/create"_s
                                   << QJsonObject{{u"project"_s, u"site"_s},
                                                  {u"size"_s, 2},
                                                  {u"model"_s, u"opus"_s},
                                                  {u"agent"_s, u"claude"_s},
                                                  {u"agentRoot"_s, u"/srv/site"_s}}
                                   << u"ok=1 crew=crew-1"_s << QJsonObject();
    // The relay learned where crew-1 lives: a command naming only the crew reaches B.
    QTest::newRow("add workers by crew alone")
        << u"addCrewWorkers"_s << ok << u"POST"_s << u"/api/crew/add-worker"_s
        << QJsonObject{{u"crewId"_s, u"crew-1"_s}, {u"count"_s, 1}, {u"agent"_s, u""_s}}
        << u"ok=1 crew=crew-1"_s << QJsonObject();
    // The path, the action and the target are all checked, while the padded crew id passed by run
    // has lost its whitespace.
    QTest::newRow("recover a manager by crew alone")
        << u"recoverManager"_s
        << QJsonObject{{u"status"_s, 200}, {u"body"_s, QJsonObject{{u"accepted"_s, true}}}}
        << u"POST"_s << u"/api/crew/recover-manager"_s
        << QJsonObject{{u"action"_s, u"recover-manager"_s}, {u"target"_s, u"crew-1"_s}}
        << u"accepted=1"_s << QJsonObject();
    QTest::newRow("agent group") << u"createAgentGroup"_s << ok << u"POST"_s
                                 << u"/api/agent-group/create"_s
                                 << QJsonObject{{u"count"_s, 4}, {u"model"_s, u"codex"_s}}
                                 << u"ok=1 crew=crew-1"_s << QJsonObject();
    QTest::newRow("grow a group") << u"addToAgentGroup"_s << ok << u"POST"_s
                                  << u"/api/agent-group/add"_s
                                  << QJsonObject{{u"windowId"_s, u"@2"_s},
                                                 {u"model"_s, u"codex"_s},
                                                 {u"count"_s, 2}}
                                  << u"ok=1 crew=crew-1"_s << QJsonObject();
    QTest::newRow("rename a group")
        << u"renameAgentGroup"_s << ok << u"POST"_s << u"/api/agent-group/rename"_s
        << QJsonObject{{u"paneId"_s, u"%3"_s}, {u"name"_s, u"tests"_s}} << u"ok=1 crew=crew-1"_s
        << QJsonObject();
    QTest::newRow("rename a crew whose id holds a slash")
        << u"renameCrew"_s << ok << u"POST"_s << u"/api/crews/team%2Fone/rename"_s
        << QJsonObject{{u"displayName"_s, u"Blue"_s}} << u"ok=1 crew=crew-1"_s << QJsonObject();
    QTest::newRow("close a group")
        << u"closeAgentGroup"_s << ok << u"POST"_s << u"/api/window/kill"_s
        << QJsonObject{{u"paneId"_s, u"%3"_s}} << u"ok=1 crew=crew-1"_s << QJsonObject();
    // Status 400 does not turn this into a failed call. The body has the shape of a crew result,
    // so the console gets ok=false and can read the error code from it; "ok=0 crew=-" is that
    // result in print.
    QTest::newRow("a directory error comes back as a result")
        << u"createCrew"_s
        << QJsonObject{{u"status"_s, 400},
                       {u"body"_s, QJsonObject{{u"ok"_s, false},
                                               {u"errorCode"_s, u"directory_not_found"_s},
                                               {u"error"_s, u"Directory does not exist: /x"_s}}}}
        << u"POST"_s << u"/api/crew/create"_s
        << QJsonObject{{u"project"_s, u"site"_s},
                       {u"size"_s, 2},
                       {u"model"_s, u"opus"_s},
                       {u"agent"_s, u"claude"_s},
                       {u"agentRoot"_s, u"/srv/site"_s}}
        << u"ok=0 crew=-"_s << QJsonObject();
    // The status passes through, but for this 404 the daemon's "not_found" is replaced by a
    // sentence for the user. Compare the Core refusal at the end of the table, whose error word is
    // shown as sent.
    QTest::newRow("the daemon's own refusal")
        << u"closeAgentGroup"_s
        << QJsonObject{{u"status"_s, 404}, {u"body"_s, QJsonObject{{u"error"_s, u"not_found"_s}}}}
        << u"POST"_s << u"/api/window/kill"_s << QJsonObject{{u"paneId"_s, u"%3"_s}}
        << u"error 404 This relay doesn't support this feature yet — it may be running an older "
           "version. Try again after it updates."_s
        << QJsonObject();
    // A plain terminal is asked for as an agent whose model is "shell" and which runs solo; the
    // name given by the caller becomes the window name.
    QTest::newRow("spawn a terminal")
        << u"spawnPlainTerminal"_s
        << QJsonObject{{u"status"_s, 200},
                       {u"body"_s, QJsonObject{{u"ok"_s, true}, {u"paneId"_s, u"%9"_s}}}}
        << u"POST"_s << u"/api/spawn-agent"_s
        << QJsonObject{{u"model"_s, u"shell"_s}, {u"solo"_s, true}, {u"windowName"_s, u"logs"_s}}
        << u"pane %9"_s << QJsonObject();
    // The null memberStatus checks that a row with an empty field is still read: one row is
    // counted and its pane id is printed.
    QTest::newRow("sessions board")
        << u"fetchCrewSessions"_s
        << QJsonObject{{u"status"_s, 200},
                       {u"body"_s,
                        QJsonObject{{u"board"_s, QJsonArray{QJsonObject{
                                                     {u"paneId"_s, u"%1"_s},
                                                     {u"project"_s, u"site"_s},
                                                     {u"memberStatus"_s, QJsonValue::Null}}}}}}}
        << u"GET"_s << u"/api/sessions"_s << QJsonObject() << u"1 row(s), %1"_s << QJsonObject();
    QTest::newRow("harness reset")
        << u"resetHarness"_s
        << QJsonObject{{u"status"_s, 200},
                       {u"body"_s, QJsonObject{{u"status"_s, u"healthy"_s},
                                               {u"restored"_s, QJsonArray{u"/h/a"_s}}}}}
        << u"POST"_s << u"/api/harness/reset"_s << QJsonObject() << u"restored /h/a"_s
        << QJsonObject();
    // The repair id travels in the query while the body stays empty, the reverse of the crew
    // commands above.
    QTest::newRow("harness rollback")
        << u"rollbackHarness"_s
        << QJsonObject{{u"status"_s, 200},
                       {u"body"_s, QJsonObject{{u"restored"_s, QJsonArray()},
                                               {u"conflicts"_s, QJsonArray()},
                                               {u"failed"_s, QJsonArray()}}}}
        << u"POST"_s << u"/api/harness/rollback"_s << QJsonObject() << u"conflicts 0"_s
        << QJsonObject{{u"repairId"_s, u"r-1"_s}};
    // The daemon sends the file as base64 text inside JSON, and the console ends up with the
    // decoded bytes, here the three letters PNG. The file path is passed in the query.
    QTest::newRow("an image of a pane's tree")
        << u"downloadTerminalImage"_s
        << QJsonObject{{u"status"_s, 200},
                       {u"body"_s,
                        QJsonObject{{u"contentType"_s, u"image/png"_s}, {u"base64"_s, u"UE5H"_s}}}}
        << u"GET"_s << u"/api/image"_s << QJsonObject() << u"bytes PNG"_s
        << QJsonObject{{u"path"_s, u"/w/shot.png"_s}};
    // Same bytes as the row before, different content type. The daemon is still asked, so one
    // request is recorded, but its answer is turned into a 502 and the content does not reach the
    // caller.
    QTest::newRow("what is not an image stays behind")
        << u"downloadTerminalImage"_s
        << QJsonObject{{u"status"_s, 200},
                       {u"body"_s,
                        QJsonObject{{u"contentType"_s, u"text/html"_s}, {u"base64"_s, u"UE5H"_s}}}}
        << u"GET"_s << u"/api/image"_s << QJsonObject()
        << u"error 502 The daemon's answer is not an image."_s
        << QJsonObject{{u"path"_s, u"/w/shot.png"_s}};

    // A team's Core: its daemon answers for the account that asks.
    const QString account =
        QString::number(at(QJsonValue(observe(u"/api/auth/me"_s).object()), u"id"_s).toInteger());
    const QString team = u"team a"_s;
    const QString core = u"/api/local-execution/core/team%20a"_s;
    const auto answer = [](const QJsonObject &body) {
        return QJsonObject{{u"status"_s, 200}, {u"body"_s, body}};
    };
    // The answer to an owner command. Team, epoch and operation id repeat those sent by run; the
    // task's revision goes from the 1 in the command to 2 in the receipt.
    const QJsonObject receipt{{u"schema"_s, u"local_core_command_response.v1"_s},
                              {u"daemonId"_s, m_daemonId},
                              {u"accountId"_s, account},
                              {u"teamId"_s, team},
                              {u"authorityEpoch"_s, 3},
                              {u"receipt"_s, QJsonObject{{u"schema"_s, u"core_command_receipt.v1"_s},
                                                         {u"operationId"_s, u"op-1"_s},
                                                         {u"state"_s, u"accepted"_s},
                                                         {u"sequence"_s, 12},
                                                         {u"task"_s, QJsonObject{{u"id"_s, u"task-1"_s},
                                                                                 {u"revision"_s, 2}}}}}};
    // The scope inside the view names the account and the team asked for. The team's space is
    // encoded in the path and plain in the JSON, so both spellings are covered.
    QTest::newRow("a team's Core")
        << u"fetchCore"_s
        << answer({{u"schema"_s, u"local_core_response.v1"_s},
                   {u"daemonId"_s, m_daemonId},
                   {u"view"_s, QJsonObject{{u"schema"_s, u"local_core_view.v1"_s},
                                           {u"scope"_s, QJsonObject{{u"accountId"_s, account},
                                                                    {u"teamId"_s, team},
                                                                    {u"authorityEpoch"_s, 3}}}}}})
        << u"GET"_s << core << QJsonObject() << u"team team a"_s << QJsonObject();
    // Digest and size are worked out from the text that is sent along, "hello" with its 5 bytes,
    // so the answer agrees with itself. Changing the text means changing both.
    QTest::newRow("a Core body")
        << u"fetchCoreBody"_s
        << answer({{u"schema"_s, u"local_core_body.v1"_s},
                   {u"daemonId"_s, m_daemonId},
                   {u"accountId"_s, account},
                   {u"teamId"_s, team},
                   {u"authorityEpoch"_s, 3},
                   {u"body"_s,
                    QJsonObject{{u"id"_s, u"b1"_s},
                                {u"sha256"_s, QString::fromLatin1(QCryptographicHash::hash(
                                                  "hello", QCryptographicHash::Sha256)
                                                                      .toHex())},
                                {u"bytes"_s, 5}}},
                   {u"text"_s, u"hello"_s}})
        << u"GET"_s << core + u"/body/b1"_s << QJsonObject() << u"epoch 3"_s << QJsonObject();
    // The expected body is the whole command as the daemon sees it, with no daemonId and with the
    // action nested as kind and task.
    QTest::newRow("an owner command")
        << u"sendCoreCommand"_s << answer(receipt) << u"POST"_s << core + u"/commands"_s
        << QJsonObject{{u"schema"_s, u"owner_core_command.v1"_s},
                       {u"operationId"_s, u"op-1"_s},
                       {u"teamId"_s, team},
                       {u"authorityEpoch"_s, 3},
                       {u"action"_s,
                        QJsonObject{{u"kind"_s, u"close_task"_s},
                                    {u"task"_s, QJsonObject{{u"id"_s, u"task-1"_s},
                                                            {u"revision"_s, 1}}}}}}
        << u"epoch 3"_s << QJsonObject();
    // insert replaces an existing key, so this copy keeps the envelope of the first receipt and
    // swaps just the inner one, now with the operation id that is also in the path of the query.
    QJsonObject queried = receipt;
    queried.insert(u"receipt"_s, QJsonObject{{u"schema"_s, u"core_command_receipt.v1"_s},
                                             {u"operationId"_s, kOperation},
                                             {u"state"_s, u"applied"_s},
                                             {u"sequence"_s, 13}});
    QTest::newRow("a command's state")
        << u"queryCoreCommand"_s << answer(queried) << u"GET"_s
        << core + u"/commands/"_s + kOperation << QJsonObject() << u"epoch 3"_s << QJsonObject();
    // The counterpart of the 404 row: a 409 keeps the daemon's own word, so the caller can tell
    // why the command was refused.
    QTest::newRow("the daemon's Core refusal")
        << u"fetchCore"_s
        << QJsonObject{{u"status"_s, 409},
                       {u"body"_s, QJsonObject{{u"error"_s, u"replica_read_only"_s}}}}
        << u"GET"_s << core << QJsonObject() << u"error 409 replica_read_only"_s << QJsonObject();
}

// Checks both directions of one command: the outcome shows what the console made of the daemon's
// answer, and the recorded request shows what the daemon was asked.
void RelayFeatureCallsTest::machineCommandsReachTheDaemon()
{
    QFETCH(QString, call);
    QFETCH(QJsonObject, reply);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    QFETCH(QString, outcome);
    QFETCH(QJsonObject, query);

    // Both have to be set before the call, because the handler answers with m_daemonReply as soon
    // as the request arrives.
    m_forwarded.clear();
    m_daemonReply = reply;
    QCOMPARE(run(call), outcome);
    // Exactly one request: none would mean that the relay answered by itself, two that the command
    // was repeated.
    QCOMPARE(m_forwarded.size(), 1);
    const QJsonObject forwarded = m_forwarded.first();
    QCOMPARE(forwarded.value(u"method"_s).toString(), method);
    QCOMPARE(forwarded.value(u"path"_s).toString(), path);
    // A request without a body or query reads as an empty object, which is what the rows give when
    // nothing should be sent.
    QCOMPARE(forwarded.value(u"body"_s).toObject(), body);
    QCOMPARE(forwarded.value(u"query"_s).toObject(), query);
}

// The rows form one story about one account and one task, so they can be neither reordered nor run
// singly without changing the expected values.
void RelayFeatureCallsTest::relayRecordsAreStoredAndReadBack_data()
{
    // Rows run in order over one account: each call, where its effect shows, and its answer.
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("observe"); // a GET that shows what the relay stored
    QTest::addColumn<QString>("key");     // where in that reply
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("agent root") << u"putAgentRoot"_s << u"/api/account/prefs"_s
                                << u"prefs.agentRoot"_s << QJsonValue(u"/home/a/agents"_s)
                                << u"done"_s;
    QTest::newRow("avatar") << u"putAccountAvatarID"_s << u"/api/account/prefs"_s
                            << u"prefs.avatarId"_s << QJsonValue(u"fox"_s) << u"done"_s;
    // The call reads the avatar, and the observed key is the agent root written two rows earlier:
    // setting the avatar must not have wiped the other preference.
    QTest::newRow("avatar read") << u"getAccountAvatarID"_s << u"/api/account/prefs"_s
                                 << u"prefs.agentRoot"_s << QJsonValue(u"/home/a/agents"_s)
                                 << u"avatar fox"_s;
    // Undefined means that the key is gone from the stored preferences; a stored null would not
    // compare equal.
    QTest::newRow("avatar cleared")
        << u"clearAccountAvatarID"_s << u"/api/account/prefs"_s << u"prefs.avatarId"_s
        << QJsonValue(QJsonValue::Undefined) << u"done"_s;
    // The project name is encoded in the observed address, and the stored main value is the one
    // field that run changed from the defaults.
    QTest::newRow("routing written")
        << u"putRoutingConfig"_s << u"/api/routing-config?project=my%20site"_s << u"config.main"_s
        << QJsonValue(u"codex"_s) << u"main codex, stamped 1"_s;
    QTest::newRow("routing read") << u"fetchRoutingConfig"_s
                                  << u"/api/routing-config?project=my%20site"_s
                                  << u"config.project"_s << QJsonValue(u"my site"_s)
                                  << u"main codex"_s;
    QTest::newRow("new task") << u"createTask"_s << u"/api/tasks?scope=all"_s
                              << u"tasks.0.priority"_s << QJsonValue(u"high"_s)
                              << u"created open"_s;
    QTest::newRow("active feed") << u"fetchActiveTasks"_s << u"/api/tasks?scope=all"_s
                                 << u"meta.total"_s << QJsonValue(1) << u"1 of 1, truncated 0"_s;
    QTest::newRow("status with an action id")
        << u"advanceTaskStatus"_s << u"/api/tasks?scope=all"_s << u"tasks.0.status"_s
        << QJsonValue(u"in_progress"_s) << u"done"_s;
    // The status alone could not show a second change, as it would be in_progress either way. The
    // proof follows in the "events" row, where one status_change stands between created and
    // verified.
    QTest::newRow("the same action id again changes nothing")
        << u"advanceTaskStatus"_s << u"/api/tasks?scope=all"_s << u"tasks.0.status"_s
        << QJsonValue(u"in_progress"_s) << u"done"_s;
    QTest::newRow("verify") << u"verifyTask"_s << u"/api/tasks?scope=all"_s << u"tasks.0.status"_s
                            << QJsonValue(u"verified"_s) << u"done"_s;
    // The "active" scope counts no task although the "all" scope still holds it, so verified tasks
    // are left out of the feed, not deleted.
    QTest::newRow("verified leaves the active feed")
        << u"fetchActiveTasks"_s << u"/api/tasks?scope=active"_s << u"meta.total"_s << QJsonValue(0)
        << u"0 of 0, truncated 0"_s;
    QTest::newRow("reopen") << u"reopenTask"_s << u"/api/tasks?scope=all"_s << u"tasks.0.status"_s
                            << QJsonValue(u"open"_s) << u"done"_s;
    // The history traced through the rows above: creating gives created, the first advance
    // status_change, its repeat nothing, verifying gives verified, and reopening gives
    // status_change and note.
    QTest::newRow("events") << u"fetchTaskEvents"_s << u"/api/tasks?scope=all"_s
                            << u"tasks.0.status"_s << QJsonValue(u"open"_s)
                            << u"created,status_change,verified,status_change,note"_s;
    // Five lines, the same number as the events of the row before; a row added earlier that writes
    // an event would alter both.
    QTest::newRow("evidence") << u"fetchIssueEvidence"_s << u"/api/tasks?scope=all"_s
                              << u"tasks.0.status"_s << QJsonValue(u"open"_s) << u"5 line(s)"_s;
    QTest::newRow("detail") << u"fetchTaskDetail"_s << u"/api/tasks?scope=all"_s
                            << u"tasks.0.status"_s << QJsonValue(u"open"_s) << u"card open"_s;
    // The task was open again, so it is the archiving that empties the active feed. The next row
    // shows that the "all" scope still counts it.
    QTest::newRow("archive") << u"archiveTask"_s << u"/api/tasks?scope=active"_s << u"meta.total"_s
                             << QJsonValue(0) << u"done"_s;
    QTest::newRow("board records") << u"fetchBoardRecords"_s << u"/api/tasks?scope=all"_s
                                   << u"meta.total"_s << QJsonValue(1) << u"1 record(s)"_s;
    // An absolute number that depends on all writes so far. It fits the five events plus the
    // archive; a repeated action id that counted would have raised it. Adding a writing row above
    // means working it out anew.
    QTest::newRow("revision") << u"fetchBoardRevision"_s << u"/api/tasks/revision"_s
                              << u"boardRevision"_s << QJsonValue(6) << u"revision 1"_s;
    // A single, still unread notification is expected, the one about the new task, so the later
    // status changes have not added any. The next row marks it read and looks at the same field.
    QTest::newRow("notifications")
        << u"fetchNotifications"_s << u"/api/notifications"_s << u"notifications.0.read"_s
        << QJsonValue(false) << u"1 New task"_s;
    QTest::newRow("notifications read")
        << u"markAllNotificationsRead"_s << u"/api/notifications"_s << u"notifications.0.read"_s
        << QJsonValue(true) << u"done"_s;
}

// Makes the call, then reads the relay's record through a separate GET, so a call that merely
// reports success without storing anything is caught.
void RelayFeatureCallsTest::relayRecordsAreStoredAndReadBack()
{
    QFETCH(QString, call);
    QFETCH(QString, observe);
    QFETCH(QString, key);
    QFETCH(QJsonValue, stored);
    QFETCH(QString, outcome);

    m_forwarded.clear();
    QCOMPARE(run(call), outcome);
    // The fetched column hides the member function of the same name, hence the explicit this.
    const QJsonDocument shown = this->observe(observe);
    // A document is either an array or an object at its top level; it is wrapped accordingly so
    // that paths can begin with a position or with a key.
    QCOMPARE(at(shown.isArray() ? QJsonValue(shown.array()) : QJsonValue(shown.object()), key),
             stored);
    QVERIFY(m_forwarded.isEmpty()); // the relay's own records reach no daemon
}

// Walks through two approvals by the console's device: first the laptop as a device of the
// account, then the laptop's access to machine B. The order matters, as the grant is asked for
// with the token the laptop got at enrolment.
void RelayFeatureCallsTest::devicesAndGrantsAreDecidedByAnApprovedDevice()
{
    // A second device of the account signs in and waits for approval.
    const QString signIn =
        post(u"/api/auth/login"_s,
             {{u"username"_s, u"a@example.test"_s}, {u"password"_s, u"correct horse"_s}}, {})
            .value(u"token"_s)
            .toString();
    // Signing in yields a token for the account, and enrolling with it yields the laptop's own
    // token. The laptop exists after this but is still pending.
    const QString second = post(u"/api/devices/enroll"_s,
                                {{u"deviceId"_s, u"laptop-2"_s},
                                 {u"platform"_s, u"macos"_s},
                                 {u"deviceName"_s, u"Laptop"_s},
                                 {u"appVersion"_s, u"2.0"_s},
                                 {u"appBuild"_s, u"7"_s}},
                                signIn)
                               .value(u"token"_s)
                               .toString();
    QVERIFY(!second.isEmpty());
    // The request id needed for the approval comes from this list; name and version show that it
    // is the laptop's request.
    const auto pending = awaitResult(m_console->fetchPendingDeviceApprovals());
    QVERIFY(pending && *pending);
    QCOMPARE((*pending)->size(), 1);
    QCOMPARE((*pending)->first().deviceName, u"Laptop"_s);
    QCOMPARE((*pending)->first().appVersion, u"2.0"_s);
    const auto approved =
        awaitResult(m_console->approveDeviceRequest((*pending)->first().requestId));
    QVERIFY(approved && *approved);
    // Two devices, the console's own and the laptop, with the laptop last and now approved.
    const auto devices = awaitResult(m_console->fetchUserDevices());
    QVERIFY(devices && *devices);
    QCOMPARE((*devices)->size(), 2);
    QCOMPARE((*devices)->last().status, u"approved"_s);

    // The laptop asks for machine B; this device grants it.
    const QString grant = post(u"/api/grants/request"_s, {{u"daemonId"_s, m_daemonId}}, second)
                              .value(u"requestId"_s)
                              .toString();
    QVERIFY(!grant.isEmpty());
    const auto grants = awaitResult(m_console->fetchPendingTargetGrants());
    QVERIFY(grants && *grants);
    QCOMPARE((*grants)->size(), 1);
    QVERIFY((*grants)->first().isTargetGrant());
    QCOMPARE((*grants)->first().requestId, grant);
    // value() throws if the call gave no answer at all, and the check then looks at whether the
    // result is a success.
    QVERIFY(awaitResult(m_console->approveTargetGrant(grant)).value());
    const auto after = awaitResult(m_console->fetchPendingTargetGrants());
    QVERIFY(after && *after && (*after)->isEmpty());
    // A decided grant cannot be decided again: denying it after the approval gives a 409 and not a
    // silent change.
    const auto again = awaitResult(m_console->denyTargetGrant(grant));
    QVERIFY(again && !*again);
    QCOMPARE(std::get<RelayClientCore::RelayError>(again->error()).status, 409);
}

// Follows one agent's thread from first message to deletion. The final deletion matters to others
// too: later cases count threads and unread messages and expect to begin without this one.
void RelayFeatureCallsTest::inboxThreadsMessagesAndDecisions()
{
    // Machine B's daemon posts two messages of one agent, the second a decision.
    const QJsonObject first = post(u"/api/inbox/messages"_s,
                                   {{u"agentSlug"_s, u"builder"_s},
                                    {u"body"_s, u"Tests pass."_s},
                                    {u"paneId"_s, u"%4"_s},
                                    {u"crewId"_s, u"crew-1"_s}},
                                   m_daemonToken);
    QVERIFY(first.value(u"message"_s).toObject().value(u"id"_s).isDouble());
    // The decision's id is needed to answer and dismiss it. An absent id reads as 0, which the
    // check below rejects.
    const double decisionId =
        post(u"/api/inbox/messages"_s,
             {{u"agentSlug"_s, u"builder"_s},
              {u"body"_s, u"Ship it?"_s},
              {u"decision"_s,
               QJsonObject{{u"options"_s, QJsonArray{QJsonObject{{u"k"_s, u"yes"_s}},
                                                     QJsonObject{{u"k"_s, u"no"_s}}}}}}},
             m_daemonToken)
            .value(u"message"_s)
            .toObject()
            .value(u"id"_s)
            .toDouble();
    QVERIFY(decisionId > 0);

    const auto threads = awaitResult(m_console->fetchInboxThreads(std::nullopt));
    QVERIFY(threads && *threads);
    // Both messages fall into one thread because they share the agent slug. The second carried no
    // crew id, yet the thread still shows the one from the first.
    QCOMPARE((*threads)->size(), 1);
    QCOMPARE((*threads)->first().agentSlug, u"builder"_s);
    QCOMPARE((*threads)->first().crewId, std::optional<QString>(u"crew-1"_s));
    QCOMPARE((*threads)->first().decisionCount, std::optional<qint64>(1));

    const auto decisions = awaitResult(m_console->fetchDecisionInboxThreads());
    QVERIFY(decisions && *decisions);
    QCOMPARE((*decisions)->size(), 1);

    // A page size of one forces paging with just two messages. Newest comes first, so "Ship it?"
    // fills this page and hasMore points to the older message.
    const auto page =
        awaitResult(m_console->fetchInboxMessagePage(u"builder"_s, std::nullopt, std::nullopt, 1));
    QVERIFY(page && *page);
    QCOMPARE((*page)->messages.size(), 1);
    QCOMPARE((*page)->messages.first().body, u"Ship it?"_s);
    QCOMPARE((*page)->hasMore, std::optional<bool>(true));
    // Continues from the cursor of the first page and reaches the oldest message, where hasMore
    // turns false.
    const auto older = awaitResult(
        m_console->fetchInboxMessagePage(u"builder"_s, (*page)->nextCursor, std::nullopt, 1));
    QVERIFY(older && *older);
    QCOMPARE((*older)->messages.first().body, u"Tests pass."_s);
    QCOMPARE((*older)->hasMore, std::optional<bool>(false));

    const auto answered =
        awaitResult(m_console->answerInboxDecision(u"builder"_s, decisionId, u"yes"_s));
    QVERIFY(answered && *answered);
    QCOMPARE((*answered)->raw.value(u"decision"_s).toObject().value(u"answer"_s).toString(),
             u"yes"_s);
    // A decision takes one answer; a different second choice gets a 409.
    const auto twice =
        awaitResult(m_console->answerInboxDecision(u"builder"_s, decisionId, u"no"_s));
    QVERIFY(twice && !*twice);
    QCOMPARE(std::get<RelayClientCore::RelayError>(twice->error()).status, 409);
    // A settled decision counts as dismissed.
    QVERIFY(awaitResult(m_console->dismissInboxDecision(u"builder"_s, decisionId)).value());

    const auto reply =
        awaitResult(m_console->replyToInboxThread(u"builder"_s, u"Thanks"_s, {}, std::nullopt));
    QVERIFY(reply && *reply);
    QCOMPARE((*reply)->direction, BrivaneCore::InboxMessage::Direction::Out);
    const auto read = awaitResult(m_console->markInboxRead(u"builder"_s, std::nullopt));
    QVERIFY(read && *read && (*read)->has_value());
    QCOMPARE((**read)->unreadSummary->unreadMessages, 0);

    const auto conversation =
        awaitResult(m_console->fetchInboxConversation(u"builder"_s, std::nullopt));
    QVERIFY(conversation && *conversation);
    // The two messages of the agent and the owner's reply make three; answering the decision has
    // not added a message.
    QCOMPARE((*conversation)->raw.value(u"messages"_s).toArray().size(), 3);

    QVERIFY(awaitResult(m_console->deleteInboxThread(u"builder"_s)).value());
    QVERIFY(awaitResult(m_console->deleteInboxThread(u"builder"_s)).value()); // gone is deleted
    const auto after = awaitResult(m_console->fetchInboxThreads(std::nullopt));
    QVERIFY(after && *after && (*after)->isEmpty());
}

// A daemon uploads the trace of one team, and the console first finds that team in the list of
// scopes and then reads the trace itself.
void RelayFeatureCallsTest::publishedTaskTracesAreRead()
{
    // The smallest trace used here: one task with a nearly empty snapshot, and the other lists
    // present but empty.
    const QJsonObject snapshot{{u"brief"_s, u"b"_s}, {u"requirements"_s, QJsonArray()}};
    const QJsonObject trace{{u"tasks"_s, QJsonArray{QJsonObject{{u"id"_s, u"t1"_s},
                                                                {u"revision"_s, 1},
                                                                {u"snapshot"_s, snapshot},
                                                                {u"createdAt"_s, 1},
                                                                {u"updatedAt"_s, 2}}}},
                            {u"runs"_s, QJsonArray()},
                            {u"inputs"_s, QJsonArray()},
                            {u"resolutions"_s, QJsonArray()}};
    // Machine B publishes the trace of its team "core".
    QNetworkRequest publish(
        QUrl(u"http://127.0.0.1:%1/api/local-execution/projections/core"_s.arg(m_port)));
    publish.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    publish.setRawHeader("Authorization", "Bearer " + m_daemonToken.toLatin1());
    QNetworkReply *put = m_network.put(publish, QJsonDocument(trace).toJson());
    QSignalSpy finished(put, &QNetworkReply::finished);
    // Testing isFinished first avoids waiting for a signal that has already been sent. A timeout
    // fails the case here, before the status is read.
    QVERIFY(put->isFinished() || finished.wait(10000));
    QCOMPARE(put->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 204);
    put->deleteLater();

    // Scopes identify the account by text, so the numeric id is converted, as in the command
    // table.
    const QString account =
        QString::number(at(QJsonValue(observe(u"/api/auth/me"_s).object()), u"id"_s).toInteger());
    const auto scopes = awaitResult(m_console->fetchLocalTaskTraceScopes(account, m_daemonId));
    QVERIFY(scopes && *scopes);
    QCOMPARE((*scopes)->size(), 1);
    QCOMPARE((*scopes)->first().teamId, u"core"_s);
    const auto view = awaitResult(m_console->fetchLocalTaskTrace(
        BrivaneCore::LocalTaskTraceScope{account, m_daemonId, u"core"_s, 1}));
    QVERIFY(view && *view);
    QCOMPARE((*view)->tasks.first().id, u"t1"_s);
    // Same account and machine, but a team for which nothing was uploaded: the answer is a 404 and
    // not an empty trace.
    const auto missing = awaitResult(m_console->fetchLocalTaskTrace(
        BrivaneCore::LocalTaskTraceScope{account, m_daemonId, u"ops"_s, 1}));
    QVERIFY(missing && !*missing);
    QCOMPARE(std::get<RelayClientCore::RelayError>(missing->error()).status, 404);
}

// Files one issue more than fits on a page, so that the second page exists and holds exactly one.
void RelayFeatureCallsTest::ownerIssuesAreFiledAndPaged()
{
    QString first;
    for (int i = 0; i < 51; ++i) {
        const auto filed = awaitResult(m_console->fileIssue(u"Crash %1"_s.arg(i), u"core"_s,
                                                            100 + i, u"crew-1"_s, std::nullopt));
        QVERIFY(filed && *filed);
        // The oldest issue is kept for the rest of the case: it gets the second report and has to
        // turn up on the last page.
        if (i == 0)
            first = (*filed)->id;
    }
    // A second report on the first issue adds to it.
    const auto again =
        awaitResult(m_console->fileIssue(u"Crash again"_s, u"core"_s, 200, std::nullopt, first));
    QVERIFY(again && *again);
    QCOMPARE((*again)->id, first);
    QCOMPARE((*again)->raw.value(u"reports"_s).toArray().size(), 2);

    // 51 issues at 50 to a page. The newest come first, so the one left for the next page is the
    // first filed; its second report has not moved it forward.
    const auto page = awaitResult(m_console->fetchIssuePage(std::nullopt));
    QVERIFY(page && *page);
    QCOMPARE((*page)->issues.size(), 50);
    QCOMPARE((*page)->meta->total, 51);
    const auto rest = awaitResult(m_console->fetchIssuePage((*page)->meta->nextCursor));
    QVERIFY(rest && *rest);
    QCOMPARE((*rest)->issues.size(), 1);
    QCOMPARE((*rest)->issues.first().id, first);

    const auto issue = awaitResult(m_console->fetchIssue(first));
    QVERIFY(issue && *issue);
    // The title of the first report stays, although "Crash again" was added later.
    QCOMPARE((*issue)->title, u"Crash 0"_s);
    const auto detail = awaitResult(m_console->fetchIssueRunDetail(first));
    QVERIFY(detail && *detail && (*detail)->runs.isEmpty());
    // One message is asked for and two reports exist; the later one is returned, so this page
    // starts from the newest end.
    const auto discussion =
        awaitResult(m_console->fetchIssueDiscussionPage(first, std::nullopt, 1, true));
    QVERIFY(discussion && *discussion);
    QCOMPARE((*discussion)->messages.size(), 1);
    QCOMPARE((*discussion)->messages.first().toObject().value(u"title"_s).toString(),
             u"Crash again"_s);
    const auto capabilities = awaitResult(m_console->fetchTaskRunCapabilities());
    QVERIFY(capabilities && *capabilities && !(*capabilities)->supportsIssueRuns());
    // An unknown id gives a 404 failure and not an empty issue.
    const auto unknown = awaitResult(m_console->fetchIssue(u"nobody"_s));
    QVERIFY(unknown && !*unknown);
    QCOMPARE(std::get<RelayClientCore::RelayError>(unknown->error()).status, 404);
}

// Machine B writes a note and a question, and the owner reads and answers the question. The
// entries are created with the daemon's token and everything after that goes through the console.
void RelayFeatureCallsTest::theOwnerConversationOfAMac()
{
    // The echoed kind shows that the entry was accepted, since post returns no status and a
    // refusal would have no such field.
    QCOMPARE(post(u"/api/owner-conversation"_s,
                  {{u"kind"_s, u"note"_s}, {u"text"_s, u"Started."_s}}, m_daemonToken)
                 .value(u"kind"_s)
                 .toString(),
             u"note"_s);
    const QString question =
        post(u"/api/owner-conversation"_s,
             {{u"kind"_s, u"question"_s},
              {u"text"_s, u"Deploy now?"_s},
              {u"options"_s, QJsonArray{QJsonObject{{u"id"_s, u"yes"_s}, {u"label"_s, u"Yes"_s}}}}},
             m_daemonToken)
            .value(u"id"_s)
            .toString();
    QVERIFY(!question.isEmpty());

    // The flag selects open entries: without it the note and the question are listed, with it just
    // the unanswered question.
    const auto all = awaitResult(m_console->ownerConversationEntries(m_daemonId, false));
    QVERIFY(all && *all);
    QCOMPARE((*all)->size(), 2);
    const auto open = awaitResult(m_console->ownerConversationEntries(m_daemonId, true));
    QVERIFY(open && *open);
    QCOMPARE((*open)->size(), 1);
    QCOMPARE((*open)->first().id, question);

    // Reading and answering are separate: this sets the read mark, and the question can still be
    // answered afterwards.
    const auto read = awaitResult(m_console->markOwnerConversationRead(question, m_daemonId));
    QVERIFY(read && *read);
    QCOMPARE((*read)->raw.value(u"read"_s), QJsonValue(true));
    const auto answered = awaitResult(m_console->answerOwnerConversation(
        question, m_daemonId, BrivaneCore::OwnerConversationAnswer::choice(u"yes"_s)));
    QVERIFY(answered && *answered);
    QCOMPARE((*answered)->raw.value(u"answer"_s).toObject().value(u"choiceId"_s).toString(),
             u"yes"_s);
    // The second answer is free text where the first was a choice, and it is still refused with a
    // 409: an entry takes one answer of whatever form.
    const auto twice = awaitResult(m_console->answerOwnerConversation(
        question, m_daemonId, BrivaneCore::OwnerConversationAnswer::text(u"again"_s)));
    QVERIFY(twice && !*twice);
    QCOMPARE(std::get<RelayClientCore::RelayError>(twice->error()).status, 409);
    const auto closed = awaitResult(m_console->ownerConversationEntries(m_daemonId, true));
    QVERIFY(closed && *closed && (*closed)->isEmpty());
}

void RelayFeatureCallsTest::aMissingTaskAndAnOfflineMachine()
{
    const auto gone = awaitResult(m_console->fetchTaskDetail(u"no-such-task"_s));
    QVERIFY(gone && !*gone);
    // A missing task comes back as an error type of the board's own and not as a RelayError, so
    // reading a status from it would not work here.
    QVERIFY(std::holds_alternative<BrivaneCore::BoardDetailReadError>(gone->error()));

    // The link stays closed for the rest of the run; the presence case looks at its state to know
    // what to expect.
    m_link->close();
    // The default of true makes a missing field count as still connected, so an observation that
    // failed cannot pass for the machine having gone offline. Polling goes on until the relay
    // really reports false.
    QTRY_VERIFY_WITH_TIMEOUT(
        !at(QJsonValue(observe(u"/api/daemons"_s).array()), u"0.connected"_s).toBool(true), 5000);
    m_forwarded.clear();
    // With nobody linked, the relay answers by itself with a 502; the empty list below confirms
    // that the scripted daemon was not asked.
    QCOMPARE(run(u"spawnPlainTerminal"_s), u"error 502 daemon offline"_s);
    QCOMPARE(run(u"closeAgentGroup"_s), u"error 502 daemon offline"_s);
    QVERIFY(m_forwarded.isEmpty());
}

// Each step causes one event and waits for it before the next, so the position in the list tells
// which step an event belongs to. The case ends signed out and does not restore the token, which
// is why it has to be last.
void RelayFeatureCallsTest::theInboxStreamFollowsChangesUntilSignOut()
{
    using Change = BrivaneCore::InboxLiveChange;
    std::unique_ptr<RelayClientCore::InboxChangeStream> stream = m_console->inboxChangeStream(true);
    QList<Change> changes;
    connect(stream.get(), &RelayClientCore::InboxChangeStream::changed, this,
            [&](const Change &change) { changes.append(change); });
    // The stream opens with a request to reconcile. Waiting for it also makes sure that the stream
    // is running before the first change is made, which could otherwise be missed.
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 5000);
    QVERIFY(std::holds_alternative<Change::Reconcile>(changes.first().change));

    // A decision from machine B's agent, the owner reading it, and B's owner conversation.
    post(
        u"/api/inbox/messages"_s,
        {{u"agentSlug"_s, u"tester"_s},
         {u"body"_s, u"Merge?"_s},
         {u"decision"_s, QJsonObject{{u"options"_s, QJsonArray{QJsonObject{{u"k"_s, u"yes"_s}}}}}}},
        m_daemonToken);
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, 5000);
    QCOMPARE(changes.at(1), (Change{Change::Message{u"tester"_s, true, false}}));
    QVERIFY(awaitResult(m_console->markInboxRead(u"tester"_s, std::nullopt)).value());
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 3, 5000);
    const auto *read = std::get_if<BrivaneCore::InboxThreadReadEvent>(&changes.at(2).change);
    QVERIFY(read);
    QCOMPARE(read->threadId, u"tester"_s);
    // Zero holds only if no unread messages are left over from earlier cases, which is why those
    // delete their threads.
    QCOMPARE(read->unreadSummary->unreadMessages, 0);
    post(u"/api/owner-conversation"_s, {{u"kind"_s, u"note"_s}, {u"text"_s, u"Done."_s}},
         m_daemonToken);
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 4, 5000);
    // The event names just the machine whose conversation changed; the entry itself is not part of
    // it.
    QCOMPARE(changes.at(3), (Change{Change::OwnerConversation{m_daemonId}}));
    QVERIFY(awaitResult(m_console->deleteInboxThread(u"tester"_s)).value());
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 5, 5000);
    QCOMPARE(changes.at(4), (Change{Change::ThreadState{u"tester"_s}}));

    // Signing out ends the stream at its next event, without a failure.
    m_tokens->clear();
    // The daemon's token is unaffected by the owner's sign-out, so this message still goes through
    // and provides the event at which the stream notices that it is over.
    post(u"/api/inbox/messages"_s, {{u"agentSlug"_s, u"tester"_s}, {u"body"_s, u"again"_s}},
         m_daemonToken);
    QTRY_VERIFY_WITH_TIMEOUT(stream->isEnded(), 5000);
    QVERIFY(!stream->failure());
    // Still five: the message that ended the stream was not passed on as a change.
    QCOMPARE(changes.size(), 5);
}

// Each tab has exactly one task of team "tabs", so a task landing in the wrong tab changes two
// rows.
void RelayFeatureCallsTest::boardPagesKeepTheirTab_data()
{
    using BrivaneCore::BoardOwnerTab;
    QTest::addColumn<BoardOwnerTab>("tab");
    QTest::addColumn<QString>("search"); // none when null
    QTest::addColumn<QString>("team");   // the owner's rows of one team; none when null
    QTest::addColumn<QStringList>("titles");

    QTest::newRow("attention") << BoardOwnerTab::Attention << QString() << u"tabs"_s
                               << QStringList{u"Stuck on review"_s};
    QTest::newRow("progress") << BoardOwnerTab::Progress << QString() << u"tabs"_s
                              << QStringList{u"Writing the page"_s};
    QTest::newRow("ready") << BoardOwnerTab::Ready << QString() << u"tabs"_s
                           << QStringList{u"Waiting for review"_s};
    QTest::newRow("history") << BoardOwnerTab::History << QString() << u"tabs"_s
                             << QStringList{u"Shipped the page"_s};
    // A search ignores the tab: asked for on Ready, it also finds the blocked task from Attention.
    // It ignores case as well, as "REVIEW" matches "review". The two titles are compared in order.
    QTest::newRow("a search over every tab")
        << BoardOwnerTab::Ready << u"REVIEW"_s << u"tabs"_s
        << QStringList{u"Stuck on review"_s, u"Waiting for review"_s};
    // No task carries this team, so the page must be empty although Progress has a task of team
    // "tabs".
    QTest::newRow("another team's rows stay out")
        << BoardOwnerTab::Progress << QString() << u"other"_s << QStringList{};
}

// The first row creates the tasks with raw requests, and each row then reads one page through the
// client and compares its titles and total.
void RelayFeatureCallsTest::boardPagesKeepTheirTab()
{
    QFETCH(BrivaneCore::BoardOwnerTab, tab);
    QFETCH(QString, search);
    QFETCH(QString, team);
    QFETCH(QStringList, titles);

    const QString token = m_tokens->read().value_or(QString());
    if (!m_tabTasksMade) {
        // One status per tab: blocked for Attention, in_progress for Progress, open for Ready and
        // done for History.
        const std::pair<QString, QString> made[] = {{u"Stuck on review"_s, u"blocked"_s},
                                                    {u"Writing the page"_s, u"in_progress"_s},
                                                    {u"Waiting for review"_s, u"open"_s},
                                                    {u"Shipped the page"_s, u"done"_s}};
        for (const auto &[title, status] : made) {
            const QString id =
                post(u"/api/tasks"_s, {{u"title"_s, title}, {u"agentTeam"_s, u"tabs"_s}}, token)
                    .value(u"id"_s)
                    .toString();
            QVERIFY(!id.isEmpty());
            // A new task is open from the start, so that one needs no status change.
            if (status != u"open"_s)
                QCOMPARE(send("PATCH", u"/api/tasks/"_s + id, {{u"status"_s, status}}, token).first,
                         200);
        }
        m_tabTasksMade = true;
    }
    std::optional<BrivaneCore::BoardCardSearch> card;
    // Null means no search was given; an empty but non-null text would still build one. Rows
    // without a search therefore pass QString().
    if (!search.isNull())
        card = BrivaneCore::BoardCardSearch{search, std::nullopt, false};
    const auto page = awaitResult(
        m_console->fetchBoardPage(tab, u"outcomes"_s, std::nullopt, false, card, true, team));
    if (!page || !*page)
        QFAIL(qPrintable(failureOf(page)));
    QStringList shown;
    for (const BrivaneCore::TaskItem &task : (*page)->tasks)
        shown.append(task.title);
    QCOMPARE(shown, titles);
    // The total equals the number of titles shown, so it counts the same selection as the page and
    // not the whole board.
    QCOMPARE((*page)->meta.total, titles.size());
}

// Sets up three decisions of which one should be listed: one gets settled, one stays open, and one
// belongs to a thread that is deleted.
void RelayFeatureCallsTest::openDecisionsAcrossThreads()
{
    const QJsonObject options{{u"options"_s, QJsonArray{QJsonObject{{u"k"_s, u"yes"_s}}}}};
    // Posts a decision as machine B and returns its message id, or 0 if the reply has none. Two
    // calls with the same slug add to the same thread.
    const auto ask = [&](const QString &slug, const QString &text) {
        return post(u"/api/inbox/messages"_s,
                    {{u"agentSlug"_s, slug}, {u"body"_s, text}, {u"decision"_s, options}},
                    m_daemonToken)
            .value(u"message"_s)
            .toObject()
            .value(u"id"_s)
            .toInteger();
    };
    const qint64 settled = ask(u"chooser"_s, u"Deploy?"_s);
    ask(u"chooser"_s, u"Roll back?"_s);
    ask(u"gone"_s, u"Keep logs?"_s);
    QVERIFY(awaitResult(m_console->deleteInboxThread(u"gone"_s)).value());
    // Settles the first decision as the owner, with the user token, by posting the key of the
    // chosen option.
    QCOMPARE(send("POST", u"/api/inbox/threads/chooser/messages/%1/decision"_s.arg(settled),
                  {{u"k"_s, u"yes"_s}}, m_tokens->read().value_or(QString()))
                 .first,
             200);

    // Only the open one of a thread still shown, and every page together tells the total.
    QStringList open;
    // Starts empty to ask for the first page; afterwards it holds the cursor of the page just
    // read, and a page without one ends the loop.
    std::optional<QString> cursor;
    // Set by each page in turn, so the comparison after the loop uses the last page's figure. The
    // body runs at least once, so -1 does not survive a successful read.
    qint64 total = -1;
    do {
        const auto page = awaitResult(m_console->fetchOpenInboxDecisionPage(cursor));
        if (!page || !*page)
            QFAIL(qPrintable(failureOf(page)));
        total = (*page)->total;
        for (const BrivaneCore::InboxDecisionCard &card : (*page)->decisions) {
            QVERIFY(card.slug != u"gone"_s);
            open.append(card.slug + u": "_s + card.message.body);
        }
        cursor = (*page)->nextCursor;
    } while (cursor);
    // The cards gathered from all pages must add up to the reported total. The two checks after it
    // test for particular cards, not for the full list.
    QCOMPARE(open.size(), total);
    QVERIFY(open.contains(u"chooser: Roll back?"_s));
    QVERIFY(!open.contains(u"chooser: Deploy?"_s));
    // The later cases count unread messages: this thread goes.
    QVERIFY(awaitResult(m_console->deleteInboxThread(u"chooser"_s)).value());
}

// A daemon posts a hint that a team's Core has changed, and the console's stream passes it on.
void RelayFeatureCallsTest::coreChangeHintsOfAMac()
{
    std::unique_ptr<RelayClientCore::CoreChangeStream> stream = m_console->coreChanges();
    QList<BrivaneCore::CoreChangedHint> hints;
    connect(stream.get(), &RelayClientCore::CoreChangeStream::changed, this,
            [&](const BrivaneCore::CoreChangedHint &hint) { hints.append(hint); });
    QJsonObject change{{u"teamId"_s, u"team a"_s},
                       {u"authorityEpoch"_s, 3},
                       {u"sequence"_s, 14},
                       {u"agentSlug"_s, u"lead"_s}};
    // A malformed hint is refused with its field named and reaches nobody.
    QJsonObject malformed = change;
    // A single field is spoiled in an otherwise valid hint, so the reason in the refusal can be
    // pinned to it.
    malformed.insert(u"sequence"_s, -1);
    const auto refused =
        send("POST", u"/api/local-execution/core/changes"_s, malformed, m_daemonToken);
    QCOMPARE(refused.first, 400);
    QCOMPARE(refused.second.value(u"reason"_s).toString(), u"sequence"_s);
    // The stream's connection is open once a daemon's hint comes through: retry until then.
    QTRY_VERIFY_WITH_TIMEOUT(
        (send("POST", u"/api/local-execution/core/changes"_s, change, m_daemonToken).first == 204,
         !hints.isEmpty()),
        5000);
    // Only the first hint is compared, since the retry may have sent the same one several times.
    // The machine id was not in the posted change; the relay added it for the sender of the hint.
    QCOMPARE(hints.first(),
             (BrivaneCore::CoreChangedHint{m_daemonId, u"team a"_s, 3, 14, u"lead"_s}));
}

// Links and unlinks a second machine C and checks the full list of linked machines that the stream
// sends after each change.
void RelayFeatureCallsTest::thePresenceStreamFollowsLinksUntilSignOut()
{
    // Kept because the token store is cleared further down; the last request of this case and the
    // cases after it still need it.
    const QString signedIn = m_tokens->read().value_or(QString());
    const auto [machineC, tokenC] = pairMachine(u"machine-c"_s);
    QVERIFY(machineC > 0);
    std::unique_ptr<RelayClientCore::RelayPresenceStream> stream = m_console->daemonPresenceStream();
    QList<QList<qint64>> lists;
    std::optional<RelayClientCore::RelayStreamEnd> ended;
    connect(stream.get(), &RelayClientCore::RelayPresenceStream::presence, this,
            [&](const QList<qint64> &ids) { lists.append(ids); });
    connect(stream.get(), &RelayClientCore::RelayPresenceStream::ended, this,
            [&](const RelayClientCore::RelayStreamEnd &end) { ended = end; });
    // First the machines linked now (B, unless an earlier case took it offline), not the
    // paired but unlinked C.
    QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 1, 5000);
    const QList<qint64> before = lists.at(0);
    // Worked out from the link's present state instead of being assumed, so the case holds whether
    // or not the offline case has run before it.
    QCOMPARE(before, m_link->isValid() ? QList<qint64>{m_daemonId} : QList<qint64>{});

    // Opens a link for machine C and hands over the socket. The outcome of the wait is not
    // returned; the caller finds out from the presence list whether the machine was linked.
    const auto link = [&] {
        auto socket = std::make_unique<QWebSocket>();
        QNetworkRequest upgrade(QUrl(u"ws://127.0.0.1:%1/api/daemons/link"_s.arg(m_port)));
        upgrade.setRawHeader("Authorization", "Bearer " + tokenC.toLatin1());
        QSignalSpy connected(socket.get(), &QWebSocket::connected);
        socket->open(upgrade);
        connected.wait(10000);
        return socket;
    };
    auto socketC = link();
    QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 2, 5000);
    // The stream sends whole lists and not differences, with C after the machines that were linked
    // before.
    QCOMPARE(lists.at(1), before + QList<qint64>{machineC});
    socketC->close();
    QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 3, 5000);
    QCOMPARE(lists.at(2), before);
    QVERIFY(!ended);

    // Signing out ends the stream at its next event, without a failure.
    m_tokens->clear();
    // A link by C, whose own token still works, supplies the event at which the signed-out stream
    // ends.
    socketC = link();
    QTRY_VERIFY_WITH_TIMEOUT(ended.has_value(), 5000);
    QVERIFY(!ended->failure);
    // No fourth list: the stream ended without reporting C's new link.
    QCOMPARE(lists.size(), 3);
    socketC->close();
    // Signs the console in again with the same token, for the cases declared after this one.
    m_tokens->save(signedIn);

    // A stream asked for without "all" is refused with the field named.
    const auto refused = send("GET", u"/api/pane-status"_s, {}, signedIn);
    QCOMPARE(refused.first, 400);
    QVERIFY(QJsonDocument(refused.second).toJson().contains("all"));
}

// Each row changes at most one field of a valid team, so the field named in a refusal can be no
// other.
void RelayFeatureCallsTest::managedTeamsPublishedByAMac_data()
{
    QTest::addColumn<QJsonObject>("change"); // changes to a valid team of machine B
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("field"); // the field a refusal names

    // Rows after the first are refused and leave its list in place.
    QTest::newRow("a valid team") << QJsonObject{} << 204 << QString();
    // The token belongs to machine B, so a team that names another daemon id is refused even
    // though it is otherwise well formed.
    QTest::newRow("another machine's team")
        << QJsonObject{{u"daemonId"_s, 999}} << 400 << u"daemonId"_s;
    QTest::newRow("no team id") << QJsonObject{{u"teamId"_s, u""_s}} << 400 << u"teamId"_s;
}

// Publishes as machine B and then reads as the console. As the same checks follow every row, the
// refused rows also show that the team published by the first row is still there.
void RelayFeatureCallsTest::managedTeamsPublishedByAMac()
{
    QFETCH(QJsonObject, change);
    QFETCH(int, status);
    QFETCH(QString, field);
    // A complete and valid team. The daemon id is taken from the pairing, and the hashes are
    // repeated characters of the length used here, as their content plays no part in the checks.
    QJsonObject team{{u"schema"_s, u"managed_team.v1"_s},
                     {u"backend"_s, u"managed-instance.v1"_s},
                     {u"teamId"_s, u"core"_s},
                     {u"daemonId"_s, m_daemonId},
                     {u"inboxSlug"_s, u"managed-"_s + QString(40, u'0')},
                     {u"authorityEpoch"_s, 1},
                     {u"daemonIncarnation"_s, u"inc"_s},
                     {u"ownerEpoch"_s, 2},
                     {u"configHash"_s, QString(64, u'a')},
                     {u"profilePolicyHash"_s, QString(64, u'b')},
                     {u"project"_s, u"api"_s},
                     {u"model"_s, u"opus"_s},
                     {u"workerCount"_s, 3},
                     {u"createdAt"_s, 1700000000}};
    // insert replaces the value of a key that is already there, so the row's fields override those
    // of the valid team.
    for (auto it = change.begin(); it != change.end(); ++it)
        team.insert(it.key(), it.value());
    const QString path = u"/api/managed-teams/v1/daemons/%1"_s.arg(m_daemonId);
    const auto published =
        send("PUT", path, {{u"teams"_s, QJsonArray{team}}}, m_daemonToken);
    QCOMPARE(published.first, status);
    // The accepted row has no field to name and skips this.
    if (!field.isEmpty())
        QCOMPARE(published.second.value(u"reason"_s).toString(), field);

    // The console reads what the machine last published.
    const auto teams = awaitResult(m_console->fetchManagedTeams(m_daemonId));
    if (!teams || !*teams)
        QFAIL(qPrintable(failureOf(teams)));
    // One team in every row: a refused upload neither adds its team nor clears the list.
    QCOMPARE((*teams)->size(), 1);
    QCOMPARE((*teams)->first().teamId, u"core"_s);
    // A console cannot publish, and an unknown machine has no teams.
    QCOMPARE(send("PUT", path, {{u"teams"_s, QJsonArray()}}, m_tokens->read().value_or(QString()))
                 .first,
             403);
    // An id that none of the machines paired in this test has; the answer is a 404, to be told
    // apart from a known machine with an empty list.
    const auto unknown = awaitResult(m_console->fetchManagedTeams(m_daemonId + 100));
    QVERIFY(unknown && !*unknown);
    QCOMPARE(std::get<RelayClientCore::RelayError>(unknown->error()).status, 404);
}

// Runs the slots under a QCoreApplication, which gives the sockets, network replies and timed
// waits their event loop without needing a display.
QTEST_GUILESS_MAIN(RelayFeatureCallsTest)
#include "RelayFeatureCallsTest.moc"
