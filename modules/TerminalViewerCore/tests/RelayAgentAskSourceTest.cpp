// The relay side of agent questions: what its streams and replies read as, the answered
// records and their revision rules, and one stream against a scripted relay.
#include <TerminalViewerCore/AnsweredAgentAsk.h>
#include <TerminalViewerCore/RelayAgentAskSource.h>
#include <TerminalViewerCore/tests/FakeRelay.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;
using TerminalViewerCore::Testing::FakeRelay;

namespace {

// Builds an answered record with one question, "Go?"; the label "yes" and index 1 name the same
// option, so the record agrees with itself. Pane "%1" and daemon 7 are the ones the conversation
// test streams for.
QJsonObject answeredJson(const QString &id, int revisionCount = 0,
                         std::optional<bool> revisable = true)
{
    QJsonObject object{
        {"askId"_L1, id},
        {"answeredAt"_L1, 1000.0},
        {"selections"_L1,
         QJsonArray{QJsonObject{{"question"_L1, "Go?"_L1}, {"labels"_L1, QJsonArray{"yes"_L1}},
                                {"selectedIndices"_L1, QJsonArray{1}}}}},
        {"paneId"_L1, "%1"_L1},
        {"daemonId"_L1, 7},
        {"revisionCount"_L1, revisionCount},
        {"questions"_L1, QJsonArray{QJsonObject{
                             {"question"_L1, "Go?"_L1},
                             {"options"_L1, QJsonArray{QJsonObject{{"label"_L1, "no"_L1}},
                                                       QJsonObject{{"label"_L1, "yes"_L1}}}}}}}};
    // Without a value the key is left out altogether: a missing "revisable" is a case of its own
    // beside true and false.
    if (revisable)
        object.insert("revisable"_L1, *revisable);
    return object;
}

// Dereferences the decoded record unchecked, so pass only objects that decode. The record without
// "answeredAt" goes to fromJson directly for that reason.
AnsweredAgentAsk answered(const QJsonObject &object)
{
    return *AnsweredAgentAsk::fromJson(object);
}

} // namespace

class RelayAgentAskSourceTest : public QObject
{
    Q_OBJECT

private slots:
    void paneStatusEvents_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("reads"); // "none", "status <pane> <active>|-", "activity <n>"
        QTest::newRow("a frame") << u"pane-status"_s
                                 << QByteArray(R"({"paneId":"%1","daemonId":7,"activeAgentAskIds":["a"]})")
                                 << u"status %1 a"_s;
        // The missing list prints as "-", while an empty one would join to nothing and print
        // "status %1 ", so the two cannot be confused.
        QTest::newRow("a null active list is not an empty one")
            << u"pane-status"_s << QByteArray(R"({"paneId":"%1","activeAgentAskIds":null})")
            << u"status %1 -"_s;
        QTest::newRow("a frame without a pane") << u"pane-status"_s << QByteArray(R"({"daemonId":7})")
                                                << u"none"_s;
        // The daemon id is a string here and a number in the first row, and both must read. The
        // askId becomes a one-element resolved list with no active list beside it.
        QTest::newRow("a resolved decision")
            << u"decision.resolved"_s << QByteArray(R"({"askId":"a","paneId":"%2","daemonId":"7"})")
            << u"resolved %2 a"_s;
        QTest::newRow("a decision without an id") << u"decision.resolved"_s
                                                  << QByteArray(R"({"paneId":"%2"})") << u"none"_s;
        QTest::newRow("activity") << u"agent-ask-activity"_s
                                  << QByteArray(R"([{"askId":"a","paneId":"%1","daemonId":7}])")
                                  << u"activity 1"_s;
        QTest::newRow("no activity") << u"agent-ask-activity"_s << QByteArray("[]")
                                     << u"activity 0"_s;
        QTest::newRow("activity that is not a list") << u"agent-ask-activity"_s
                                                     << QByteArray("{}") << u"none"_s;
        QTest::newRow("an unknown event") << u"daemon-presence"_s << QByteArray("[1]")
                                          << u"none"_s;
        QTest::newRow("no event name") << QString() << QByteArray(R"({"paneId":"%1"})")
                                       << u"none"_s;
        QTest::newRow("not JSON") << u"pane-status"_s << QByteArray("{") << u"none"_s;
    }

    void paneStatusEvents()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, data);
        QFETCH(QString, reads);
        const auto event = RelayAgentAskSource::parsePaneEvent({name, data});
        QString got = u"none"_s;
        if (event && std::holds_alternative<PaneStatusFrame>(*event)) {
            const PaneStatusFrame &frame = std::get<PaneStatusFrame>(*event);
            // A frame with both lists would print as a status. Both values go into one arg call
            // because pane ids look like place markers: for pane "%2", chained calls would first
            // give "resolved %2 %2" and then put the ids in both places.
            if (frame.resolvedAgentAskIds && !frame.activeAgentAskIds)
                got = u"resolved %1 %2"_s.arg(frame.paneId, frame.resolvedAgentAskIds->join(u','));
            else
                got = u"status %1 %2"_s.arg(frame.paneId, frame.activeAgentAskIds
                                                              ? frame.activeAgentAskIds->join(u',')
                                                              : u"-"_s);
        } else if (event) {
            got = u"activity %1"_s.arg(std::get<QList<AgentAskActivity>>(*event).size());
        }
        QCOMPARE(got, reads);
    }

    void conversationEvents()
    {
        const QJsonObject card = answeredJson(u"agent-ask:x"_s);
        const auto frame = [](const QJsonObject &object) {
            return RelayStreamEvent{u"conversation"_s, QJsonDocument(object).toJson()};
        };
        const auto parse = [](const RelayStreamEvent &event) {
            return RelayAgentAskSource::parseAnswerEvent(event, u"%1"_s, 7);
        };
        // The card travels as JSON text inside the "content" string, so it is encoded twice, and
        // the reader has to undo both layers.
        const auto toolResult = [](const QString &toolUseId, const QString &content) {
            return QJsonObject{
                {"type"_L1, "conversation-event"_L1},
                {"paneId"_L1, "%1"_L1},
                {"event"_L1,
                 QJsonObject{{"type"_L1, "user"_L1},
                             {"message"_L1,
                              QJsonObject{{"content"_L1,
                                           QJsonArray{QJsonObject{{"type"_L1, "tool_result"_L1},
                                                                  {"tool_use_id"_L1, toolUseId},
                                                                  {"content"_L1, content}}}}}}}}};
        };
        const QString cardText = QString::fromUtf8(QJsonDocument(card).toJson());
        // The history is ready, whatever else the frame says.
        QVERIFY(std::holds_alternative<AgentAskHistoryReady>(*parse(frame(
            {{"type"_L1, "conversation-history"_L1}, {"paneId"_L1, "%1"_L1}, {"x"_L1, 1}}))));
        // Another pane's frame says nothing here.
        QVERIFY(!parse(frame({{"type"_L1, "conversation-history"_L1}, {"paneId"_L1, "%2"_L1}})));
        const auto answer = parse(frame(toolResult(u"agent-ask:x"_s, cardText)));
        QVERIFY(answer && std::holds_alternative<AnsweredAgentAsk>(*answer));
        QCOMPARE(std::get<AnsweredAgentAsk>(*answer).id, u"agent-ask:x"_s);
        // A result whose card is of another question, or of no agent question, reads as nothing.
        QVERIFY(!parse(frame(toolResult(u"agent-ask:y"_s, cardText))));
        QVERIFY(!parse(frame(toolResult(u"toolu_1"_s, cardText))));
        // A revision of the pane and daemon streamed; one of daemon 8 is not.
        QJsonObject revised{{"type"_L1, "agent_ask_revised"_L1},
                            {"paneId"_L1, "%1"_L1},
                            {"daemonId"_L1, 7},
                            {"card"_L1, card}};
        QVERIFY(std::holds_alternative<AgentAskRevisionEvent>(*parse(frame(revised))));
        // insert replaces the value already under the key, so this frame differs from the accepted
        // one in its daemon alone.
        revised.insert("daemonId"_L1, 8);
        QVERIFY(!parse(frame(revised)));
    }

    void pendingReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("pending");
        QTest::addColumn<QStringList>("resolved");
        const QByteArray ask =
            R"({"askId":"agent-ask:p","questions":[{"question":"Go?","options":[{"label":"y"}]}]})";
        const QByteArray answeredText = QJsonDocument(answeredJson(u"agent-ask:x"_s)).toJson();
        QTest::newRow("asks only") << "{\"asks\":[" + ask + "]}" << QStringList{u"agent-ask:p"_s}
                                   << QStringList();
        // An unusable ask drops out by itself: the reply still reads and keeps its resolved id
        // "a".
        QTest::newRow("an ask without questions is left out")
            << QByteArray(R"({"asks":[{"askId":"agent-ask:q"}],"resolvedIds":["a"]})")
            << QStringList() << QStringList{u"a"_s};
        QTest::newRow("answered ones count as resolved after the listed ids")
            << "{\"asks\":[],\"resolvedIds\":[\"a\"],\"answered\":[" + answeredText + "]}"
            << QStringList() << QStringList{u"a"_s, u"agent-ask:x"_s};
        // An empty "resolved" still counts as present, so "a" from "resolvedIds" disappears, while
        // the answered record's id is added as before.
        QTest::newRow("a resolved list replaces the ids")
            << "{\"asks\":[],\"resolved\":[],\"resolvedIds\":[\"a\"],\"answered\":[" +
                   answeredText + "]}"
            << QStringList() << QStringList{u"agent-ask:x"_s};
    }

    void pendingReplies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, pending);
        QFETCH(QStringList, resolved);
        const auto snapshot = RelayAgentAskSource::readSnapshot(body, u"%1"_s);
        QVERIFY(snapshot);
        QStringList ids;
        for (const AgentAsk &ask : snapshot->pending) {
            ids.append(ask.id);
            // The asks in the bodies carry no paneId, so this value can only come from
            // readSnapshot's second argument.
            QCOMPARE(ask.paneId, u"%1"_s);
        }
        QCOMPARE(ids, pending);
        QCOMPARE(snapshot->resolvedIds, resolved);
        // The "asks" member is required: a reply without it is no snapshot, not one with nothing
        // pending.
        QVERIFY(!RelayAgentAskSource::readSnapshot(R"({"answered":[]})", u"%1"_s));
    }

    void answeredRecords()
    {
        // "card" wins over the outer keys; "toolUseId" stands in for "askId".
        const QJsonObject outer{{"askId"_L1, "outer"_L1},
                                {"answeredAt"_L1, 1.0},
                                {"selections"_L1, QJsonArray()},
                                {"card"_L1, answeredJson(u"agent-ask:inner"_s)}};
        // The outer object has an id, a time and selections of its own, so the inner id shows that
        // the card is preferred and is not just a fallback.
        QCOMPARE(AnsweredAgentAsk::fromJson(outer)->id, u"agent-ask:inner"_s);
        QJsonObject byTool = answeredJson(u"x"_s);
        byTool.remove("askId"_L1);
        byTool.insert("toolUseId"_L1, "agent-ask:t"_L1);
        QCOMPARE(AnsweredAgentAsk::fromJson(byTool)->id, u"agent-ask:t"_s);
        QJsonObject noTime = answeredJson(u"agent-ask:n"_s);
        noTime.remove("answeredAt"_L1);
        QVERIFY(!AnsweredAgentAsk::fromJson(noTime));

        const AnsweredAgentAsk open = answered(answeredJson(u"agent-ask:a"_s));
        QVERIFY(open.canRevise());
        QVERIFY(open.showsInChat());
        // The flag is true here as well; the id without the "agent-ask:" prefix is what rules
        // revision out.
        QVERIFY(!answered(answeredJson(u"toolu_a"_s)).canRevise());
        QVERIFY(!answered(answeredJson(u"agent-ask:a"_s, 0, std::nullopt)).canRevise());
        // disablingRevision returns a changed copy; `open` is const and stays revisable for the
        // checks that follow.
        QVERIFY(!open.disablingRevision().canRevise());

        const auto payload = open.revisionPayload({AgentAskAnswer::of(0, {0})});
        QVERIFY(payload);
        // A single choice goes out both as "optionIndex" and as a one-element "optionIndices", and
        // the askId as "toolUseId". The whole object is compared, so an extra member fails the
        // test too.
        QCOMPARE(payload->toJson(), (QJsonObject{{"paneId"_L1, "%1"_L1},
                                                 {"toolUseId"_L1, "agent-ask:a"_L1},
                                                 {"optionIndex"_L1, 0},
                                                 {"optionIndices"_L1, QJsonArray{0}},
                                                 {"daemonId"_L1, 7}}));
        QVERIFY(!open.revisionPayload({}));

        // Merging: an older copy never wins; a blocked card stays blocked.
        const AnsweredAgentAsk newer = answered(answeredJson(u"agent-ask:a"_s, 2));
        // Revision 2 meets revision 0 from both sides, so the result must not depend on which copy
        // is the receiver.
        QCOMPARE(newer.merging(open).revisionCount, 2);
        QCOMPARE(open.merging(newer).revisionCount, 2);
        // The newer copy has "revisable" true and the higher count, and still cannot lift the
        // block.
        const AnsweredAgentAsk merged = open.disablingRevision().merging(newer);
        QVERIFY(merged.revisionBlocked);
        QCOMPARE(merged.revisable, std::optional(false));
    }

    void revisionRefusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("refusal"); // -1 none, else AgentAskRevisionError
        QTest::newRow("gone") << 404 << QByteArray() << int(AgentAskRevisionError::Expired);
        // A 409 is a refusal only with this exact reason; the next row differs by one capital
        // letter and reads as no refusal.
        QTest::newRow("acted on") << 409 << QByteArray(R"({"reason":"irreversible"})")
                                  << int(AgentAskRevisionError::Irreversible);
        QTest::newRow("another conflict") << 409 << QByteArray(R"({"reason":"Irreversible"})")
                                          << -1;
        QTest::newRow("a server error") << 500 << QByteArray() << -1;
    }

    void revisionRefusals()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, refusal);
        const auto read = AnsweredAgentAskWire::revisionError(status, body);
        QCOMPARE(read ? int(*read) : -1, refusal);
    }

    void aStreamRefreshesItsTokenOnceAndReadsItsEvents()
    {
        FakeRelay relay;
        // Answers by token: the first request carries "stale" and gets 401, the repeated one
        // carries "fresh" and gets the stream.
        relay.setHandler([](const FakeRelay::Request &request) -> std::optional<FakeRelay::Reply> {
            if (request.header("Authorization") != QByteArray("Bearer fresh"))
                return FakeRelay::Reply{401, R"({"error":"unauthorized"})", {}, {}};
            // The body holds a comment line, a named event, a data line for "%2" without an event
            // name, and an activity event whose name is padded with blanks. No blank line parts
            // the "%2" data from the event after it, so the reader has to keep that data out of
            // the "[]" that follows.
            return FakeRelay::Reply{
                200,
                ": ping\nevent: pane-status\ndata: {\"paneId\":\"%1\"}\n\ndata: {\"paneId\":\"%2\"}\n"
                "event:   agent-ask-activity  \ndata: []\n\n",
                {{"Content-Type", "text/event-stream"}},
                {}};
        });
        QNetworkAccessManager session;
        int refreshes = 0;
        int connected = 0;
        RelayAgentAskSource source(
            relay.baseUrl(), [] { return std::optional<QString>(u"stale"_s); },
            [&refreshes]() -> QCoro::Task<std::optional<QString>> {
                ++refreshes;
                co_return u"fresh"_s;
            },
            &session);
        auto stream = source.paneEvents([&connected] { ++connected; }, false);
        QList<QString> seen;
        bool done = false;
        // The coroutine uses the lambda's captures after it suspends, so the closure must outlive
        // it. Keeping it in the named `reader` does that; a temporary called in place would not.
        auto reader = [&]() -> QCoro::Task<> {
            for (;;) {
                // An empty result and one without an event both end the loop, so `done` turns true
                // after a failure as well. The comparisons further down tell a full stream from a
                // broken one.
                const auto next = co_await stream->next();
                if (!next || !*next)
                    break;
                seen.append(std::holds_alternative<PaneStatusFrame>(**next)
                                ? std::get<PaneStatusFrame>(**next).paneId
                                : u"activity"_s);
            }
            done = true;
        };
        // QCoro starts the task at once, up to its first wait; the rest runs while
        // QTRY_VERIFY_WITH_TIMEOUT turns the event loop.
        const QCoro::Task<> running = reader();
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        // A data line without its own event name reads as nothing.
        QCOMPARE(seen, (QList<QString>{u"%1"_s, u"activity"_s}));
        // The connected callback counts only the accepted stream, which is why it stays at 1
        // though the relay saw two requests.
        QCOMPARE(refreshes, 1);
        QCOMPARE(connected, 1);
        QCOMPARE(relay.requests().size(), 2);
        QCOMPARE(relay.requests().first().target, QByteArray("/api/pane-status?all=1&asks=include"));
    }
};

// Runs the slots under a QCoreApplication with no GUI. The moc file is included below because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(RelayAgentAskSourceTest)
#include "RelayAgentAskSourceTest.moc"
