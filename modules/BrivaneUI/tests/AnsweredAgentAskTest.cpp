/*
 * Drives the answered-question card and its selection rules through real widgets and mouse clicks.
 * question() and answer() build a saved answer, FakeHost stands in for the code that sends a
 * revision, and the tests then check the card's buttons, footer and editing state. A click on an
 * option or on Save reaches the lambda from FakeHost::revise(), which records the answers and
 * hands back an outcome that the card turns into its next state. A test that needs a particular
 * outcome or a held revision must set that on the host before the click. The last tests measure
 * layout at a fixed width, at regular and at accessibility text size.
 */
#include <BrivaneUI/AnsweredAgentAskContent.h>
#include <BrivaneUI/LineLimitedLabel.h>

#include <QAbstractButton>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace BrivaneUI;
using Outcome = AgentAskRevisionOutcome;

namespace {

// Does nothing unless VASKEL_TEST_ARTIFACTS names a folder, so ordinary runs write no images. The
// results of mkpath and save are ignored: a picture that cannot be written does not fail a test.
// The name "failed" gives answered-card-failed.png.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"answered-card-"_s + name + u".png"_s));
}

// Labels count from 1 while indices count from 0, so index 2 is "Option 3". Only the first option
// gets a description, which puts options with and without one in the same editor.
AskUserQuestionItem question(const QString &text, bool multi, int options)
{
    AskUserQuestionItem item{text, {}, multi, {}};
    for (int i = 0; i < options; ++i)
        item.options.append({u"Option %1"_s.arg(i + 1), i == 0 ? std::optional(u"The usual way"_s) : std::nullopt});
    return item;
}

/// An answer the card may revise, with the questions given and option 0 chosen in each.
AnsweredAgentAsk answer(QList<AskUserQuestionItem> questions)
{
    AnsweredAgentAsk a;
    a.id = u"agent-ask:42"_s;
    a.answeredAt = 1.7e12;
    a.revisable = true;
    a.paneId = u"%3"_s;
    a.daemonId = 7;
    // Reads the questions before they are moved into the answer below; the other way round the
    // loop would find an emptied list. Each question needs at least one option, because first() on
    // an empty list is not allowed.
    for (const auto &q : questions)
        a.selections.append({q.question, {q.options.first().label}, QList<int>{0}});
    a.questions = std::move(questions);
    return a;
}

/// Hands back the outcomes in order; `hold` keeps the revision in flight until `release`.
class FakeHost : public QObject
{
    Q_OBJECT

public:
    // Taken from the front, one for each call; once the list is empty, each further call reports
    // revised.
    QList<Outcome> outcomes;
    // One entry per call of the callback, so its size tells how many revisions were sent, and each
    // entry holds the answers of that call.
    QList<QList<AskUserQuestionAnswer>> sent;
    bool hold = false;

    // The returned lambda is a coroutine that captures this. The capture lives in the lambda
    // object and not in the coroutine frame, so both the lambda and the host must still exist when
    // a held call resumes. The tests declare the host before the card, so it is destroyed after
    // it.
    AnsweredAgentAskContent::Revise revise()
    {
        return [this](const QString &, const QList<AskUserQuestionAnswer> &answers)
                   -> QCoro::Task<Outcome> {
            // Recorded before any suspension, so a test can count calls while one is held, and the
            // answers reference is not used after the co_await, when it might no longer be valid.
            sent.append(answers);
            if (hold)
                co_await qCoro(this, &FakeHost::released);
            co_return outcomes.isEmpty() ? Outcome::revised : outcomes.takeFirst();
        };
    }

signals:
    // Resumes a call that is waiting in revise(). An emission while nothing waits is lost, so it
    // must come after the click.
    void released();
};

// Passed to the card as its text lookup; returning the key unchanged lets the tests compare the
// footer with the English wording itself.
QString same(const QString &key)
{
    return key;
}

} // namespace

// Each slot builds its own host and card, so no state passes from one test to the next.
class AnsweredAgentAskTest : public QObject
{
    Q_OBJECT

private slots:
    void selectionRules();
    // Qt Test finds a data function by its name: canRevise_data fills the table and canRevise then
    // runs once per row. Renaming one of the two without the other breaks the link.
    void canRevise_data();
    void canRevise();
    void oneTapSendsAtOnceAndGuardsTheSavedChoice();
    void severalQuestionsWaitForTheSaveButton();
    void refusalsAndFailures_data();
    void refusalsAndFailures();
    void noSecondSaveWhileInFlight();
    void hostUpdates();
    void tallEditorScrolls();
    void accessibilityTextSizes_data();
    void accessibilityTextSizes();
    void longTextsKeepTheirLineLimits_data();
    void longTextsKeepTheirLineLimits();
};

// The arguments of select are option, question index and question. A single-choice question
// replaces its choice, so 1 and then 2 leaves {2}; a multiple-choice question toggles, so choosing
// 2 twice removes it.
void AnsweredAgentAskTest::selectionRules()
{
    const auto single = question(u"Which?"_s, false, 3);
    const auto multi = question(u"Which ones?"_s, true, 3);
    AskUserQuestionSelection s;
    s.select(5, 0, single); // outside the options
    QVERIFY(s.selections.isEmpty());
    s.select(1, 0, single);
    s.select(2, 0, single);
    QCOMPARE(s.selections.value(0), QSet<int>{2});
    s.select(2, 1, multi);
    s.select(0, 1, multi);
    // Each expected answer holds the question index, the first chosen option and all chosen
    // options. Question 1 was given 2 and then 0 but comes out as {0, 2}, so the result is in
    // ascending order whatever the order of the clicks.
    QCOMPARE(s.answers({single, multi}),
             (QList<AskUserQuestionAnswer>{{0, 2, {2}}, {1, 0, {0, 2}}}));
    s.select(0, 1, multi);
    s.select(2, 1, multi); // emptied: the entry goes
    QVERIFY(!s.selections.contains(1));
    // One question without a choice withholds the whole result, even though question 0 still has
    // its answer. An empty list of questions gives no result either.
    QCOMPARE(s.answers({single, multi}), std::nullopt);
    QCOMPARE(s.answers({}), std::nullopt);
    AskUserQuestionSelection tooMany;
    // Written straight into the map, because select would have replaced the first choice and could
    // not produce two for a single-choice question.
    tooMany.selections.insert(0, {0, 1});
    QCOMPARE(tooMany.answers({single}), std::nullopt);
    // Just one single-choice question is sent on the tap itself. A multiple-choice question, or a
    // second question, needs a separate save.
    QVERIFY(AskUserQuestionSelection::submitsImmediately({single}));
    QVERIFY(!AskUserQuestionSelection::submitsImmediately({multi}));
    QVERIFY(!AskUserQuestionSelection::submitsImmediately({single, single}));
}

// The number in the change column picks a case of the switch in canRevise; 0 matches none and
// leaves the answer as built.
void AnsweredAgentAskTest::canRevise_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("expected");
    QTest::newRow("a revisable answer") << 0 << true;
    QTest::newRow("another id") << 1 << false;
    QTest::newRow("irreversible") << 2 << false;
    QTest::newRow("blocked") << 3 << false;
    QTest::newRow("daemon id 0") << 4 << false;
    QTest::newRow("no questions") << 5 << false;
    QTest::newRow("card allows revise") << 6 << true;
    QTest::newRow("card without revise") << 7 << false;
}

void AnsweredAgentAskTest::canRevise()
{
    QFETCH(int, change);
    QFETCH(bool, expected);
    // Starts from an answer that may be revised and alters it in one respect, so a false result
    // can be traced to that change.
    AnsweredAgentAsk a = answer({question(u"Q"_s, false, 2)});
    switch (change) {
    case 1: a.id = u"ask:42"_s; break;
    case 2: a.irreversible = true; break;
    case 3: a.revisionBlocked = true; break;
    case 4: a.daemonId = 0; break;
    case 5: a.questions = QList<AskUserQuestionItem>(); break;
    // The id "card" lacks the agent-ask prefix, yet the answer stays revisable because the
    // projection lists "revise". Row 7 is the reverse: the id is still agent-ask:42, but a
    // projection without "revise" refuses.
    case 6: a.id = u"card"_s; a.projection = AnsweredAgentAsk::ChoiceCardProjection{{u"revise"_s}}; break;
    case 7: a.projection = AnsweredAgentAsk::ChoiceCardProjection{{u"dismiss"_s}}; break;
    }
    QCOMPARE(a.canRevise(), expected);
}

void AnsweredAgentAskTest::oneTapSendsAtOnceAndGuardsTheSavedChoice()
{
    FakeHost host;
    int dismissed = 0;
    AnsweredAgentAskContent card(answer({question(u"Deploy now?"_s, false, 3)}), same,
                                 host.revise(), [&] { ++dismissed; });
    card.resize(360, 200);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    saveShot(&card, u"one-tap-closed"_s);
    // The button is fetched again at each use rather than kept in a variable, since the card may
    // drop or replace its buttons when its state changes.
    QTest::mouseClick(card.changeButton(), Qt::LeftButton);
    QVERIFY(card.isEditing());
    QVERIFY(!card.saveButton()); // one tap: no save button
    QVERIFY(!card.optionButton(0, 0)->isEnabled()); // the saved choice cannot be sent again
    saveShot(&card, u"one-tap-editing"_s);
    QTest::mouseClick(card.optionButton(0, 2), Qt::LeftButton);
    // Polls with the event loop running for up to a second, as the outcome comes back through a
    // coroutine and the editor closes only after it.
    QTRY_VERIFY_WITH_TIMEOUT(!card.isEditing(), 1000);
    // One call with one answer: question 0, first chosen option 2, all chosen options {2}.
    QCOMPARE(host.sent, (QList<QList<AskUserQuestionAnswer>>{{{0, 2, {2}}}}));
    QTest::mouseClick(card.closeButton(), Qt::LeftButton);
    QCOMPARE(dismissed, 1);
}

// The saved answer is option 0 in both questions. Save stays disabled while the pending choice
// equals that or leaves a question empty, so the second question goes from {0} to {} to {2} before
// it can be pressed.
void AnsweredAgentAskTest::severalQuestionsWaitForTheSaveButton()
{
    FakeHost host;
    AnsweredAgentAskContent card(answer({question(u"Which branch?"_s, false, 2),
                                         question(u"Which checks?"_s, true, 3)}),
                                 same, host.revise(), [] {});
    card.resize(360, 320);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QTest::mouseClick(card.changeButton(), Qt::LeftButton);
    QVERIFY(!card.saveButton()->isEnabled()); // still the saved answer
    QTest::mouseClick(card.optionButton(1, 0), Qt::LeftButton); // unchecks the only check
    QVERIFY(!card.saveButton()->isEnabled()); // a question without a choice
    QTest::mouseClick(card.optionButton(1, 2), Qt::LeftButton);
    QVERIFY(card.saveButton()->isEnabled());
    QVERIFY(host.sent.isEmpty()); // nothing goes before Save
    saveShot(&card, u"multi-question"_s);
    QTest::mouseClick(card.saveButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!card.isEditing(), 1000);
    QCOMPARE(host.sent.size(), 1);
    // All answers go in one call, in question order, so at(1) is the checks question although only
    // that one was changed.
    QCOMPARE(host.sent.first().at(1).optionIndices, QList<int>{2});
}

// The footer column is the exact text expected after the outcome; a null string means no message.
// Only a failure keeps the editor open for another try, while expired and irreversible also take
// the change button away.
void AnsweredAgentAskTest::refusalsAndFailures_data()
{
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("editing");
    QTest::addColumn<bool>("changeOffered");
    QTest::addColumn<QString>("footer");
    QTest::newRow("expired") << Outcome::expired << false << false << u"This choice has expired."_s;
    QTest::newRow("irreversible") << Outcome::irreversible << false << false
                                  << u"This choice can no longer be changed."_s;
    QTest::newRow("cancelled") << Outcome::cancelled << false << true << QString();
    QTest::newRow("failed") << Outcome::failed << true << true
                            << u"Couldn’t change the choice. Try again."_s;
}

void AnsweredAgentAskTest::refusalsAndFailures()
{
    QFETCH(Outcome, outcome);
    QFETCH(bool, editing);
    QFETCH(bool, changeOffered);
    QFETCH(QString, footer);
    FakeHost host;
    host.outcomes = {outcome};
    AnsweredAgentAskContent card(answer({question(u"Deploy now?"_s, false, 3)}), same,
                                 host.revise(), [] {});
    card.resize(360, 220);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QTest::mouseClick(card.changeButton(), Qt::LeftButton);
    QTest::mouseClick(card.optionButton(0, 1), Qt::LeftButton);
    // Waits for the submission to end and not for the editor to close, because after a failure the
    // editor stays open.
    QTRY_VERIFY_WITH_TIMEOUT(!card.isSubmitting(), 1000);
    QCOMPARE(card.isEditing(), editing);
    // An unavailable change is a null button, not a disabled one, so callers of changeButton()
    // must check the pointer.
    QCOMPARE(card.changeButton() != nullptr, changeOffered);
    QCOMPARE(card.footerText(), footer);
    if (outcome == Outcome::failed) {
        // After a failure the saved choice may be sent again; the next change clears the text.
        QVERIFY(card.optionButton(0, 0)->isEnabled());
        saveShot(&card, u"failed"_s);
        QTest::mouseClick(card.changeButton(), Qt::LeftButton); // "Cancel"
        QCOMPARE(card.footerText(), QString());
    }
    if (outcome == Outcome::expired)
        saveShot(&card, u"expired"_s);
}

void AnsweredAgentAskTest::noSecondSaveWhileInFlight()
{
    FakeHost host;
    // Must be set before the click: the callback reads it as soon as it is called.
    host.hold = true;
    AnsweredAgentAskContent card(answer({question(u"Deploy now?"_s, false, 3)}), same,
                                 host.revise(), [] {});
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QTest::mouseClick(card.changeButton(), Qt::LeftButton);
    QTest::mouseClick(card.optionButton(0, 1), Qt::LeftButton);
    QVERIFY(card.isSubmitting());
    QVERIFY(!card.optionButton(0, 2)->isEnabled());
    QVERIFY(!card.changeButton()->isEnabled());
    // A disabled button ignores the click, so the count below stays at 1.
    QTest::mouseClick(card.optionButton(0, 2), Qt::LeftButton);
    QCOMPARE(host.sent.size(), 1);
    // Lets the held call finish. No outcome was queued, so it reports revised; the count is
    // checked again to show that the ignored click was not sent late.
    emit host.released();
    QTRY_VERIFY_WITH_TIMEOUT(!card.isSubmitting(), 1000);
    QCOMPARE(host.sent.size(), 1);
}

// Calls setAnswer on a card that is being edited, as happens when the host's copy of the answer
// changes meanwhile. With two questions the option click only alters the pending selection and
// sends nothing.
void AnsweredAgentAskTest::hostUpdates()
{
    FakeHost host;
    AnsweredAgentAsk a = answer({question(u"Which branch?"_s, false, 2),
                                 question(u"Which checks?"_s, true, 3)});
    AnsweredAgentAskContent card(a, same, host.revise(), [] {});
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QTest::mouseClick(card.changeButton(), Qt::LeftButton);
    QTest::mouseClick(card.optionButton(0, 1), Qt::LeftButton);
    // A new revision count replaces the pending choice but keeps the editor open.
    a.revisionCount = 1;
    a.selections[0].selectedIndices = QList<int>{1};
    card.setAnswer(a);
    QVERIFY(card.isEditing());
    QCOMPARE(card.pendingSelection(), a.revisionSelection());
    // The answer no longer revisable closes the editor and removes the change.
    a.revisionBlocked = true;
    card.setAnswer(a);
    QVERIFY(!card.isEditing());
    QVERIFY(!card.changeButton());

    // An empty callback is accepted by the constructor and turns an otherwise revisable answer
    // into a read-only card.
    AnsweredAgentAskContent readOnly(answer({question(u"Q"_s, false, 2)}), same, {}, [] {});
    QVERIFY(!readOnly.changeButton()); // no way to send a revision: no change offered
}

// Six questions with four options each make 24 options, more than the card should show at full
// height. The scroll area exists only while editing, and the height check fails if no cap is set,
// because a widget's default maximum is far above 260.
void AnsweredAgentAskTest::tallEditorScrolls()
{
    FakeHost host;
    QList<AskUserQuestionItem> questions;
    for (int i = 0; i < 6; ++i)
        questions.append(question(u"Question %1"_s.arg(i + 1), true, 4));
    AnsweredAgentAskContent card(answer(questions), same, host.revise(), [] {});
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QVERIFY(!card.findChild<QScrollArea *>());
    QTest::mouseClick(card.changeButton(), Qt::LeftButton);
    auto *scroll = card.findChild<QScrollArea *>(u"agent-ask-editor-scroll"_s);
    QVERIFY(scroll);
    QVERIFY(scroll->maximumHeight() <= 260);
}

void AnsweredAgentAskTest::accessibilityTextSizes_data()
{
    QTest::addColumn<bool>("accessibility");
    QTest::newRow("regular") << false;
    QTest::newRow("accessibility") << true;
}

void AnsweredAgentAskTest::accessibilityTextSizes()
{
    QFETCH(bool, accessibility);
    // The cut-off lies above 10 and no higher than 16; the card itself is switched explicitly
    // below, so the result does not depend on the font of the machine.
    QVERIFY(!AnsweredAgentAskContent::isAccessibilityTextSize(10));
    QVERIFY(AnsweredAgentAskContent::isAccessibilityTextSize(16));
    FakeHost host;
    const QString asked = u"Which of the prepared branches should the crew merge first tonight?"_s;
    AnsweredAgentAskContent card(answer({question(asked, false, 3)}), same, host.revise(), [] {});
    card.setAccessibilityTextSize(accessibility);
    // Narrow enough that the question cannot fit on one line, which the height comparison below
    // relies on.
    card.setFixedWidth(220);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));

    QLabel *title = nullptr;
    for (QLabel *label : card.findChildren<QLabel *>())
        if (label->text() == asked)
            title = label;
    QVERIFY(title);
    const int line = title->fontMetrics().height();
    // The question wraps without a line limit only at accessibility sizes.
    QCOMPARE(title->height() >= 2 * line, accessibility);

    auto *chip = card.findChild<QLabel *>(u"agent-ask-answer-0"_s);
    QVERIFY(chip);
    // Both rectangles are mapped into the card's coordinates, as the widgets may sit in different
    // parents and their own positions could not be compared. QRect::bottom() is top + height - 1,
    // so a chip at 40 with height 20 ends at 59.
    const QRect chipAt(chip->mapTo(&card, QPoint()), chip->size());
    const QRect changeAt(card.changeButton()->mapTo(&card, QPoint()), card.changeButton()->size());
    if (accessibility) {
        // At accessibility size the button sits below the chip with the same left edge; otherwise
        // it sits to the right and overlaps the chip's vertical range.
        QVERIFY(changeAt.top() >= chipAt.bottom());
        QCOMPARE(changeAt.left(), chipAt.left());
    } else {
        QVERIFY(changeAt.left() > chipAt.right());
        QVERIFY(changeAt.top() < chipAt.bottom());
    }
    saveShot(&card, u"text-size-"_s + QString::fromLatin1(QTest::currentDataTag()));

    QTest::mouseClick(card.changeButton(), Qt::LeftButton);
    QAbstractButton *option = card.optionButton(0, 1);
    QVERIFY(option);
    QTRY_VERIFY_WITH_TIMEOUT(option->isVisible(), 1000);
    // Compares in both directions: at least 44 high at accessibility size and lower than that at
    // regular size.
    QCOMPARE(option->height() >= 44, accessibility);
    saveShot(&card, u"text-size-editing-"_s + QString::fromLatin1(QTest::currentDataTag()));
}

void AnsweredAgentAskTest::longTextsKeepTheirLineLimits_data()
{
    QTest::addColumn<bool>("accessibility");
    QTest::newRow("regular") << false;
    QTest::newRow("accessibility") << true;
}

void AnsweredAgentAskTest::longTextsKeepTheirLineLimits()
{
    QFETCH(bool, accessibility);
    FakeHost host;
    const QString asked = u"Which of the prepared branches should the crew merge first tonight?"_s;
    AskUserQuestionItem item = question(asked, false, 2);
    // Must come before answer(), which copies the first option's label into the saved selection
    // that the chip shows.
    item.options[0].label =
        u"Merge the payment service branch first, then the search index rebuild, then the "
        "documentation refresh and the dependency upgrades"_s;
    AnsweredAgentAskContent card(answer({item}), same, host.revise(), [] {});
    card.setAccessibilityTextSize(accessibility);
    card.setFixedWidth(220);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));

    LineLimitedLabel *title = nullptr;
    for (auto *label : card.findChildren<LineLimitedLabel *>())
        if (label->text() == asked)
            title = label;
    QVERIFY(title);
    auto *chip = card.findChild<LineLimitedLabel *>(u"agent-ask-answer-0"_s);
    QVERIFY(chip);
    // Assistive tools get the whole answer even where the chip shows a shortened one.
    QCOMPARE(chip->accessibleName(), chip->text());
    // Line spacing includes the gap between lines, so it fits as the unit for heights. With 17
    // pixels a title of one line must stay below 34 and a chip of two lines below 51, which leaves
    // room for padding.
    const int line = title->fontMetrics().lineSpacing();
    const QStringList titleLines = title->visibleLines(title->contentsRect().width());
    const QStringList chipLines = chip->visibleLines(chip->contentsRect().width());
    if (accessibility) {
        // Nothing is cut: both wrap over as many lines as they need.
        QCOMPARE(title->lineLimit(), 0);
        QCOMPARE(chip->lineLimit(), 0);
        QVERIFY(title->heightForWidth(title->width()) >= 2 * line);
        QVERIFY(chip->heightForWidth(chip->width()) >= 3 * line);
    } else {
        QCOMPARE(titleLines.size(), 1);
        QVERIFY2(titleLines.first().endsWith(u"…"_s), qPrintable(titleLines.first()));
        QVERIFY(title->height() < 2 * line);
        QCOMPARE(chipLines.size(), 2);
        QVERIFY2(chipLines.last().endsWith(u"…"_s), qPrintable(chipLines.last()));
        QVERIFY(chip->heightForWidth(chip->width()) < 3 * line);
    }
    saveShot(&card, u"long-texts-"_s + QString::fromLatin1(QTest::currentDataTag()));
}

// Creates a QApplication, which the widgets need. The moc include after it supplies the
// meta-object code of the Q_OBJECT classes declared in this .cpp.
QTEST_MAIN(AnsweredAgentAskTest)

#include "AnsweredAgentAskTest.moc"
