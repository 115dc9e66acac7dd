// The agent question card and docks, clicked as a user would, and the viewer window's wiring of
// them against a scripted relay.

#include "Account/AccountSession.h"
#include "App/StartupPresentationGate.h"
#include "GlassChrome/GlassButton.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/SidebarBadgeCounts.h"
#include "Terminal/AskSenderLabel.h"
#include "Terminal/ComposerDeliveryHistory.h"
#include "Terminal/TerminalAgentAskCard.h"
#include "Terminal/TerminalAgentAskDock.h"
#include "Terminal/TerminalAgentAskPieces.h"
#include "Terminal/TerminalAnsweredAskDock.h"
#include "SharedUI/LanguageManager.h"
#include "Terminal/TerminalFocusBus.h"
#include "Terminal/TerminalTeamsSidebar.h"
#include "Terminal/TerminalViewerModel.h"
#include "Terminal/TerminalViewerWindow.h"
#include "RemoteViewerFixture.h"

#include <DesktopIsolationCore/Defaults.h>
#include <TerminalViewerCore/AgentAskStore.h>
#include <TerminalViewerCore/CancellableSleep.h>
#include <TerminalViewerCore/PaneListStore.h>
#include <TerminalViewerCore/tests/FakeRelay.h>

#include <QAbstractButton>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TerminalViewerCore::AgentAsk;
using TerminalViewerCore::AgentAskAnswer;
using TerminalViewerCore::AgentAskOption;
using TerminalViewerCore::AgentAskQuestion;
using TerminalViewerCore::AnsweredAgentAsk;
using TerminalViewerCore::Testing::FakeRelay;
using namespace VaskelDesktop;

// Makes the enum a metatype, so that it can be the type of a column in QTest::addColumn and
// QFETCH. The macro specialises a Qt template and therefore stands at global scope, outside the
// namespace below.
Q_DECLARE_METATYPE(BrivaneUI::AgentAskRevisionOutcome)

namespace {

// The longest a QTRY wait may last. Such a wait ends as soon as its condition holds, so only a
// failing one takes the full five seconds.
constexpr int kWaitMs = 5000;

// Saves a picture of the widget as a PNG when the environment variable names a folder; otherwise
// it returns at once and the run writes nothing. A failed save marks the test as failed, but
// QVERIFY returns only from this helper, so the caller goes on.
void shot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    // The same turns as in settle(), so that a card waiting for its deferred delete is gone from
    // the picture.
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    QDir().mkpath(folder);
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + u".png"_s)));
}

/// Lets deferred deletes and layouts of a rebuilt card run.
void settle()
{
    // processEvents() alone can leave deferred deletes waiting when no event loop runs above it,
    // so they are sent by name first. There are several turns because work done in one may post
    // events for the next.
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// An empty header falls back to the question's own text.
AgentAskQuestion question(const QString &text, const QStringList &labels, bool multi = false,
                          const QString &header = {})
{
    AgentAskQuestion q;
    q.question = text;
    q.header = header.isEmpty() ? text : header;
    q.multiSelect = multi;
    for (const QString &label : labels)
        q.options.append(AgentAskOption{label, std::nullopt});
    return q;
}

AgentAsk ask(const QString &id, const QString &pane, QList<AgentAskQuestion> questions)
{
    AgentAsk a;
    a.id = id;
    a.paneId = pane;
    a.questions = std::move(questions);
    return a;
}

/// "0:1;1:0,2": question 0 took option 1, question 1 options 0 and 2.
QString describe(const QList<AgentAskAnswer> &answers)
{
    // Keeps the order in which the answers and their options arrive and sorts nothing, so a
    // comparison with this text checks the order as well. No answers give an empty string.
    QStringList parts;
    for (const AgentAskAnswer &answer : answers) {
        QStringList options;
        for (int option : answer.optionIndices)
            options << QString::number(option);
        parts << u"%1:%2"_s.arg(answer.questionIndex).arg(options.join(u','));
    }
    return parts.join(u';');
}

/// A card whose sends are recorded and answered with `result`.
struct Card
{
    // The callbacks capture `this`, so a Card has to stay where it was built. They read the member
    // `result` at the time of each send, not the parameter of the same name, which is why a test
    // can switch between failure and success from one click to the next.
    explicit Card(AgentAsk a, bool result = true)
    {
        AgentAskCardView::Actions actions;
        // Finishes without suspending, so the outcome of a send is there once click() has settled.
        actions.submit = [this](QList<AgentAskAnswer> answers) -> QCoro::Task<bool> {
            sent.append(describe(answers));
            co_return this->result;
        };
        actions.dismiss = [this] { ++dismissed; };
        this->result = result;
        view = std::make_unique<AgentAskCardView>(std::move(a), u"Crew one"_s, false,
                                                  std::move(actions));
        view->resize(520, view->sizeHint().height());
        view->show();
    }
    QAbstractButton *find(const QString &id) const { return view->control(id); }
    // Works by id and looks the button up anew each time, since a click may rebuild the card and
    // delete the old buttons. A missing or disabled button fails the test here, but QVERIFY2
    // returns only from click(), so the calling test runs on to its next check.
    void click(const QString &id) const
    {
        QAbstractButton *button = find(id);
        QVERIFY2(button, qPrintable(id));
        QVERIFY2(button->isEnabled(), qPrintable(id));
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    bool result = true;
    QStringList sent;
    int dismissed = 0;
    // Declared last and so destroyed first, while the list and counter that its callbacks write to
    // still exist.
    std::unique_ptr<AgentAskCardView> view;
};

// The panes differ only in id and label and share one session and window. The window test relies
// on that when it expects one group badge to add up the questions of %1 and %2.
QJsonObject wirePane(const QString &id)
{
    return QJsonObject{{"paneId"_L1, id},
                       {"label"_L1, u"pane "_s + id},
                       {"registeredAt"_L1, 1765000000000.0},
                       {"sessionName"_L1, "main"_L1},
                       {"windowIndex"_L1, 0},
                       {"windowId"_L1, "@1"_L1},
                       {"windowName"_L1, "main"_L1},
                       {"paneIndex"_L1, 0},
                       {"paneTitle"_L1, ""_L1},
                       {"cwdBasename"_L1, ""_L1},
                       {"cmd"_L1, ""_L1},
                       {"topicPreview"_L1, ""_L1},
                       {"paneWidth"_L1, 160},
                       {"tmuxSocket"_L1, "/tmp/t.sock"_L1},
                       {"tmuxEpoch"_L1, "100-1"_L1}};
}

// "no" is option 0 and "yes" option 1, so a click on agent-ask-option-0-1 has to reach the relay
// as optionIndex 1. The daemon id is the one the script reports in the header of its pane list.
QJsonObject wireAsk(const QString &id, const QString &pane, const QString &text)
{
    return QJsonObject{
        {"askId"_L1, id},
        {"paneId"_L1, pane},
        {"daemonId"_L1, 7},
        {"createdAt"_L1, double(QDateTime::currentMSecsSinceEpoch())},
        {"questions"_L1,
         QJsonArray{QJsonObject{{"question"_L1, text},
                                {"options"_L1, QJsonArray{QJsonObject{{"label"_L1, "no"_L1}},
                                                         QJsonObject{{"label"_L1, "yes"_L1}}}}}}}};
}

/// The viewer window over remote daemon 7 of a scripted relay: panes %1, %2 and %3, an open
/// question on %1 and one on %2; what the relay was told is kept.
struct WindowFixture : RemoteViewerFixture
{
    // The mode, the relay's script and the open questions are all in place before show() brings up
    // the window that depends on them.
    explicit WindowFixture(bool chatMode = false)
    {
        // The setting is the reverse of the parameter: without chatMode the window starts in raw
        // terminal mode, in which the answered dock stays hidden. Tests of that dock therefore
        // pass true.
        defaults->setValue(u"plimsor.macTerminalRawMode"_s, !chatMode);
        // The handler reads the fixture's members at each request, so a test changes what the
        // relay says simply by changing them, even after the window is up.
        relay.setHandler([this](const FakeRelay::Request &request)
                             -> std::optional<FakeRelay::Reply> {
            const QByteArray path = request.path();
            if (path == "/api/panes")
                return FakeRelay::Reply{200,
                                        QJsonDocument(QJsonArray{wirePane(u"%1"_s),
                                                                 wirePane(u"%2"_s),
                                                                 wirePane(u"%3"_s)})
                                            .toJson(QJsonDocument::Compact),
                                        {{"X-Resolved-Daemon-Id", "7"}},
                                        {}};
            if (path == "/api/agent-asks/pending") {
                const QByteArray query = request.query();
                QJsonArray asks;
                // Only the questions of panes named in the query are returned. The pane id is
                // percent-encoded before the search because that is how it stands in the query:
                // "%1" becomes "%251".
                for (const QJsonObject &open : std::as_const(openAsks))
                    if (query.contains(QUrl::toPercentEncoding(open.value("paneId"_L1).toString())))
                        asks.append(open);
                QJsonArray answers;
                // "%251" is pane %1 in its encoded form. The answered list belongs to that pane
                // alone, so a query that does not name it gets an empty list.
                if (query.contains("%251"))
                    for (const QJsonObject &answer : std::as_const(answered))
                        answers.append(answer);
                return FakeRelay::Reply{
                    200,
                    QJsonDocument(QJsonObject{{"asks"_L1, asks}, {"answered"_L1, answers}})
                        .toJson(),
                    {},
                    {}};
            }
            if (path == "/api/answer-popup") {
                // Answers and dismissals both arrive here and are told apart later by their
                // "dismissed" field. A post does not change openAsks, so a test removes the
                // question there itself; otherwise the next pending reply would list it again.
                posted.append(QJsonDocument::fromJson(request.body).object());
                return FakeRelay::Reply{200, R"({"kind":"answered"})", {}, {}};
            }
            // An event stream without a body: the request succeeds but brings no pane status.
            if (path == "/api/pane-status")
                return FakeRelay::Reply{200, {}, {{"Content-Type", "text/event-stream"}}, {}};
            if (path == "/api/agent-ask/revise") {
                ++revisions;
                return FakeRelay::Reply{reviseStatus, reviseBody, {}, {}};
            }
            // Any path not handled above gets a little terminal content, so that requests a test
            // does not care about succeed too.
            return FakeRelay::Reply{200, R"({"content":"$ "})", {}, {}};
        });
        // The order matters: the dock is expected to start on the first of them as page 1 of 2,
        // and removing the first entry takes away the question of %1.
        openAsks = {wireAsk(u"agent-ask:a"_s, u"%1"_s, u"Ship it?"_s),
                    wireAsk(u"agent-ask:b"_s, u"%2"_s, u"Run the tests?"_s)};
        show(windowObjects(), QRect(0, 0, 1000, 640));
    }

    // The relay's script reads this fixture's members.
    ~WindowFixture() { closeWindow(); }

    // Null when no child of that type and name exists yet, which lets the QTRY macros poll it
    // until the widget appears.
    template <typename T> T *find(const QString &name) const
    {
        return window->findChild<T *>(name);
    }
    // Picks the dismissals out of all posts, in the order of their arrival; plain answers are left
    // out.
    QList<QJsonObject> dismissals() const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &post : posted)
            if (post.value("dismissed"_L1).toBool())
                out.append(post);
        return out;
    }

    QList<QJsonObject> openAsks;
    /// Answered questions of pane %1.
    QList<QJsonObject> answered;
    QList<QJsonObject> posted;
    // Changing an answer fails unless a test sets another status and body.
    int reviseStatus = 500;
    QByteArray reviseBody = "{}";
    // Counts the requests to change an answer, so a test can tell one send from a repeated one.
    int revisions = 0;
};

// Always for pane %1, the only pane whose answers the script hands out. It carries no "revisable"
// field and no option indices; the test that changes an answer adds them.
QJsonObject wireAnswer(const QString &id, const QString &question, const QString &label)
{
    return QJsonObject{{"askId"_L1, id},
                       {"paneId"_L1, "%1"_L1},
                       {"daemonId"_L1, 7},
                       {"answeredAt"_L1, double(QDateTime::currentMSecsSinceEpoch())},
                       {"selections"_L1,
                        QJsonArray{QJsonObject{{"question"_L1, question},
                                               {"labels"_L1, QJsonArray{label}}}}}};
}

// Without question text the answer has no selections, the case in which the dock's menu falls back
// to "Answered". Without surfaces it has no projection at all, which is not the same as a
// projection with an empty set: such an answer is expected in chat mode only.
AnsweredAgentAsk answered(const QString &id, const QString &questionText,
                          std::optional<QSet<QString>> surfaces = std::nullopt)
{
    AnsweredAgentAsk a;
    a.id = id;
    a.answeredAt = 1765000000000.0;
    if (!questionText.isEmpty())
        a.selections.append({questionText, {u"yes"_s}, QList<int>{1}});
    if (surfaces) {
        TerminalViewerCore::ChoiceCardProjection projection;
        projection.id = id;
        projection.eligibleSurfaces = *surfaces;
        a.projection = projection;
    }
    return a;
}

} // namespace

// The tests go from the inside out. First the card alone with recorded sends, then the pager and
// the two docks with callbacks that only take notes, and last the whole viewer window against the
// relay's script. A slot with a _data partner runs once for each row and builds its widgets anew
// each time.
class TerminalAgentAskDockTest : public QObject
{
    Q_OBJECT

private slots:
    void theCardSendsWhenTheAskIsComplete_data();
    void theCardSendsWhenTheAskIsComplete();
    void aFailedSendOffersARetry();
    void recommendedAndEmptyOptions_data();
    void recommendedAndEmptyOptions();
    void theAskerIsNamedOnlyByASafeLabel_data();
    void theAskerIsNamedOnlyByASafeLabel();
    void thePagerFollowsTheList_data();
    void thePagerFollowsTheList();
    void theDockPagesFocusesAndActs();
    void theAnsweredDockListsPicksAndHides();
    void answersShownOnTheSurfaceInUse_data();
    void answersShownOnTheSurfaceInUse();
    void theWindowBadgesFocusesAndAnswers();
    void dismissAllTellsTheRelayOnlyForTheSameAccount_data();
    void dismissAllTellsTheRelayOnlyForTheSameAccount();
    void theAnsweredDockFollowsTheModeAndItsDismissal();
    void aRefusedChangeSaysWhy_data();
    void aRefusedChangeSaysWhy();
};

// Clicks are control ids, with the question's index before the option's: agent-ask-option-1-2 is
// the third option of the second question. "tab" is the page showing after the last click, and
// "submitShown" tells whether the card has a submit button at all.
void TerminalAgentAskDockTest::theCardSendsWhenTheAskIsComplete_data()
{
    QTest::addColumn<QList<AgentAskQuestion>>("questions");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("submitShown");
    const QStringList three{u"a"_s, u"b"_s, u"c"_s};
    QTest::newRow("one single-select question sends at once")
        << QList{question(u"Go?"_s, three)} << QStringList{u"agent-ask-option-0-1"_s}
        << QStringList{u"0:1"_s} << 0 << false;
    // Options 0 and 2 are switched on, then option 1 on and off again, so the button sends 0 and
    // 2.
    QTest::newRow("multi-select toggles and sends with the button")
        << QList{question(u"Which?"_s, three, true)}
        << QStringList{u"agent-ask-option-0-0"_s, u"agent-ask-option-0-2"_s,
                       u"agent-ask-option-0-1"_s, u"agent-ask-option-0-1"_s,
                       u"agent-ask-submit"_s}
        << QStringList{u"0:0,2"_s} << 0 << true;
    // Each tap moves on to the next question. The third completes the ask and sends it without the
    // submit button, and the card stays on the last tab.
    QTest::newRow("three questions advance and the last tap sends all")
        << QList{question(u"One?"_s, three), question(u"Two?"_s, three),
                 question(u"Three?"_s, three)}
        << QStringList{u"agent-ask-option-0-0"_s, u"agent-ask-option-1-2"_s,
                       u"agent-ask-option-2-1"_s}
        << QStringList{u"0:0;1:2;2:1"_s} << 2 << true;
    // Starting at the second tab, the two taps answer questions 1 and 2. Question 0 is still open,
    // so the last tap must not send, and the card stays on tab 2.
    QTest::newRow("a skipped first question sends nothing")
        << QList{question(u"One?"_s, three), question(u"Two?"_s, three),
                 question(u"Three?"_s, three)}
        << QStringList{u"agent-ask-tab-1"_s, u"agent-ask-option-1-0"_s, u"agent-ask-option-2-0"_s}
        << QStringList{} << 2 << true;
    // Question 1 is answered first, then question 0. The tap on 0 passes over tab 1 and lands on
    // tab 2, which is still open, so nothing is sent.
    QTest::newRow("an answered later tab is skipped over")
        << QList{question(u"One?"_s, three), question(u"Two?"_s, three),
                 question(u"Three?"_s, three)}
        << QStringList{u"agent-ask-tab-1"_s, u"agent-ask-option-1-0"_s, u"agent-ask-tab-0"_s,
                       u"agent-ask-option-0-0"_s}
        << QStringList{} << 2 << true;
}

void TerminalAgentAskDockTest::theCardSendsWhenTheAskIsComplete()
{
    QFETCH(QList<AgentAskQuestion>, questions);
    QFETCH(QStringList, clicks);
    QFETCH(QStringList, sent);
    QFETCH(int, tab);
    QFETCH(bool, submitShown);
    Card card(ask(u"agent-ask:q"_s, u"%1"_s, questions));
    QCOMPARE(card.find(u"agent-ask-submit"_s) != nullptr, submitShown);
    // Before the first click nothing is chosen, so the button is there but cannot be used.
    if (submitShown)
        QVERIFY(!card.find(u"agent-ask-submit"_s)->isEnabled());
    for (const QString &click : clicks)
        card.click(click);
    QCOMPARE(card.sent, sent);
    QCOMPARE(card.view->currentTab(), tab);
    // Idle is expected both when the answers went through and when nothing was sent: a successful
    // send leaves no lasting state on the card.
    QCOMPARE(card.view->submission(), AgentAskCardView::Submission::Idle);
    if (questions.size() > 1 && sent.isEmpty()) {
        // The skipped first question shows no check on its tab.
        auto *first = static_cast<AgentAskPieces::TabButton *>(card.find(u"agent-ask-tab-0"_s));
        // The expected check comes from the selection because two rows reach this line. With the
        // first question skipped, option 0 is not chosen and the tab has no check; in the row that
        // returns to tab 0 it is chosen, and the check must be there.
        QCOMPARE(first->look().check, card.view->selection().selected(0, 0));
    }
    shot(card.view.get(), u"agent-ask-card-"_s + QString::fromLatin1(QTest::currentDataTag())
                                                    .replace(u' ', u'-'));
}

void TerminalAgentAskDockTest::aFailedSendOffersARetry()
{
    Card card(ask(u"agent-ask:q"_s, u"%1"_s, {question(u"Go?"_s, {u"no"_s, u"yes"_s})}), false);
    card.click(u"agent-ask-option-0-1"_s);
    QCOMPARE(card.sent, QStringList{u"0:1"_s});
    QCOMPARE(card.view->submission(), AgentAskCardView::Submission::Failed);
    auto *row = static_cast<AgentAskPieces::OptionRow *>(card.find(u"agent-ask-option-0-1"_s));
    // The failure is marked on the very row that was tapped, besides the separate retry row.
    QCOMPARE(row->trailingMark(), u"failed"_s);
    QVERIFY(card.find(u"agent-ask-retry"_s));
    shot(card.view.get(), u"agent-ask-card-failed"_s);

    // The retry row sends the same answers again; now it goes through.
    card.result = true;
    card.click(u"agent-ask-retry"_s);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(card.sent, (QStringList{u"0:1"_s, u"0:1"_s}));
    QCOMPARE(card.view->submission(), AgentAskCardView::Submission::Idle);
    QVERIFY(!card.find(u"agent-ask-retry"_s));

    // A failure again, then any option tap forgets it and sends that option.
    card.result = false;
    // The card stays usable after a successful send, since taking it away is left to its owner.
    // That is what lets the same card fail a second time here.
    card.click(u"agent-ask-option-0-1"_s);
    QVERIFY(card.find(u"agent-ask-retry"_s));
    card.result = true;
    card.click(u"agent-ask-option-0-0"_s);
    QCOMPARE(card.sent.last(), u"0:0"_s);
    QVERIFY(!card.find(u"agent-ask-retry"_s));

    // The close button dismisses.
    card.click(u"agent-ask-dismiss"_s);
    QCOMPARE(card.dismissed, 1);
}

// "shown" is the label left after the marker is taken off. The highlight goes with single-select
// only: in a multi-select question a marked option keeps its badge but is not highlighted.
void TerminalAgentAskDockTest::recommendedAndEmptyOptions_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("multi");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("recommended");
    QTest::addColumn<bool>("highlighted");
    QTest::newRow("marked, single-select") << u"Yes (Recommended)"_s << false << u"Yes"_s << true
                                           << true;
    QTest::newRow("marked, multi-select") << u"Yes (Recommended)"_s << true << u"Yes"_s << true
                                          << false;
    // Without a blank before the marker the label is shown unchanged, yet the option still counts
    // as recommended.
    QTest::newRow("marked without a blank") << u"Yes(Recommended)"_s << false
                                            << u"Yes(Recommended)"_s << true << true;
    QTest::newRow("plain") << u"Yes"_s << false << u"Yes"_s << false << false;
}

void TerminalAgentAskDockTest::recommendedAndEmptyOptions()
{
    QFETCH(QString, label);
    QFETCH(bool, multi);
    QFETCH(QString, shown);
    QFETCH(bool, recommended);
    QFETCH(bool, highlighted);
    Card card(ask(u"agent-ask:q"_s, u"%1"_s, {question(u"Go?"_s, {label, u"No"_s}, multi)}));
    auto *row = static_cast<AgentAskPieces::OptionRow *>(card.find(u"agent-ask-option-0-0"_s));
    QVERIFY(row);
    QCOMPARE(row->content().label, shown);
    // The accessible name follows the shown label, so a screen reader does not get the raw marker
    // either.
    QCOMPARE(row->accessibleName(), shown);
    QCOMPARE(row->content().recommended, recommended);
    QCOMPARE(row->content().highlighted, highlighted);
    QCOMPARE(row->findChild<QLabel *>(u"option-recommended"_s) != nullptr, recommended);
    if (QTest::currentDataTag() == QByteArray("marked, single-select"))
        shot(card.view.get(), u"agent-ask-card-recommended"_s);

    // A question without options: its text and no rows; a one-tap ask offers no submit.
    Card empty(ask(u"agent-ask:e"_s, u"%1"_s, {question(u"Nothing?"_s, {}, multi)}));
    QVERIFY(empty.view->findChild<QLabel *>(u"agent-ask-no-options"_s));
    QVERIFY(!empty.find(u"agent-ask-option-0-0"_s));
    // The second card takes the row's multi flag. With multi-select the submit button exists but
    // has to stay disabled, as there is no option to choose.
    QCOMPARE(empty.find(u"agent-ask-submit"_s) != nullptr, multi);
    if (multi)
        QVERIFY(!empty.find(u"agent-ask-submit"_s)->isEnabled());
}

void TerminalAgentAskDockTest::theAskerIsNamedOnlyByASafeLabel_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("pane");
    QTest::addColumn<QString>("shown");
    // The sender's label wins over the pane's and is shown without the blanks around it.
    QTest::newRow("the sender") << u" Crew two "_s << u"pane"_s << u"Crew two"_s;
    QTest::newRow("a command line falls back to the pane") << u"cd /tmp && rm"_s << u"web · Codex"_s
                                                           << u"web · Codex"_s;
    // Both labels are refused here, the shell word and the lone "?", so no asker is shown at all.
    QTest::newRow("a shell word") << u"bash"_s << u"?"_s << QString();
    QTest::newRow("punctuation only") << u"..."_s << QString() << QString();
}

void TerminalAgentAskDockTest::theAskerIsNamedOnlyByASafeLabel()
{
    QFETCH(QString, sender);
    QFETCH(QString, pane);
    QFETCH(QString, shown);
    AgentAsk a = ask(u"agent-ask:q"_s, u"%1"_s, {question(u"Go?"_s, {u"a"_s})});
    a.senderLabel = sender;
    // An empty pane column stands for no pane label. The callbacks are left unset, which is fine
    // as long as this test clicks nothing.
    AgentAskCardView card(a, pane.isEmpty() ? std::nullopt : std::optional(pane), false, {});
    QCOMPARE(card.askerText().value_or(QString()), shown);
    // The label does not exist when there is no name to show, so a missing one is compared as
    // empty text.
    auto *line = card.findChild<QLabel *>(u"agent-ask-asker"_s);
    QCOMPARE(line ? line->text() : QString(), shown);
}

void TerminalAgentAskDockTest::thePagerFollowsTheList_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("expected");
    const QStringList abc{u"A"_s, u"B"_s, u"C"_s};
    QTest::newRow("kept while listed") << abc << u"B"_s << QStringList{u"C"_s, u"B"_s} << u"B"_s;
    // B has gone; C came after it in the old list and is still there, so C is chosen rather than
    // the first entry.
    QTest::newRow("gone: the next one") << abc << u"B"_s << QStringList{u"A"_s, u"C"_s} << u"C"_s;
    // Nothing came after C in the old list, so the choice falls back to A before it.
    QTest::newRow("last gone: the one before") << QStringList{u"A"_s, u"C"_s} << u"C"_s
                                               << QStringList{u"A"_s} << u"A"_s;
    QTest::newRow("none of the old left: the first") << abc << u"B"_s
                                                     << QStringList{u"D"_s, u"E"_s} << u"D"_s;
    QTest::newRow("nothing selected: the first") << QStringList{} << QString() << abc << u"A"_s;
    QTest::newRow("emptied") << abc << u"A"_s << QStringList{} << QString();
}

void TerminalAgentAskDockTest::thePagerFollowsTheList()
{
    QFETCH(QStringList, before);
    QFETCH(QString, selected);
    QFETCH(QStringList, after);
    QFETCH(QString, expected);
    DesktopDecisionPager pager;
    pager.ids = before;
    // An empty string in the table stands for no selection, both here and in the expected column.
    if (!selected.isEmpty())
        pager.selected = selected;
    pager.sync(after);
    QCOMPARE(pager.ids, after);
    QCOMPARE(pager.selected.value_or(QString()), expected);

    // Paging stays inside the list; a focus on an unlisted id changes nothing.
    const std::optional<QString> held = pager.selected;
    // A step as long as the list leaves it from any position and has to be refused, not cut short.
    // With C, B listed and B selected, the step from index 1 by -2 gives -1; B must stay, whereas
    // stopping at the edge would give C.
    pager.move(-int(after.size()));
    QCOMPARE(pager.selected, held);
    pager.selectFocused(u"Z"_s);
    QCOMPARE(pager.selected, held);
}

void TerminalAgentAskDockTest::theDockPagesFocusesAndActs()
{
    // All callbacks but paneLabel write into this one list, so the comparison further down checks
    // their order and the question each was called for. It is declared before the dock and so
    // outlives the callbacks that refer to it.
    QList<QString> calls;
    AgentAskDock::Actions actions;
    actions.paneLabel = [](const QString &pane) { return std::optional(u"pane "_s + pane); };
    actions.submit = [&calls](AgentAsk a, QList<AgentAskAnswer> answers) -> QCoro::Task<bool> {
        calls.append(u"submit "_s + a.id + u' ' + describe(answers));
        co_return true;
    };
    actions.dismiss = [&calls](const AgentAsk &a) { calls.append(u"dismiss "_s + a.id); };
    actions.dismissAll = [&calls] { calls.append(u"dismiss all"_s); };
    actions.openPane = [&calls](const AgentAsk &a) { calls.append(u"open "_s + a.paneId); };
    AgentAskDock dock(std::move(actions));
    dock.resize(560, 320);
    dock.show();
    const AgentAsk a = ask(u"agent-ask:a"_s, u"%1"_s, {question(u"First?"_s, {u"no"_s, u"yes"_s})});
    const AgentAsk b =
        ask(u"agent-ask:b"_s, u"%2"_s, {question(u"Second?"_s, {u"no"_s, u"yes"_s})});
    const AgentAsk c = ask(u"agent-ask:c"_s, u"%3"_s, {question(u"Third?"_s, {u"x"_s})});

    // One question: no page controls and no dismiss-all.
    dock.setAsks({a}, std::nullopt);
    settle();
    QVERIFY(dock.card());
    QVERIFY(!dock.pageLabel()->isVisibleTo(&dock));
    QVERIFY(!dock.card()->control(u"agent-ask-dismiss-all"_s));
    QVERIFY(dock.card()->control(u"agent-ask-open-pane"_s));

    // Three, the focus on B when the dock comes up: B shows, page 2 of 3.
    dock.putAway();
    dock.setAsks({a, b, c}, u"agent-ask:b"_s);
    settle();
    QCOMPARE(dock.card()->ask().id, u"agent-ask:b"_s);
    QVERIFY(dock.card()->isFocused());
    QCOMPARE(dock.pageLabel()->text(), u"2/3"_s);
    QVERIFY(dock.previousButton()->isEnabled());
    QVERIFY(dock.nextButton()->isEnabled());
    shot(&dock, u"agent-ask-dock-pages"_s);
    QTest::mouseClick(dock.previousButton(), Qt::LeftButton);
    settle();
    QCOMPARE(dock.card()->ask().id, u"agent-ask:a"_s);
    // Only the question named by the focus is drawn as focused. Paging away from B therefore shows
    // A without the mark.
    QVERIFY(!dock.card()->isFocused());
    QVERIFY(!dock.previousButton()->isEnabled());
    // The two clicks follow each other without settling and must still count as two steps, from A
    // past B to C.
    QTest::mouseClick(dock.nextButton(), Qt::LeftButton);
    QTest::mouseClick(dock.nextButton(), Qt::LeftButton);
    settle();
    QCOMPARE(dock.card()->ask().id, u"agent-ask:c"_s);
    QVERIFY(!dock.nextButton()->isEnabled());

    // The page keys work while the keyboard is in the dock.
    dock.activateWindow();
    // Key handling depends on the keyboard focus, which a widget only gets in an active window.
    // Hence the wait before the focus is set and keys are sent.
    QVERIFY(QTest::qWaitForWindowActive(&dock));
    dock.previousButton()->setFocus();
    QTest::keyClick(dock.previousButton(), Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    QCOMPARE(dock.card()->ask().id, u"agent-ask:b"_s);
    QTest::keyClick(dock.previousButton(), Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    QCOMPARE(dock.card()->ask().id, u"agent-ask:c"_s);

    // A changed focus is applied; the same focus again with another list is not.
    dock.setAsks({a, b, c}, u"agent-ask:a"_s);
    settle();
    QCOMPARE(dock.card()->ask().id, u"agent-ask:a"_s);

    // The card's buttons reach the dock's callbacks for the shown question.
    QTest::mouseClick(dock.card()->control(u"agent-ask-open-pane"_s), Qt::LeftButton);
    // The dock only passes the click on and keeps its questions until setAsks() gives it another
    // list. So A's card is still there for the option and dismiss clicks that follow.
    QTest::mouseClick(dock.card()->control(u"agent-ask-dismiss-all"_s), Qt::LeftButton);
    QTest::mouseClick(dock.card()->control(u"agent-ask-option-0-1"_s), Qt::LeftButton);
    settle();
    QTest::mouseClick(dock.card()->control(u"agent-ask-dismiss"_s), Qt::LeftButton);
    QCOMPARE(calls, (QList<QString>{u"open %1"_s, u"dismiss all"_s, u"submit agent-ask:a 0:1"_s,
                                    u"dismiss agent-ask:a"_s}));

    // A leaves: the one after it shows; with one left, dismiss-all goes.
    dock.setAsks({b, c}, u"agent-ask:a"_s);
    // The focus still names A, which is no longer listed. It must be ignored, and the pager's own
    // rule picks B, the entry after A.
    settle();
    QCOMPARE(dock.card()->ask().id, u"agent-ask:b"_s);
    dock.setAsks({b}, u"agent-ask:a"_s);
    settle();
    QVERIFY(!dock.card()->control(u"agent-ask-dismiss-all"_s));
    QVERIFY(!dock.pageLabel()->isVisibleTo(&dock));
}

void TerminalAgentAskDockTest::theAnsweredDockListsPicksAndHides()
{
    int dismissed = 0;
    MacAnsweredAgentAskDock dock({}, [&dismissed] { ++dismissed; });
    dock.resize(560, 260);
    const AnsweredAgentAsk first = answered(u"agent-ask:1"_s, u"Ship it?"_s);
    // Has no question text, so that its menu entry needs the fallback title.
    const AnsweredAgentAsk second = answered(u"agent-ask:2"_s, QString());

    // One answer: no menu.
    dock.setInputs({first}, false);
    dock.show();
    QVERIFY(dock.showsAnswers());
    QVERIFY(dock.menuButton()->isHidden());
    QVERIFY(dock.content());

    // Two: the menu lists both, the second under "Answered"; picking it shows it.
    dock.setInputs({first, second}, false);
    QVERIFY(!dock.menuButton()->isHidden());
    // The menu button has just appeared, so the dock takes its new preferred height before the
    // picture.
    dock.resize(560, dock.sizeHint().height());
    const QList<QAction *> items = dock.menuButton()->menu()->actions();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0)->text(), u"Ship it?"_s);
    QCOMPARE(items.at(1)->text(), LanguageManager::localized("Answered"));
    // Triggers the action directly instead of opening the popup, which would need a user to pick
    // from it.
    items.at(1)->trigger();
    settle();
    QCOMPARE(dock.currentAnswer()->id, second.id);
    shot(&dock, u"answered-agent-ask-dock"_s);

    // The picked answer leaves: the first shows again.
    dock.setInputs({first}, false);
    settle();
    QCOMPARE(dock.currentAnswer()->id, first.id);

    // The card's close button puts the dock away through the callback.
    auto *close = dock.content()->closeButton();
    QVERIFY(close);
    QTest::mouseClick(close, Qt::LeftButton);
    QCOMPARE(dismissed, 1);

    // Raw terminal mode hides it.
    dock.setInputs({first, second}, true);
    // There are answers to show, so raw mode alone is the reason for hiding.
    QVERIFY(!dock.showsAnswers());
    QVERIFY(dock.isHidden());
}

// "put away" may be shown in chat, so its absence from the chat row comes from the set of
// dismissed ids alone. "plain" has no projection and counts for chat but not for the terminal.
void TerminalAgentAskDockTest::answersShownOnTheSurfaceInUse_data()
{
    QTest::addColumn<bool>("chatMode");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("chat") << true << QStringList{u"chat"_s, u"both"_s, u"plain"_s};
    QTest::newRow("terminal") << false << QStringList{u"terminal"_s, u"both"_s};
}

void TerminalAgentAskDockTest::answersShownOnTheSurfaceInUse()
{
    QFETCH(bool, chatMode);
    QFETCH(QStringList, shown);
    const QList<AnsweredAgentAsk> answers{
        answered(u"chat"_s, u"q"_s, QSet<QString>{u"chat"_s}),
        answered(u"terminal"_s, u"q"_s, QSet<QString>{u"terminal"_s}),
        answered(u"both"_s, u"q"_s, QSet<QString>{u"chat"_s, u"terminal"_s}),
        answered(u"plain"_s, u"q"_s), answered(u"put away"_s, u"q"_s, QSet<QString>{u"chat"_s})};
    QStringList ids;
    for (const AnsweredAgentAsk &answer :
         MacAnsweredAgentAskDock::shownAnswers(answers, {u"put away"_s}, chatMode))
        ids << answer.id;
    QCOMPARE(ids, shown);
}

void TerminalAgentAskDockTest::theWindowBadgesFocusesAndAnswers()
{
    // The feed's log names each pane as it is, "%2" included.
    QTest::ignoreMessage(QtInfoMsg, "pending pane=%1 count=1");
    // ignoreMessage also fails the test if the message never comes, so these two lines check the
    // log. They must stand before the fixture, whose window starts the feed that writes it.
    QTest::ignoreMessage(QtInfoMsg, "pending pane=%2 count=1");
    WindowFixture f;
    QTRY_COMPARE_WITH_TIMEOUT(f.model().agentAskCards().size(), 2, kWaitMs);
    // The sidebar's badges come from the model's counts.
    QTRY_VERIFY_WITH_TIMEOUT(f.window->sidebar()->inputs().askCounts.value(u"%1"_s) == 1,
                             kWaitMs);
    QCOMPARE(f.window->sidebar()->inputs().askCounts.value(u"%2"_s), 1);
    QVERIFY(!f.window->sidebar()->inputs().askCounts.contains(u"%3"_s));
    // The group's id is part of the badge's object name, so it must be known before the badge can
    // be looked up.
    QTRY_VERIFY_WITH_TIMEOUT(f.window->expandedGroupId().has_value(), kWaitMs);
    const QString group = *f.window->expandedGroupId();
    QTRY_VERIFY_WITH_TIMEOUT(f.find<QLabel>(u"group-ask-badge-"_s + group), kWaitMs);
    // One question on %1 and one on %2, both in the same group, make 2.
    QCOMPARE(f.find<QLabel>(u"group-ask-badge-"_s + group)->text(), u"2"_s);
    // The dock shows over the page while it is the selected one.
    QTRY_VERIFY_WITH_TIMEOUT(f.window->askDock()->isVisible() && f.window->askDock()->card(),
                             kWaitMs);
    QCOMPARE(f.window->askDock()->pageLabel()->text(), u"1/2"_s);
    shot(&f.top, u"viewer-agent-ask-dock"_s);

    // A click on %2 in the sidebar selects and remembers it and focuses its question.
    QTRY_VERIFY_WITH_TIMEOUT(f.find<QAbstractButton>(u"pane-row-%2"_s), kWaitMs);
    QTest::mouseClick(f.find<QAbstractButton>(u"pane-row-%2"_s), Qt::LeftButton);
    // The selection, the stored pane and the focused question are checked without waiting, as the
    // click sets all three at once. Only the dock's card needs settle() before it can be read.
    QCOMPARE(f.model().selectedPaneId(), std::optional(u"%2"_s));
    QCOMPARE(f.defaults->value(TerminalViewerModel::kLastSelectedPaneKey).toString(), u"%2"_s);
    QCOMPARE(f.model().focusedAgentAskId(), std::optional(u"agent-ask:b"_s));
    settle();
    QCOMPARE(f.window->askDock()->card()->ask().id, u"agent-ask:b"_s);
    QVERIFY(f.window->askDock()->card()->isFocused());
    shot(&f.top, u"viewer-agent-ask-focused"_s);
    // A pane without questions is only selected.
    QTest::mouseClick(f.find<QAbstractButton>(u"pane-row-%3"_s), Qt::LeftButton);
    QCOMPARE(f.model().selectedPaneId(), std::optional(u"%3"_s));
    // %3 has no question to focus, so the focus stays on the question of %2.
    QCOMPARE(f.model().focusedAgentAskId(), std::optional(u"agent-ask:b"_s));

    // The open-pane button shows the asking pane without remembering it.
    settle();
    QTest::mouseClick(f.window->askDock()->card()->control(u"agent-ask-open-pane"_s),
                      Qt::LeftButton);
    QCOMPARE(f.model().selectedPaneId(), std::optional(u"%2"_s));
    // The row of %3 was the last one clicked in the sidebar, so it stays the stored pane even
    // though %2 is now selected.
    QCOMPARE(f.defaults->value(TerminalViewerModel::kLastSelectedPaneKey).toString(), u"%3"_s);

    // A focus request naming a question focuses it.
    f.router.select(u"crew-control"_s);
    QVERIFY(f.window->askDock()->isHidden());
    // The request is made while another page is showing and is held until the terminal page is
    // selected. The model's selection and focus are right immediately after that, with no wait.
    f.bus.request({u"%1"_s, u"agent-ask:a"_s});
    f.router.select(u"terminal-viewer"_s);
    QCOMPARE(f.model().selectedPaneId(), std::optional(u"%1"_s));
    QCOMPARE(f.model().focusedAgentAskId(), std::optional(u"agent-ask:a"_s));
    QTRY_VERIFY_WITH_TIMEOUT(f.window->askDock()->isVisible(), kWaitMs);
    settle();
    QCOMPARE(f.window->askDock()->card()->ask().id, u"agent-ask:a"_s);

    // An option click answers the question at the relay; its card leaves and the badge drops.
    f.openAsks.removeFirst();
    QTest::mouseClick(f.window->askDock()->card()->control(u"agent-ask-option-0-1"_s),
                      Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(f.model().agentAskCards().size(), 1, kWaitMs);
    // The first post of the whole test: selecting, focusing and opening panes must not have told
    // the relay anything through this path.
    QCOMPARE(f.posted.size(), 1);
    QCOMPARE(f.posted.first().value("toolUseId"_L1).toString(), u"agent-ask:a"_s);
    QCOMPARE(f.posted.first().value("optionIndex"_L1).toInt(), 1);
    settle();
    QCOMPARE(f.window->askDock()->card()->ask().id, u"agent-ask:b"_s);
    QCOMPARE(f.window->sidebar()->inputs().askCounts.value(u"%1"_s), 0);
    QCOMPARE(f.find<QLabel>(u"group-ask-badge-"_s + group)->text(), u"1"_s);

    // The close button dismisses the last one and the dock goes.
    f.openAsks.clear();
    QTest::mouseClick(f.window->askDock()->card()->control(u"agent-ask-dismiss"_s),
                      Qt::LeftButton);
    // The model drops the card within the click itself, while the report to the relay follows
    // later and has to be waited for.
    QVERIFY(f.model().agentAskCards().isEmpty());
    QVERIFY(f.window->askDock()->isHidden());
    QTRY_COMPARE_WITH_TIMEOUT(f.dismissals().size(), 1, kWaitMs);
    QCOMPARE(f.dismissals().first().value("toolUseId"_L1).toString(), u"agent-ask:b"_s);
}

void TerminalAgentAskDockTest::dismissAllTellsTheRelayOnlyForTheSameAccount_data()
{
    QTest::addColumn<int>("accountAfterClick"); // 0: unchanged, -1: signed out
    QTest::addColumn<int>("reports");
    QTest::newRow("same account") << 0 << 2;
    QTest::newRow("another account signed in") << 43 << 0;
    QTest::newRow("signed out") << -1 << 0;
}

// The click empties the dock in all three cases; what differs is whether the relay hears of it.
// The account is changed before the event loop runs again, because one more turn could already
// send the reports.
void TerminalAgentAskDockTest::dismissAllTellsTheRelayOnlyForTheSameAccount()
{
    QFETCH(int, accountAfterClick);
    QFETCH(int, reports);
    WindowFixture f;
    QTRY_COMPARE_WITH_TIMEOUT(f.model().agentAskCards().size(), 2, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(f.window->askDock()->isVisible() && f.window->askDock()->card(),
                             kWaitMs);
    settle();
    auto *all = f.window->askDock()->card()->control(u"agent-ask-dismiss-all"_s);
    QVERIFY(all);
    // Emptied first, so that the feed does not list the questions again after they are dismissed.
    f.openAsks.clear();
    QTest::mouseClick(all, Qt::LeftButton);
    // The reports go on a later turn: an account change right after the click stops them.
    if (accountAfterClick > 0)
        f.account.markSignedIn(accountAfterClick);
    else if (accountAfterClick < 0)
        f.account.signOut();
    QVERIFY(f.model().agentAskCards().isEmpty());
    QVERIFY(f.window->askDock()->isHidden());
    if (reports > 0) {
        QTRY_COMPARE_WITH_TIMEOUT(f.dismissals().size(), reports, kWaitMs);
        QStringList ids;
        for (const QJsonObject &post : f.dismissals())
            ids << post.value("toolUseId"_L1).toString();
        // The two reports may arrive in either order, so the ids are sorted before the comparison.
        ids.sort();
        QCOMPARE(ids, (QStringList{u"agent-ask:a"_s, u"agent-ask:b"_s}));
    } else {
        // Whatever else the sign-in change starts, no dismissal reaches the relay.
        const int seen = int(f.relay.requests().size());
        // To show that something does not happen, the test needs a point at which it would have
        // happened. It waits for at least three more requests, or until the model has no question
        // source left, and only then counts the dismissals.
        QTRY_VERIFY_WITH_TIMEOUT(f.relay.requests().size() > seen + 2 ||
                                     !f.model().agentAskSource(),
                                 kWaitMs);
        QCOMPARE(f.dismissals().size(), 0);
    }
}

void TerminalAgentAskDockTest::theAnsweredDockFollowsTheModeAndItsDismissal()
{
    WindowFixture f(true);
    f.answered = {wireAnswer(u"agent-ask:x"_s, u"Ship it?"_s, u"yes"_s)};
    MacAnsweredAgentAskDock *dock = f.window->answeredDock();
    QTRY_VERIFY_WITH_TIMEOUT(dock->isVisible() && dock->content(), kWaitMs);
    QCOMPARE(dock->currentAnswer()->id, u"agent-ask:x"_s);
    shot(&f.top, u"viewer-answered-dock"_s);

    // Put away: exactly the answers shown then stay away; a later one shows.
    QTest::mouseClick(dock->content()->closeButton(), Qt::LeftButton);
    QVERIFY(dock->isHidden());
    QCOMPARE(f.window->dismissedAnswers(), (QSet<QString>{u"agent-ask:x"_s}));
    f.answered.append(wireAnswer(u"agent-ask:y"_s, u"Tag it?"_s, u"no"_s));
    f.model().refreshAnsweredAgentAsks();
    QTRY_VERIFY_WITH_TIMEOUT(dock->isVisible(), kWaitMs);
    // The relay now lists both answers, but x was put away and stays so; only y is left to show.
    QCOMPARE(dock->answers().size(), 1);
    QCOMPARE(dock->currentAnswer()->id, u"agent-ask:y"_s);

    // A request that shows the pane as a plain terminal hides the dock until the user leaves.
    f.router.select(u"crew-control"_s);
    f.bus.request({u"%1"_s, std::nullopt, TerminalFocusMode::Terminal});
    f.router.select(u"terminal-viewer"_s);
    // The requested mode lasts for this visit only. Leaving the page clears it, and the window is
    // back in the chat mode it was started with.
    QVERIFY(f.window->navigationMode().has_value());
    QVERIFY(dock->isHidden());
    f.router.select(u"crew-control"_s);
    f.router.select(u"terminal-viewer"_s);
    QVERIFY(!f.window->navigationMode().has_value());
    // The question feed starts again with the page; the answers come back with it.
    QTRY_VERIFY_WITH_TIMEOUT(dock->isVisible(), kWaitMs);
    // x comes first in the relay's list, so seeing y here also shows that the dismissal outlasted
    // leaving the page.
    QCOMPARE(dock->currentAnswer()->id, u"agent-ask:y"_s);
}

void TerminalAgentAskDockTest::aRefusedChangeSaysWhy_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<BrivaneUI::AgentAskRevisionOutcome>("outcome");
    QTest::newRow("gone") << 404 << QByteArray("{}") << BrivaneUI::AgentAskRevisionOutcome::expired;
    // The status alone is not the whole message here: the body carries the reason that the
    // expected outcome is named after.
    QTest::newRow("acted on") << 409 << QByteArray(R"({"reason":"irreversible"})")
                              << BrivaneUI::AgentAskRevisionOutcome::irreversible;
    QTest::newRow("the relay failing") << 500 << QByteArray("{}")
                                       << BrivaneUI::AgentAskRevisionOutcome::failed;
}

void TerminalAgentAskDockTest::aRefusedChangeSaysWhy()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(BrivaneUI::AgentAskRevisionOutcome, outcome);
    WindowFixture f(true);
    f.reviseStatus = status;
    f.reviseBody = body;
    QJsonObject answer = wireAnswer(u"agent-ask:x"_s, u"Ship it?"_s, u"yes"_s);
    // The dock offers a change only for an answer that can be revised, so the fields wireAnswer()
    // leaves out are added: the flag, the question with its options, and the chosen index.
    // Inserting "selections" replaces the earlier entry; index 1 is "yes".
    answer.insert("revisable"_L1, true);
    answer.insert("questions"_L1,
                  QJsonArray{QJsonObject{{"question"_L1, "Ship it?"_L1},
                                         {"options"_L1, QJsonArray{QJsonObject{{"label"_L1, "no"_L1}},
                                                                  QJsonObject{{"label"_L1, "yes"_L1}}}}}});
    answer.insert("selections"_L1,
                  QJsonArray{QJsonObject{{"question"_L1, "Ship it?"_L1},
                                         {"labels"_L1, QJsonArray{"yes"_L1}},
                                         {"selectedIndices"_L1, QJsonArray{1}}}});
    f.answered = {answer};
    MacAnsweredAgentAskDock *dock = f.window->answeredDock();
    // content() is asked for again on each try because new data may rebuild or remove it.
    QTRY_VERIFY_WITH_TIMEOUT(dock->isVisible() && dock->content() &&
                                 dock->content()->changeButton(),
                             kWaitMs);
    QTest::mouseClick(dock->content()->changeButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dock->content()->optionButton(0, 0), kWaitMs);
    // Picks "no" in place of the "yes" already given. One tap on a single-select question sends
    // the change.
    QTest::mouseClick(dock->content()->optionButton(0, 0), Qt::LeftButton);
    if (outcome == BrivaneUI::AgentAskRevisionOutcome::failed) {
        // A failed send keeps the editor open to try again.
        QTRY_VERIFY_WITH_TIMEOUT(dock->content() && dock->content()->retry(), kWaitMs);
        QVERIFY(dock->content()->isEditing());
        // A failed send shows as a retry, not as a failure text; failure() is kept for refusals
        // that trying again would not alter.
        QVERIFY(!dock->content()->failure());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(dock->content() ? dock->content()->failure() : std::nullopt,
                                  std::optional(outcome), kWaitMs);
    }
    // One tap makes one request: even after a 500 nothing is sent again until the user asks for
    // it.
    QCOMPARE(f.revisions, 1);
    if (outcome == BrivaneUI::AgentAskRevisionOutcome::irreversible)
        shot(&f.top, u"viewer-answered-dock-refused"_s);
}

// These tests show real widgets, so this main creates the application object before running them.
// The generated moc source is included below because the Q_OBJECT class is defined in a .cpp file
// rather than in a header.
QTEST_MAIN(TerminalAgentAskDockTest)
#include "TerminalAgentAskDockTest.moc"
