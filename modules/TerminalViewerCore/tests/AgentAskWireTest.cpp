// Agent asks on the wire: lenient reading, answers from a card's choice, the answer body.

#include <TerminalViewerCore/AgentAskWire.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;

namespace {

// Invalid JSON and JSON that is no object both come back as an empty object. A typo in a test
// literal therefore acts like an ask without fields, and a row that expects no ask would still
// pass.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Labels count from zero: question(false, 3) offers "option 0" to "option 2", so its valid option
// indices are 0 to 2.
AgentAskQuestion question(bool multi, int options)
{
    AgentAskQuestion q{u"Which?"_s, u"Pick"_s, multi, {}};
    for (int i = 0; i < options; ++i)
        q.options.append({u"option %1"_s.arg(i), std::nullopt});
    return q;
}

} // namespace

class AgentAskWireTest : public QObject
{
    Q_OBJECT

private slots:
    // The pane column is compared only where reads is true, so rejected rows leave it empty.
    void wireAsksReadLeniently_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<QString>("pane");
        // "%3" is a literal pane id. No arg() runs on it, so the percent sign is no placeholder.
        QTest::newRow("complete")
            << QByteArray(R"({"askId":"agent-ask:1","paneId":"%3","questions":[{"question":"Go?",)"
                          R"("options":[{"label":"Yes"}]}]})")
            << true << u"%3"_s;
        QTest::newRow("an empty pane takes the fallback")
            << QByteArray(R"({"askId":"a","paneId":"","questions":[{"options":[]}]})") << true
            << u"%9"_s;
        QTest::newRow("an empty id")
            << QByteArray(R"({"askId":"","questions":[{}]})") << false << QString();
        QTest::newRow("no questions") << QByteArray(R"({"askId":"a"})") << false << QString();
        // One entry of the wrong type rejects the whole ask. An option without a label is treated
        // more mildly: questionsAndTimes() expects it to be dropped and the rest kept.
        QTest::newRow("a question that is no object")
            << QByteArray(R"({"askId":"a","questions":[{},"x"]})") << false << QString();
    }

    void wireAsksReadLeniently()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, reads);
        QFETCH(QString, pane);
        const auto ask = AgentAskWire::read(parse(json), u"%9"_s);
        QCOMPARE(ask.has_value(), reads);
        if (ask)
            QCOMPARE(ask->paneId, pane);
    }

    // Odd values fall back instead of failing the ask: an empty header becomes "Question", a
    // multiSelect that is a string counts as false, and the option with the empty label
    // disappears, leaving B as the first and only one. createdAt is in milliseconds since the
    // epoch.
    void questionsAndTimes()
    {
        const auto ask = AgentAskWire::read(parse(
            R"({"askId":"agent-ask:x","createdAt":750,"daemonId":7,"questions":[)"
            R"({"header":"","multiSelect":"yes","options":[{"label":""},{"label":"B","description":"b"}]}]})"));
        QVERIFY(ask);
        QCOMPARE(ask->createdAt->toMSecsSinceEpoch(), 750);
        QCOMPARE(ask->daemonId, std::optional(7));
        QCOMPARE(ask->questions.first().header, u"Question"_s);
        QVERIFY(!ask->questions.first().multiSelect);
        QCOMPARE(ask->questions.first().options, (QList<AgentAskOption>{{u"B"_s, u"b"_s}}));
        QVERIFY(AgentAskWire::isAgentAsk(*ask));
        // Writing and reading again must lose nothing. The comparison is between optionals, so a
        // second read that fails is caught as well.
        QCOMPARE(AgentAskWire::read(AgentAskWire::toJson(*ask)), ask);
    }

    // Without a card the ask shows in the terminal and can be answered. With one, eligibleSurfaces
    // must list "terminal" for the first and allowedActions must list "answer" for the second,
    // each on its own.
    void theRelaysCardDecidesWhereAnAskShows_data()
    {
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<bool>("hasCard");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("answer");
        // These are members of a JSON object without its braces. The trailing comma is needed
        // because more members follow.
        const QByteArray owner = R"("id":"card-1","ownerTarget":{"paneId":"%1","daemonId":7},)"
                                 R"("kind":"choice","state":"open","revision":3,)";
        QTest::newRow("no card") << QByteArray() << false << true << true;
        QTest::newRow("for the terminal, answerable")
            << owner + R"("allowedActions":["answer","revise"],"eligibleSurfaces":["chat","terminal"],)"
            << true << true << true;
        QTest::newRow("for the chat only")
            << owner + R"("allowedActions":["answer"],"eligibleSurfaces":["chat"],)" << true << false
            << true;
        QTest::newRow("not to be answered")
            << owner + R"("allowedActions":["dismiss"],"eligibleSurfaces":["terminal"],)" << true
            << true << false;
        QTest::newRow("nowhere, nothing allowed")
            << owner + R"("allowedActions":[],"eligibleSurfaces":[],)" << true << false << false;
        // A malformed card does not reject the ask; it counts as absent, so both answers go back
        // to true. That is the opposite of the row above, where a well-formed card with empty
        // lists makes both false.
        QTest::newRow("a card without its kind is none")
            << QByteArray(R"("id":"card-1","ownerTarget":{"paneId":"%1"},"state":"open",)"
                          R"("revision":3,"allowedActions":[],"eligibleSurfaces":[],)")
            << false << true << true;
        QTest::newRow("a card whose surfaces are no list is none")
            << owner + R"("allowedActions":["answer"],"eligibleSurfaces":"terminal",)" << false
            << true << true;
    }

    void theRelaysCardDecidesWhereAnAskShows()
    {
        QFETCH(QByteArray, card);
        QFETCH(bool, hasCard);
        QFETCH(bool, terminal);
        QFETCH(bool, answer);
        // The card's members go in front of the ask's own, in the same object. An empty card
        // leaves a plain ask.
        const auto ask = AgentAskWire::read(parse(
            "{" + card + R"("askId":"agent-ask:c","questions":[{"options":[{"label":"A"}]}]})"));
        QVERIFY(ask);
        QCOMPARE(ask->projection.has_value(), hasCard);
        QCOMPARE(ask->showsInTerminal(), terminal);
        QCOMPARE(ask->canAnswer(), answer);
        // Each row that expects a card builds it from owner, so these values hold for all of them.
        if (hasCard) {
            QCOMPARE(ask->projection->id, u"card-1"_s);
            QCOMPARE(ask->projection->ownerPaneId, u"%1"_s);
            QCOMPARE(ask->projection->ownerDaemonId, std::optional<qint64>(7));
            QCOMPARE(ask->projection->revision, 3);
        }
        QCOMPARE(AgentAskWire::read(AgentAskWire::toJson(*ask)), ask);
    }

    // select() takes the option index first, then the question index. A single choice stores the
    // option, while a multiple choice toggles it: 3, 1, 0 and 0 again leave 1 and 3. The answer
    // lists them in ascending order, not in the order of the clicks, and repeats the lowest as its
    // single option index, giving {1, 1, {1, 3}}.
    void answersFromASelection()
    {
        const QList<AgentAskQuestion> questions{question(false, 3), question(true, 4)};
        AgentAskSelection selection;
        QCOMPARE(selection.answers(questions), std::nullopt);
        // Question 0 has options 0 to 2, so index 5 is ignored and there is still nothing to
        // answer with.
        selection.select(5, 0, questions.at(0)); // outside the options
        QCOMPARE(selection.answers(questions), std::nullopt);
        selection.select(2, 0, questions.at(0));
        selection.select(3, 1, questions.at(1));
        selection.select(1, 1, questions.at(1));
        selection.select(0, 1, questions.at(1));
        selection.select(0, 1, questions.at(1)); // toggled off again
        const auto answers = selection.answers(questions);
        QVERIFY(answers);
        QCOMPARE(*answers, (QList<AgentAskAnswer>{{0, 2, {2}}, {1, 1, {1, 3}}}));
        QVERIFY(!AgentAskSelection::submitsImmediately(questions));
        QVERIFY(AgentAskSelection::submitsImmediately({question(false, 2)}));
        // With no options chosen, the single index is 0 and the list stays empty, so only the list
        // tells this from a choice of option 0.
        QCOMPARE(AgentAskAnswer::of(0, {}), (AgentAskAnswer{0, 0, {}}));
    }

    // The ask's own daemon goes before the fallback, and with neither the daemonId key is left
    // out. Bodies are compared as text, and QJsonObject writes its keys sorted, so the expected
    // literals must keep alphabetical order.
    void answerBody_data()
    {
        QTest::addColumn<std::optional<int>>("askDaemon");
        QTest::addColumn<std::optional<qint64>>("fallback");
        QTest::addColumn<int>("answerCount");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("one answer, the ask's daemon")
            << std::optional(7) << std::optional<qint64>(9) << 1
            << QByteArray(R"({"daemonId":7,"optionIndex":1,"optionIndices":[1],"paneId":"%1",)"
                          R"("toolUseId":"agent-ask:q"})");
        // Only with several answers is there an "answers" array. The first answer is still
        // repeated at the top level, as in the body for a single answer.
        QTest::newRow("two answers, the fallback daemon")
            << std::optional<int>() << std::optional<qint64>(9) << 2
            << QByteArray(R"({"answers":[{"optionIndex":1,"optionIndices":[1],"questionIndex":0},)"
                          R"({"optionIndex":0,"optionIndices":[0,2],"questionIndex":1}],)"
                          R"("daemonId":9,"optionIndex":1,"optionIndices":[1],"paneId":"%1",)"
                          R"("toolUseId":"agent-ask:q"})");
        QTest::newRow("no daemon at all")
            << std::optional<int>() << std::optional<qint64>() << 1
            << QByteArray(R"({"optionIndex":1,"optionIndices":[1],"paneId":"%1",)"
                          R"("toolUseId":"agent-ask:q"})");
    }

    void answerBody()
    {
        QFETCH(std::optional<int>, askDaemon);
        QFETCH(std::optional<qint64>, fallback);
        QFETCH(int, answerCount);
        QFETCH(QByteArray, body);
        AgentAsk ask{u"agent-ask:q"_s, u"%1"_s, askDaemon, {}, {}, {}, {}};
        const QList<AgentAskAnswer> all{{0, 1, {1}}, {1, 0, {0, 2}}};
        const auto payload = AgentAskWire::answerPayload(ask, all.mid(0, answerCount), fallback);
        QVERIFY(payload);
        QCOMPARE(QJsonDocument(payload->toJson()).toJson(QJsonDocument::Compact), body);
        // Without an answer there is no payload, whichever daemon is known.
        QCOMPARE(AgentAskWire::answerPayload(ask, {}, fallback), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(AgentAskWireTest)
#include "AgentAskWireTest.moc"
