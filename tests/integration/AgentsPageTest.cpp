// The Agents page on the real daemon, tmux and git under a real display: its load states, a
// team's card with the panes tmux lists, the add, worktree, release, rename, role, restart, stop
// and delete actions through their dialogs with real clicks and typing, the manager-approval
// chip fed by the development relay, the layout probes, a team made in the page's own Create Team
// dialog, and a leftover window deleted.

#include "CrewFixture.h"
#include "DevRelayProcess.h"

#include <Agents/AgentsCreationEntries.h>
#include <Agents/AgentsPageHeader.h>
#include <Agents/AgentsRowPieces.h>
#include <Agents/CreationController.h>
#include <Agents/CreationEntryPresenter.h>
#include <CodingAgents/AgentEnablementStore.h>
#include <Crew/CrewLayoutProbe.h>
#include <GlassChrome/GlassButton.h>
#include <GlassChrome/GlassEnvironment.h>
#include <GlassChrome/GlassFormControls.h>
#include <Agents/CrewControlView.h>
#include <GlassChrome/GlassFormControls.h>
#include <SharedUI/LanguageManager.h>
#include <Crew/CrewRosterHeader.h>
#include <Machines/ActiveMachineStore.h>
#include <MainWindow/MainWindowRouter.h>
#include <SharedUI/VaskelWindowModalHost.h>
#include <Terminal/TerminalFocusBus.h>

#include <ControlPlaneCore/CrewRegistryReader.h>
#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace DaemonFixture;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using CrewFixture::git;
using VaskelDesktop::CrewControlManager;
using VaskelDesktop::CrewControlView;
using VaskelDesktop::CrewInfo;
using VaskelDesktop::CrewMember;
using LoadKind = CrewControlManager::LoadState::Kind;

namespace {

// Milliseconds for work done by the daemon, tmux or git. A poll ends as soon as its condition
// holds, so a passing run does not spend the whole span.
constexpr int kWait = 60000;
// What follows a click at once; generous for a loaded machine.
constexpr int kShortWait = 20000;

/// An agent that shows a prompt and echoes what it is told.
constexpr char kEchoAgent[] = "#!/bin/sh\nprintf '> '\nwhile read -r line; do printf '%s\\n> ' "
                              "\"$line\"; done\n";

// Replaces whatever the file held and makes it runnable by its owner. Returns false when opening,
// writing or the change of permissions fails. The file is closed as the function returns, so a
// script is complete before a caller lets something run it.
bool writeExecutable(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) < 0)
        return false;
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    // With the artifacts variable unset the pictures are skipped, and the checks do not depend on
    // them.
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    // Widgets just added to a shown layout appear once the queued events ran.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    widget->grab().save(QDir(folder).filePath(u"agents-page-"_s + name + u".png"_s));
}

/// Stands in for the creation dialogs: records what the page asked for.
class RecordingPresenter : public VaskelDesktop::CreationEntryPresenter
{
public:
    // One entry per request, in order: true for the guided starter, false for the ordinary form.
    QList<bool> opened;
    void openTeamCreation(CrewControlView &, bool guided) override { opened.append(guided); }
    QWidget *headerControls(CrewControlView &) override { return nullptr; }
};

// Agent groups and loose windows are passed over even when their project matches. The pointer
// leads into the caller's list, so it is good only as long as that list is; null means no such
// team.
const CrewInfo *teamNamed(const QList<CrewInfo> &crews, const QString &project)
{
    for (const CrewInfo &crew : crews) {
        if (crew.project == project && !crew.isAgentGroup && !crew.isLooseWindow)
            return &crew;
    }
    return nullptr;
}

/// A POST or PUT to the relay with a JSON body; the status and the body's object.
std::pair<int, QJsonObject> relayCall(const QUrl &base, const QByteArray &method,
                                      const QString &path, const QJsonObject &body,
                                      const QString &token = {})
{
    QNetworkAccessManager network;
    QNetworkRequest request(base.resolved(QUrl(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // Registration and the test route for approvals are called without a token; enrolling a device
    // sends the account's.
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    QNetworkReply *reply =
        network.sendCustomRequest(request, method, QJsonDocument(body).toJson());
    // The wait keeps the event loop running, which the network needs. After a timeout the request
    // is aborted; with no answer there is no status attribute, so the status reads as 0 and the
    // caller's comparison fails.
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, kShortWait))
        reply->abort();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return {status, object};
}

/// Moves the registry database aside while it lives, so the roster comes from the script.
class RegistryAside
{
public:
    // The move happens as the object is built. m_moved is computed from m_path, so m_path has to
    // stay declared before it.
    explicit RegistryAside(const QString &dataHome)
        : m_path(ControlPlaneCore::CrewRegistryDatabase::databasePath(dataHome)),
          m_moved(QFile::rename(m_path, m_path + u".aside"_s))
    {
    }
    ~RegistryAside()
    {
        // The file goes back only if this object moved it, so a failed move leads to no second
        // rename.
        if (m_moved)
            QFile::rename(m_path + u".aside"_s, m_path);
    }

private:
    QString m_path;
    bool m_moved;
};

} // namespace

// The tests share one daemon, one page and one team and run in the order they are declared.
// showsATeamWithItsPanes makes the "shop" team that the next tests change and deletesTheTeam
// removes; createsATeamFromThePage then puts its own team's id into m_crewId for
// deletesALeftoverWindow. Moving or dropping a test changes what the later ones start from.
class AgentsPageTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<VaskelDaemon> m_daemon;
    std::unique_ptr<DevRelayFixture::DevRelay> m_relay;
    std::unique_ptr<HostPlatform::NetworkSession> m_session;
    QString m_userToken;
    QTemporaryDir m_settings;
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    QString m_repo;
    QString m_source;
    // The folder of the daemon's crew scripts. Several tests rename a script here and put another
    // in its place, and each has to put the real one back for the tests after it.
    QString m_bin;
    std::unique_ptr<QWidget> m_root;
    // While true, the manager is told that the page is not in front, which holds back its
    // automatic retries.
    bool m_holdAutoRetries = false;
    CrewControlView *m_page = nullptr;
    VaskelDesktop::ActiveMachineStore m_machines;
    VaskelDesktop::MainWindowRouter m_router;
    VaskelDesktop::TerminalFocusBus m_focus;
    RecordingPresenter m_presenter;
    // The team the current tests work on: empty until showsATeamWithItsPanes sets it, and replaced
    // once by createsATeamFromThePage.
    QString m_crewId;

    CrewControlManager &manager() { return m_page->manager(); }

    // Builds a manager bound to the test daemon: its data home, its tmux source and a copy of its
    // environment. The scope is captured by value and stays the same for the manager's whole life.
    // m_source and m_defaults must be set before this is called.
    std::unique_ptr<CrewControlManager> makeManager()
    {
        VaskelDesktop::CrewRosterScope scope;
        scope.dataHome = m_daemon->dataHome();
        scope.tmuxSource = m_source;
        DesktopIsolationCore::Environment environment;
        const QProcessEnvironment process = m_daemon->environment();
        for (const QString &name : process.keys())
            environment.insert(name, process.value(name));
        CrewControlManager::Dependencies deps{
            .client = m_daemon->client(10s),
            .dataHome = m_daemon->dataHome(),
            .environment = environment,
            .defaults = m_defaults,
            .scope = [scope] { return scope; },
        };
        deps.second = 10ms;
        // Automatic retries come 40 ms after a failure here; a test that reads a failure's own
        // view holds them.
        deps.isForegroundAndVisible = [this] { return !m_holdAutoRetries; };
        return std::make_unique<CrewControlManager>(std::move(deps));
    }

    // Searches the whole window, so dialogs and popup menus are found as well as parts of the
    // page. Null means that no widget of that name and type exists at this moment.
    template <typename T = QWidget> T *find(const QString &name)
    {
        return m_root->findChild<T *>(name);
    }

    /// Clicks the named control once it is shown and enabled.
    bool click(const QString &name)
    {
        // The widget is looked up again after each drawing, because a redraw may replace it. A
        // timeout returns false and does not fail the test here, so the caller's QVERIFY reports
        // its own line.
        QWidget *widget = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    m_page->renderNow();
                    widget = find(name);
                    return widget && widget->isVisible() && widget->isEnabled();
                },
                kWait))
            return false;
        // A check box takes clicks on its box and label only.
        const QPoint at = qobject_cast<QCheckBox *>(widget) ? QPoint(8, widget->height() / 2)
                                                            : widget->rect().center();
        // For a check box 24 pixels high the click lands at (8, 12); another widget gets it at its
        // centre.
        QTest::mouseClick(widget, Qt::LeftButton, {}, at);
        return true;
    }

    /// Opens the popup menu `popup` (a team menu's trigger or a member's button) and chooses the
    /// entry whose data or object name is `entry`.
    bool choose(QWidget *trigger, const std::function<QMenu *()> &menuOf, const QString &entry)
    {
        if (!trigger)
            return false;
        // The menu is asked for after the click and again at each poll, since it may not exist
        // until the click has opened it.
        QTest::mouseClick(trigger, Qt::LeftButton, {}, trigger->rect().center());
        QMenu *menu = nullptr;
        if (!QTest::qWaitFor([&] { return (menu = menuOf()) && menu->isVisible(); }, kShortWait))
            return false;
        for (QAction *action : menu->actions()) {
            // Both keys are tried because the menus differ: team entries are known by their data,
            // while a member's remove entry is known by its object name.
            if (action->data().toString() == entry || action->objectName() == entry) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return true;
            }
        }
        return false;
    }

    bool chooseTeamEntry(const QString &crewId, const QString &entry)
    {
        // When the team has no menu, choose() returns false before it calls the function that
        // would use the null pointer.
        auto *menu = find<VaskelDesktop::TeamActionMenu>(u"crew-menu-"_s + crewId);
        return choose(menu, [menu] { return menu->menu(); }, entry);
    }

    bool chooseMemberEntry(const QString &paneId, const QString &entry)
    {
        // The page is drawn first, so the button found belongs to the present roster. The popup is
        // looked up by name inside the function, after the button has been clicked.
        m_page->renderNow();
        QWidget *button = find(u"member-menu-"_s + paneId);
        return choose(button, [this, paneId] {
            return find<QMenu>(u"member-menu-popup-"_s + paneId);
        }, entry);
    }

    // Draws the page at each poll and, when more than 700 ms have passed since the last reload,
    // asks the manager for the roster again. Changes made by the daemon in the background are thus
    // seen without a click. A test of the page's own reload button must not use this, as it would
    // pass with a dead button.
    bool waitFor(const std::function<bool()> &check)
    {
        QElapsedTimer sinceReload;
        sinceReload.start();
        return QTest::qWaitFor(
            [&] {
                m_page->renderNow();
                if (check())
                    return true;
                if (sinceReload.elapsed() > 700) {
                    manager().refresh();
                    sinceReload.restart();
                }
                return false;
            },
            kWait);
    }

    // Found by project, which stays "shop" while the tests change the display name to "Shop Team"
    // and then "Back Office". It is null before the team is made and after it is deleted.
    const CrewInfo *team() { return teamNamed(manager().crews(), u"shop"_s); }

    // Asks tmux itself over the daemon's socket, so the answer does not come from the page or the
    // manager being tested. The result has one id per live or dead pane of that server.
    QStringList tmuxPanes()
    {
        const auto out = CrewFixture::run(*m_daemon, u"tmux"_s,
                                          {u"-S"_s, m_daemon->tmuxSocketPath(), u"list-panes"_s,
                                           u"-a"_s, u"-F"_s, u"#{pane_id}"_s});
        return out.out.split(u'\n', Qt::SkipEmptyParts);
    }

    // Selects what the field holds, deletes it and types the new text key by key, so the checks
    // made while typing run as they would for a person. A missing field fails the test but returns
    // from this helper alone.
    void typeInto(const QString &name, const QString &text)
    {
        auto *field = find<QLineEdit>(name);
        QVERIFY2(field, qPrintable(name));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

private slots:
    void initTestCase()
    {
        // Without tmux or git there is nothing real to drive, so the whole class is skipped and
        // not failed.
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        if (QStandardPaths::findExecutable(u"git"_s).isEmpty())
            QSKIP("git is not installed");
        m_daemon = std::make_unique<VaskelDaemon>();
        QVERIFY(m_daemon->isValid());
        QVERIFY(CrewFixture::prepare(*m_daemon));
        // Both agent names run the echo script. It stays alive while it has input to read, so the
        // panes persist, and it can be ended at will by closing its input.
        for (const char *name : {"claude", "codex"})
            QVERIFY(writeExecutable(m_daemon->folderPath() + u"/agents/"_s + QLatin1String(name),
                                    kEchoAgent));
        // Git refuses to commit without a name and an email. They are set in the environment
        // before the daemon starts, so the daemon and the direct git calls do not depend on the
        // user's settings.
        for (const char *name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"})
            m_daemon->setEnvironmentValue(QString::fromLatin1(name), u"Crew Test"_s);
        for (const char *name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"})
            m_daemon->setEnvironmentValue(QString::fromLatin1(name), u"crew@example.invalid"_s);
        // Keeps the machine's system-wide git configuration from changing the results.
        m_daemon->setEnvironmentValue(u"GIT_CONFIG_NOSYSTEM"_s, u"1"_s);
        const auto failed = m_daemon->start();
        QVERIFY2(!failed, qPrintable(failed.value_or(QString())));
        m_repo = m_daemon->folderPath() + u"/repo"_s;
        QVERIFY(QDir().mkpath(m_repo));
        QVERIFY(git(*m_daemon, m_repo, {u"init"_s, u"-q"_s, u"-b"_s, u"main"_s}));
        // The empty commit gives main something to point at. Without a first commit, the branch
        // made later from it would have no starting point.
        QVERIFY(git(*m_daemon, m_repo,
                    {u"commit"_s, u"-q"_s, u"--allow-empty"_s, u"-m"_s, u"start"_s}));
        const auto sources = awaitResult(m_daemon->client().tmuxSourceList());
        QVERIFY(sources && *sources);
        m_source = (*sources)->current;
        m_bin = m_daemon->dataHome() + u"/crew/bin"_s;
        m_defaults = std::make_shared<DesktopIsolationCore::Defaults>(
            m_settings.filePath(u"defaults.ini"_s));

        m_relay = std::make_unique<DevRelayFixture::DevRelay>(QStringList{u"--agent-ask-admin"_s});
        QVERIFY(m_relay->start());
        // Two tokens follow one another: registering gives the account's token, which is sent to
        // enroll the device, and the enrollment's answer holds the token that the approval stream
        // signs in with.
        const auto [registered, account] =
            relayCall(m_relay->url(), "POST", u"/api/auth/register-public"_s,
                      {{u"email"_s, u"ada@example.test"_s},
                       {u"password"_s, u"correct horse"_s},
                       {u"confirm_password"_s, u"correct horse"_s}});
        QCOMPARE(registered, 200);
        const auto [enrolled, device] = relayCall(
            m_relay->url(), "POST", u"/api/devices/enroll"_s,
            {{u"deviceId"_s, u"device-ada"_s}, {u"platform"_s, u"macos"_s},
             {u"deviceName"_s, u"Test Mac"_s}, {u"appVersion"_s, u"1.0"_s},
             {u"appBuild"_s, u"1"_s}},
            account.value(u"token"_s).toString());
        // Either status counts as success, so the check holds whether the relay reports a new
        // device or an accepted one.
        QVERIFY2(enrolled == 200 || enrolled == 201, qPrintable(QString::number(enrolled)));
        m_userToken = device.value(u"token"_s).toString();
        QVERIFY(!m_userToken.isEmpty());
        m_session = std::make_unique<HostPlatform::NetworkSession>();

        CrewControlView::Services services;
        services.manager = makeManager();
        services.machines = &m_machines;
        services.router = &m_router;
        services.focusBus = &m_focus;
        // Called when the feed wants a stream. A new client is built at each call with the
        // enrolled device's token and the same device id, "device-ada".
        services.approvals.open = [this]() -> std::unique_ptr<VaskelDesktop::AgentAskStream> {
            const auto client = RelayClientCore::RelayClient::create(
                m_relay->url(), RelayClientCore::RelayClient::Credential::token(m_userToken),
                m_session.get(), std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(),
                std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(u"device-ada"_s));
            return VaskelDesktop::AgentAskStream::open(*client);
        };
        // Whatever number of seconds is asked for, the wait takes 100 ms. The timer is bound to
        // the context object, so the callback is dropped if that object is gone by then.
        services.approvals.sleep = [](std::chrono::seconds, QObject *context,
                                      std::function<void()> then) {
            QTimer::singleShot(100ms, context, std::move(then));
        };
        // The feed is told that this machine's daemon has id 7. The approvals sent in
        // showsAndOpensTheManagersApproval carry the same number, as they have to in order to
        // count as this machine's.
        services.approvals.localDaemonId = []() -> QCoro::Task<std::optional<qint64>> {
            co_return std::optional<qint64>(7);
        };
        m_root = std::make_unique<QWidget>();
        m_root->resize(1000, 760);
        VaskelDesktop::VaskelWindowModalStore::install(m_root.get());
        auto *layout = new QVBoxLayout(m_root.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The window is built but not shown yet. showsItsLoadStates shows it after the registry
        // script has been swapped, which is how the first loading state can be caught.
        m_page = new CrewControlView(std::move(services));
        layout->addWidget(m_page);
    }

    void cleanupTestCase()
    {
        // The root, and the page with it, must go while the daemon, the relay and the recording
        // presenter still exist. It is reset by hand because m_presenter, m_router and m_focus are
        // declared after m_root and would otherwise be destroyed before it.
        m_root.reset();
        m_daemon.reset();
    }

    void showsItsLoadStates()
    {
        // The registry script waits until the test lets it go: the page shows its loading row
        // meanwhile. Only the first run waits; loads started meanwhile answer at once.
        const QString gate = m_daemon->folderPath() + u"/registry.gate"_s;
        QVERIFY(QFile::rename(m_bin + u"/crew-registry.sh"_s, m_bin + u"/real-registry.sh"_s));
        const QString script = m_bin + u"/crew-registry.sh"_s;
        const QByteArray held = (gate + u".held"_s).toUtf8();
        // The first run finds no ".held" file, makes it and loops until the gate exists. A second
        // run finds ".held" and prints its empty list at once. The ".held" file also tells the
        // test that the script has been reached.
        QVERIFY(writeExecutable(
            script, "#!/bin/sh\nif [ ! -e '" + held + "' ]; then touch '" + held +
                        "'\n  while [ ! -e '" + gate.toUtf8() +
                        "' ]; do sleep 0.1; done\nfi\necho '{\"crews\":[]}'\n"));
        // The database has to be out of the way before the window is shown, or the roster would be
        // read from it and the held script would not run. It sits in an optional so that it can be
        // put back in the middle of the test.
        std::optional<RegistryAside> aside(std::in_place, m_daemon->dataHome());
        m_page->setCreationEntryPresenter(&m_presenter);
        m_root->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
        // Waiting for the marker first makes sure that a load is really under way when the loading
        // row is looked for.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromUtf8(held)), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(find(u"crew-roster-loading"_s) &&
                                     find(u"crew-roster-loading"_s)->isVisible(),
                                 kShortWait);
        QCOMPARE(manager().loadState().kind, LoadKind::Loading);
        saveShot(m_root.get(), u"loading"_s);
        QFile release(gate);
        // The gate's existence is the signal; its content is not read, so an empty file is enough.
        QVERIFY(release.open(QIODevice::WriteOnly));
        release.close();

        // Empty on this machine: the guided starter first, the ordinary form second.
        QTRY_VERIFY2_WITH_TIMEOUT(find(u"surface-empty-state"_s),
                                  qPrintable(u"load %1 (%2), %3 teams, %4 windows"_s
                                                 .arg(int(manager().loadState().kind))
                                                 .arg(manager().loadState().message)
                                                 .arg(manager().crews().size())
                                                 .arg(manager().residualWindowsForActiveScope().size())),
                                  20000);
        auto *primary = find<QAbstractButton>(u"surface-empty-action"_s);
        auto *secondary = find<QAbstractButton>(u"surface-empty-secondary"_s);
        QVERIFY(primary && secondary);
        QCOMPARE(primary->text(), VaskelDesktop::LanguageManager::localized("starter_team.title"));
        QCOMPARE(secondary->text(), VaskelDesktop::LanguageManager::localized("states.newTeam"));
        // The message label belongs to the remote machine's empty state and has no place on this
        // machine's.
        QVERIFY(!find(u"surface-empty-state"_s)->findChild<QLabel *>(u"surface-empty-message"_s));
        saveShot(m_root.get(), u"empty"_s);
        QTest::mouseClick(primary, Qt::LeftButton);
        QTest::mouseClick(secondary, Qt::LeftButton);
        // The first button asks for the guided starter and the second for the ordinary form, in
        // the order they were clicked.
        QCOMPARE(m_presenter.opened, (QList<bool>{true, false}));

        // Offline with nothing to show: the full page; its retry reloads.
        m_page->setOfflineReason(VaskelDesktop::AgentsOfflineReason::daemon);
        QTRY_VERIFY_WITH_TIMEOUT(find(u"desktop-offline-empty"_s), kShortWait);
        saveShot(m_root.get(), u"offline-full"_s);
        m_page->setOfflineReason(std::nullopt);

        // The script fails: the error state, whose retry loads again.
        QVERIFY(writeExecutable(script, "#!/bin/sh\necho 'registry broken' >&2\nexit 3\n"));
        // Held before the reload, because a retry about 40 ms after the failure could replace the
        // error state before the test has looked at it.
        m_holdAutoRetries = true;
        m_page->refreshRoster();
        QTRY_VERIFY_WITH_TIMEOUT(find(u"surface-load-state"_s), 20000);
        saveShot(m_root.get(), u"error"_s);
        // The real script and the database are both back before the retry is clicked. The click
        // therefore loads from a working registry that holds no team yet, and the state becomes
        // Empty.
        QVERIFY(QFile::remove(script));
        QVERIFY(QFile::rename(m_bin + u"/real-registry.sh"_s, script));
        aside.reset();
        auto *retry = find(u"surface-load-state"_s)->findChild<QAbstractButton *>();
        QVERIFY(retry);
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(manager().loadState().kind == LoadKind::Empty, 20000);
        m_holdAutoRetries = false;
    }

    void showsATeamWithItsPanes()
    {
        // Two workers are asked for. The manager is an extra pane outside members, which is why
        // the size waited for below is 2 and not 3.
        manager().createCrew(u"shop"_s, 2, u"gpt-5"_s, std::nullopt, u"codex"_s, std::nullopt,
                             std::nullopt, m_repo);
        QTRY_VERIFY_WITH_TIMEOUT(manager().spawnState().kind !=
                                     CrewControlManager::SpawnState::Kind::Spawning,
                                 kWait);
        // Done, then back to idle once the page saw it.
        QVERIFY2(manager().spawnState().kind != CrewControlManager::SpawnState::Kind::Failed,
                 qPrintable(manager().spawnState().text));
        QTRY_COMPARE_WITH_TIMEOUT(manager().spawnState().kind,
                                  CrewControlManager::SpawnState::Kind::Idle, kShortWait);
        QVERIFY(waitFor([&] { return team() && team()->members.size() == 2; }));
        // Kept for the tests that follow, which name the card, the menu and the buttons by this
        // id.
        m_crewId = team()->crewId;
        // The new team's card is open, with a row per pane tmux lists.
        QVERIFY(waitFor([&] { return find(u"crew-member-row-"_s + team()->managerPaneId); }));
        QCOMPARE(find(u"crew-card-"_s + m_crewId)->property("expanded").toBool(), true);
        // The rows alone would prove little; tmux has to list the same panes, the manager's and
        // the members'.
        const QStringList panes = tmuxPanes();
        QVERIFY(panes.contains(team()->managerPaneId));
        for (const CrewMember &member : team()->members) {
            QVERIFY2(panes.contains(member.paneId), qPrintable(member.paneId));
            QVERIFY(find(u"crew-member-row-"_s + member.paneId));
        }
        saveShot(m_root.get(), u"team"_s);

        // A reload that fails keeps the roster under the cached banner.
        const QString script = m_bin + u"/crew-registry.sh"_s;
        // The database and the script can each supply a roster, so both are taken away to make the
        // reload fail.
        QVERIFY(QFile::rename(script, m_bin + u"/real-registry.sh"_s));
        QVERIFY(writeExecutable(script, "#!/bin/sh\nexit 3\n"));
        {
            // The block's end puts the database back, before the real script is restored below.
            const RegistryAside aside(m_daemon->dataHome());
            m_page->refreshRoster();
            QTRY_VERIFY_WITH_TIMEOUT(
                (m_page->renderNow(), find(u"surface-cached-banner"_s) != nullptr &&
                                          find(u"surface-cached-banner"_s)->isVisible()),
                20000);
            // The card from the last good load has to stay under the banner; a failed reload must
            // not empty the roster.
            QVERIFY(find(u"crew-card-"_s + m_crewId));
            saveShot(m_root.get(), u"cached"_s);
        }
        QVERIFY(QFile::remove(script));
        QVERIFY(QFile::rename(m_bin + u"/real-registry.sh"_s, script));
        // The daemon's reachability lost with teams on screen: a banner over them.
        m_page->setOfflineReason(VaskelDesktop::AgentsOfflineReason::daemon);
        QTRY_VERIFY_WITH_TIMEOUT(
            find(u"desktop-offline-banner"_s) && find(u"desktop-offline-banner"_s)->isVisible(),
            kShortWait);
        QVERIFY(find(u"crew-card-"_s + m_crewId));
        saveShot(m_root.get(), u"offline-banner"_s);
        m_page->setOfflineReason(std::nullopt);
        // Ends on a fresh, successful load, so the next test does not start from the cached
        // roster.
        QVERIFY(waitFor([&] { return manager().loadState().kind == LoadKind::Loaded; }));
    }

    void addsWorkersThroughTheForm()
    {
        QVERIFY(!m_crewId.isEmpty());
        QVERIFY(click(u"crew-add-agents-"_s + m_crewId));
        QTRY_VERIFY_WITH_TIMEOUT(find(u"crew-add-member-sheet"_s), kShortWait);
        auto *count = find<VaskelDesktop::GlassMenuPicker>(u"crew-add-count"_s);
        QVERIFY(count);
        QVERIFY(click(u"crew-add-count"_s));
        QTRY_VERIFY_WITH_TIMEOUT(count->menu()->isVisible(), kShortWait);
        // The picker's entries start at 1, so index 1 is "2". Two new workers on top of the first
        // two give the 4 members waited for below.
        count->menu()->actions().at(1)->trigger();
        QCOMPARE(count->selection(), u"2"_s);
        saveShot(m_root.get(), u"add-agents"_s);
        QVERIFY(click(u"dialog-add"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!find(u"crew-add-member-sheet"_s), kShortWait);
        QVERIFY(waitFor([&] { return team() && team()->members.size() == 4; }));

        // A worktree worker: a branch a member holds is refused before anything is sent; a
        // branch only git knows gets the daemon's refusal, and the form stays open.
        QVERIFY(git(*m_daemon, m_repo, {u"branch"_s, u"crew/only-in-git"_s}));
        QVERIFY(click(u"crew-add-agents-"_s + m_crewId));
        QTRY_VERIFY_WITH_TIMEOUT(find(u"crew-add-member-sheet"_s), kShortWait);
        QVERIFY(click(u"crew-add-worktree-toggle"_s));
        QVERIFY(find<QCheckBox>(u"crew-add-worktree-toggle"_s)->isChecked());
        typeInto(u"crew-add-branch"_s, u"only-in-git"_s);
        QVERIFY(click(u"dialog-add"_s));
        // The manager's failure and the text under the field are both waited for, because the
        // label is filled in after the answer has been recorded.
        QVERIFY(waitFor([&] {
            auto *error = find<QLabel>(u"crew-add-branch-error"_s);
            return manager().worktreeAddFailure() && error && !error->text().isEmpty();
        }));
        QVERIFY(find(u"crew-add-member-sheet"_s));
        saveShot(m_root.get(), u"add-agents-refused"_s);
        // Editing the name takes the old refusal away, so the form can be sent again without being
        // reopened.
        typeInto(u"crew-add-branch"_s, u"feature-1"_s);
        QVERIFY(find<QLabel>(u"crew-add-branch-error"_s)->text().isEmpty());
        QVERIFY(click(u"dialog-add"_s));
        // The form closes when the daemon has finished. Making a worktree takes longer than a
        // plain dialog, hence the longer limit.
        QTRY_VERIFY_WITH_TIMEOUT(!find(u"crew-add-member-sheet"_s), kWait);
        QVERIFY(waitFor([&] {
            for (const CrewMember &member : team()->members) {
                if (member.branch == u"crew/feature-1"_s)
                    return true;
            }
            return false;
        }));
        // Git's own list confirms that the worktree exists and is more than a branch name in the
        // roster.
        QVERIFY(git(*m_daemon, m_repo, {u"worktree"_s, u"list"_s})->contains(u"feature-1"_s));

        QVERIFY(click(u"crew-add-agents-"_s + m_crewId));
        QTRY_VERIFY_WITH_TIMEOUT(find(u"crew-add-member-sheet"_s), kShortWait);
        QVERIFY(click(u"crew-add-worktree-toggle"_s));
        // The name is typed with its prefix this time and still matches the member's branch. The
        // page knows that member, so the error and the disabled button come without a request.
        typeInto(u"crew-add-branch"_s, u"crew/feature-1"_s);
        QCOMPARE(find<QLabel>(u"crew-add-branch-error"_s)->text(),
                 VaskelDesktop::LanguageManager::localized("macos.agents.branch_duplicate"));
        QVERIFY(!find<QAbstractButton>(u"dialog-add"_s)->isEnabled());
        QVERIFY(click(u"dialog-cancel"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!find(u"crew-add-member-sheet"_s), kShortWait);
    }

    void releasesWorkers()
    {
        // Returns a copy, not a pointer: the reloads during the removal replace the roster, and
        // the pane id is needed until then.
        const auto worktreeMember = [&]() -> std::optional<CrewMember> {
            for (const CrewMember &member : team()->members) {
                if (member.branch == u"crew/feature-1"_s)
                    return member;
            }
            return std::nullopt;
        };
        const auto member = worktreeMember();
        QVERIFY(member);
        QVERIFY(chooseMemberEntry(member->paneId, u"remove_member"_s));
        QTRY_VERIFY_WITH_TIMEOUT(find(u"crew-remove-member-sheet"_s), kShortWait);
        saveShot(m_root.get(), u"release"_s);
        // Asks for the branch to go along with its worktree. The plain worker released further
        // down has no branch and is not offered this box.
        QVERIFY(click(u"crew-remove-delete-branch"_s));
        QVERIFY(click(u"dialog-remove"_s));
        // While it runs, no other member can be removed.
        const auto removeEntry = [&](const QString &paneId) -> QAction * {
            m_page->renderNow();
            auto *menu = find<QMenu>(u"member-menu-popup-"_s + paneId);
            return menu ? menu->findChild<QAction *>(u"remove_member"_s) : nullptr;
        };
        // The entry has to be there and disabled. A missing entry would make the second check read
        // through a null pointer, so it is ruled out first.
        QVERIFY(removeEntry(team()->members.last().paneId));
        QVERIFY(!removeEntry(team()->members.last().paneId)->isEnabled());
        // The roster drops the member first. The branch is then asked of git in a wait of its own,
        // since the two need not happen at the same moment.
        QVERIFY(waitFor([&] { return !worktreeMember(); }));
        QTRY_VERIFY_WITH_TIMEOUT(
            !git(*m_daemon, m_repo, {u"rev-parse"_s, u"--verify"_s, u"crew/feature-1"_s}),
            kWait);
        // The entry becomes usable again when the running removal is over, and the next removal
        // depends on that.
        QVERIFY(waitFor([&] {
            QAction *entry = removeEntry(team()->members.last().paneId);
            return entry && entry->isEnabled();
        }));

        // A plain worker, without deleting anything.
        const qsizetype before = team()->members.size();
        const QString pane = team()->members.last().paneId;
        QVERIFY(chooseMemberEntry(pane, u"remove_member"_s));
        QTRY_VERIFY_WITH_TIMEOUT(find(u"crew-remove-member-sheet"_s), kShortWait);
        QVERIFY(!find(u"crew-remove-delete-branch"_s));
        QVERIFY(click(u"dialog-remove"_s));
        QVERIFY(waitFor([&] { return team()->members.size() == before - 1; }));
        // The roster may lose the member before tmux has closed its pane, so the pane gets its own
        // wait.
        QTRY_VERIFY_WITH_TIMEOUT(!tmuxPanes().contains(pane), kWait);
    }

    void renamesAndGivesRoles()
    {
        QVERIFY(chooseTeamEntry(m_crewId, u"rename"_s));
        QTRY_VERIFY_WITH_TIMEOUT(find(u"crew-rename-dialog"_s), kShortWait);
        // Forty-one characters are too many: the save button goes dead and nothing is sent. The
        // shorter name typed next brings it back.
        typeInto(u"crew-rename-field"_s, QString(41, u'x'));
        QVERIFY(!find<QAbstractButton>(u"dialog-save"_s)->isEnabled());
        saveShot(m_root.get(), u"rename-too-long"_s);
        typeInto(u"crew-rename-field"_s, u"Shop Team"_s);
        QVERIFY(click(u"dialog-save"_s));
        QVERIFY(waitFor([&] { return team()->displayName == u"Shop Team"_s; }));

        // A copy is taken because the waits below reload the roster, and the worker is then found
        // again by its pane id.
        const CrewMember worker = team()->members.first();
        QVERIFY(worker.memberId);
        m_page->renderNow();
        QVERIFY(find(u"member-menu-"_s + worker.paneId));
        // Custom… lives in the Specialization submenu.
        QWidget *button = find(u"member-menu-"_s + worker.paneId);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        auto *popup = find<QMenu>(u"member-menu-popup-"_s + worker.paneId);
        QTRY_VERIFY_WITH_TIMEOUT(popup && popup->isVisible(), kShortWait);
        auto *roles = find<QMenu>(u"member-roles-"_s + worker.paneId);
        QVERIFY(roles);
        QTest::mouseClick(popup, Qt::LeftButton, {},
                          popup->actionGeometry(roles->menuAction()).center());
        QTRY_VERIFY_WITH_TIMEOUT(roles->isVisible(), kShortWait);
        // The entry for a role of one's own is the third from the end: with ten entries it is at
        // index 7. value() gives null for an index outside the list, and the check for "…" in the
        // text catches a menu whose order has changed.
        QAction *custom = roles->actions().value(roles->actions().size() - 3);
        QVERIFY(custom && custom->text().contains(u"…"_s));
        QTest::mouseClick(roles, Qt::LeftButton, {}, roles->actionGeometry(custom).center());
        QTRY_VERIFY_WITH_TIMEOUT(find(u"crew-role-dialog"_s), kShortWait);
        // Capitals and a space make this no valid role id, so saving is off; "qa-security" is
        // accepted.
        typeInto(u"crew-role-field"_s, u"QA security"_s);
        QVERIFY(!find<QAbstractButton>(u"dialog-save"_s)->isEnabled());
        typeInto(u"crew-role-field"_s, u"qa-security"_s);
        saveShot(m_root.get(), u"role"_s);
        QVERIFY(click(u"dialog-save"_s));
        // The daemon's roster must carry the role first, and the label on the row is waited for
        // after that.
        QVERIFY(waitFor([&] {
            for (const CrewMember &member : team()->members) {
                if (member.paneId == worker.paneId)
                    return member.specialization == u"qa-security"_s;
            }
            return false;
        }));
        QVERIFY(waitFor([&] { return find(u"member-specialization-"_s + worker.paneId); }));
    }

    /// A member's submenu picks a role the daemon lists; a worker whose agent ended is started
    /// again from its menu.
    void givesAListedRoleAndRestarts()
    {
        const CrewMember worker = team()->members.first();
        m_page->renderNow();
        QWidget *button = find(u"member-menu-"_s + worker.paneId);
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        auto *popup = find<QMenu>(u"member-menu-popup-"_s + worker.paneId);
        QTRY_VERIFY_WITH_TIMEOUT(popup && popup->isVisible(), kShortWait);
        auto *roles = find<QMenu>(u"member-roles-"_s + worker.paneId);
        QVERIFY(roles);
        QTest::mouseClick(popup, Qt::LeftButton, {},
                          popup->actionGeometry(roles->menuAction()).center());
        QTRY_VERIFY_WITH_TIMEOUT(roles->isVisible(), kShortWait);
        QAction *listed = nullptr;
        // Entries without an id are passed over, and so is the role the worker has now,
        // "qa-security" from the test before. Choosing that one again would change nothing, and
        // the wait below would prove nothing.
        for (QAction *action : roles->actions()) {
            const QString id = action->data().toString();
            if (!id.isEmpty() && id != worker.specialization.value_or(QString())) {
                listed = action;
                break;
            }
        }
        QVERIFY2(listed, "the daemon lists no role");
        const QString role = listed->data().toString();
        saveShot(roles, u"role-menu"_s);
        QTest::mouseClick(roles, Qt::LeftButton, {}, roles->actionGeometry(listed).center());
        QVERIFY(waitFor([&] {
            for (const CrewMember &member : team()->members) {
                if (member.paneId == worker.paneId)
                    return member.specialization == role;
            }
            return false;
        }));

        // The agent reads the end of its input and ends; its pane stays and reads as exited.
        const QString pane = team()->members.last().paneId;
        // The size is remembered so that the restart can be told from adding a worker: the count
        // has to be the same afterwards.
        const qsizetype size = team()->members.size();
        CrewFixture::run(*m_daemon, u"tmux"_s,
                         {u"-S"_s, m_daemon->tmuxSocketPath(), u"send-keys"_s, u"-t"_s, pane,
                          u"C-d"_s});
        const auto exited = [&] {
            for (const CrewMember &member : team()->members) {
                if (member.state == u"exited"_s)
                    return true;
            }
            return false;
        };
        QVERIFY(waitFor([&] { return team() && exited(); }));
        saveShot(m_root.get(), u"member-exited"_s);
        // The pane id is still good here, because the pane outlives the agent that ran in it.
        QVERIFY(chooseMemberEntry(pane, u"restart"_s));
        QVERIFY(waitFor([&] { return team() && !exited() && team()->members.size() == size; }));
        // tmux prints 1 for a dead pane and 0 for a live one, so a 1 anywhere in the output means
        // that an agent was not started again.
        const auto dead = CrewFixture::run(*m_daemon, u"tmux"_s,
                                           {u"-S"_s, m_daemon->tmuxSocketPath(), u"list-panes"_s,
                                            u"-a"_s, u"-F"_s, u"#{pane_dead}"_s});
        QVERIFY2(!dead.out.contains(u'1'), qPrintable(dead.out));
    }

    /// With the environment's switch on, the roster column, the cards and the member rows carry
    /// probes that measure them; off, none.
    void carriesLayoutProbesWhenAsked()
    {
        // Looks at the page's probes and keeps those whose names have the layout prefix. The names
        // are collected anew at each call, since drawing the page adds and removes them.
        const auto probes = [this] {
            QStringList ids;
            for (auto *probe : m_page->findChildren<VaskelDesktop::CrewLayoutProbe *>()) {
                if (probe->objectName().startsWith(u"layout-probe-"_s))
                    ids.append(probe->objectName());
            }
            return ids;
        };
        m_page->renderNow();
        QVERIFY(probes().isEmpty());
        // The switch is set on the root and has to reach the page below it. It takes effect when
        // the page is next drawn.
        VaskelDesktop::GlassEnvironment::set(
            m_root.get(), VaskelDesktop::GlassEnvironment::Key::crewMemberRowProbeEnabled, true);
        m_page->renderNow();
        const QStringList ids = probes();
        QVERIFY(ids.contains(u"layout-probe-container"_s));
        QVERIFY(ids.contains(u"layout-probe-row-"_s + m_crewId));
        for (const CrewMember &member : team()->members)
            QVERIFY2(ids.contains(u"layout-probe-member-row-"_s + member.paneId),
                     qPrintable(member.paneId));
        auto &layout = m_page->rosterLayout();
        auto *column = find(u"crew-roster-column"_s);
        QVERIFY(column);
        // The measured width arrives after the layout has settled, so it is waited for. It is
        // stored as a double, which is why the column's whole number is converted.
        QTRY_COMPARE_WITH_TIMEOUT(layout.widths.value(u"container"_s), double(column->width()),
                                  kShortWait);
        QTRY_VERIFY_WITH_TIMEOUT(layout.headerFrames.value(u"row-"_s + m_crewId).width() > 0, kShortWait);
        // The probe of the card's header has to report the width the card really has; this is
        // compared once a width above 0 has come in.
        QCOMPARE(layout.headerFrames.value(u"row-"_s + m_crewId).width(),
                 double(find(u"crew-card-"_s + m_crewId)->width()));
        VaskelDesktop::GlassEnvironment::set(
            m_root.get(), VaskelDesktop::GlassEnvironment::Key::crewMemberRowProbeEnabled, false);
        m_page->renderNow();
        QVERIFY(probes().isEmpty());

        // A narrow page keeps the search field alone over the roster.
        auto *counts = find<QLabel>(u"crew-roster-counts"_s);
        QVERIFY(counts && counts->isVisible());
        // At 440 pixels there is no room for the counts beside the search field, so the field
        // stays and the counts are hidden.
        m_root->resize(440, 760);
        QTRY_VERIFY_WITH_TIMEOUT((m_page->renderNow(), !counts->isVisible()), kShortWait);
        QVERIFY(find(u"crew-search-field"_s)->isVisible());
        // The card and its rows fit the column: nothing is pushed out to the right.
        auto *card = find(u"crew-card-"_s + m_crewId);
        QTRY_VERIFY_WITH_TIMEOUT(card->width() <= find(u"crew-roster-scroll"_s)->width(), kShortWait);
        for (const CrewMember &member : team()->members) {
            QWidget *row = find(u"crew-member-row-"_s + member.paneId);
            // The row's right edge is turned into the card's coordinates. A row that starts at 12
            // and is 400 wide ends at 412, which must not be more than the card's width.
            QVERIFY(row->mapTo(card, QPoint(row->width(), 0)).x() <= card->width());
            // A chip shows a letter of its text at least, or is not shown.
            for (auto *chip : row->findChildren<VaskelDesktop::AgentsStatusChip *>()) {
                if (chip->isHidden())
                    continue;
                const QString shown = chip->shownText();
                // For a chip cut to "Run…" the last character is taken off and "Run" must begin
                // the full text. A bare "…" is refused, because it tells the reader nothing.
                QVERIFY2(chip->width() >= chip->minimumReadableWidth() && shown != u"…"_s &&
                             chip->text().startsWith(shown.endsWith(u'…') ? shown.chopped(1)
                                                                         : shown),
                         qPrintable(chip->objectName() + u' ' + shown));
            }
        }
        saveShot(m_root.get(), u"narrow"_s);
        // Later tests expect the wide page, with the counts visible, so the size is put back and
        // waited for.
        m_root->resize(1000, 760);
        QTRY_VERIFY_WITH_TIMEOUT((m_page->renderNow(), counts->isVisible()), kShortWait);
    }

    void worksItsSmallControls()
    {
        // The notice's close button clears the last command's line.
        manager().setActionMessageForPage(u"Stopped %1."_s, false);
        // The manager holds the message and the page draws it, so the banner is looked for after a
        // drawing. The close button must then clear the message in the manager itself, not just
        // hide the line.
        QVERIFY(waitFor([&] { return find(u"crew-action-message"_s); }));
        auto *dismiss = find(u"crew-action-message"_s)->findChild<QAbstractButton *>(
            u"status-banner-dismiss"_s);
        QVERIFY(dismiss);
        QTest::mouseClick(dismiss, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!manager().actionMessage(), kShortWait);
        QTRY_VERIFY_WITH_TIMEOUT((m_page->renderNow(), !find(u"crew-action-message"_s)), kShortWait);

        // The header's reload reads the roster again: a rename made behind the page's back shows.
        const auto converted = ControlPlaneCore::JSONValue::fromJson(
            QJsonObject{{u"action"_s, u"rename"_s}, {u"crewId"_s, m_crewId},
                        {u"displayName"_s, u"Back Office"_s}});
        QVERIFY(converted);
        // The rename goes straight to the daemon, so the page is not told. The request has 45 s
        // and the wait around it 50 s, which lets the request's own timeout report first.
        const auto renamed = awaitResult(
            m_daemon->client(45s).requestLine(u"crew"_s, *converted->objectValue(), 45s), 50s);
        QVERIFY(renamed && *renamed);
        QVERIFY(click(u"crew-control-reload"_s));
        // This does not use waitFor, which asks for reloads itself; the new name has to come from
        // the click on the header's button.
        QTRY_VERIFY_WITH_TIMEOUT(team() && team()->displayName == u"Back Office"_s, 20000);

        // A card's header closes and opens it.
        QVERIFY(click(u"crew-card-header-"_s + m_crewId));
        // The click is followed by a drawing at each poll, and the card's state is read from its
        // "expanded" property.
        QTRY_VERIFY_WITH_TIMEOUT(
            (m_page->renderNow(), !find(u"crew-card-"_s + m_crewId)->property("expanded").toBool()),
            kShortWait);
        QVERIFY(click(u"crew-card-header-"_s + m_crewId));
        QTRY_VERIFY_WITH_TIMEOUT(
            (m_page->renderNow(), find(u"crew-card-"_s + m_crewId)->property("expanded").toBool()),
            kShortWait);

        // A member's menu opens its terminal in the viewer, and stops its task.
        const QString pane = team()->members.first().paneId;
        // The token goes up with a focus request, so a difference of exactly 1 shows that the menu
        // made one request and not two.
        const int token = m_focus.token();
        QVERIFY(chooseMemberEntry(pane, u"open_terminal"_s));
        QTRY_COMPARE_WITH_TIMEOUT(m_focus.token(), token + 1, kShortWait);
        QCOMPARE(m_focus.requestedPaneId(), pane);
        QCOMPARE(m_router.selectedSurface(), u"terminal-viewer"_s);
        // Opening the terminal moved the router to the viewer. It goes back to the roster's
        // surface before the next entry is chosen.
        m_router.select(u"crew-control"_s);
        QVERIFY(chooseMemberEntry(pane, u"stop_current_task"_s));
        QVERIFY(waitFor([&] { return manager().actionMessage().has_value(); }));
    }

    void stopsEveryMembersTask()
    {
        const QString router = m_bin + u"/crew-router.sh"_s;
        const QString log = m_daemon->folderPath() + u"/router.log"_s;
        QVERIFY(QFile::rename(router, m_bin + u"/real-router.sh"_s));
        // The wrapper writes its arguments to the log and then runs the real script with the same
        // ones, so the command still has its effect while the test can read what was called.
        QVERIFY(writeExecutable(router, "#!/bin/sh\necho \"$@\" >> '" + log.toUtf8() +
                                            "'\nexec /bin/sh \"$(dirname \"$0\")/real-router.sh\" "
                                            "\"$@\"\n"));
        // One "complete" call is expected per member. The manager's pane is left out, so a call
        // for it would make the comparison below fail.
        QStringList expected;
        for (const CrewMember &member : team()->members)
            expected.append(u"complete "_s + m_crewId + u' ' + member.paneId);
        QVERIFY(chooseTeamEntry(m_crewId, u"stop_all"_s));
        QStringList lines;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The log is read again at each poll. It does not exist until the first call, and
                // a file that cannot be opened counts as no lines.
                QFile file(log);
                lines = file.open(QIODevice::ReadOnly)
                            ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                            : QStringList();
                return lines.size() >= expected.size();
            }(),
            kWait);
        // The order of the calls is not part of the check, so both lists are sorted. The
        // comparison is still exact, and a repeated or extra call fails it.
        std::sort(lines.begin(), lines.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(lines, expected);
        QVERIFY(QFile::remove(router));
        QVERIFY(QFile::rename(m_bin + u"/real-router.sh"_s, router));
    }

    void showsAndOpensTheManagersApproval()
    {
        const QString managerPane = team()->managerPaneId;
        m_page->setApprovalFeedActive(true);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // A call replaces the account's whole list of approvals, which is how the empty list
        // further down takes the chip away. It returns just the status; 204 means accepted with no
        // content.
        const auto put = [&](const QJsonArray &asks) {
            return relayCall(m_relay->url(), "PUT", u"/api/dev/agent-asks"_s,
                             {{u"email"_s, u"ada@example.test"_s}, {u"asks"_s, asks}})
                .first;
        };
        // This approval ran out a second before it was sent. The wait for a snapshot that is not
        // empty proves it did arrive, so the missing chip is due to its expiry and not to a slow
        // feed.
        QCOMPARE(put({QJsonObject{{u"askId"_s, u"ask-old"_s}, {u"paneId"_s, managerPane},
                                  {u"daemonId"_s, 7}, {u"expiresAt"_s, double(now - 1000)}}}),
                 204);
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->approvalSnapshot().isEmpty(), kShortWait);
        m_page->renderNow();
        QVERIFY(!find(u"manager-approval-"_s + managerPane));
        // The second approval has no end time and names the same pane and daemon, so the manager's
        // row now gets its chip.
        QCOMPARE(put({QJsonObject{{u"askId"_s, u"ask-1"_s}, {u"paneId"_s, managerPane},
                                  {u"daemonId"_s, 7}, {u"createdAt"_s, double(now)}}}),
                 204);
        QVERIFY(waitFor([&] { return find(u"manager-approval-"_s + managerPane); }));
        saveShot(m_root.get(), u"approval"_s);
        const int token = m_focus.token();
        QVERIFY(click(u"manager-approval-"_s + managerPane));
        QCOMPARE(m_router.selectedSurface(), u"terminal-viewer"_s);
        QCOMPARE(m_focus.token(), token + 1);
        QCOMPARE(m_focus.requestedPaneId(), managerPane);
        // The request carries the approval's id as well as the pane, so the viewer is told which
        // one was clicked.
        QCOMPARE(m_focus.requestedAskId(), u"ask-1"_s);
        QCOMPARE(put({}), 204);
        QVERIFY(waitFor([&] { return !find(u"manager-approval-"_s + managerPane); }));
        // The feed is switched off again, so the later tests run without it.
        m_page->setApprovalFeedActive(false);
    }

    void deletesTheTeam()
    {
        // The pane ids are gathered before the deletion, because team() is null afterwards and
        // tmux still has to be asked about them.
        const QStringList panes = [&] {
            QStringList list{team()->managerPaneId};
            for (const CrewMember &member : team()->members)
                list.append(member.paneId);
            return list;
        }();
        QVERIFY(chooseTeamEntry(m_crewId, u"delete"_s));
        QTRY_VERIFY_WITH_TIMEOUT(find(u"crew-removal-dialog"_s), kShortWait);
        saveShot(m_root.get(), u"delete-team"_s);
        QVERIFY(click(u"dialog-delete"_s));
        QVERIFY(waitFor([&] { return !team(); }));
        // The team may leave the roster before its panes are closed. The wait ends when not one of
        // the remembered ids is left in tmux.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QStringList live = tmuxPanes();
                return std::none_of(panes.begin(), panes.end(),
                                    [&](const QString &pane) { return live.contains(pane); });
            }(),
            kWait);
    }

    /// The page's own create menu opens its Create Team dialog; typed in and submitted, it makes
    /// a manager and two workers in live tmux panes, and the page opens the new team's card.
    void createsATeamFromThePage()
    {
        // These are the page's real creation entries; in the tests before, the recording presenter
        // took its requests. They talk to the daemon through a client of their own.
        auto *entries = new VaskelDesktop::AgentsCreationEntries(m_page, m_daemon->client(10s),
                                                                 m_daemon->dataHome());
        auto *create = find<VaskelDesktop::CreateMenuButton>(u"crew-control-create"_s);
        QVERIFY(create);
        QTRY_VERIFY_WITH_TIMEOUT(create->isVisible(), kShortWait);
        // Queued before the click, so the entry is still chosen when the click does not return
        // until the menu has closed.
        QTimer::singleShot(0, this, [this, create] {
            QMenu *menu = create->menu();
            QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }, kShortWait));
            saveShot(menu, u"create-menu"_s);
            QTest::mouseClick(menu, Qt::LeftButton, {},
                              menu->actionGeometry(create->teamAction()).center());
        });
        QTest::mouseClick(create, Qt::LeftButton);
        QWidget *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = find(u"create-team-dialog"_s)) && dialog->isVisible(),
                                 kShortWait);
        VaskelDesktop::AgentEnablementStore *enablement = entries->enablement();
        // The settings have to be in before the agent choice is read, or a choice that was not
        // loaded yet would look like one that was not confirmed.
        QTRY_VERIFY_WITH_TIMEOUT(enablement->settings().has_value() && !enablement->loading(),
                                 kWait);
        // On first use the dialog asks which agents to use, and the form needs that answer. A
        // choice already confirmed shows no such question, so the step is conditional.
        if (!enablement->isAgentChoiceConfirmed()) {
            auto *confirm =
                dialog->findChild<VaskelDesktop::GlassButton *>(u"agent-enablement-confirm"_s);
            QVERIFY(confirm);
            QTRY_VERIFY_WITH_TIMEOUT(confirm->isVisible() && confirm->isEnabled(), kWait);
            QTest::mouseClick(confirm, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(enablement->isAgentChoiceConfirmed(), kWait);
        }
        auto *project = dialog->findChild<QLineEdit *>(u"create-team-project"_s);
        QVERIFY(project);
        project->setFocus();
        QTest::keyClicks(project, u"desk"_s);
        QTest::keyClicks(dialog->findChild<QLineEdit *>(u"create-team-directory"_s), m_repo);
        auto *single = dialog->findChild<VaskelDesktop::GlassButton *>(u"create-team-preset-single"_s);
        QVERIFY(single && single->isVisible());
        QTest::mouseClick(single, Qt::LeftButton);
        auto *workers = dialog->findChild<VaskelDesktop::GlassStepper *>(u"create-team-workers"_s);
        QVERIFY(workers);
        QTRY_VERIFY_WITH_TIMEOUT(workers->isVisible(), kShortWait);
        // One click takes off one worker: a form that starts at 4 needs two clicks. If it started
        // below 2 the loop would do nothing, and the comparison after it would fail.
        while (workers->value() > 2)
            QTest::mouseClick(workers->decreaseButton(), Qt::LeftButton);
        QCOMPARE(entries->controller()->state().workerCount, 2);
        saveShot(m_root.get(), u"create-team-dialog"_s);
        auto *submit = dialog->findChild<VaskelDesktop::GlassButton *>(u"create-team-submit"_s);
        QVERIFY(submit);
        QTRY_VERIFY_WITH_TIMEOUT(submit->isEnabled(), kWait);
        // The spy is in place before the click, so the signal cannot be missed however fast the
        // team is made. Its first argument is the new team's id.
        QSignalSpy created(entries->controller(), &VaskelDesktop::CreationController::teamCreated);
        QTest::mouseClick(submit, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(created.size() == 1, kWait);
        const QString crewId = created.first().first().toString();
        QTRY_VERIFY_WITH_TIMEOUT(!find(u"create-team-dialog"_s) ||
                                     !find(u"create-team-dialog"_s)->isVisible(),
                                 kShortWait);
        // Looked up by the id the signal gave, so the check is about the team just made and not
        // another of the same project.
        const auto made = [&]() -> const CrewInfo * {
            for (const CrewInfo &crew : manager().crews()) {
                if (crew.crewId == crewId)
                    return &crew;
            }
            return nullptr;
        };
        // The manager's pane, both workers and the opened card may arrive in different loads, so
        // they are waited for together.
        QVERIFY(waitFor([&] {
            return made() && made()->members.size() == 2 && !made()->managerPaneId.isEmpty() &&
                   find(u"crew-card-"_s + crewId) &&
                   find(u"crew-card-"_s + crewId)->property("expanded").toBool();
        }));
        const QStringList panes = tmuxPanes();
        QVERIFY(panes.contains(made()->managerPaneId));
        for (const CrewMember &member : made()->members) {
            QVERIFY2(panes.contains(member.paneId), qPrintable(member.paneId));
            QVERIFY(find(u"crew-member-row-"_s + member.paneId));
        }
        QVERIFY(waitFor([&] {
            auto *counts = find<QLabel>(u"crew-roster-counts"_s);
            return counts && counts->isVisible() && !counts->text().isEmpty();
        }));
        saveShot(m_root.get(), u"created-team"_s);
        // The "shop" team is gone by now; from here the id is that of the new team, which
        // deletesALeftoverWindow uses.
        m_crewId = crewId;
        // The page had the daemon's served models loaded into the forms.
        VaskelDesktop::CreationController *controller = entries->controller();
        // The model list depends on the agent kind, so Codex is chosen before the options are
        // read.
        controller->selectCreationAgentKind(TerminalViewerCore::PaneAgentKind::Codex);
        QStringList models;
        for (const auto &option : controller->workerModelOptions())
            models.append(option.value);
        QVERIFY2(models.contains(u"gpt-5-codex"_s), qPrintable(models.join(u", "_s)));
        // A team card carries the guided starter's hand-off, hidden while it is not this team's.
        auto *card = find(u"crew-card-"_s + crewId);
        auto *handoff = card->findChild<VaskelDesktop::StarterHandoffButton *>();
        QVERIFY(handoff);
        QVERIFY(!handoff->isVisible());
    }

    /// A team whose record is gone while its window stays is listed as a leftover window; its
    /// menu deletes the window through the confirmation.
    void deletesALeftoverWindow()
    {
        QVERIFY(!m_crewId.isEmpty());
        const QString script = m_bin + u"/crew-registry.sh"_s;
        QVERIFY(QFile::rename(script, m_bin + u"/real-registry.sh"_s));
        // With the database aside and a script that lists no teams, the team has no record left.
        // Its tmux window is untouched, and that makes it a leftover.
        QVERIFY(writeExecutable(script, "#!/bin/sh\necho '{\"crews\":[]}'\n"));
        const RegistryAside aside(m_daemon->dataHome());
        m_page->refreshRoster();
        const auto leftover = [&]() -> std::optional<ControlPlaneCore::CrewWindowEntry> {
            // A list that is still loading, or one from a failed load, is not used, so an entry
            // returned here comes from a completed load.
            if (manager().residualWindowsState().kind != LoadKind::Loaded)
                return std::nullopt;
            for (const auto &entry : manager().residualWindowsForActiveScope()) {
                if (entry.crewId == m_crewId)
                    return entry;
            }
            return std::nullopt;
        };
        QVERIFY(waitFor([&] {
            return leftover() && manager().crews().isEmpty() && find(u"crew-leftover-windows"_s);
        }));
        // A copy, because the window's id is needed after the deletion has taken the entry out of
        // the list.
        const auto window = *leftover();
        saveShot(m_root.get(), u"leftover-window"_s);
        auto *row = find(u"crew-window-row-"_s + window.windowId);
        QVERIFY(row);
        auto *menu = row->findChild<VaskelDesktop::TeamActionMenu *>();
        QVERIFY(menu);
        // The page does not allow the removal at once in every state, so the test waits until it
        // does before it opens the menu.
        QVERIFY(waitFor([&] { return manager().canRemoveResidualWindow(window); }));
        QVERIFY(choose(menu, [menu] { return menu->menu(); }, u"delete"_s));
        QTRY_VERIFY_WITH_TIMEOUT(find(u"crew-window-removal-dialog"_s), kShortWait);
        saveShot(m_root.get(), u"delete-leftover-window"_s);
        QVERIFY(click(u"dialog-delete"_s));
        const auto windows = [&] {
            return CrewFixture::run(*m_daemon, u"tmux"_s,
                                    {u"-S"_s, m_daemon->tmuxSocketPath(), u"list-windows"_s,
                                     u"-a"_s, u"-F"_s, u"#{window_id}"_s})
                .out.split(u'\n', Qt::SkipEmptyParts);
        };
        // The window has to be gone from tmux itself, and after that from the page's list.
        QTRY_VERIFY_WITH_TIMEOUT(!windows().contains(window.windowId), kWait);
        QVERIFY(waitFor([&] { return manager().residualWindowsForActiveScope().isEmpty(); }));
        QVERIFY(QFile::remove(script));
        // The real script is back here; the database follows when the aside object goes out of
        // scope at the end of the test.
        QVERIFY(QFile::rename(m_bin + u"/real-registry.sh"_s, script));
    }
};

QTEST_MAIN(AgentsPageTest)
#include "AgentsPageTest.moc"
