// The guided starter across a console that dies: the console process is killed while the real
// daemon is starting the team's agents, a new console process finds the journal and its Retry
// asks about the same operation, and exactly one team comes of it.
//
// The test binary is both sides: run plainly it is the test; run with "--console first" or
// "--console retry" it is the console, driving the starter dialog over the daemon.

#include "CrewFixture.h"

#include <Agents/CreationController.h>
#include <Agents/CreationPresenter.h>
#include <Agents/GuidedStarterTeamStore.h>
#include <CodingAgents/AgentEnablementStore.h>
#include <CodingAgents/CodingAgentsStore.h>
#include <Crew/CrewControlManager.h>
#include <GlassChrome/GlassButton.h>
#include <Machines/ActiveMachineStore.h>
#include <MainWindow/MainWindowRouter.h>
#include <SharedUI/LanguageManager.h>
#include <SharedUI/VaskelWindowModalHost.h>
#include <Terminal/TerminalFocusBus.h>

#include <DesktopIsolationCore/DataHome.h>
#include <DesktopIsolationCore/Defaults.h>
#include <DesktopIsolationCore/Environment.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cstdio>
#include <iostream>
#include <memory>

using namespace DaemonFixture;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using Dialog = CreationController::Dialog;

namespace {

constexpr int kWait = 60000;
const QString kProject = u"starter"_s;
/// Where the console keeps its journal, given to it by the test.
constexpr char kJournalVariable[] = "VASKEL_TEST_STARTER_JOURNAL";

void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty() || !widget)
        return;
    QDir().mkpath(folder);
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    widget->grab().save(QDir(folder).filePath(name));
}

void say(const QString &line)
{
    std::cout << line.toStdString() << std::endl;
}

// ---------------------------------------------------------------------------------------------
// The console side.

/// The console's creation objects over the daemon of this process's environment.
class Console
{
public:
    Console()
    {
        const ControlPlaneCore::ControlPlaneClient client(
            ControlPlaneCore::ControlPlaneClient::defaultSocketPath(), std::nullopt, 10s);
        CrewRosterScope scope;
        scope.dataHome =
            DesktopIsolationCore::DataHome::resolve(DesktopIsolationCore::processEnvironment(),
                                                    DesktopIsolationCore::platformHomeDirectory());
        const auto sources = awaitResult(client.tmuxSourceList());
        if (sources && *sources)
            scope.tmuxSource = (*sources)->current;
        m_defaults = std::make_shared<DesktopIsolationCore::Defaults>(
            m_settings.filePath(u"defaults.ini"_s));
        CrewControlManager::Dependencies deps{
            .client = client,
            .dataHome = scope.dataHome,
            .environment = DesktopIsolationCore::processEnvironment(),
            .defaults = m_defaults,
            .scope = [scope] { return scope; },
        };
        deps.second = 10ms;
        m_manager = std::make_unique<CrewControlManager>(std::move(deps));
        m_enablement = std::make_unique<AgentEnablementStore>(client, &m_coding);
        m_controller = std::make_unique<CreationController>(CreationController::Dependencies{
            .manager = m_manager.get(),
            .codingAgents = &m_coding,
            .enablement = m_enablement.get(),
            .machine = &m_machine,
            .defaults = m_defaults,
            .homePath = QDir::homePath(),
            .starterJournal = qEnvironmentVariable(kJournalVariable),
            .focusBus = &m_focusBus,
            .router = &m_router,
        });
        auto *content = new QWidget;
        m_window.setCentralWidget(content);
        m_window.resize(900, 760);
        VaskelWindowModalStore::install(content);
        m_presenter = std::make_unique<CreationPresenter>(m_controller.get(), content);
        m_window.show();
    }

    ~Console()
    {
        m_presenter.reset();
        m_controller.reset();
    }

    CreationController *controller() const { return m_controller.get(); }
    GuidedStarterTeamStore *starter() const { return m_controller->starter(); }

    /// Opens the starter from the team dialog, as its button does; the starter's dialog.
    QWidget *openStarter()
    {
        m_controller->openTeamCreation();
        QWidget *team = nullptr;
        if (!QTest::qWaitFor([&] { return (team = m_presenter->dialog(Dialog::Team)); }, 5000))
            return nullptr;
        auto *guided = team->findChild<GlassButton *>(u"create-team-guided-starter"_s);
        if (!guided || !QTest::qWaitFor([guided] { return guided->isVisible(); }, kWait))
            return nullptr;
        QTest::mouseClick(guided, Qt::LeftButton);
        QWidget *dialog = nullptr;
        QTest::qWaitFor(
            [&] {
                dialog = m_presenter->dialog(Dialog::Team);
                return dialog && dialog->objectName() == u"guided-starter-dialog"_s &&
                       starter()->loaded();
            },
            kWait);
        return dialog && starter()->loaded() ? dialog : nullptr;
    }

private:
    QTemporaryDir m_settings;
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    std::unique_ptr<CrewControlManager> m_manager;
    CodingAgentsStore m_coding;
    std::unique_ptr<AgentEnablementStore> m_enablement;
    ActiveMachineStore m_machine;
    TerminalFocusBus m_focusBus;
    MainWindowRouter m_router;
    std::unique_ptr<CreationController> m_controller;
    QMainWindow m_window;
    std::unique_ptr<CreationPresenter> m_presenter;
};

QString issueOf(const GuidedStarterTeamStore *starter)
{
    return starter->issue().value_or(u"none"_s);
}

/// A first console: names the starter team and presses Start; it is killed while it waits.
int runFirstConsole()
{
    Console console;
    QWidget *dialog = console.openStarter();
    if (!dialog)
        return 2;
    AgentEnablementStore *enablement = console.controller()->enablement();
    if (!QTest::qWaitFor([enablement] { return enablement->settings().has_value(); }, kWait))
        return 3;
    if (!enablement->isAgentChoiceConfirmed()) {
        auto *confirm = dialog->findChild<GlassButton *>(u"agent-enablement-confirm"_s);
        if (!confirm || !QTest::qWaitFor([confirm] { return confirm->isEnabled(); }, kWait))
            return 4;
        QTest::mouseClick(confirm, Qt::LeftButton);
        if (!QTest::qWaitFor([enablement] { return enablement->isAgentChoiceConfirmed(); }, kWait))
            return 5;
    }
    auto *project = dialog->findChild<QLineEdit *>(u"guided-starter-project"_s);
    project->clear();
    QTest::keyClicks(project, kProject);
    auto *submit = dialog->findChild<GlassButton *>(u"guided-starter-submit"_s);
    if (!QTest::qWaitFor([submit] { return submit->isEnabled(); }, kWait))
        return 6;
    QTest::mouseClick(submit, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return console.starter()->operation().has_value(); }, kWait))
        return 7;
    saveScreenshot(dialog, u"guided-starter-starting.png"_s);
    say(u"SENT "_s + console.starter()->operation()->id.toString(QUuid::WithoutBraces));
    // Waits for the daemon's answer until the test kills this process.
    return QCoreApplication::exec();
}

/// A console after the restart: Retry on the journal's operation, then Retry again when the
/// test says so.
int runRetryConsole()
{
    // Started ahead, so its start-up does not eat into the daemon's hold; it reads nothing of
    // the console's state until the test says "go", after the first console died.
    say(u"WAITING"_s);
    std::string line;
    if (!std::getline(std::cin, line) || line != "go")
        return 7;
    Console console;
    QWidget *dialog = console.openStarter();
    if (!dialog || !console.starter()->operation())
        return 2;
    auto *submit = dialog->findChild<GlassButton *>(u"guided-starter-submit"_s);
    say(u"LOADED "_s + console.starter()->operation()->id.toString(QUuid::WithoutBraces) + u' ' +
        submit->text());
    saveScreenshot(dialog, u"guided-starter-after-restart.png"_s);

    const auto press = [&] {
        if (!QTest::qWaitFor([submit] { return submit->isEnabled(); }, kWait))
            return false;
        QTest::mouseClick(submit, Qt::LeftButton);
        return QTest::qWaitFor([&] { return !console.starter()->busy(); }, kWait);
    };
    if (!press())
        return 3;
    const QString sent = console.starter()->operation()
                             ? console.starter()->operation()->id.toString(QUuid::WithoutBraces)
                             : u"none"_s;
    say(u"ISSUE "_s + issueOf(console.starter()) + u' ' + sent);
    saveScreenshot(dialog, u"guided-starter-still-starting.png"_s);

    // The test lets the daemon finish, then says "again".
    if (!std::getline(std::cin, line) || line != "again")
        return 4;
    QSignalSpy created(console.controller(), &CreationController::teamCreated);
    if (!press())
        return 5;
    if (created.isEmpty()) {
        say(u"ISSUE "_s + issueOf(console.starter()));
        return 6;
    }
    say(u"CREATED "_s + created.first().first().toString());
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The test side.

/// The daemon's create-operation receipts, by operation id.
QJsonObject receipts(const VaskelDaemon &daemon)
{
    QFile file(daemon.dataHome() + u"/daemon/create-operations.json"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value("receipts"_L1).toObject();
}

/// The pane ids of the daemon's tmux that belong to the crew `crewId`.
QStringList crewPanes(const VaskelDaemon &daemon, const QString &crewId)
{
    QStringList panes;
    for (const ControlPlaneCore::PaneEntry &pane : CrewFixture::panesOf(daemon))
        if (pane.crewId == crewId)
            panes.append(pane.paneId);
    return panes;
}

} // namespace

class GuidedStarterRestartTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void aRestartedConsoleRetriesTheSameOperationAndMakesOneTeam();

private:
    /// Starts this binary as a console of `mode` in the daemon's environment.
    void startConsole(QProcess &console, const QString &mode);
    /// The next line the console prints; empty when it printed none in time.
    static QString nextLine(QProcess &console);

    std::unique_ptr<VaskelDaemon> m_daemon;
    QString m_gate;
    QString m_journal;
};

void GuidedStarterRestartTest::initTestCase()
{
    if (!VaskelDaemon::tmuxAvailable())
        QSKIP("tmux is not installed");
    m_daemon = std::make_unique<VaskelDaemon>();
    QVERIFY(m_daemon->isValid());
    QVERIFY(CrewFixture::prepare(*m_daemon));
    // The daemon's tmux holds a worker's pane back until the test opens the gate (at most 8 s),
    // so the team stays at "starting_agents" as long as the test needs.
    const QString tmux = QStandardPaths::findExecutable(u"tmux"_s);
    m_gate = m_daemon->folderPath() + u"/gate"_s;
    const QString wrapper = m_daemon->folderPath() + u"/held-tmux"_s;
    QFile script(wrapper);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(("#!/bin/sh\ncase \" $* \" in *\" split-window \"*)\n"
                  "  i=0; while [ ! -e '" +
                  m_gate +
                  "' ] && [ $i -lt 80 ]; do sleep 0.1; "
                  "i=$((i+1)); done;;\nesac\nexec '" +
                  tmux + "' \"$@\"\n")
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_daemon->setEnvironmentValue(u"VASKEL_TMUX"_s, wrapper);
    const auto failed = m_daemon->start();
    QVERIFY2(!failed, qPrintable(failed.value_or(QString())));
    m_journal = m_daemon->dataHome() + u"/macos/guided-starter-team.json"_s;
}

void GuidedStarterRestartTest::cleanupTestCase()
{
    m_daemon.reset();
}

void GuidedStarterRestartTest::startConsole(QProcess &console, const QString &mode)
{
    QProcessEnvironment environment = m_daemon->environment();
    environment.insert(QString::fromLatin1(kJournalVariable), m_journal);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // The console ends while its roster refresh may still wait on the daemon; what that leaves
    // behind at exit is not what this test is about.
    const QString sanitizer = environment.value(u"ASAN_OPTIONS"_s);
    environment.insert(u"ASAN_OPTIONS"_s,
                       (sanitizer.isEmpty() ? QString() : sanitizer + u':') + u"detect_leaks=0"_s);
    console.setProcessEnvironment(environment);
    console.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    console.start(QCoreApplication::applicationFilePath(), {u"--console"_s, mode});
    QVERIFY(console.waitForStarted(10000));
}

QString GuidedStarterRestartTest::nextLine(QProcess &console)
{
    QTest::qWaitFor(
        [&console] { return console.canReadLine() || console.state() == QProcess::NotRunning; },
        kWait);
    return QString::fromUtf8(console.readLine()).trimmed();
}

void GuidedStarterRestartTest::aRestartedConsoleRetriesTheSameOperationAndMakesOneTeam()
{
    // The first console starts the team and is killed while the daemon starts its agents.
    QProcess retry;
    startConsole(retry, u"retry"_s);
    QCOMPARE(nextLine(retry), u"WAITING"_s);
    QProcess first;
    startConsole(first, u"first"_s);
    const QString sent = nextLine(first);
    QVERIFY2(sent.startsWith(u"SENT "_s),
             qPrintable(sent + u" exit "_s + QString::number(first.exitCode())));
    const QString operationId = sent.mid(5);
    QVERIFY(!QUuid(operationId).isNull());
    QTRY_COMPARE_WITH_TIMEOUT(
        receipts(*m_daemon).value(operationId.toLower()).toObject().value("state"_L1).toString(),
        u"starting_agents"_s, kWait);
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);

    // The journal outlives it, the operation id upper-case in it.
    QFile journal(m_journal);
    QVERIFY(journal.open(QIODevice::ReadOnly));
    const QJsonObject kept = QJsonDocument::fromJson(journal.readAll()).object();
    journal.close();
    QCOMPARE(kept.value("id"_L1).toString(), operationId.toUpper());

    // A new console finds it: Retry asks about the same operation, still starting.
    retry.write("go\n");
    QCOMPARE(nextLine(retry),
             u"LOADED "_s + operationId + u' ' + LanguageManager::localized("board.page.retry"));
    QCOMPARE(nextLine(retry), u"ISSUE starter_team.pending "_s + operationId);

    // The daemon finishes the team; Retry again reads it ready, and the journal goes.
    QFile gate(m_gate);
    QVERIFY(gate.open(QIODevice::WriteOnly));
    gate.close();
    QTRY_COMPARE_WITH_TIMEOUT(
        receipts(*m_daemon).value(operationId.toLower()).toObject().value("state"_L1).toString(),
        u"ready"_s, kWait);
    retry.write("again\n");
    const QString created = nextLine(retry);
    QVERIFY2(created.startsWith(u"CREATED "_s), qPrintable(created));
    QVERIFY(retry.waitForFinished(kWait));
    QCOMPARE(retry.exitCode(), 0);
    QVERIFY(!QFile::exists(m_journal));

    // One operation at the daemon, one team of two panes in tmux.
    const QJsonObject all = receipts(*m_daemon);
    QCOMPARE(all.keys(), QStringList{operationId.toLower()});
    const QString crewId = created.mid(8);
    QCOMPARE(all.value(operationId.toLower())
                 .toObject()
                 .value("crew"_L1)
                 .toObject()
                 .value("crewId"_L1)
                 .toString(),
             crewId);
    QCOMPARE(crewPanes(*m_daemon, crewId).size(), 2);
    QStringList teams;
    for (const ControlPlaneCore::PaneEntry &pane : CrewFixture::panesOf(*m_daemon))
        if (pane.crewId && !teams.contains(*pane.crewId))
            teams.append(*pane.crewId);
    QCOMPARE(teams, QStringList{crewId});
    const auto record = CrewFixture::registryCrew(*m_daemon, crewId);
    QVERIFY(record);
    QCOMPARE(record->project, kProject);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == u"--console"_s) {
        app.setQuitOnLastWindowClosed(false);
        return arguments.at(2) == u"first"_s ? runFirstConsole() : runRetryConsole();
    }
    GuidedStarterRestartTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "GuidedStarterRestartTest.moc"
