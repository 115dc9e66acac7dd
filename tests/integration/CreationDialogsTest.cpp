/*
 * Drives the creation dialogs with synthetic clicks and keys, then checks the outcome in several
 * places: the controller's state, the stored defaults, and the panes, windows and crew records the
 * daemon holds. One daemon, one window and one set of stores are built before the first test and
 * shared by the rest, so form contents and running teams carry over from one test to the next. Qt
 * Test runs the slots in the order they are declared, and some of them need that order: agents are
 * confirmed in the first test, and the last one expects existing teams. Tests therefore clear the
 * fields they type into, put back settings they changed and compare pane counts with a baseline
 * where earlier panes would disturb the result. Nearly everything past a click is asynchronous, so
 * results are polled with a time limit rather than read at once.
 */
#include "CrewFixture.h"

#include <Agents/AgentKindPicker.h>
#include <Agents/AgentsCreationEntries.h>
#include <Agents/AgentsPageHeader.h>
#include <Agents/CrewControlView.h>
#include <Agents/CreationController.h>
#include <Agents/CreationMenuPicker.h>
#include <Agents/CreationPresenter.h>
#include <CodingAgents/AgentEnablementStore.h>
#include <CodingAgents/CodingAgentsStore.h>
#include <Crew/CrewControlManager.h>
#include <GlassChrome/GlassButton.h>
#include <GlassChrome/GlassFormControls.h>
#include <Machines/ActiveMachineStore.h>
#include <MainWindow/MainWindowRouter.h>
#include <Terminal/TerminalFocusBus.h>
#include <SharedUI/LanguageManager.h>
#include <SharedUI/VaskelWindowModalHost.h>

#include <ControlPlaneCore/JSONValue.h>

#include <QApplication>
#include <QJsonObject>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <QJsonDocument>
#include <QUuid>
#include <QVBoxLayout>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace DaemonFixture;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using SpawnKind = CrewControlManager::SpawnState::Kind;
using Dialog = CreationController::Dialog;

namespace {

// Milliseconds, so one minute. It is an upper limit for steps that go through the daemon or tmux:
// the polling macros go on as soon as their condition holds, and only a failing run waits this
// long. Waits for the interface alone use 2000 or 5000.
constexpr int kWait = 60000;

// Writes a picture only when the environment variable names a folder. Without it, or with a null
// widget, it returns at once, and the result of save() is not checked, so a screenshot can't fail
// a test.
void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty() || !widget)
        return;
    QDir().mkpath(folder);
    // Layouts a change asked for are applied first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    widget->grab().save(QDir(folder).filePath(name));
}

// The search goes through all descendants and gives null for a null root, an unknown name or a
// widget of another type. Many callers use the result without a check, so an object name changed
// in a dialog has to be changed here as well.
template <typename T> T *named(QWidget *root, const QString &name)
{
    return root ? root->findChild<T *>(name) : nullptr;
}

/// The working folders of the panes of the daemon's tmux whose window is `window` (all when
/// empty).
QStringList paneFolders(const VaskelDaemon &daemon, const QString &window = {})
{
    // The -a flag covers every session on the daemon's tmux server, so panes made by earlier tests
    // are in the list too. A tab divides the two fields because window names may hold spaces, as
    // "pair room" does.
    const auto listed = daemon.tmux({u"list-panes"_s, u"-a"_s, u"-F"_s,
                                     u"#{window_name}\t#{pane_current_path}"_s});
    QStringList folders;
    // A failed tmux command counts as empty output and gives an empty list. Callers that poll then
    // simply try again.
    for (const QString &line : listed.value_or(QString()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u'\t');
        // A line must split into exactly two fields. "shop", a tab and "/tmp/shop" is kept, while
        // a name or path that itself holds a tab gives three parts and is skipped.
        if (parts.size() == 2 && (window.isEmpty() || parts.first() == window))
            folders.append(parts.last());
    }
    return folders;
}

// Gives one entry per window over all sessions, so duplicates are possible, and an empty list when
// tmux fails.
QStringList windowNames(const VaskelDaemon &daemon)
{
    return daemon.tmux({u"list-windows"_s, u"-a"_s, u"-F"_s, u"#{window_name}"_s})
        .value_or(QString())
        .split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

/// The creation dialogs in a window's modal host over the real daemon on real tmux, with stand-in
/// claude and codex agents, clicked and typed as a new user would.
class CreationDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. A skip or a failed check in here keeps all the test functions
    // from running, so they can rely on the members set below.
    void initTestCase()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        m_daemon = std::make_unique<VaskelDaemon>();
        QVERIFY(m_daemon->isValid());
        QVERIFY(CrewFixture::prepare(*m_daemon));
        const auto failed = m_daemon->start();
        QVERIFY2(!failed, qPrintable(failed.value_or(QString())));
        m_project = m_daemon->folderPath() + u"/shop"_s;
        QVERIFY(QDir().mkpath(m_project));
        // Must come before the manager is built, because managerDependencies() copies m_source
        // into the manager's scope. An empty source there would not be filled in later.
        const auto sources = awaitResult(m_daemon->client().tmuxSourceList());
        QVERIFY(sources && *sources);
        m_source = (*sources)->current;
        // The settings live in a temporary folder, apart from the user's own. The manager and the
        // controller receive this same object, so the tests can read back what a dialog stored and
        // plant values for it to overwrite.
        m_defaults = std::make_shared<DesktopIsolationCore::Defaults>(
            m_settings.filePath(u"defaults.ini"_s));

        // The order follows the raw pointers: the enablement store points at the coding agents
        // store, and the controller points at the manager and all three stores. Each has to exist
        // before whoever borrows it.
        m_manager = std::make_unique<CrewControlManager>(managerDependencies());
        m_coding = std::make_unique<CodingAgentsStore>();
        m_enablement =
            std::make_unique<AgentEnablementStore>(m_daemon->client(10s), m_coding.get());
        m_machine = std::make_unique<ActiveMachineStore>();
        m_controller = std::make_unique<CreationController>(CreationController::Dependencies{
            .manager = m_manager.get(),
            .codingAgents = m_coding.get(),
            .enablement = m_enablement.get(),
            .machine = m_machine.get(),
            .defaults = m_defaults,
            .homePath = m_daemon->folderPath(),
            .starterJournal = journal(),
            .focusBus = &m_focusBus,
            .router = &m_router,
        });

        m_window = std::make_unique<QMainWindow>();
        // Created without a parent because setCentralWidget() hands it to the window. The layout
        // does the same for the create button, so m_createMenu is valid only as long as m_window
        // lives.
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        m_createMenu = new CreateMenuButton(m_controller.get());
        column->addWidget(m_createMenu, 0, Qt::AlignRight);
        column->addStretch();
        m_window->setCentralWidget(content);
        m_window->resize(900, 820);
        // The modal host is installed on the same widget that is passed to the presenter on the
        // next line, so keep the two arguments alike. Tests that look for a dialog from outside
        // the presenter search the whole window.
        VaskelWindowModalStore::install(content);
        m_presenter = std::make_unique<CreationPresenter>(m_controller.get(), content);
        // The window has to be shown and exposed before any test starts: isVisible() is false for
        // every child of a hidden window, and most checks on the dialogs depend on it.
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Tears down in the reverse of the borrowing order: the presenter and the window go before the
    // controller they use, the controller before its stores, and the daemon last. Resetting an
    // empty pointer does nothing, so this also works after a set-up that stopped early.
    void cleanupTestCase()
    {
        m_presenter.reset();
        m_window.reset();
        m_controller.reset();
        m_enablement.reset();
        m_manager.reset();
        m_daemon.reset();
    }

    /// A new user confirms the found agents, names the project and its folder, takes the
    /// single-agent preset, picks the manager's model with Down and Return and presses Return
    /// twice: one team of a manager and three workers in that folder.
    void createsATeamFromTheDialog()
    {
        // The first opening shows the agent confirmation. Later tests open the same dialog with
        // the choice already confirmed and go straight to the form.
        chooseFromCreateMenu(m_createMenu->teamAction(), u"create-menu.png"_s);
        QWidget *dialog = teamDialog();
        QVERIFY(dialog);
        auto *confirm = named<GlassButton>(dialog, u"agent-enablement-confirm"_s);
        QTRY_VERIFY_WITH_TIMEOUT(confirm->isVisible() && confirm->isEnabled(), kWait);
        // The lookup is inside the polled expression, so it is repeated on each try and the test
        // waits for the checkbox to be created, not only for its state.
        QTRY_VERIFY_WITH_TIMEOUT(named<QCheckBox>(dialog, u"agent-enablement-claude"_s), kWait);
        QVERIFY(named<QCheckBox>(dialog, u"agent-enablement-claude"_s)->isChecked());
        saveScreenshot(dialog, u"create-team-confirm-agents.png"_s);
        QTest::mouseClick(confirm, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_enablement->isAgentChoiceConfirmed(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!named<QWidget>(dialog, u"agent-enablement"_s)->isVisible(), kWait);

        auto *submit = named<GlassButton>(dialog, u"create-team-submit"_s);
        QVERIFY(!submit->isEnabled()); // no project yet
        auto *project = named<QLineEdit>(dialog, u"create-team-project"_s);
        // Once the confirmation is gone the project field should hold the focus by itself; the
        // test doesn't click it first. The keys below are sent to the named widgets directly.
        QTRY_VERIFY_WITH_TIMEOUT(focused(project), 2000);
        QTest::keyClicks(project, u"shop"_s);
        QTest::keyClicks(named<QLineEdit>(dialog, u"create-team-directory"_s), m_project);

        auto *single = named<GlassButton>(dialog, u"create-team-preset-single"_s);
        QVERIFY(single->isVisible());
        QTest::mouseClick(single, Qt::LeftButton);
        // Which kind the preset takes is left open here. Reading it from the controller lets the
        // checks below hold whether it is Claude or Codex.
        const auto preset = m_controller->presetKind();
        QVERIFY(preset);
        QCOMPARE(m_controller->state().managerAgentKind, *preset);
        QCOMPARE(m_controller->state().agentKind, *preset);
        QVERIFY(named<QWidget>(dialog, u"create-team-workers"_s)->isVisible());

        // The manager's kind popover lists the enabled kinds.
        auto *managerKind = named<AgentKindPicker>(dialog, u"create-team-manager-agent"_s);
        QTest::mouseClick(managerKind, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(managerKind->menu() && managerKind->menu()->isVisible(), 2000);
        QVERIFY(managerKind->menu()->tile(TerminalViewerCore::PaneAgentKind::Claude));
        QVERIFY(managerKind->menu()->tile(TerminalViewerCore::PaneAgentKind::Codex));
        saveScreenshot(managerKind->menu(), u"agent-kind-popover.png"_s);
        // Picks the kind that is already set. The kind therefore stays the same, yet
        // userPickedManagerKind must turn true, which shows that the flag records the act of
        // picking and not a difference in value.
        QTest::mouseClick(managerKind->menu()->tile(*preset), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!managerKind->menu(), 2000);
        QVERIFY(m_controller->state().userPickedManagerKind);

        auto *managerModel = named<CreationMenuPicker>(dialog, u"create-team-manager-model"_s);
        const QString before = m_controller->state().managerModel;
        QTest::mouseClick(managerModel, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(managerModel->isOpen(), 2000);
        saveScreenshot(m_window.get(), u"create-team-model-picker.png"_s);
        // Down moves away from the current model and Return takes the new entry. The result is
        // compared with `before`, so the list needs at least two models for this kind.
        QTest::keyClick(managerModel->panel(), Qt::Key_Down);
        QTest::keyClick(managerModel->panel(), Qt::Key_Return);
        QVERIFY(!managerModel->isOpen());
        // Kept for the end of the test, where the same text must be found in the stored defaults.
        const QString pickedModel = m_controller->state().managerModel;
        QVERIFY2(pickedModel != before, qPrintable(pickedModel));
        QTest::keyClicks(named<QLineEdit>(dialog, u"create-team-first-task"_s), u"Fix the tests"_s);
        saveScreenshot(dialog, u"create-team-dialog.png"_s);

        // The spy is attached before the first Return so that the signal can't be emitted unseen.
        QSignalSpy created(m_controller.get(), &CreationController::teamCreated);
        // The second Return imitates an impatient user. It must not start a second team: one team
        // puts four panes in the folder, and two would put eight there.
        QTest::keyClick(project, Qt::Key_Return);
        QTest::keyClick(project, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(created.size() == 1, kWait);
        const QString crewId = created.first().first().toString();
        QCOMPARE(m_manager->lastCreatedCrewId(), crewId);
        QTRY_VERIFY_WITH_TIMEOUT(!teamDialog(), 5000);
        // After a success the first task is emptied but the project name stays. That is why later
        // tests clear the project field before typing.
        QCOMPARE(m_controller->state().firstTask, QString());
        QCOMPARE(m_controller->state().project, u"shop"_s);
        QCOMPARE(m_manager->spawnState().kind, SpawnKind::Idle);
        // The kind is stored under one key and the model under a key for each kind, so a model
        // chosen for Codex goes to "crewCreate.lastManagerModel.codex" and leaves the other kinds'
        // entries alone.
        QCOMPARE(m_defaults->value(u"crewCreate.lastManagerKind"_s).toString(),
                 TerminalViewerCore::rawValue(*preset));
        QCOMPARE(m_defaults
                     ->value(u"crewCreate.lastManagerModel."_s + TerminalViewerCore::rawValue(*preset))
                     .toString(),
                 pickedModel);
        // tmux reports a pane's folder with symbolic links resolved, so the expected path is made
        // canonical as well. Four is the manager plus three workers, and polling is needed because
        // panes appear one after another.
        QTRY_COMPARE_WITH_TIMEOUT(paneFolders(*m_daemon).count(QDir(m_project).canonicalPath()), 4,
                                  kWait);
        // Looks the team up outside the interface, by the id that the signal carried, so the test
        // doesn't rest on what the controller says about itself.
        const auto record = CrewFixture::registryCrew(*m_daemon, crewId);
        QVERIFY(record);
        QCOMPARE(record->project, u"shop"_s);
    }

    /// Rows the form refuses, with the message the result line shows; the manager choice is
    /// stored even for a refused attempt.
    void refusesWhatTheFormCannotSend_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<int>("workers");
        QTest::addColumn<QString>("message");
        // The localized texts are read when the rows are built, so they are in the language
        // selected at that moment. The dialog must still use that language when the row runs.
        QTest::newRow("a tilde alone") << u"cafe"_s << u"~"_s << 3
                                       << LanguageManager::localized("crew.create.dir_error.invalid_path");
        QTest::newRow("a relative folder")
            << u"cafe"_s << u"./work"_s << 3
            << LanguageManager::localized("crew.create.dir_error.invalid_path");
        // Twelve is the first count above the allowed range of 1 to 11. The folder is left empty
        // so that no path error can hide the one about the workers. The message is written out in
        // English, so this row needs English to be selected.
        QTest::newRow("twelve workers") << u"cafe"_s << QString() << 12
                                        << u"Worker count must be 1\u201311."_s;
    }

    void refusesWhatTheFormCannotSend()
    {
        QFETCH(QString, project);
        QFETCH(QString, directory);
        QFETCH(int, workers);
        QFETCH(QString, message);
        chooseFromCreateMenu(m_createMenu->teamAction());
        QWidget *dialog = teamDialog();
        QVERIFY(dialog);
        auto *projectField = named<QLineEdit>(dialog, u"create-team-project"_s);
        // clear() emits textChanged but not textEdited, so the controller is emptied directly too.
        // The form then starts blank whichever of the two signals the field listens to.
        projectField->clear();
        m_controller->setProject(QString());
        auto *submit = named<GlassButton>(dialog, u"create-team-submit"_s);
        // While the agent settings load, Create may be disabled for that reason alone. Waiting
        // first ties the check below to the missing project.
        QTRY_VERIFY_WITH_TIMEOUT(!m_enablement->loading(), kWait);
        QVERIFY(!submit->isEnabled());
        QTest::keyClicks(projectField, u"   "_s);
        QVERIFY(!submit->isEnabled()); // blank project
        projectField->clear();
        QTest::keyClicks(projectField, project);
        auto *folder = named<QLineEdit>(dialog, u"create-team-directory"_s);
        folder->clear();
        QTest::keyClicks(folder, directory);
        // Sets the state as well as the text. For the row with an empty folder, keyClicks() sends
        // no key at all, so the field alone could not carry the new value to the controller.
        m_controller->setProjectDirectory(directory);
        // Goes through the controller instead of the dialog's own control, so that a count outside
        // the range can be put into the form.
        m_controller->setWorkerCount(workers);
        m_controller->selectManagerKind(TerminalViewerCore::PaneAgentKind::Codex);
        // Plants another value after Codex was selected. When the defaults read "codex" further
        // down, only the attempt to create can have written it.
        m_defaults->setValue(u"crewCreate.lastManagerKind"_s, u"claude"_s);
        QTRY_VERIFY_WITH_TIMEOUT(submit->isEnabled(), kWait);
        QTest::mouseClick(submit, Qt::LeftButton);
        auto *result = named<QLabel>(dialog, u"create-team-result"_s);
        QTRY_COMPARE_WITH_TIMEOUT(result->text(), message, kWait);
        QCOMPARE(m_manager->spawnState().kind, SpawnKind::Failed);
        QCOMPARE(m_defaults->value(u"crewCreate.lastManagerKind"_s).toString(), u"codex"_s);
        // A refusal leaves the dialog open with its text untouched, so the user can correct the
        // entry and try again.
        QVERIFY(teamDialog());
        QCOMPARE(projectField->text(), project);
        // The form is shared, so a count of twelve would stay in it and make later attempts fail.
        // The templates test also expects three workers.
        m_controller->setWorkerCount(3);
        QTest::mouseClick(named<GlassButton>(dialog, u"create-team-cancel"_s), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!teamDialog(), 2000);
        QCOMPARE(m_controller->state().project, project); // Cancel keeps the form
    }

    // Pairs the stored name of a kind with the model expected when the user has no remembered
    // choice for it.
    void defaultModelsOfManagerKinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("model");
        QTest::newRow("cursor") << u"cursor"_s << u"auto"_s;
        QTest::newRow("claude") << u"claude"_s << u"sonnet"_s;
        QTest::newRow("gemini") << u"gemini"_s << u"default"_s;
    }

    // Works on the controller alone, with no dialog open. The remembered model is removed first so
    // that the result can't come from a choice stored by an earlier test. The kind's text must be
    // one that paneAgentKindFromRaw() knows, because the result is dereferenced unchecked.
    void defaultModelsOfManagerKinds()
    {
        QFETCH(QString, kind);
        QFETCH(QString, model);
        m_defaults->remove(u"crewCreate.lastManagerModel."_s + kind);
        m_controller->selectManagerKind(*TerminalViewerCore::paneAgentKindFromRaw(kind));
        QCOMPARE(m_controller->state().managerModel, model);
    }

    /// The daemon's templates fill the form, in English and in Simplified Chinese.
    void templatesFillTheForm()
    {
        // The object name is the same in both languages, so the card is found without relying on
        // its translated title.
        const QString scenario = u"create-team-template-bug-bash"_s;
        for (const bool chinese : {false, true}) {
            // The language is changed while the dialog is closed, so each pass checks a form that
            // was opened in that language.
            LanguageManager::shared().setSelectedLanguage(chinese ? AppLanguage::ChineseSimplified
                                                                  : AppLanguage::English);
            chooseFromCreateMenu(m_createMenu->teamAction());
            QWidget *dialog = teamDialog();
            QVERIFY(dialog);
            QTRY_VERIFY_WITH_TIMEOUT(named<QPushButton>(dialog, scenario), kWait);
            auto *card = named<QPushButton>(dialog, scenario);
            QTRY_VERIFY_WITH_TIMEOUT(card->isVisible() && card->isEnabled(), kWait);
            // The card's text has several lines with the title first. section() with 0 and 0 cuts
            // at the first line break and keeps what stands before it.
            QCOMPARE(card->text().section(u'\n', 0, 0), chinese ? u"集中修 Bug"_s : u"Bug bash"_s);
            saveScreenshot(dialog, chinese ? u"create-team-templates-zh.png"_s
                                           : u"create-team-templates.png"_s);
            QTest::mouseClick(card, Qt::LeftButton);
            // The project name stays "bug-bash" in both languages; only the visible title and the
            // task are translated.
            QCOMPARE(named<QLineEdit>(dialog, u"create-team-project"_s)->text(), u"bug-bash"_s);
            QCOMPARE(m_controller->state().workerCount, 3);
            QVERIFY(!m_controller->state().mixedPreset);
            const QString task = named<QLineEdit>(dialog, u"create-team-first-task"_s)->text();
            QVERIFY2(task.startsWith(chinese ? u"找出这个项目"_s : u"Find the most important"_s),
                     qPrintable(task));
            QVERIFY(task.contains(chinese ? u" 负责人："_s : u" Manager: "_s));
            // The goal editor opens on the chosen scenario; confirming records a note only.
            auto *goalName = named<QPlainTextEdit>(dialog, u"template-goal-name"_s);
            QTRY_VERIFY_WITH_TIMEOUT(goalName->isVisible(), 2000);
            goalName->setFocus();
            QTest::keyClicks(goalName, u"Green tests"_s);
            QTest::mouseClick(named<QPushButton>(dialog, u"template-goal-confirm"_s), Qt::LeftButton);
            QVERIFY(m_controller->goalPreview().isReviewed());
            // "Green tests" has 11 characters. Only the end of the name is compared because the
            // editor may already hold text in front of what was typed.
            QCOMPARE(m_controller->goalPreview().reviewedNote->name.right(11), u"Green tests"_s);
            QVERIFY(named<QPushButton>(dialog, u"template-goal-status"_s)
                        ->text()
                        .contains(chinese ? u"已审阅"_s : u"Reviewed"_s));
            saveScreenshot(dialog, chinese ? u"create-team-goal-editor-zh.png"_s
                                           : u"create-team-goal-editor.png"_s);
            auto *status = named<QPushButton>(dialog, u"template-goal-status"_s);
            // A click on the status button folds the editor away. The check that follows doesn't
            // poll, so the editor has to be hidden before the click returns.
            QTest::mouseClick(status, Qt::LeftButton);
            QVERIFY(!goalName->isVisible());
            QTest::mouseClick(named<GlassButton>(dialog, u"create-team-cancel"_s), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!teamDialog(), 2000);
        }
        // Puts the shared state back. The template filled in a first task and Cancel keeps the
        // form, so without this the next team would be sent that task.
        LanguageManager::shared().setSelectedLanguage(AppLanguage::English);
        m_controller->setFirstTask(QString());
    }

    /// A missing folder is asked about: Escape goes back to the form, Confirm makes the folder
    /// and the team.
    void asksBeforeMakingAMissingFolder()
    {
        chooseFromCreateMenu(m_createMenu->teamAction());
        QWidget *dialog = teamDialog();
        QVERIFY(dialog);
        // The path is nested, and nothing in this test makes either level beforehand. Only the
        // confirmed answer may create it.
        const QString missing = m_daemon->folderPath() + u"/made/here"_s;
        auto *project = named<QLineEdit>(dialog, u"create-team-project"_s);
        project->clear();
        QTest::keyClicks(project, u"newshop"_s);
        auto *folder = named<QLineEdit>(dialog, u"create-team-directory"_s);
        folder->clear();
        QTest::keyClicks(folder, missing);
        pressCreate(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(m_presenter->directoryConfirmation(), kWait);
        QWidget *question = m_presenter->directoryConfirmation();
        QTRY_VERIFY_WITH_TIMEOUT(question->isVisible(), 2000);
        QVERIFY(question->findChild<QLabel *>() != nullptr);
        saveScreenshot(m_window.get(), u"create-team-missing-folder.png"_s);
        QTest::keyClick(question, Qt::Key_Escape);
        // Asks the manager rather than the presenter, which shows that Escape withdrew the pending
        // request and did not just hide the question.
        QTRY_VERIFY_WITH_TIMEOUT(!m_manager->pendingDirectoryConfirmation(), 2000);
        QVERIFY(teamDialog());
        QCOMPARE(folder->text(), missing);
        QVERIFY(!QFileInfo::exists(missing));

        pressCreate(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(m_presenter->directoryConfirmation(), kWait);
        // The spy can be attached this late because the team isn't made until the question is
        // confirmed.
        QSignalSpy created(m_controller.get(), &CreationController::teamCreated);
        // The question is fetched again for the second attempt; `question` points at the first
        // one, which was dismissed.
        auto *confirm = named<GlassButton>(m_presenter->directoryConfirmation(),
                                           u"create-team-directory-confirm"_s);
        QTRY_VERIFY_WITH_TIMEOUT(confirm->isVisible(), 2000);
        QTest::mouseClick(confirm, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(created.size() == 1, kWait);
        // This check has to come before the next one: canonicalPath() gives an empty string for a
        // folder that doesn't exist, so the comparison needs the folder in place.
        QVERIFY(QFileInfo(missing).isDir());
        QTRY_VERIFY_WITH_TIMEOUT(paneFolders(*m_daemon).contains(QDir(missing).canonicalPath()),
                                 kWait);
    }

    /// Without a manager the form makes an agent group: four panes in a window named as typed.
    void createsAnAgentGroup()
    {
        chooseFromCreateMenu(m_createMenu->teamAction());
        QWidget *dialog = teamDialog();
        QVERIFY(dialog);
        // The box is ticked when the dialog opens, so one click turns the form into a group
        // without a manager, and the folder field disappears with it.
        QTest::mouseClick(named<QCheckBox>(dialog, u"create-team-manager"_s), Qt::LeftButton);
        QCOMPARE(m_controller->state().creationShape, AgentsPageState::TeamCreationShape::Managerless);
        QVERIFY(!named<QWidget>(dialog, u"create-team-directory"_s)->isVisible());
        auto *project = named<QLineEdit>(dialog, u"create-team-project"_s);
        project->clear();
        QTest::keyClicks(project, u"pair room"_s);
        auto *stepper = named<GlassStepper>(dialog, u"agent-group-count-stepper"_s);
        // One press must bring the count to four, and the same number is then expected as panes in
        // tmux.
        QTest::mouseClick(stepper->increaseButton(), Qt::LeftButton);
        QCOMPARE(m_controller->state().groupCount, 4);
        saveScreenshot(dialog, u"create-agent-group-dialog.png"_s);
        pressCreate(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(!teamDialog(), kWait);
        // Filters by window name, so panes from earlier tests don't count. The name has a space in
        // it and must arrive in tmux as one piece.
        QTRY_COMPARE_WITH_TIMEOUT(paneFolders(*m_daemon, u"pair room"_s).size(), 4, kWait);
        // Later tests open the same form and expect a team with a manager.
        m_controller->setManagerIncluded(true);
    }

    /// A kind without an executable is stopped by the readiness check; a ready kind lands in
    /// its folder.
    void createsAStandaloneAgent()
    {
        chooseFromCreateMenu(m_createMenu->standaloneAction());
        QWidget *dialog = m_presenter->dialog(Dialog::StandaloneAgent);
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 2000);
        // Further providers are behind this button, so it is pressed before opencode is looked up.
        auto *more = named<QPushButton>(dialog, u"create-standalone-more"_s);
        QVERIFY(more->isVisible());
        QTest::mouseClick(more, Qt::LeftButton);
        auto *opencode = named<QPushButton>(dialog, u"create-standalone-provider-opencode"_s);
        QVERIFY(opencode);
        QTest::mouseClick(opencode, Qt::LeftButton);
        auto *submit = named<GlassButton>(dialog, u"create-standalone-submit"_s);
        // Teams from earlier tests are still running, so the test compares with this baseline and
        // not with a fixed number.
        const int panesBefore = int(paneFolders(*m_daemon).size());
        QTest::mouseClick(submit, Qt::LeftButton);
        auto *banner = named<QWidget>(dialog, u"create-standalone-readiness"_s);
        QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), kWait);
        // Create becomes available again when the readiness check is over. Counting panes before
        // that could miss one that was still on its way.
        QTRY_VERIFY_WITH_TIMEOUT(submit->isEnabled(), kWait);
        saveScreenshot(dialog, u"create-standalone-not-ready.png"_s);
        QCOMPARE(paneFolders(*m_daemon).size(), panesBefore);
        // Idle and not Failed: the readiness check stopped the request before the manager began to
        // start anything.
        QCOMPARE(m_manager->standaloneAgentSpawnState().kind, SpawnKind::Idle);

        QTest::mouseClick(named<QPushButton>(dialog, u"create-standalone-provider-claude"_s),
                          Qt::LeftButton);
        auto *folder = named<QLineEdit>(dialog, u"create-standalone-directory"_s);
        folder->clear();
        QTest::keyClicks(folder, m_project);
        // Return is pressed twice here too, and the pane count below may grow by one only.
        QTest::keyClick(folder, Qt::Key_Return);
        QTest::keyClick(folder, Qt::Key_Return);
        auto *status = named<QLabel>(dialog, u"create-standalone-status"_s);
        // Matches a full sentence such as: Agent “claude” created (%12). The percent sign and
        // number are tmux's pane id, so the text proves that a real pane was reported back.
        static const QRegularExpression done(u"Agent \u201cclaude\u201d created \\(%[0-9]+\\)\\.$"_s);
        QTRY_VERIFY_WITH_TIMEOUT(done.match(status->text()).hasMatch(), kWait);
        QVERIFY(!banner->isVisible());
        saveScreenshot(dialog, u"create-standalone-dialog.png"_s);
        QTRY_COMPARE_WITH_TIMEOUT(paneFolders(*m_daemon).size(), panesBefore + 1, kWait);
        // This dialog stays open after a success to show the status, so it has to be closed by
        // hand. Closing also has to leave the spawn state at Idle.
        QTest::mouseClick(named<GlassButton>(dialog, u"create-standalone-cancel"_s), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!m_presenter->dialog(Dialog::StandaloneAgent), 2000);
        QCOMPARE(m_manager->standaloneAgentSpawnState().kind, SpawnKind::Idle);
    }

    /// The guided starter makes a team of a manager and one worker in one press; the journal is
    /// gone once it is ready and the hand-off shows the manager's terminal.
    void startsTheGuidedStarterTeam()
    {
        chooseFromCreateMenu(m_createMenu->teamAction());
        QVERIFY(teamDialog());
        auto *guided = named<GlassButton>(teamDialog(), u"create-team-guided-starter"_s);
        QVERIFY(guided && guided->isVisible());
        QTest::mouseClick(guided, Qt::LeftButton);
        // The starter takes the place of the form in the same dialog slot, so teamDialog() returns
        // a different widget afterwards. The object name tells the two apart, and `dialog` is only
        // fetched after the change.
        QTRY_VERIFY_WITH_TIMEOUT(teamDialog() && teamDialog()->objectName() ==
                                                     u"guided-starter-dialog"_s,
                                 2000);
        QWidget *dialog = teamDialog();
        // Wait until the starter has loaded before typing, so that loading can't replace what the
        // test enters.
        QTRY_VERIFY_WITH_TIMEOUT(m_controller->starter()->loaded(), kWait);
        auto *project = named<QLineEdit>(dialog, u"guided-starter-project"_s);
        project->clear();
        QTest::keyClicks(project, u"starter"_s);
        QTest::mouseClick(named<QPushButton>(dialog, u"guided-starter-sample"_s), Qt::LeftButton);
        QVERIFY(m_controller->starter()->includeSample());
        auto *submit = named<GlassButton>(dialog, u"guided-starter-submit"_s);
        QTRY_VERIFY_WITH_TIMEOUT(submit->isEnabled(), kWait);
        saveScreenshot(dialog, u"guided-starter-dialog.png"_s);
        QSignalSpy created(m_controller.get(), &CreationController::teamCreated);
        QTest::keyClick(project, Qt::Key_Return);
        QTest::keyClick(project, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(created.size() == 1, kWait);
        const QString crewId = created.first().first().toString();
        QTRY_VERIFY_WITH_TIMEOUT(!teamDialog(), 2000);
        QVERIFY(!QFile::exists(journal()));
        // The file is gone by now, so the hand-off below depends on what the controller remembers
        // in memory.
        QVERIFY(m_controller->starterReady());
        QVERIFY(m_controller->starterReady()->hasSample);
        const auto record = CrewFixture::registryCrew(*m_daemon, crewId);
        QVERIFY(record);
        QCOMPARE(record->project, u"starter"_s);

        // The team row's hand-off button opens the manager's terminal, once.
        StarterHandoffButton handoff(m_controller.get(), crewId);
        auto *open = named<GlassButton>(&handoff, u"guided-starter-open-manager-"_s + crewId);
        QVERIFY(open);
        handoff.show();
        QTRY_VERIFY_WITH_TIMEOUT(m_controller->starterHandoffMatches(crewId), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(handoff.isVisible(), 2000);
        // The button's text depends on the sample chosen above: with one, it invites the user to
        // check the reply to it.
        QCOMPARE(open->text(), LanguageManager::localized("starter_team.check_sample_reply"));
        saveScreenshot(&handoff, u"guided-starter-handoff-button.png"_s);
        // The token counts focus requests, so a rise of exactly one, for example from 4 to 5,
        // means a single request was sent.
        const int token = m_focusBus.token();
        // Starts from another surface so that the move to the terminal viewer is a visible change.
        m_router.select(u"crew-control"_s);
        QTest::mouseClick(open, Qt::LeftButton);
        QVERIFY(!handoff.isVisible());
        QCOMPARE(m_focusBus.token(), token + 1);
        QVERIFY(m_focusBus.requestedPaneId() && !m_focusBus.requestedPaneId()->isEmpty());
        QCOMPARE(m_router.selectedSurface(), u"terminal-viewer"_s);
        QVERIFY(!m_controller->starterReady());
        m_controller->openStarterManager(crewId); // a second press does nothing
        QCOMPARE(m_focusBus.token(), token + 1);
    }

    /// The daemon itself refuses a kind it reports not installed, however the request comes:
    /// nothing is made and the refusal names the missing agent.
    void daemonRefusesAKindThatIsNotInstalled_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QJsonObject>("args");
        // The refused kind is passed in `agent` here and in the next row, but in `model` for agent
        // groups, so the three rows cover different ways of naming it.
        QTest::newRow("crew create") << u"crew"_s
                                     << QJsonObject{{"action"_L1, "create"_L1},
                                                    {"project"_L1, "nogem"_L1},
                                                    {"size"_L1, 1},
                                                    {"agent"_L1, "gemini"_L1},
                                                    {"model"_L1, "default"_L1}};
        // Each operation needs an id of its own, hence the new UUID. The texts between @@ marks
        // are placeholders that the test function replaces with the tmux source and the project
        // folder.
        QTest::newRow("create-operation")
            << u"crew"_s
            << QJsonObject{{"action"_L1, "create-operation"_L1},
                           {"operationId"_L1, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                           {"tmuxSource"_L1, u"@@source@@"_s},
                           {"project"_L1, "nogem2"_L1},
                           {"size"_L1, 1},
                           {"agent"_L1, "gemini"_L1},
                           {"model"_L1, "default"_L1},
                           {"agentRoot"_L1, u"@@folder@@"_s}};
        QTest::newRow("agent-group-create")
            << u"agent-group-create"_s
            << QJsonObject{{"count"_L1, 2}, {"model"_L1, "gemini"_L1}, {"windowName"_L1, "gems"_L1}};
    }

    void daemonRefusesAKindThatIsNotInstalled()
    {
        QFETCH(QString, command);
        QFETCH(QJsonObject, args);
        // value() refers into the object itself, so the assignments change `args` in place. Keys
        // are neither added nor removed, which keeps the iterator valid.
        for (auto it = args.begin(); it != args.end(); ++it) {
            if (it.value() == u"@@source@@"_s)
                it.value() = m_source;
            else if (it.value() == u"@@folder@@"_s)
                it.value() = m_project;
        }
        const int before = int(paneFolders(*m_daemon).size());
        const auto converted = ControlPlaneCore::JSONValue::fromJson(args);
        QVERIFY(converted);
        // The wait of 50 seconds is longer than the request's own limit of 45. A daemon that is
        // too slow therefore shows up as an error with a description and not as a missing answer.
        const auto reply = awaitResult(
            m_daemon->client(45s).requestLine(command, *converted->objectValue(), 45s), 50s);
        // There are two levels: the outer value says whether anything arrived in time, the inner
        // one whether it is a reply or an error. The text is built for both cases so that the
        // failure messages below have something to print.
        QVERIFY(reply);
        const QString answer = *reply ? QString::fromUtf8(QJsonDocument((**reply)).toJson())
                                      : ControlPlaneCore::describe(reply->error());
        QVERIFY2(answer.contains(u"gemini"_s), qPrintable(answer));
        QVERIFY(*reply);
        const QJsonObject data = (**reply).value("data"_L1).toObject();
        // A refusal comes in one of two forms: "ok" is false with the code agent_not_installed, or
        // "status" holds a state of "failed". Missing keys match neither, since an undefined JSON
        // value is not equal to false and a missing object reads as empty.
        const bool refused = data.value("ok"_L1) == false &&
                             data.value("errorCode"_L1) == "agent_not_installed"_L1;
        const bool failed =
            data.value("status"_L1).toObject().value("state"_L1) == "failed"_L1;
        QVERIFY2(refused || failed, qPrintable(answer));
        QCOMPARE(paneFolders(*m_daemon).size(), before);
    }

    /// A 45-character label keeps its first 40, which name the terminal's window.
    void createsAPlainTerminal()
    {
        chooseFromCreateMenu(m_createMenu->terminalAction());
        QWidget *dialog = m_presenter->dialog(Dialog::PlainTerminal);
        QVERIFY(dialog);
        auto *label = named<QLineEdit>(dialog, u"create-terminal-label"_s);
        QTRY_VERIFY_WITH_TIMEOUT(focused(label), 2000);
        // The prefix has 12 characters and 33 more follow, which makes 45. The first 40 are the
        // prefix and 28 of the x characters.
        const QString typed = u"build-shell-"_s + QString(33, u'x');
        QCOMPARE(typed.size(), 45);
        QTest::keyClicks(label, typed);
        QCOMPARE(label->text(), typed.left(40));
        QTest::mouseClick(named<GlassButton>(dialog, u"create-terminal-submit"_s), Qt::LeftButton);
        auto *status = named<QLabel>(dialog, u"create-terminal-status"_s);
        QTRY_VERIFY_WITH_TIMEOUT(status->text().contains(u"created"_s), kWait);
        saveScreenshot(dialog, u"create-terminal-dialog.png"_s);
        QTRY_VERIFY_WITH_TIMEOUT(windowNames(*m_daemon).contains(typed.left(40)), kWait);
        // The dialog stays open after the terminal is made, and Escape closes it.
        QTest::keyClick(label, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!m_presenter->dialog(Dialog::PlainTerminal), 2000);
    }

    /// The Agents page carries the create menu in its header; its terminal entry opens the
    /// terminal dialog over the page.
    void theAgentsPageOffersTheCreateMenu()
    {
        // The page owns a manager of its own but borrows the machine store, the router and the
        // focus bus from this class. Its dialogs belong to the controller inside `entries`, so the
        // checks below ask that one and not m_controller.
        CrewControlView::Services services;
        services.manager = std::make_unique<CrewControlManager>(managerDependencies());
        services.machines = m_machine.get();
        services.router = &m_router;
        services.focusBus = &m_focusBus;
        auto *page = new CrewControlView(std::move(services), m_window->centralWidget());
        m_window->centralWidget()->layout()->addWidget(page);
        auto *entries = new AgentsCreationEntries(page, m_daemon->client(10s), m_daemon->dataHome());
        // Renders at once so that the header exists before the button is looked up.
        page->renderNow();
        auto *menu = page->findChild<CreateMenuButton *>(u"crew-control-create"_s);
        QVERIFY(menu);
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 5000);
        saveScreenshot(page, u"agents-page-header.png"_s);
        // Queued before the click on the button, as in chooseFromCreateMenu(), because the click
        // may not return until the menu is closed.
        QTimer::singleShot(0, this, [menu] {
            QMenu *popup = menu->menu();
            QVERIFY(QTest::qWaitFor([popup] { return popup->isVisible(); }, 5000));
            QTest::mouseClick(popup, Qt::LeftButton, {},
                              popup->actionGeometry(menu->terminalAction()).center());
        });
        QTest::mouseClick(menu, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            entries->controller()->isDialogShown(CreationController::Dialog::PlainTerminal), 2000);
        QWidget *dialog = nullptr;
        // The assignment is part of the polled condition, so the search is repeated until the
        // dialog exists. It starts at the window because the modal host, not the page, holds the
        // dialog.
        QTRY_VERIFY_WITH_TIMEOUT((dialog = m_window->findChild<QWidget *>(u"create-terminal-dialog"_s)) &&
                                     dialog->isVisible(),
                                 5000);
        QTest::mouseClick(dialog->findChild<GlassButton *>(u"create-terminal-cancel"_s),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            !entries->controller()->isDialogShown(CreationController::Dialog::PlainTerminal), 2000);
        // Removes the page from the shared window, so the next test builds its own without finding
        // this one's widgets. `entries` and `menu` must not be used after this.
        delete page;
    }

    /// On the Agents page, the guided starter's ready team opens its card and no other.
    void theStarterTeamsCardOpensOnThePage()
    {
        CrewControlView::Services services;
        services.manager = std::make_unique<CrewControlManager>(managerDependencies());
        services.machines = m_machine.get();
        services.router = &m_router;
        services.focusBus = &m_focusBus;
        auto *page = new CrewControlView(std::move(services), m_window->centralWidget());
        m_window->centralWidget()->layout()->addWidget(page);
        auto *entries = new AgentsCreationEntries(page, m_daemon->client(10s), m_daemon->dataHome());
        page->renderNow();
        QTRY_VERIFY_WITH_TIMEOUT(page->manager().activeTmuxSource().has_value(), kWait);
        // The expression accepts names such as "crew-card-3f" and leaves out those with an h after
        // the dash, such as "crew-card-header". Earlier tests left teams running, so at least one
        // card has to appear; run alone, this test would wait here in vain.
        QTRY_VERIFY_WITH_TIMEOUT(!page->findChildren<QWidget *>(QRegularExpression(u"^crew-card-[^h]"_s))
                                      .isEmpty(),
                                 kWait);

        CreationController *controller = entries->controller();
        // Opens the starter through the controller, since the way there by mouse is covered by the
        // previous tests.
        controller->setGuidedStarterShown(true);
        QWidget *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = m_window->findChild<QWidget *>(u"guided-starter-dialog"_s)) &&
                                     dialog->isVisible() && controller->starter()->loaded(),
                                 kWait);
        auto *project = named<QLineEdit>(dialog, u"guided-starter-project"_s);
        project->clear();
        QTest::keyClicks(project, u"second starter"_s);
        auto *submit = named<GlassButton>(dialog, u"guided-starter-submit"_s);
        QTRY_VERIFY_WITH_TIMEOUT(submit->isEnabled(), kWait);
        QSignalSpy created(controller, &CreationController::teamCreated);
        QTest::mouseClick(submit, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(created.size() == 1, kWait);
        const QString crewId = created.first().first().toString();

        // The card appears only after the page has learned of the new team, so it is searched for
        // on each try, and it must open without a click.
        QWidget *card = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((card = page->findChild<QWidget *>(u"crew-card-"_s + crewId)) &&
                                     card->property("expanded").toBool(),
                                 kWait);
        // Uses the same pattern as the wait above. The object name is printed on failure so that
        // the card that was wrongly open can be identified.
        for (QWidget *other : page->findChildren<QWidget *>(QRegularExpression(u"^crew-card-[^h]"_s)))
            QVERIFY2(other == card || !other->property("expanded").toBool(),
                     qPrintable(other->objectName()));
        saveScreenshot(page, u"agents-page-starter-card-open.png"_s);
        delete page;
    }

private:
    // Null when no team dialog is open, which is how tests see that it closed. It also returns the
    // guided starter while that is shown.
    QWidget *teamDialog() const { return m_presenter->dialog(Dialog::Team); }

    /// Opens the create menu with a click and clicks its entry `action`.
    void chooseFromCreateMenu(QAction *action, const QString &screenshot = {})
    {
        // The timer is set before the click because opening a menu may run its own event loop and
        // return only when the menu closes; the timer then fires inside that loop. A failed
        // QVERIFY in here leaves just the lambda, so callers check afterwards that their dialog
        // opened.
        QTimer::singleShot(0, this, [this, action, screenshot] {
            QMenu *menu = m_createMenu->menu();
            QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000));
            if (!screenshot.isEmpty())
                saveScreenshot(menu, screenshot);
            // Menu entries are not widgets, so the click goes to the middle of the area that the
            // entry takes up in the menu.
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        });
        QVERIFY2(m_createMenu->isEnabled() && m_createMenu->isVisible(),
                 "the create menu is covered by an open dialog");
        QTest::mouseClick(m_createMenu, Qt::LeftButton);
    }

    /// The window's focus widget is `widget` (the window itself need not be active).
    static bool focused(QWidget *widget)
    {
        return widget->window()->focusWidget() == widget;
    }

    /// Clicks the team dialog's Create once the agent settings reloaded on opening.
    static void pressCreate(QWidget *dialog)
    {
        auto *submit = named<GlassButton>(dialog, u"create-team-submit"_s);
        // A failed check returns from this helper only and the caller carries on, but Qt Test has
        // recorded the failure by then.
        QVERIFY(QTest::qWaitFor([submit] { return submit->isEnabled(); }, kWait));
        QTest::mouseClick(submit, Qt::LeftButton);
    }

    // Builds a new set on every call, with its own client, while m_defaults is shared by all
    // managers. Call it only after the daemon has started and m_source is set.
    CrewControlManager::Dependencies managerDependencies() const
    {
        CrewRosterScope scope;
        scope.dataHome = m_daemon->dataHome();
        scope.tmuxSource = m_source;
        DesktopIsolationCore::Environment environment;
        // The manager is given the daemon's variables and not those of the test process, so both
        // work from the same environment.
        const QProcessEnvironment process = m_daemon->environment();
        for (const QString &name : process.keys())
            environment.insert(name, process.value(name));
        // The lambda holds its own copy of `scope`, because the manager may call it long after
        // this function has returned.
        CrewControlManager::Dependencies deps{
            .client = m_daemon->client(10s),
            .dataHome = m_daemon->dataHome(),
            .environment = environment,
            .defaults = m_defaults,
            .scope = [scope] { return scope; },
        };
        // Shrinks the manager's unit of time from a second to 10 ms, so whatever it measures in
        // that unit passes a hundred times faster.
        deps.second = 10ms;
        return deps;
    }

    // Used both to set up the controller and to check that the file is gone, so the two can't
    // drift apart.
    QString journal() const
    {
        return m_daemon->dataHome() + u"/macos/guided-starter-team.json"_s;
    }

    // Members are destroyed in reverse order. The focus bus and the router come before the
    // controller that points at them, and the temporary folder before the defaults stored in it,
    // so each outlives its user even if cleanupTestCase() did not run.
    std::unique_ptr<VaskelDaemon> m_daemon;
    TerminalFocusBus m_focusBus;
    MainWindowRouter m_router;
    QTemporaryDir m_settings;
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    std::unique_ptr<CrewControlManager> m_manager;
    std::unique_ptr<CodingAgentsStore> m_coding;
    std::unique_ptr<AgentEnablementStore> m_enablement;
    std::unique_ptr<ActiveMachineStore> m_machine;
    std::unique_ptr<CreationController> m_controller;
    std::unique_ptr<QMainWindow> m_window;
    std::unique_ptr<CreationPresenter> m_presenter;
    // Not owned here; the window deletes it along with its central widget.
    CreateMenuButton *m_createMenu = nullptr;
    // An existing folder inside the daemon's own. The team test and the standalone agent test both
    // start agents in it.
    QString m_project;
    QString m_source;
};

// Creates the QApplication that the widgets need and runs the slots. The class is declared in a
// source file, so the generated meta-object code has to be included after it.
QTEST_MAIN(CreationDialogsTest)
#include "CreationDialogsTest.moc"
