#include <BrivaneCore/GoButton.h>

#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;
using namespace BrivaneCore;

Q_DECLARE_METATYPE(BrivaneCore::GoButtonPaneState)
Q_DECLARE_METATYPE(BrivaneCore::GoButtonAction)
Q_DECLARE_METATYPE(BrivaneCore::GoButtonFeedback)
Q_DECLARE_METATYPE(BrivaneCore::GoButtonFeedbackVisual)

namespace {

const QDateTime kT0 = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
QDateTime at(double seconds)
{
    return kT0.addMSecs(qint64(seconds * 1000));
}
const std::optional<QString> kPaneA = u"%1"_s;
const std::optional<QString> kPaneB = u"%2"_s;

GoButtonAction send(const QString &phrase)
{
    return {GoButtonAction::Kind::Send, phrase, GoButtonDisabledReason::NoPane};
}
GoButtonAction answer(const QString &option)
{
    return {GoButtonAction::Kind::Answer, option, GoButtonDisabledReason::NoPane};
}
GoButtonAction disabled(GoButtonDisabledReason reason)
{
    return {GoButtonAction::Kind::Disabled, {}, reason};
}

} // namespace

class GoButtonTest : public QObject
{
    Q_OBJECT

private slots:
    void phrasesRotateBySeed();
    void affirmativeOptions_data();
    void affirmativeOptions();
    void theFirstAffirmativeOptionIsChosen();
    void actionsAndLabels_data();
    void actionsAndLabels();
    void reasonsReadBackFromTheirNames();
    void theGateHoldsOnePaneThroughItsLocks();
    void aQueuedDeliveryLocksUntilThePaneRests();
    void theGateIgnoresOtherPanes();
    void feedbackVisuals_data();
    void feedbackVisuals();
};

void GoButtonTest::phrasesRotateBySeed()
{
    const auto &phrases = GoButtonPhrases::continues();
    QCOMPARE(phrases[0], u"yes, go ahead"_s);
    QCOMPARE(phrases[3], u"approved \u2014 continue"_s);
    QCOMPARE(GoButtonPhrases::continuePhrase(0), phrases[0]);
    QCOMPARE(GoButtonPhrases::continuePhrase(4), phrases[4]);
    QCOMPARE(GoButtonPhrases::continuePhrase(5), phrases[0]);
    QCOMPARE(GoButtonPhrases::continuePhrase(std::numeric_limits<std::uint64_t>::max()),
             phrases[0]);
    QCOMPARE(GoButtonPhrases::affirmatives().size(), 14);
}

void GoButtonTest::affirmativeOptions_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("affirmative");
    QTest::newRow("numbered yes") << u"1. Yes"_s << true;
    QTest::newRow("yes and more") << u"Yes, and don't ask again"_s << true;
    QTest::newRow("bracketed y") << u"(Y)"_s << true;
    QTest::newRow("spaced ok!") << u"  OK!  "_s << true;
    QTest::newRow("okay with stop") << u"Okay."_s << true;
    QTest::newRow("paren marker") << u"2) Allow once"_s << true;
    QTest::newRow("colon marker") << u"3: confirm"_s << true;
    QTest::newRow("empty marker") << u". yes"_s << true;
    QTest::newRow("yes with stop") << u"yes."_s << true;
    QTest::newRow("bare 1") << u"1"_s << true;
    QTest::newRow("no") << u"No"_s << false;
    QTest::newRow("numbered no") << u"2. No, tell the agent what to do"_s << false;
    QTest::newRow("arrow prefix") << u"\u276f 1. Yes"_s << false;
    QTest::newRow("nope") << u"nope"_s << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("spaces") << u"   "_s << false;
    QTest::newRow("decimal") << u"1.5 proceed"_s << false;
}

void GoButtonTest::affirmativeOptions()
{
    QFETCH(QString, option);
    QFETCH(bool, affirmative);
    QCOMPARE(GoButtonDecision::isAffirmative(option), affirmative);
}

void GoButtonTest::theFirstAffirmativeOptionIsChosen()
{
    const QList<QString> options{u"No"_s, u"1. Yes"_s, u"2. Yes, always"_s};
    QCOMPARE(GoButtonDecision::affirmativeOption(options), std::optional(u"1. Yes"_s));
    QCOMPARE(GoButtonDecision::affirmativeIndex(options), std::optional<qsizetype>(1));
    QCOMPARE(GoButtonDecision::affirmativeOption({}), std::nullopt);
    QCOMPARE(GoButtonDecision::affirmativeIndex({}), std::nullopt);
}

void GoButtonTest::actionsAndLabels_data()
{
    QTest::addColumn<GoButtonPaneState>("state");
    QTest::addColumn<GoButtonAction>("action");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("debug");
    QTest::newRow("no pane") << GoButtonPaneState::unavailable()
                             << disabled(GoButtonDisabledReason::NoPane)
                             << u"No agent selected \u2014 the go button is disabled"_s
                             << u"disabled(BrivaneCore.GoButtonDisabledReason.noPane)"_s;
    QTest::newRow("working") << GoButtonPaneState::working() << send(u"go on"_s)
                             << u"Agent is working \u2014 a tap queues: go on"_s
                             << u"send(\"go on\")"_s;
    QTest::newRow("idle") << GoButtonPaneState::idle() << send(u"go on"_s)
                          << u"Tell the agent to continue: go on"_s << u"send(\"go on\")"_s;
    QTest::newRow("yes offered") << GoButtonPaneState::awaiting({u"1. Yes"_s, u"2. No"_s})
                                 << answer(u"1. Yes"_s) << u"Approve the agent: 1. Yes"_s
                                 << u"answer(\"1. Yes\")"_s;
    QTest::newRow("no yes") << GoButtonPaneState::awaiting({u"No"_s, u"Maybe"_s})
                            << disabled(GoButtonDisabledReason::NoAffirmative)
                            << u"The agent is waiting for a choice \u2014 answer it in the pane"_s
                            << u"disabled(BrivaneCore.GoButtonDisabledReason.noAffirmative)"_s;
}

void GoButtonTest::actionsAndLabels()
{
    QFETCH(GoButtonPaneState, state);
    QFETCH(GoButtonAction, action);
    QFETCH(QString, label);
    QFETCH(QString, debug);
    const GoButtonAction got = GoButtonDecision::action(state, u"go on"_s);
    QCOMPARE(got, action);
    QCOMPARE(got.isEnabled(), action.kind != GoButtonAction::Kind::Disabled);
    QCOMPARE(got.debugText(), debug);
    QCOMPARE(GoButtonDecision::accessibilityLabel(state, u"go on"_s), label);
}

void GoButtonTest::reasonsReadBackFromTheirNames()
{
    for (auto reason : {GoButtonDisabledReason::NoPane, GoButtonDisabledReason::Working,
                        GoButtonDisabledReason::NoAffirmative})
        QCOMPARE(goButtonDisabledReason(toRawValue(reason)), std::optional(reason));
    QCOMPARE(goButtonDisabledReason(u"NoPane"_s), std::nullopt);
}

void GoButtonTest::theGateHoldsOnePaneThroughItsLocks()
{
    GoButtonPressGate gate;
    QVERIFY(!gate.begin(std::nullopt, false, at(0)));
    QVERIFY(!gate.hold());

    // In flight: a second tap within the ceiling is refused.
    QVERIFY(gate.begin(kPaneA, false, at(0)));
    QVERIFY(gate.isLocked(kPaneA, false, at(19.9)));
    QVERIFY(!gate.begin(kPaneA, false, at(10)));
    QVERIFY(!gate.isLocked(std::nullopt, false, at(1)));
    QVERIFY(!gate.isLocked(kPaneA, false, at(20)));

    // Accepted: the cooldown spaces the next tap.
    gate.settle(kPaneA, true, false, at(0.4));
    QVERIFY(!gate.hold()->inFlightUntil);
    QVERIFY(gate.isLocked(kPaneA, false, at(1)));
    QVERIFY(!gate.begin(kPaneA, false, at(1)));
    QVERIFY(!gate.isLocked(kPaneA, false, at(2.15)));

    // The agent starts working: locked until it rests; resting after the cooldown frees it.
    gate.paneStateChanged(kPaneA, GoButtonPaneState::working(), at(1));
    QVERIFY(gate.isLocked(kPaneA, false, at(30)));
    gate.paneStateChanged(kPaneA, GoButtonPaneState::idle(), at(31));
    QVERIFY(!gate.hold());

    // A refused delivery drops the hold at once.
    QVERIFY(gate.begin(kPaneA, false, at(40)));
    gate.settle(kPaneA, false, false, at(40.2));
    QVERIFY(!gate.hold());
    QVERIFY(gate.begin(kPaneA, false, at(40.3)));

    // Another pane takes the hold; switching away drops it.
    QVERIFY(gate.begin(kPaneB, false, at(41)));
    QCOMPARE(gate.hold()->paneId, *kPaneB);
    gate.activePaneChanged(kPaneB);
    QVERIFY(gate.hold());
    gate.activePaneChanged(kPaneA);
    QVERIFY(!gate.hold());
}

void GoButtonTest::aQueuedDeliveryLocksUntilThePaneRests()
{
    GoButtonPressGate gate;
    QVERIFY(gate.begin(kPaneA, false, at(0)));
    gate.settle(kPaneA, true, true, at(1));
    QVERIFY(gate.hold()->paneIsWorking);
    QVERIFY(gate.isLocked(kPaneA, false, at(60)));
    // Resting within the queued cooldown keeps the hold, which then lapses at 3.25.
    gate.paneStateChanged(kPaneA, GoButtonPaneState::idle(), at(2));
    QVERIFY(gate.hold());
    QVERIFY(gate.isLocked(kPaneA, false, at(3.2)));
    QVERIFY(!gate.isLocked(kPaneA, false, at(3.25)));
    gate.paneStateChanged(kPaneA, GoButtonPaneState::idle(), at(3.3));
    QVERIFY(!gate.hold());
}

void GoButtonTest::theGateIgnoresOtherPanes()
{
    GoButtonPressGate gate;
    QVERIFY(gate.begin(kPaneA, false, at(0)));
    const GoButtonPressGate before = gate;
    gate.settle(kPaneB, false, false, at(1));
    gate.paneStateChanged(kPaneB, GoButtonPaneState::working(), at(1));
    gate.settle(std::nullopt, true, false, at(1));
    QVERIFY(gate == before);
    QVERIFY(!gate.isLocked(kPaneB, false, at(1)));
    // A working pane recorded at the tap stays locked past its cooldown.
    QVERIFY(gate.begin(kPaneB, true, at(2)));
    gate.settle(kPaneB, true, false, at(2.1));
    QVERIFY(gate.isLocked(kPaneB, false, at(10)));
}

void GoButtonTest::feedbackVisuals_data()
{
    using Cue = GoButtonFeedbackVisual::Cue;
    QTest::addColumn<GoButtonFeedback>("feedback");
    QTest::addColumn<bool>("reduceMotion");
    QTest::addColumn<GoButtonFeedbackVisual>("visual");
    QTest::addColumn<bool>("still");
    for (bool reduce : {false, true})
        QTest::addRow("idle %d", reduce) << GoButtonFeedback::Idle << reduce
                                         << GoButtonFeedbackVisual{} << true;
    QTest::newRow("pressed") << GoButtonFeedback::Pressed << false
                             << GoButtonFeedbackVisual{0.92, 1.2, Cue::None, 0, 0} << false;
    QTest::newRow("pressed, reduced") << GoButtonFeedback::Pressed << true
                                      << GoButtonFeedbackVisual{1, 1.2, Cue::None, 0, 0} << true;
    QTest::newRow("accepted") << GoButtonFeedback::Accepted << false
                              << GoButtonFeedbackVisual{1, 1, Cue::Accepted, 0.22, 0.15} << false;
    QTest::newRow("accepted, reduced")
        << GoButtonFeedback::Accepted << true
        << GoButtonFeedbackVisual{1, 1, Cue::Accepted, 0.32, 0} << true;
    QTest::newRow("refused") << GoButtonFeedback::Refused << false
                             << GoButtonFeedbackVisual{1, 1, Cue::Refused, 0.22, 0} << true;
    QTest::newRow("refused, reduced") << GoButtonFeedback::Refused << true
                                      << GoButtonFeedbackVisual{1, 1, Cue::Refused, 0.32, 0}
                                      << true;
}

void GoButtonTest::feedbackVisuals()
{
    QFETCH(GoButtonFeedback, feedback);
    QFETCH(bool, reduceMotion);
    QFETCH(GoButtonFeedbackVisual, visual);
    QFETCH(bool, still);
    const GoButtonFeedbackVisual got = GoButtonFeedbacks::visual(feedback, reduceMotion);
    QVERIFY(got == visual);
    QCOMPARE(got.isStill(), still);
    QCOMPARE(GoButtonFeedbacks::acknowledgesTheTap(feedback),
             feedback == GoButtonFeedback::Accepted || feedback == GoButtonFeedback::Refused);
    QCOMPARE(GoButtonFeedbacks::afterTap(disabled(GoButtonDisabledReason::NoPane)),
             GoButtonFeedback::Refused);
    QCOMPARE(GoButtonFeedbacks::afterTap(send(u"go on"_s)), GoButtonFeedback::Accepted);
}

QTEST_GUILESS_MAIN(GoButtonTest)
#include "GoButtonTest.moc"
