// The console's calls for what a Mac leaves for its owner, against the real development relay:
// native prompts and managed-owner requests answered once per operation, CEO intakes decided,
// low-budget notices previewed and dismissed, outcome acceptance stamps and shared files.

#include "DaemonFixture.h"
#include "DevRelayProcess.h"

#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace Qt::StringLiterals;
using DaemonFixture::awaitResult;
using RelayClientCore::RelayClient;
using RelayClientCore::RelayResult;

namespace {

// Two well-formed hashes of 64 lower-case hex digits. Managed requests are raised with the first;
// the second is put where a reference has to name something else.
const QString kHashA(64, u'a');
const QString kHashB(64, u'b');

/// One line for a call's failure: the relay's status and message, or what else it was.
template <typename T> QString failureOf(const std::optional<RelayResult<T>> &result)
{
    // The order of the tests matters: an empty optional must be ruled out before the next line
    // dereferences it, and `error()` may be read only once the result is known to hold no value.
    if (!result)
        return u"no answer"_s;
    if (*result)
        return u"ok"_s;
    // Status and message are joined by one space, giving for instance "404 No such intake.", which
    // the tests compare whole.
    if (const auto *error = std::get_if<RelayClientCore::RelayError>(&result->error()))
        return u"%1 %2"_s.arg(error->status).arg(error->message);
    // A refused bearer is an error type of its own and is reported without a status, so tests with
    // a daemon's token expect these two words.
    if (std::holds_alternative<BrivaneCore::ManagedOwnerAccessDenied>(result->error()))
        return u"access denied"_s;
    return RelayClientCore::failureDescription(result->error());
}

// A new random id in lower case on each call. Besides naming operations it serves as an id the
// relay cannot know and as a revision that cannot match.
QString newOperation()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

// One relay, one account and one paired machine are shared by the whole run, and what a test
// leaves on the relay stays there. Each test therefore works under a team, slug, task or intake of
// its own; a new test has to do the same or the counts of the others may shift.
class RelayOwnerPromptsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs private slots by name: this one once before the first test, `init()` before
    // each test and each of its data rows, `cleanupTestCase()` once at the end. A failed check in
    // here keeps the tests from running at all.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void nativePromptsArePagedAnsweredAndFollowed();
    // A slot ending in `_data` fills the table for the test of the same name, which then runs once
    // per row.
    void managedOwnerAnswers_data();
    void managedOwnerAnswers();
    void ceoIntakeDecisions_data();
    void ceoIntakeDecisions();
    void lowBudgetNoticesPreviewedAndDismissed();
    void outcomeAcceptanceStamps();
    void sharedFileDownloads_data();
    void sharedFileDownloads();

private:
    /// Sends `body` with `token`: the reply's status and JSON body.
    std::pair<int, QJsonObject> send(const QByteArray &method, const QString &path,
                                     const QByteArray &body, const QString &token,
                                     const QList<std::pair<QByteArray, QByteArray>> &headers = {});
    // Posts `body` as compact JSON. An empty `token` sends the request without a bearer.
    std::pair<int, QJsonObject> sendJson(const QString &path, const QJsonObject &body,
                                         const QString &token)
    {
        return send("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    }
    /// A pending managed-owner request of machine B for `team`, as the relay lists it.
    QJsonObject raiseManagedRequest(const QString &team);

    // Has to stay above `m_port`: members are initialized in the order they are declared, and the
    // port is read from this one.
    DevRelayFixture::DevRelay m_relay;
    // Taken while the fixture is constructed, before `start()` is called, and fixed from then on
    // for the client and the plain requests alike.
    const quint16 m_port = m_relay.port();
    QNetworkAccessManager m_network;
    // The client is given this as a raw pointer, so it must outlive `m_console`. Being declared
    // earlier, it is also destroyed later.
    std::unique_ptr<HostPlatform::NetworkSession> m_session;
    // Shared with the client: registration leaves the account token here, and a test signs the
    // client out by clearing it.
    std::shared_ptr<RelayClientCore::InMemoryRelayUserTokenStore> m_tokens =
        std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>();
    std::shared_ptr<RelayClient> m_console;
    QString m_account; // the account token the prompt calls pin
    // The relay's number for the paired machine B; 0 until pairing has succeeded.
    qint64 m_daemonId = 0;
    // The bearer for whatever the tests do in the daemon's place, such as raising requests,
    // posting notices and uploading files.
    QString m_daemonToken;
};

void RelayOwnerPromptsTest::initTestCase()
{
    QVERIFY(m_relay.start());
    m_session = std::make_unique<HostPlatform::NetworkSession>();
    // Tokens and device id are held in memory and the id is new for each run, so this client does
    // not continue as a device of an earlier one.
    m_console = RelayClient::create(QUrl(u"http://127.0.0.1:%1"_s.arg(m_port)),
                                    RelayClient::Credential::keychain(), m_session.get(), m_tokens,
                                    std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(
                                        QUuid::createUuid().toString(QUuid::WithoutBraces)));
    const auto account = awaitResult(
        m_console->registerPublic(u"o@example.test"_s, u"correct horse"_s, u"correct horse"_s));
    QVERIFY(account && account->has_value());
    // The first device read enrols this device, the account's first and so approved.
    const auto daemons = awaitResult(m_console->perform(m_console->makeRequest(u"/api/daemons"_s)));
    QVERIFY(daemons && daemons->has_value());
    // A copy is kept because tests clear the store. It is the bearer they pin and the value
    // `init()` puts back.
    m_account = m_tokens->read().value_or(QString());

    // Pairing takes two calls in this order: the account asks for a code, then the machine trades
    // that code for its id and token.
    const auto [initStatus, init] =
        sendJson(u"/api/daemons/pair-init"_s, {{u"machine_uuid"_s, u"machine-b"_s}}, m_account);
    QCOMPARE(initStatus, 200);
    // The machine has no credentials yet, so the call goes out without a bearer; the code from the
    // first reply is what ties it to the account.
    const auto [pairStatus, paired] =
        sendJson(u"/api/daemons/pair-complete"_s,
                 {{u"code"_s, init.value(u"token"_s).toString()}, {u"machine_name"_s, u"B"_s}}, {});
    QCOMPARE(pairStatus, 200);
    m_daemonId = paired.value(u"daemon_id"_s).toInteger();
    m_daemonToken = paired.value(u"daemon_token"_s).toString();
    // A missing or non-numeric id reads as 0, so this also catches a reply without one.
    QVERIFY(m_daemonId > 0);
}

// Runs before data rows too, so a test that cleared the store, even one that failed half way, does
// not leave the next one signed out. Calls without a token argument, such as `createTask()` and
// `downloadFile()`, rely on it.
void RelayOwnerPromptsTest::init()
{
    // Some tests sign the client out to show the pinned bearer is the one sent.
    m_tokens->save(m_account);
}

void RelayOwnerPromptsTest::cleanupTestCase()
{
    // The client goes first because it was given the session's raw pointer, and the relay is
    // stopped last, when neither is held here any longer.
    m_console.reset();
    m_session.reset();
    m_relay.stop();
}

// Talks to the relay without the client, for the daemon's side of a test and for bodies sent on
// purpose in a form the relay refuses. Without an HTTP answer the status is 0, which no caller
// expects, so its check fails.
std::pair<int, QJsonObject>
RelayOwnerPromptsTest::send(const QByteArray &method, const QString &path, const QByteArray &body,
                            const QString &token,
                            const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    QNetworkRequest request(QUrl(u"http://127.0.0.1:%1%2"_s.arg(m_port).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // Without a token the header is left out altogether, not sent with nothing after "Bearer".
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    // Applied last, so a caller's header replaces the content type or bearer set above.
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
    // No event loop runs between sending and this line, so the signal cannot slip by unseen. A
    // reply that has already finished would not signal again, and waiting for it would use up the
    // whole ten seconds.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(10000);
    // Deletion waits for the event loop, so the reply can still be read in the return statement.
    reply->deleteLater();
    // A body that is not a JSON object becomes an empty one. Lookups in it then give 0 or an empty
    // string, and the caller's comparison fails.
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            QJsonDocument::fromJson(reply->readAll()).object()};
}

// No request id is sent, so the relay makes a new request at version 1. The status is dropped: a
// refusal shows as a version of 0 in the caller's check.
QJsonObject RelayOwnerPromptsTest::raiseManagedRequest(const QString &team)
{
    return sendJson(u"/api/managed-owner/v2/requests"_s,
                    {{u"teamId"_s, team},
                     {u"descriptorHash"_s, kHashA},
                     {u"prompt"_s, QJsonObject{{u"question"_s, u"Ship it?"_s}}}},
                    m_daemonToken)
        .second;
}

void RelayOwnerPromptsTest::nativePromptsArePagedAnsweredAndFollowed()
{
    // 21 prompts of one team (a team id with a space and "&") and one of another.
    const QString team = u"core & docs"_s;
    // 21 is one more than a page holds, so the second page has exactly one entry. The numbers in
    // `n` tell which prompt is the oldest.
    for (int i = 0; i < 21; ++i) {
        const auto [status, row] =
            sendJson(u"/api/core-native/v1/requests"_s,
                     {{u"teamId"_s, team}, {u"prompt"_s, QJsonObject{{u"n"_s, i}}}}, m_daemonToken);
        QCOMPARE(status, 201);
    }
    // This prompt must stay out of the filtered lists. If it slipped in, the second page for
    // `team` would hold two entries instead of one.
    QCOMPARE(sendJson(u"/api/core-native/v1/requests"_s,
                      {{u"teamId"_s, u"other"_s}, {u"prompt"_s, QJsonObject{}}}, m_daemonToken)
                 .first,
             201);
    // Only a daemon raises prompts.
    QCOMPARE(sendJson(u"/api/core-native/v1/requests"_s, {{u"prompt"_s, QJsonObject{}}}, m_account)
                 .first,
             403);

    // The client holds no token of its own: the pinned one is what the relay sees.
    m_tokens->clear();
    const auto first =
        awaitResult(m_console->coreNativeRequests(m_daemonId, team, std::nullopt, m_account));
    QVERIFY2(first && *first, qPrintable(failureOf(first)));
    QCOMPARE((*first)->requests.size(), 20);
    QVERIFY((*first)->nextCursor);
    // Pages start with the oldest prompt, the one with `n` 0. Its JSON is kept whole to name the
    // target of the answer and to show later that it has gone.
    const QJsonObject oldest = (*first)->requests.first().raw;
    QCOMPARE(oldest.value(u"teamId"_s).toString(), team);
    QCOMPARE(oldest.value(u"daemonId"_s).toInteger(), m_daemonId);
    QCOMPARE(oldest.value(u"prompt"_s).toObject().value(u"n"_s).toInt(), 0);
    // The cursor goes back as it was received, with the same daemon and team as for the first
    // page.
    const auto second = awaitResult(
        m_console->coreNativeRequests(m_daemonId, team, (*first)->nextCursor, m_account));
    QVERIFY2(second && *second, qPrintable(failureOf(second)));
    QCOMPARE((*second)->requests.size(), 1);
    QVERIFY(!(*second)->nextCursor);
    // Without a team both are listed, 22 prompts in all, so the page is full again and a cursor
    // follows.
    const auto everyTeam = awaitResult(
        m_console->coreNativeRequests(m_daemonId, std::nullopt, std::nullopt, m_account));
    QCOMPARE((*everyTeam)->requests.size(), 20);
    QVERIFY((*everyTeam)->nextCursor);

    // The oldest is answered; the receipt is read back by its id in upper case.
    const QString operation = newOperation();
    // Machine, team and request id together name a prompt, and the receipt has to return the same
    // three.
    const QJsonObject target{{u"daemonId"_s, m_daemonId},
                             {u"teamId"_s, team},
                             {u"requestId"_s, oldest.value(u"requestId"_s)}};
    const BrivaneCore::CoreNativeAnswer answer{
        QJsonObject{{u"schema"_s, u"core_native_answer.v1"_s},
                    {u"operationId"_s, operation},
                    {u"target"_s, target},
                    {u"answer"_s, QJsonObject{{u"choice"_s, u"allow"_s}}}}};
    const auto receipt = awaitResult(m_console->answerCoreNative(answer, m_account));
    QVERIFY2(receipt && *receipt, qPrintable(failureOf(receipt)));
    QCOMPARE((*receipt)->state, u"accepted"_s);
    QCOMPARE((*receipt)->operationId, operation);
    QCOMPARE((*receipt)->target, QJsonValue(target));
    const auto followed =
        awaitResult(m_console->coreNativeOperation(operation.toUpper(), m_account));
    QVERIFY2(followed && *followed, qPrintable(failureOf(followed)));
    QCOMPARE(**followed, **receipt);
    // The same answer again is the same operation; the answered prompt has left the list.
    const auto again = awaitResult(m_console->answerCoreNative(answer, m_account));
    QVERIFY(again && *again);
    QCOMPARE(**again, **receipt);
    const auto after =
        awaitResult(m_console->coreNativeRequests(m_daemonId, team, std::nullopt, m_account));
    // 21 prompts less the answered one fill a single page, hence no cursor. Sending the answer
    // twice has removed one prompt, not two.
    QCOMPARE((*after)->requests.size(), 20);
    QVERIFY(!(*after)->nextCursor);
    QVERIFY((*after)->requests.first().raw != oldest);

    // Another answer under the used operation id, and a second answer to the answered prompt.
    BrivaneCore::CoreNativeAnswer changed = answer;
    changed.fields.insert(u"answer"_s, QJsonObject{{u"choice"_s, u"deny"_s}});
    QCOMPARE(failureOf(awaitResult(m_console->answerCoreNative(changed, m_account))),
             u"409 This operation id was used for another answer."_s);
    // Under a fresh operation id the earlier objection no longer applies, so this refusal is about
    // the prompt itself.
    changed.fields.insert(u"operationId"_s, newOperation());
    QCOMPARE(failureOf(awaitResult(m_console->answerCoreNative(changed, m_account))),
             u"409 This request was already answered."_s);
    // An operation can be looked up only after an answer was accepted under its id; a new id finds
    // nothing.
    QCOMPARE(failureOf(awaitResult(m_console->coreNativeOperation(newOperation(), m_account))),
             u"404 No such answer operation."_s);
    // A daemon's token is no account's bearer.
    QCOMPARE(failureOf(awaitResult(m_console->coreNativeRequests(m_daemonId, std::nullopt,
                                                                 std::nullopt, m_daemonToken))),
             u"access denied"_s);
}

void RelayOwnerPromptsTest::managedOwnerAnswers_data()
{
    // Empty for the one answer that is right in everything.
    QTest::addColumn<QString>("change"); // what the answer gets wrong
    // The receipt's state if the answer is accepted, otherwise the text of `failureOf()`.
    QTest::addColumn<QString>("outcome");

    QTest::newRow("the version and descriptor shown") << QString() << u"accepted"_s;
    QTest::newRow("a version the daemon has replaced since")
        << u"replaced"_s << u"409 The request changed after it was shown. Review it again."_s;
    // The version is still current in this row and only the hash differs, yet the relay answers as
    // it does for a replaced request.
    QTest::newRow("another descriptor")
        << u"descriptor"_s << u"409 The request changed after it was shown. Review it again."_s;
    QTest::newRow("another team's request") << u"team"_s << u"404 No such request."_s;
    QTest::newRow("another schema") << u"schema"_s << u"400 \"schema\" is missing or malformed."_s;
    QTest::newRow("under a daemon's token") << u"bearer"_s << u"access denied"_s;
}

void RelayOwnerPromptsTest::managedOwnerAnswers()
{
    QFETCH(QString, change);
    QFETCH(QString, outcome);
    // The clock gives each row a team of its own. Refused rows leave their request pending, and
    // under a shared team the counts of 1 below would grow from row to row.
    const QString team = u"managed-"_s + QString::number(QDateTime::currentMSecsSinceEpoch());
    const QJsonObject raised = raiseManagedRequest(team);
    QCOMPARE(raised.value(u"requestVersion"_s).toInt(), 1);

    // The request as the owner sees it: no filter at all finds it too.
    const auto page =
        awaitResult(m_console->managedOwnerRequests(m_daemonId, team, std::nullopt, m_account));
    QVERIFY2(page && *page, qPrintable(failureOf(page)));
    QCOMPARE((*page)->requests.size(), 1);
    const QJsonObject shown = (*page)->requests.first().raw;
    const auto unfiltered = awaitResult(
        m_console->managedOwnerRequests(std::nullopt, std::nullopt, std::nullopt, m_account));
    QVERIFY(unfiltered && *unfiltered);
    // Looked for, not counted: requests left by earlier refused rows belong to the same account
    // and may be listed as well.
    QVERIFY(
        std::ranges::any_of((*unfiltered)->requests, [&](const BrivaneCore::ManagedOwnerRow &row) {
            return row.raw == shown;
        }));

    // Sending the known request id again replaces the request and raises its version to 2. The
    // descriptor stays the same, so the version alone makes the answer below out of date.
    if (change == u"replaced"_s)
        QCOMPARE(sendJson(u"/api/managed-owner/v2/requests"_s,
                          {{u"requestId"_s, shown.value(u"requestId"_s)},
                           {u"teamId"_s, team},
                           {u"descriptorHash"_s, kHashA},
                           {u"prompt"_s, QJsonObject{{u"question"_s, u"Ship it now?"_s}}}},
                          m_daemonToken)
                     .second.value(u"requestVersion"_s)
                     .toInt(),
                 2);
    // Starts from a correct answer, in which the row's `change` spoils at most one thing.
    BrivaneCore::ManagedOwnerAnswerBody answer;
    answer.schema =
        change == u"schema"_s ? u"managed_owner_answer.v1"_s : u"managed_owner_answer.v2"_s;
    answer.operationId = newOperation();
    // For the "team" row a real request id is paired with a team it does not belong to, which
    // shows that the id alone does not find a request.
    answer.target = QJsonObject{{u"daemonId"_s, m_daemonId},
                                {u"teamId"_s, change == u"team"_s ? u"elsewhere"_s : team},
                                {u"requestId"_s, shown.value(u"requestId"_s)}};
    // Read from the request as first shown, so it is still 1 after the daemon has replaced it with
    // version 2.
    answer.requestVersion = shown.value(u"requestVersion"_s).toInteger();
    answer.descriptorHash = change == u"descriptor"_s ? kHashB : kHashA;
    answer.result = QJsonObject{{u"decision"_s, u"approve"_s}};
    const auto receipt = awaitResult(
        m_console->answerManagedOwner(answer, change == u"bearer"_s ? m_daemonToken : m_account));
    // Rows are not sorted into good and bad beforehand. A refusal where "accepted" was expected
    // fails on the text here, and a receipt where a refusal was expected fails on its state
    // further down.
    if (!receipt || !*receipt) {
        QCOMPARE(failureOf(receipt), outcome);
        // Nothing was taken: the request is still pending.
        const auto still =
            awaitResult(m_console->managedOwnerRequests(m_daemonId, team, std::nullopt, m_account));
        // One request also in the "replaced" row: the new version took the place of the old one
        // and was not added beside it.
        QCOMPARE((*still)->requests.size(), 1);
        return;
    }
    QCOMPARE((*receipt)->state, outcome);
    QCOMPARE((*receipt)->schema, u"managed_owner_receipt.v2"_s);
    const auto followed =
        awaitResult(m_console->managedOwnerOperation(answer.operationId, m_account));
    // The operation can be looked up afterwards by its id and gives the same receipt, so a caller
    // that lost the reply can still learn the outcome.
    QVERIFY(followed && *followed);
    QCOMPARE(**followed, **receipt);
    const auto left =
        awaitResult(m_console->managedOwnerRequests(m_daemonId, team, std::nullopt, m_account));
    QVERIFY((*left)->requests.isEmpty());
}

void RelayOwnerPromptsTest::ceoIntakeDecisions_data()
{
    QTest::addColumn<QList<bool>>("decisions"); // in order; true authorizes
    QTest::addColumn<bool>("staleFirst");       // the first names an older revision
    // One entry per decision, in the same order, since the two lists are compared whole.
    QTest::addColumn<QStringList>("outcomes");

    QTest::newRow("authorized") << QList<bool>{true} << false << QStringList{u"ok"_s};
    QTest::newRow("dismissed") << QList<bool>{false} << false << QStringList{u"ok"_s};
    // Repeating a decision is no conflict; only the opposite one, as in the next row, is refused.
    QTest::newRow("the same decision twice")
        << QList<bool>{true, true} << false << QStringList{u"ok"_s, u"ok"_s};
    QTest::newRow("dismissed after it was authorized")
        << QList<bool>{true, false} << false
        << QStringList{u"ok"_s, u"409 This intake was already decided."_s};
    // The dismissal succeeds because the outdated authorization before it left the intake
    // undecided. Had that one counted, the second outcome would be "already decided".
    QTest::newRow("an older revision decides nothing")
        << QList<bool>{true, false} << true
        << QStringList{u"409 The intake changed since it was shown."_s, u"ok"_s};
}

void RelayOwnerPromptsTest::ceoIntakeDecisions()
{
    QFETCH(QList<bool>, decisions);
    QFETCH(bool, staleFirst);
    QFETCH(QStringList, outcomes);
    // Only the daemon's side creates intakes here. The reply's id and revision are what a decision
    // has to name.
    const auto [created, intake] =
        sendJson(u"/api/ceo/intakes"_s,
                 {{u"request"_s, u"Tidy the docs"_s},
                  {u"targets"_s, QJsonArray{QJsonObject{{u"slug"_s, u"docs"_s},
                                                        {u"crewId"_s, u"crew-1"_s},
                                                        {u"daemonId"_s, m_daemonId},
                                                        {u"summary"_s, u"Rewrite the guide"_s}}}}},
                 m_daemonToken);
    QCOMPARE(created, 201);
    QCOMPARE(intake.value(u"status"_s).toString(), u"draft"_s);
    const BrivaneCore::CEODelegation shown{intake.value(u"intakeId"_s).toString(),
                                           intake.value(u"revision"_s).toString()};
    QStringList seen;
    for (const bool approve : decisions) {
        // A fresh copy for each decision, so that the made-up revision of the first does not carry
        // over to the next.
        BrivaneCore::CEODelegation delegation = shown;
        // `seen` is empty only before the first outcome is recorded, so no later decision is
        // affected.
        if (staleFirst && seen.isEmpty())
            delegation.revision = newOperation();
        seen.append(failureOf(
            awaitResult(m_console->resolveCEODelegation(delegation, approve, m_account))));
    }
    QCOMPARE(seen, outcomes);
    // An intake names crews of the account's own Macs only.
    QCOMPARE(sendJson(u"/api/ceo/intakes"_s,
                      {{u"request"_s, u"Elsewhere"_s},
                       {u"targets"_s, QJsonArray{QJsonObject{{u"slug"_s, u"docs"_s},
                                                             {u"crewId"_s, u"crew-1"_s},
                                                             {u"daemonId"_s, m_daemonId + 1000},
                                                             {u"summary"_s, u"x"_s}}}}},
                      m_daemonToken)
                 .first,
             400);
    // An authorization must say so, and an unknown intake has nothing to decide.
    const auto [bare, refusal] = sendJson(u"/api/ceo/intakes/%1/authorize"_s.arg(shown.intakeId),
                                          {{u"revision"_s, shown.revision}}, m_account);
    // The revision is right and just the consent is missing. The intake has been decided by now in
    // each row, so 400 instead of 409 shows that the body is checked before the intake's state.
    QCOMPARE(bare, 400);
    // The refusal names the field it misses, not merely that the body is wrong.
    QCOMPARE(refusal.value(u"reason"_s).toString(), u"authorize"_s);
    QCOMPARE(failureOf(awaitResult(m_console->resolveCEODelegation({newOperation(), shown.revision},
                                                                   true, m_account))),
             u"404 No such intake."_s);
}

void RelayOwnerPromptsTest::lowBudgetNoticesPreviewedAndDismissed()
{
    const QString slug = u"codex-notices"_s;
    // An ordinary message under the same slug. The previews below list exactly the posted notices,
    // so it must not turn up among them.
    QCOMPARE(sendJson(u"/api/inbox/messages"_s,
                      {{u"agentSlug"_s, slug}, {u"body"_s, u"Quota is low"_s}}, m_daemonToken)
                 .first,
             201);
    // The references in the order posted, without a receipt id, as the previews should return them
    // while they are active.
    QList<RelayClient::InboxQuotaNoticeRef> posted;
    // 33 is one more than the 32 notices of a page, so the last one needs a second call.
    for (int i = 0; i < 33; ++i) {
        // The number in hex, padded with zeros on the left to 64 digits: 31 becomes 62 zeros and
        // "1f". Each notice thus has a different, well-formed hash.
        const QString hash = QString::number(i, 16).rightJustified(64, u'0');
        const auto [status, notice] =
            sendJson(u"/api/inbox/low-budget-notices"_s,
                     {{u"agentSlug"_s, slug}, {u"hash"_s, hash}}, m_daemonToken);
        QCOMPARE(status, 201);
        posted.append({notice.value(u"id"_s).toInteger(), hash, std::nullopt});
    }
    // The right length but in upper case, which the relay refuses; the notices stay at 33.
    QCOMPARE(sendJson(u"/api/inbox/low-budget-notices"_s,
                      {{u"agentSlug"_s, slug}, {u"hash"_s, kHashA.toUpper()}}, m_daemonToken)
                 .first,
             400);

    // Signed out again, so the previews and dismissals below depend on the token passed to them.
    m_tokens->clear();
    const auto first =
        awaitResult(m_console->previewInboxQuotaNotices(slug, u"active"_s, 0, m_account));
    QVERIFY2(first && *first, qPrintable(failureOf(first)));
    QCOMPARE((*first)->notices, posted.mid(0, 32));
    QVERIFY((*first)->hasMore);
    // The last id already seen marks the place to go on from and is not repeated: after the notice
    // at index 31 comes the one at index 32.
    const auto rest = awaitResult(
        m_console->previewInboxQuotaNotices(slug, u"active"_s, posted.at(31).id, m_account));
    QCOMPARE((*rest)->notices, posted.mid(32));
    QVERIFY(!(*rest)->hasMore);

    // Two exact references are dismissed with a receipt each, in the order sent.
    const QList<RelayClient::InboxQuotaNoticeRef> chosen{posted.at(5), posted.at(2)};
    const auto dismissed =
        awaitResult(m_console->dismissInboxQuotaNotices(slug, chosen, m_account));
    QVERIFY2(dismissed && *dismissed, qPrintable(failureOf(dismissed)));
    // Compared with an optional, so a reply that leaves out `ok` fails just as one that says
    // false.
    QCOMPARE((*dismissed)->ok, std::optional(true));
    QCOMPARE((*dismissed)->notices.size(), 2);
    // The pattern is the client's own constant, so the relay's receipts are held to the form the
    // client works with.
    const QRegularExpression receiptShape(
        QString::fromLatin1(RelayClient::kInboxQuotaReceiptIDPattern));
    for (int i = 0; i < 2; ++i) {
        QCOMPARE((*dismissed)->notices.at(i).id, chosen.at(i).id);
        QVERIFY(receiptShape.match((*dismissed)->notices.at(i).receiptId.value_or(QString()))
                    .hasMatch());
    }
    // Sent again they keep their receipts; they now show among the dismissed, not the active.
    const auto again = awaitResult(m_console->dismissInboxQuotaNotices(slug, chosen, m_account));
    QCOMPARE((*again)->notices, (*dismissed)->notices);
    // 33 less the two dismissed are 31, which fit on one page, so nothing more follows.
    const auto active =
        awaitResult(m_console->previewInboxQuotaNotices(slug, u"active"_s, 0, m_account));
    QCOMPARE((*active)->notices.size(), 31);
    QVERIFY(!(*active)->hasMore);
    const auto gone =
        awaitResult(m_console->previewInboxQuotaNotices(slug, u"dismissed"_s, 0, m_account));
    QCOMPARE((*gone)->notices.size(), 2);
    // The dismissed list goes by posting order and not by the order of dismissal: index 2 comes
    // before 5, although 5 was sent first.
    QCOMPARE((*gone)->notices.first().id, posted.at(2).id);

    // One inexact reference and nothing is dismissed.
    QList<RelayClient::InboxQuotaNoticeRef> inexact{posted.at(7), posted.at(8)};
    // The first reference stays exact and only the second gets a wrong hash. The 31 active notices
    // afterwards show that the exact one was not dismissed on its own.
    inexact[1].hash = kHashB;
    QCOMPARE(failureOf(awaitResult(m_console->dismissInboxQuotaNotices(slug, inexact, m_account))),
             u"409 A notice is not in this thread as referenced."_s);
    const auto unchanged =
        awaitResult(m_console->previewInboxQuotaNotices(slug, u"active"_s, 0, m_account));
    QCOMPARE((*unchanged)->notices.size(), 31);
    // The value asked for is not one of the relay's states, and it is refused instead of giving an
    // empty list.
    QCOMPARE(
        failureOf(awaitResult(m_console->previewInboxQuotaNotices(slug, u"stale"_s, 0, m_account))),
        u"400 \"state\" is missing or malformed."_s);
}

void RelayOwnerPromptsTest::outcomeAcceptanceStamps()
{
    // This call takes no token, so it uses the one `init()` has put back into the store.
    const auto created = awaitResult(m_console->createTask(u"Release notes"_s, u"docs"_s, {}));
    QVERIFY(created && *created);
    const QString task = (*created)->id;
    const BrivaneCore::OutcomeReleaseId release{u"daemon"_s, u"1.4.2"_s, u"142"_s,
                                                QString(40, u'c'), u"vaskel-1.4.2.tar"_s};
    // The daemon reports that this release delivered the task. That makes it a candidate for
    // acceptance, and a release without such a report is refused at the end of the test.
    QCOMPARE(sendJson(u"/api/outcome-releases"_s,
                      {{u"outcomeId"_s, task},
                       {u"releaseId"_s, release.toJson()},
                       {u"delivery"_s, u"packaged"_s},
                       {u"receiptRef"_s, u"receipt-1"_s}},
                      m_daemonToken)
                 .first,
             201);

    const auto view = awaitResult(m_console->fetchOutcomeAcceptance(task));
    QVERIFY2(view && *view, qPrintable(failureOf(view)));
    QVERIFY((*view)->history.isEmpty());
    QCOMPARE((*view)->candidates.size(), 1);
    // Serves as the version of what the owner saw: a stamp has to send it back, and it counts only
    // while the task still has it.
    const QString shownAt = (*view)->task.value(u"updatedAt"_s).toString();

    // State and note are the same for each stamp; the release, the time shown and the action id
    // are what the steps below vary.
    const auto stamp = [&](const BrivaneCore::OutcomeReleaseId &which, const QString &at,
                           std::optional<QString> actionId) {
        return awaitResult(
            m_console->stampOutcomeAcceptance(task, BrivaneCore::OutcomeAcceptanceState::Confirmed,
                                              which, at, u"works"_s, std::move(actionId)));
    };
    const QString action = newOperation().toUpper();
    const auto confirmed = stamp(release, shownAt, action);
    QVERIFY2(confirmed && *confirmed, qPrintable(failureOf(confirmed)));
    QVERIFY(!(*confirmed)->conflicted);
    QCOMPARE((*confirmed)->view.history.size(), 1);
    const QJsonObject stamped = (*confirmed)->view.history.first().toObject();
    QCOMPARE(stamped.value(u"state"_s).toString(), u"confirmed"_s);
    QCOMPARE(stamped.value(u"releaseId"_s).toObject(), release.toJson());
    QCOMPARE(stamped.value(u"note"_s).toString(), u"works"_s);
    // Sent again under its action id it is the same stamp, not a second one.
    const auto replayed = stamp(release, shownAt, action);
    // `shownAt` is already out of date at this point, yet the replay is no conflict: a known
    // action id is answered with its stamp whatever time comes with it.
    QVERIFY(replayed && *replayed);
    QCOMPARE((*replayed)->view, (*confirmed)->view);

    // The time shown before the stamp is stale now, even within the same second.
    const auto stale = stamp(release, shownAt, std::nullopt);
    // A conflict is not a failure. The call succeeds, sets `conflicted` and returns the current
    // view, from which the caller can take the new time and try again.
    QVERIFY2(stale && *stale, qPrintable(failureOf(stale)));
    QVERIFY((*stale)->conflicted);
    // Equal to the view after the first stamp, so the conflicting one has recorded nothing.
    QCOMPARE((*stale)->view, (*confirmed)->view);
    const QString current = (*confirmed)->view.task.value(u"updatedAt"_s).toString();
    // Both times may fall within one second and must differ all the same, or the outdated stamp
    // above could not be told from a current one.
    QVERIFY(current != shownAt);
    const auto next = stamp(release, current, std::nullopt);
    QVERIFY(next && *next && !(*next)->conflicted);
    // Without an action id the same release and note make a second stamp, in contrast to the
    // replay.
    QCOMPARE((*next)->view.history.size(), 2);

    // A release that did not deliver the outcome is not stamped.
    BrivaneCore::OutcomeReleaseId other = release;
    // A different build number alone makes it another release. The current time is sent with it,
    // so that the refusal concerns the release and not an outdated view.
    other.build = u"143"_s;
    QCOMPARE(
        failureOf(stamp(other, (*next)->view.task.value(u"updatedAt"_s).toString(), std::nullopt)),
        u"400 \"releaseId\" is missing or malformed."_s);
    QCOMPARE(failureOf(awaitResult(m_console->fetchOutcomeAcceptance(u"no-such-task"_s))),
             u"404 No such task."_s);
}

void RelayOwnerPromptsTest::sharedFileDownloads_data()
{
    QTest::addColumn<QByteArray>("name"); // as the daemon names the upload
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("thumbnail");
    QTest::addColumn<QString>("filename"); // the download's, or its failure
    // Empty marks a row whose download must fail; `filename` then holds the failure text.
    QTest::addColumn<QString>("mimeType");

    QTest::newRow("a report") << "report.pdf"_ba
                              << "application/pdf"_ba
                              << "%PDF-1.7"_ba << false << u"report.pdf"_s << u"application/pdf"_s;
    // "%2F" stands for a slash, so the name reads "../../etc/passwd" and only "passwd" remains.
    // The type comes back with its charset.
    QTest::newRow("a name with folders keeps its last part")
        << "..%2F..%2Fetc%2Fpasswd"_ba
        << "text/plain; charset=utf-8"_ba
        << "root"_ba << false << u"passwd"_s << u"text/plain; charset=utf-8"_s;
    QTest::newRow("leading dots go") << "..profile"_ba
                                     << "text/plain"_ba
                                     << "x"_ba << false << u"profile"_s << u"text/plain"_s;
    // "%22" is a double quote, which would close the quoted file name in a response header. It is
    // dropped and the rest of the name kept.
    QTest::newRow("a quote in the name cannot end the header")
        << "a%22b.txt"_ba
        << "text/plain"_ba
        << "x"_ba << false << u"ab.txt"_s << u"text/plain"_s;
    // An upload may lack all three: the relay fills in a name and a general type, and the empty
    // content is still a file.
    QTest::newRow("no name, no type, no bytes")
        << QByteArray() << QByteArray() << QByteArray() << false << u"file"_s
        << u"application/octet-stream"_s;
    // The thumbnail is the upload itself, byte for byte. The first byte, 0x89, is not valid UTF-8
    // here, so treating the data as text would change it.
    QTest::newRow("an image is its own thumbnail")
        << "shot.png"_ba
        << "image/png"_ba
        << "\x89PNG"_ba << true << u"shot.png"_s << u"image/png"_s;
    QTest::newRow("other files have no thumbnail")
        << "notes.txt"_ba
        << "text/plain"_ba
        << "x"_ba << true << u"404 This file has no thumbnail."_s << QString();
}

void RelayOwnerPromptsTest::sharedFileDownloads()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, data);
    QFETCH(bool, thumbnail);
    QFETCH(QString, filename);
    QFETCH(QString, mimeType);
    QList<std::pair<QByteArray, QByteArray>> headers;
    // For an upload without a name the header is left out, not sent with nothing in it.
    if (!name.isEmpty())
        headers.append({"X-File-Name", name});
    // Built by hand because `send()` fills in a JSON content type, which would hide the row that
    // gives none.
    QNetworkRequest upload(QUrl(u"http://127.0.0.1:%1/api/files"_s.arg(m_port)));
    upload.setRawHeader("Authorization", "Bearer " + m_daemonToken.toLatin1());
    if (!type.isEmpty())
        upload.setRawHeader("Content-Type", type);
    for (const auto &[header, value] : headers)
        upload.setRawHeader(header, value);
    QNetworkReply *reply = m_network.post(upload, data);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // Tests for a finished reply first, since its signal would not come again; a timeout ends the
    // test here.
    QVERIFY(reply->isFinished() || finished.wait(10000));
    reply->deleteLater();
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    // This token names the file and is no bearer; `downloadFile()` needs nothing else to find it.
    const QString token = QJsonDocument::fromJson(reply->readAll())[u"token"_s].toString();
    QVERIFY(!token.isEmpty());

    const auto file = awaitResult(m_console->downloadFile(token, thumbnail));
    // Rows that expect a failure end here, as there is no file to compare.
    if (mimeType.isEmpty()) {
        QCOMPARE(failureOf(file), filename);
        return;
    }
    QVERIFY2(file && *file, qPrintable(failureOf(file)));
    QCOMPARE((*file)->data, data);
    QCOMPARE((*file)->filename, filename);
    QCOMPARE((*file)->mimeType, mimeType);
    // A token the relay never issued finds nothing.
    QCOMPARE(
        failureOf(awaitResult(m_console->downloadFile(QString(token).replace(0, 1, u'x'), false))),
        u"404 No such file."_s);
}

// Runs on a core application without a GUI: the network calls need an event loop but no display.
// The moc file is included below because the `Q_OBJECT` class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(RelayOwnerPromptsTest)
#include "RelayOwnerPromptsTest.moc"
