// The terminal viewer window on the real daemon and real tmux, with a pane waiting at a prompt:
// the approval card comes up over the live terminal, a click on an option or a typed reply
// answers it in the pane, dismissing it leaves the prompt live, and the go button answers a
// numbered prompt through the same path.

#include "DaemonFixture.h"
#include "TerminalViewerFixture.h"

#include "Terminal/ApprovalCardView.h"
#include "Terminal/GoButtonPanel.h"
#include "Terminal/TerminalDiagLog.h"
#include "Terminal/TerminalSurfaceHost.h"
#include "Terminal/TerminalViewerWindow.h"
#include "Terminal/tests/WebEngineTestMain.h"

#include <TestSupport/EventLoopWait.h>

#include <QLineEdit>
#include <QRegularExpression>
#include <QWindow>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace DaemonFixture;
using namespace VaskelDesktop;
using TerminalViewerFixture::Viewer;

namespace {

// Upper limit for each single wait, not for a whole test.
constexpr auto kStep = 20s;

using TerminalViewerFixture::spawnShell;

/// The visible screen of `pane`, wrapped lines joined.
QString capture(const VaskelDaemon &daemon, const QString &pane)
{
    // A failed tmux command reads as an empty screen, so searches that poll just try again.
    return daemon.tmux({u"capture-pane"_s, u"-p"_s, u"-J"_s, u"-t"_s, pane}).value_or(QString());
}

// Matches a whole line, because the command that was sent is on the screen too: its `echo got-$a`
// must not count as an answer, nor "got-12" as "got-1".
bool printed(const VaskelDaemon &daemon, const QString &pane, const QString &line)
{
    const QRegularExpression whole(u"^"_s + QRegularExpression::escape(line) + u"$"_s,
                                   QRegularExpression::MultilineOption);
    return capture(daemon, pane).contains(whole);
}

/// A shell line that shows prompt `id` with `options` (an empty list asks for free text), reads
/// the answer (one key, or a line for free text), settles the prompt and prints "got-" and it.
QString promptScript(const QString &id, const QString &question, const QStringList &options,
                     const QString &style)
{
    QStringList quoted;
    // The backslashes are for the inner shell, which drops them inside double quotes. Yes and No
    // become `\"Yes\",\"No\"` here, and bash turns that into the JSON list `["Yes","No"]` before
    // encoding it.
    for (const QString &option : options)
        quoted << u"\\\"%1\\\""_s.arg(option);
    // With options, one key is enough and needs no Enter; the `echo` then ends the line, so the
    // marker that follows starts on a new one. Free text is read up to Enter.
    const QString read = options.isEmpty() ? u"read a"_s : u"read -n 1 a; echo"_s;
    // The command is wrapped in single quotes and its texts are printf formats, so question and
    // options must hold no quotes and no percent signs. `arg` fills %1 to %5 in one pass and
    // leaves `%s` for the shell's printf, and `-w0` keeps the base64 on one line. The resolved
    // marker is printed before the "got-" line, so a test that sees the answer knows the prompt
    // was already settled.
    return u"bash -c 'printf \"<<<PLIMSOR-AWAITING id=%1 question_b64=%s options_b64=%s "
           u"style=%2>>>\\n\" \"$(printf \"%3\" | base64 -w0)\" "
           u"\"$(printf \"[%4]\" | base64 -w0)\"; %5; echo \"<<<PLIMSOR-RESOLVED id=%1>>>\"; "
           u"echo got-$a'"_s.arg(id, style, question, quoted.join(u','), read);
}

void shot(const Viewer &viewer, const QString &name)
{
    // Gives posted events and repaints a few rounds to finish, so the picture shows the state just
    // checked.
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    WebEngineTest::saveScreenshot(const_cast<QWidget *>(&viewer.top), u"viewer-approval-"_s + name);
}

/// A click of the real pointer at `widget`'s centre: delivered to the window, which finds what
/// lies under the pointer.
void clickThroughWindow(const Viewer &viewer, QWidget *widget)
{
    const QPoint at = widget->mapTo(&viewer.top, widget->rect().center());
    // Sending the click to the window makes Qt look up the widget at that point. A click sent
    // straight to `widget` would reach it even if something else lay on top.
    QTest::mouseClick(viewer.top.windowHandle(), Qt::LeftButton, {}, at);
}

} // namespace

// Each test, and each data row, gets a fresh daemon and shell from `init()`. The Viewer is a local
// of the test, so it is gone before `cleanup()` drops the daemon it talks to.
class TerminalViewerApprovalTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip here leaves out all the tests of the class.
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        QVERIFY2(QFile::exists(daemonProgram()), qPrintable(daemonProgram()));
        // Done once, before any test builds a Viewer.
        installLiveTerminalSurfaces();
    }

    void init()
    {
        // A check that fails in here keeps the test function from running, so tests can rely on a
        // started daemon and a pane ID that is not empty.
        m_daemon = std::make_unique<VaskelDaemon>();
        QVERIFY(m_daemon->isValid());
        const std::optional<QString> failure = m_daemon->start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        m_pane = spawnShell(*m_daemon);
        QVERIFY(!m_pane.isEmpty());
    }

    void cleanup()
    {
        // Runs while the daemon object still exists.
        flushTerminalDiagLog();
        m_daemon.reset();
    }

    void aClickOnAnOptionAnswersTheNumberedPrompt();
    void dismissingHidesTheCardWhileThePromptStays();
    void aTypedReplyReachesThePane();
    void crewSignalsAndEndedPanesShowNoCard();
    void theGoButtonAnswersWithTheAffirmativeOption_data();
    void theGoButtonAnswersWithTheAffirmativeOption();

private:
    /// The viewer showing the shell live, with the prompt of `script` on its card.
    bool showPrompt(Viewer &viewer, const QString &script, const QString &id) const
    {
        // Goes in steps that each need the one before: the pane has to be listed before it can be
        // selected, and selected with a surface that takes input before the script is sent. Any
        // step that runs out of time returns false, and the caller's QVERIFY then ends the test.
        viewer.router.select(u"terminal-viewer"_s);
        if (!TestSupport::waitInEventLoop(
                [&] { return viewer.model().paneList().contains(m_pane); }, kStep))
            return false;
        viewer.window->selectPaneFromSidebar(m_pane);
        const bool live = TestSupport::waitInEventLoop(
            [&] {
                return viewer.model().selectedPaneId() == m_pane &&
                       viewer.window->surfaceHost()->takesInput();
            },
            kStep);
        if (!live) {
            qWarning("the shell did not come up live");
            return false;
        }
        if (!awaitResult(m_daemon->client().send(m_pane, script)).has_value())
            return false;
        ApprovalCardSlot *slot = viewer.window->approvalCard();
        const bool shown = TestSupport::waitInEventLoop(
            [&] { return slot->card() && slot->card()->prompt().id == id && !slot->isFading(); },
            kStep);
        if (!shown)
            qWarning("no card for %s", qPrintable(id));
        return shown;
    }

    std::unique_ptr<VaskelDaemon> m_daemon;
    // Belongs to the current daemon only; `init()` sets it anew for each test.
    QString m_pane;
};

// Clicks the second of three options, so an answer that always took the first one would fail.
void TerminalViewerApprovalTest::aClickOnAnOptionAnswersTheNumberedPrompt()
{
    Viewer viewer(*m_daemon);
    QVERIFY(showPrompt(viewer,
                       promptScript(u"q1"_s, u"Apply the patch?"_s,
                                    {u"Yes"_s, u"Always"_s, u"No"_s}, u"numbered"_s),
                       u"q1"_s));
    ApprovalCardSlot *slot = viewer.window->approvalCard();
    // Used only while the prompt is open. After the click the test asks the slot again, because an
    // answered card goes away.
    ApprovalCardView *card = slot->card();
    QCOMPARE(card->prompt().question, u"Apply the patch?"_s);
    QVERIFY(card->isVisible());
    // It lies over the terminal's bottom edge; beside it the pointer still reaches the terminal.
    QWidget *terminal = viewer.window->surfaceHost();
    // Both rectangles are mapped to the top window's coordinates, so that one can be checked to
    // lie inside the other.
    const QRect overTerminal(terminal->mapTo(&viewer.top, QPoint()), terminal->size());
    const QRect cardRect(card->mapTo(&viewer.top, card->cardGeometry().topLeft()),
                         card->cardGeometry().size());
    QVERIFY(overTerminal.contains(cardRect));
    // A point 4 pixels in from the terminal's left edge, level with the middle of the card. The
    // widget found there must be neither the slot nor a child of it, otherwise the slot would
    // swallow clicks meant for the terminal.
    const QPoint beside(overTerminal.left() + 4, cardRect.center().y());
    QWidget *under = viewer.top.childAt(beside);
    QVERIFY(under && under != slot && !slot->isAncestorOf(under));
    shot(viewer, u"numbered"_s);

    // Option buttons are named by position counting from 1, so number 2 is "Always", and clicking
    // it must make the script read the key 2 and print "got-2".
    auto *second = card->findChild<ApprovalOptionButton *>(u"approval-option-2"_s);
    QVERIFY(second);
    QCOMPARE(second->text(), u"Always"_s);
    clickThroughWindow(viewer, second);
    QVERIFY(TestSupport::waitInEventLoop([&] { return printed(*m_daemon, m_pane, u"got-2"_s); },
                                         kStep));
    QVERIFY(TestSupport::waitInEventLoop([&] { return !slot->card(); }, kStep));
    QCOMPARE(viewer.model().answerError(), std::nullopt);
    // Rules out that the first option was what reached the pane.
    QVERIFY(!printed(*m_daemon, m_pane, u"got-1"_s));
    shot(viewer, u"answered"_s);
}

// Dismissing concerns only what is shown: the script goes on waiting in its `read`, and the test
// answers it afterwards without the card.
void TerminalViewerApprovalTest::dismissingHidesTheCardWhileThePromptStays()
{
    Viewer viewer(*m_daemon);
    QVERIFY(showPrompt(viewer,
                       promptScript(u"q2"_s, u"Deploy now?"_s, {u"Yes"_s, u"No"_s}, u"yes-no"_s),
                       u"q2"_s));
    ApprovalCardSlot *slot = viewer.window->approvalCard();
    auto *dismiss = slot->card()->findChild<QAbstractButton *>(u"approval-dismiss"_s);
    QVERIFY(dismiss);
    clickThroughWindow(viewer, dismiss);
    QVERIFY(
        TestSupport::waitInEventLoop([&] { return !slot->card() && !slot->isVisible(); }, kStep));
    // The prompt is still there: in the model and in the pane, where it can be answered.
    QVERIFY(viewer.model().awaitingPrompt());
    QCOMPARE(viewer.model().awaitingPrompt()->id, u"q2"_s);
    // The model keeps the two apart: `awaitingPrompt` still holds q2, while
    // `visibleAwaitingPrompt` is empty once the card is dismissed.
    QVERIFY(!viewer.model().visibleAwaitingPrompt());
    // No "got-" line of any kind means that dismissing sent no key to the pane.
    QVERIFY(!capture(*m_daemon, m_pane)
                 .contains(QRegularExpression(u"^got-"_s, QRegularExpression::MultilineOption)));
    shot(viewer, u"dismissed"_s);
    // Sends the key through the daemon instead of the viewer. The script can print "got-1" only if
    // it was still waiting for its answer.
    QVERIFY(awaitResult(m_daemon->client().sendKey(m_pane, u"1"_s)).has_value());
    QVERIFY(TestSupport::waitInEventLoop([&] { return printed(*m_daemon, m_pane, u"got-1"_s); },
                                         kStep));
    // Answering the prompt elsewhere must not bring the dismissed card back.
    QVERIFY(!slot->card());
}

void TerminalViewerApprovalTest::aTypedReplyReachesThePane()
{
    Viewer viewer(*m_daemon);
    QVERIFY(showPrompt(
        viewer, promptScript(u"q3"_s, u"Name the branch"_s, {}, u"free-text-prompt"_s), u"q3"_s));
    ApprovalCardSlot *slot = viewer.window->approvalCard();
    auto *field = slot->card()->findChild<QLineEdit *>(u"approval-reply-field"_s);
    QVERIFY(field);
    // An empty option list gives a card with a reply field and no option buttons.
    QVERIFY(!slot->card()->findChild<ApprovalOptionButton *>());
    clickThroughWindow(viewer, field);
    // Focus must come from the click through the window, as it does for a user, before any keys
    // are typed.
    QVERIFY(TestSupport::waitInEventLoop([&] { return field->hasFocus(); }, kStep));
    // The expected line has no outer spaces. Bash's `read a` strips them as well, so the check
    // holds whichever side removes them.
    QTest::keyClicks(field, u"  feature-login  "_s);
    shot(viewer, u"free-text"_s);
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(TestSupport::waitInEventLoop(
        [&] { return printed(*m_daemon, m_pane, u"got-feature-login"_s); }, kStep));
    QVERIFY(TestSupport::waitInEventLoop([&] { return !slot->card(); }, kStep));
    QCOMPARE(viewer.model().answerError(), std::nullopt);
}

// Takes one slot through four steps: a card, a crew signal without one, a card again, and the end
// of the pane.
void TerminalViewerApprovalTest::crewSignalsAndEndedPanesShowNoCard()
{
    // A second pane keeps the roster when the first one ends.
    QVERIFY(!spawnShell(*m_daemon).isEmpty());
    Viewer viewer(*m_daemon);
    // A prompt that only prints, so the shell takes the next line.
    const auto printOnly = [](const QString &id) {
        // Unlike `promptScript` this has no `read`: the shell is back at its own prompt at once,
        // so later lines run as commands instead of being taken as the answer.
        return u"printf \"<<<PLIMSOR-AWAITING id=%1 question_b64=%s options_b64=%s "
               u"style=numbered>>>\\n\" \"$(printf Continue | base64 -w0)\" "
               u"\"$(printf '[\"Yes\"]' | base64 -w0)\""_s.arg(id);
    };
    QVERIFY(showPrompt(viewer, printOnly(u"q5"_s), u"q5"_s));
    ApprovalCardSlot *slot = viewer.window->approvalCard();
    // A crew signal after it is the pane's prompt now, and it has no card.
    const QString signal = u"printf \"<<<CREW-SIGNAL state=needs-you kind=review reason_b64=%s "
                           u"id=s1>>>\\n\" \"$(printf 'Review the plan' | base64 -w0)\""_s;
    // One shell line settles q5 and raises the signal right after it, so the card has to go
    // although the pane still has something waiting.
    QVERIFY(awaitResult(m_daemon->client().send(
                            m_pane, u"echo \"<<<PLIMSOR-RESOLVED id=q5>>>\"; "_s + signal))
                .has_value());
    QVERIFY(TestSupport::waitInEventLoop(
        [&] {
            // The prompt may be empty between the two markers, so it is tested before its style is
            // read.
            const auto &prompt = viewer.model().awaitingPrompt();
            return prompt &&
                   prompt->selectionStyle == TerminalViewerCore::ApprovalSelectionStyle::CrewSignal;
        },
        kStep));
    QVERIFY(TestSupport::waitInEventLoop([&] { return !slot->card(); }, kStep));
    QVERIFY(!slot->isVisible());
    shot(viewer, u"crew-signal"_s);

    // The numbered prompt again, then the pane ends: the ended overlay, no card.
    QVERIFY(awaitResult(m_daemon->client().send(m_pane, printOnly(u"q6"_s))).has_value());
    // The card for q6 shows that the slot still works after the crew signal, so its absence at the
    // end is due to the pane ending.
    QVERIFY(TestSupport::waitInEventLoop(
        [&] { return slot->card() && slot->card()->prompt().id == u"q6"_s; }, kStep));
    // Ends the shell and with it the pane; this works because the q6 line left the shell free to
    // take commands.
    QVERIFY(awaitResult(m_daemon->client().send(m_pane, u"exit"_s)).has_value());
    QVERIFY(TestSupport::waitInEventLoop(
        [&] {
            return viewer.model().state().kind == TerminalViewerCore::ViewerState::Kind::PaneEnded;
        },
        kStep));
    QVERIFY(
        TestSupport::waitInEventLoop([&] { return !slot->card() && !slot->isVisible(); }, kStep));
}

// The expected digit is the position of the affirmative option: "Allow once" comes second after
// "No", so the script must print "got-2". That row would fail if the button just sent the first
// option.
void TerminalViewerApprovalTest::theGoButtonAnswersWithTheAffirmativeOption_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("answer");
    QTest::newRow("yes first") << QStringList{u"Yes"_s, u"No"_s} << u"got-1"_s;
    QTest::newRow("allow after a refusal")
        << QStringList{u"No"_s, u"Allow once"_s, u"Cancel"_s} << u"got-2"_s;
}

void TerminalViewerApprovalTest::theGoButtonAnswersWithTheAffirmativeOption()
{
    QFETCH(QStringList, options);
    QFETCH(QString, answer);
    Viewer viewer(*m_daemon);
    QVERIFY(showPrompt(
        viewer, promptScript(u"q4"_s, u"Run the migration?"_s, options, u"numbered"_s), u"q4"_s));
    GoButtonPanelController &go = viewer.window->goButton();
    QVERIFY(TestSupport::waitInEventLoop(
        [&] {
            // The panel has to be bound to this viewer's model and have an enabled button.
            // `button()` can be null until then, so it is tested before use and the pointer is
            // fetched only after the wait.
            return go.model() == &viewer.model() && go.button() && go.button()->isButtonEnabled();
        },
        kStep));
    MacGoButtonView *button = go.button();
    // Checked before the click, so that a button offering some other action fails here and not as
    // a timeout below.
    QCOMPARE(button->action().kind, BrivaneCore::GoButtonAction::Kind::Answer);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(
        TestSupport::waitInEventLoop([&] { return printed(*m_daemon, m_pane, answer); }, kStep));
    // The card was never clicked, but it must go as well once the prompt is answered from the
    // button.
    QVERIFY(TestSupport::waitInEventLoop([&] { return !viewer.window->approvalCard()->card(); },
                                         kStep));
    QCOMPARE(viewer.model().answerError(), std::nullopt);
}

WEBENGINE_TEST_MAIN(TerminalViewerApprovalTest)
#include "TerminalViewerApprovalTest.moc"
