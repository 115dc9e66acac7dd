// Team and member actions of the Agents page on the real daemon, tmux and git, on a private
// display: a rename the window rule refuses, the add-agents row and sheet, removing worktree
// members whose branch has unmerged work or whose folder is gone, a leftover window, and a
// team deleted after its confirmation.
#include "CrewFixture.h"

#include <Agents/AgentsMemberRules.h>
#include <Agents/CrewControlView.h>
#include <Agents/MacDeleteConfirmationSheet.h>
#include <Crew/CrewRosterHeader.h>
#include <Crew/CrewWindowRow.h>
#include <GlassChrome/GlassButton.h>
#include <Machines/ActiveMachineStore.h>
#include <MainWindow/MainWindowRouter.h>
#include <SharedUI/LanguageManager.h>
#include <SharedUI/VaskelWindowModalHost.h>
#include <Terminal/TerminalFocusBus.h>

#include <ControlPlaneCore/CrewRegistryReader.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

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

// Upper limit in milliseconds for steps that go through the daemon, tmux or git. The waits return
// as soon as their condition holds, so the full minute is spent only on a failure. Steps that
// merely open or close a dialog mostly use 5000 instead.
constexpr int kWait = 60000;

// Does nothing unless VASKEL_TEST_ARTIFACTS names a folder, so a run without that variable writes
// no pictures. The same name overwrites the earlier picture.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    // Lets pending layout and paint events run first; otherwise the grab could show the widget as
    // it was before the last change.
    QCoreApplication::processEvents();
    widget->grab().save(QDir(folder).filePath(u"agents-actions-"_s + name + u".png"_s));
}

/// While it lives the roster reads no registry: the database is moved aside and the registry
/// tool lists no team.
class RegistryGone
{
public:
    explicit RegistryGone(const QString &dataHome)
        : m_database(ControlPlaneCore::CrewRegistryDatabase::databasePath(dataHome)),
          m_script(dataHome + u"/crew/bin/crew-registry.sh"_s)
    {
        // The script is moved before a new one is opened under the same path. Opening it first
        // with Truncate would destroy the content that the destructor has to put back.
        m_scriptMoved = QFile::rename(m_script, m_script + u".aside"_s);
        QFile script(m_script);
        // The chain stops at the first failure, so m_written means that the file was opened,
        // filled and made executable. The execute bit matters because the script has to be
        // runnable under its own path.
        m_written = script.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    script.write("#!/bin/sh\necho '{\"crews\":[]}'\n") > 0 &&
                    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_databaseMoved = QFile::rename(m_database, m_database + u".aside"_s);
    }
    // Undoes the constructor, acting on the database and the script copy only if their move
    // succeeded. It also runs when a failed QVERIFY leaves the test early, so the tests that
    // follow find the registry again.
    ~RegistryGone()
    {
        if (m_databaseMoved)
            QFile::rename(m_database + u".aside"_s, m_database);
        // QFile::rename does not overwrite an existing file, so the replacement script has to go
        // before the moved one can return to its name.
        QFile::remove(m_script);
        if (m_scriptMoved)
            QFile::rename(m_script + u".aside"_s, m_script);
    }
    // Whether a script was moved does not count here: a data home that had none still ends up with
    // a tool listing no team. The database must have been there and moved.
    bool isValid() const { return m_written && m_databaseMoved; }

private:
    QString m_database;
    QString m_script;
    bool m_scriptMoved = false;
    bool m_written = false;
    bool m_databaseMoved = false;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and they share one team, whose id
// is in m_crewId. Each slot before leftoverWindowOpensAndGoes has to leave that team with a
// working manager and its first worker, because the next one starts from there.
// leftoverWindowOpensAndGoes ends the team's window for good, so deleteAsksThenDisbands creates a
// team of its own.
class AgentsActionsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<VaskelDaemon> m_daemon;
    QTemporaryDir m_settings;
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    QString m_repo;
    std::unique_ptr<QWidget> m_root;
    // Owned by m_root through the Qt parent that the layout sets, so the pointer dangles once
    // m_root is reset.
    CrewControlView *m_page = nullptr;
    // The page gets the addresses of this store, the router and the focus bus. All three are
    // declared after m_root and would be destroyed before it, which is why cleanupTestCase resets
    // m_root explicitly while they still live.
    VaskelDesktop::ActiveMachineStore m_machines;
    VaskelDesktop::MainWindowRouter m_router;
    VaskelDesktop::TerminalFocusBus m_focus;
    // Set by initTestCase once the roster lists the new team. Widget names such as "crew-card-"
    // plus this id are built from it.
    QString m_crewId;

    CrewControlManager &manager() { return m_page->manager(); }

    // Searches the whole tree under m_root by object name and gives null when nothing matches. A
    // render may replace widgets, so the tests look them up again rather than keep the result
    // across a wait.
    template <typename T = QWidget> T *find(const QString &name)
    {
        return m_root->findChild<T *>(name);
    }

    // Waits until the widget is there, visible and enabled, rendering the page and searching again
    // on each try, and then clicks it. True means that the click was sent, not that it had an
    // effect, so callers check the outcome themselves. False means that kWait ran out.
    bool click(const QString &name)
    {
        QWidget *widget = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    m_page->renderNow();
                    widget = find(name);
                    return widget && widget->isVisible() && widget->isEnabled();
                },
                kWait))
            return false;
        // A check box reacts on its indicator and label, not on the empty space to their right. In
        // one 400 wide and 20 high the centre (200, 10) could miss, while (8, 10) hits the
        // indicator.
        const QPoint at = qobject_cast<QCheckBox *>(widget) ? QPoint(8, widget->height() / 2)
                                                            : widget->rect().center();
        QTest::mouseClick(widget, Qt::LeftButton, {}, at);
        return true;
    }

    // Replaces the field's text by key events, so that validation runs as it does for a user. A
    // missing field marks the test as failed but returns from this helper only; the caller goes
    // on.
    void typeInto(const QString &name, const QString &text)
    {
        auto *field = find<QLineEdit>(name);
        QVERIFY2(field, qPrintable(name));
        field->setFocus();
        // Select all and Backspace empty the field first, because keyClicks inserts at the cursor
        // and would otherwise add to a prefilled value.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    /// The team menu of `crewId` opened, and its entry `entry`; the roster may be rebuilt under
    /// an open menu, so it is opened again until the entry is there.
    QPointer<QAction> teamEntry(const QString &crewId, const QString &entry)
    {
        QPointer<QAction> found;
        QTest::qWaitFor(
            [&] {
                m_page->renderNow();
                // Guarded pointer, because handling the click can rebuild the roster and delete
                // the button; the test after the click then sees null instead of a dangling
                // address.
                QPointer<VaskelDesktop::TeamActionMenu> trigger =
                    find<VaskelDesktop::TeamActionMenu>(u"crew-menu-"_s + crewId);
                if (!trigger)
                    return false;
                QTest::mouseClick(trigger, Qt::LeftButton, {}, trigger->rect().center());
                if (!trigger || !trigger->menu()->isVisible())
                    return false;
                for (QAction *action : trigger->menu()->actions()) {
                    if (action->data().toString() == entry)
                        found = action;
                }
                return !found.isNull();
            },
            kWait);
        // Null when the time ran out. On success the menu is still open, so the caller has to
        // click an entry or close the menu before going on.
        return found;
    }

    /// Chooses the team menu's entry `entry` of `crewId` by a click.
    bool chooseTeamEntry(const QString &crewId, const QString &entry)
    {
        const QPointer<QAction> action = teamEntry(crewId, entry);
        if (!action)
            return false;
        // The entry is clicked at its place inside the menu instead of being triggered directly,
        // so the real mouse path is tested. The result does not tell whether the entry was
        // enabled.
        auto *menu = qobject_cast<QMenu *>(action->parentWidget());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        return true;
    }

    /// Opens the leftover window row's menu and chooses `entry`; the roster may be rebuilt
    /// under an open menu, so it is tried again until one attempt went through.
    bool chooseWindowEntry(const QString &windowId, const QString &entry,
                           const QString &shot = {})
    {
        return QTest::qWaitFor(
            [&] {
                m_page->renderNow();
                auto *row = find<VaskelDesktop::CrewWindowRow>(u"crew-window-row-"_s + windowId);
                if (!row)
                    return false;
                // The menu button is held by a guarded pointer for the same reason as in
                // teamEntry: it may be gone when the click returns.
                QPointer<VaskelDesktop::TeamActionMenu> trigger = row->actionMenu();
                QTest::mouseClick(trigger, Qt::LeftButton);
                if (!trigger)
                    return false;
                QPointer<QMenu> menu = trigger->menu();
                if (!menu || !menu->isVisible())
                    return false;
                // Taken on each attempt that gets the menu open, so after a retry the picture
                // shows the latest attempt.
                if (!shot.isEmpty())
                    saveShot(menu, shot);
                for (QAction *action : menu->actions()) {
                    // A disabled entry does not count as found. The attempt then fails and the
                    // polling goes on until the entry is enabled or kWait runs out.
                    if (action->data().toString() == entry && action->isEnabled()) {
                        QTest::mouseClick(menu, Qt::LeftButton, {},
                                          menu->actionGeometry(action).center());
                        // Leaves the loop at once, since the click can close the menu and set off
                        // a rebuild that makes further iteration over its actions invalid.
                        return true;
                    }
                }
                return false;
            },
            kWait);
    }

    // Unlike the two helpers above, this one makes a single attempt, with 5000 ms for the popup to
    // show, and it recognises an entry by its object name instead of its data. Where an entry
    // appears only after a state change, the caller waits for it first, as restartsAnExitedWorker
    // does.
    bool chooseMemberEntry(const QString &paneId, const QString &entry)
    {
        m_page->renderNow();
        QWidget *button = find(u"member-menu-"_s + paneId);
        if (!button)
            return false;
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QMenu *menu = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    menu = find<QMenu>(u"member-menu-popup-"_s + paneId);
                    return menu && menu->isVisible();
                },
                5000))
            return false;
        for (QAction *action : menu->actions()) {
            if (action->objectName() == entry) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return true;
            }
        }
        return false;
    }

    // Polls `check` against a freshly rendered page, so the check may look at widgets as well as
    // at the manager's data. While it fails, the manager is asked to reload, with more than 700 ms
    // between two requests: a check failing at 650 ms just polls again, one failing at 710 ms
    // reloads and restarts the clock. A check that holds at once causes no reload.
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

    // The shared team as the roster has it now, or null while it is not listed. Callers ask again
    // after a wait instead of keeping the pointer, since a reload may replace the roster.
    const CrewInfo *team()
    {
        for (const CrewInfo &crew : manager().crews()) {
            if (crew.crewId == m_crewId)
                return &crew;
        }
        return nullptr;
    }

    // Returns a copy, so that the removal tests can still use the pane id and the worktree path
    // after the member has left the roster.
    std::optional<CrewMember> memberOnBranch(const QString &branch)
    {
        if (!team())
            return std::nullopt;
        for (const CrewMember &member : team()->members) {
            if (member.branch == branch)
                return member;
        }
        return std::nullopt;
    }

    // Asks tmux itself on the daemon's own socket, so a check on panes does not depend on what the
    // roster claims. With -a the panes of all sessions on that socket are listed, one id per line.
    QStringList tmuxPanes()
    {
        const auto out = CrewFixture::run(*m_daemon, u"tmux"_s,
                                          {u"-S"_s, m_daemon->tmuxSocketPath(), u"list-panes"_s,
                                           u"-a"_s, u"-F"_s, u"#{pane_id}"_s});
        return out.out.split(u'\n', Qt::SkipEmptyParts);
    }

    // With --verify, rev-parse fails when the name resolves to nothing, and -q keeps it quiet
    // about that.
    bool branchExists(const QString &branch)
    {
        return git(*m_daemon, m_repo, {u"rev-parse"_s, u"--verify"_s, u"-q"_s, branch}).has_value();
    }

    /// Adds one worker on branch crew/`slug` through the add sheet.
    void addWorktreeWorker(const QString &slug)
    {
        // The slug is typed without its prefix: "wip" in the field gives a member on branch
        // "crew/wip", which is what the last wait looks for. That wait is separate from the
        // closing of the sheet because callers read the member from the roster next.
        QVERIFY(click(u"crew-add-agents-"_s + m_crewId));
        QTRY_VERIFY_WITH_TIMEOUT(find(u"crew-add-member-sheet"_s), 5000);
        QVERIFY(click(u"crew-add-worktree-toggle"_s));
        typeInto(u"crew-add-branch"_s, slug);
        QVERIFY(click(u"dialog-add"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!find(u"crew-add-member-sheet"_s), kWait);
        QVERIFY(waitFor([&] { return memberOnBranch(u"crew/"_s + slug).has_value(); }));
    }

private slots:
    // Builds the setting in a fixed order: daemon environment, daemon, repository, page, team. A
    // skip or failure in this slot keeps the test slots from running.
    void initTestCase()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        if (QStandardPaths::findExecutable(u"git"_s).isEmpty())
            QSKIP("git is not installed");
        m_daemon = std::make_unique<VaskelDaemon>();
        QVERIFY(m_daemon->isValid());
        QVERIFY(CrewFixture::prepare(*m_daemon));
        // git refuses to commit without a name and an email address, and these variables spare the
        // test a git configuration. They are set before start() because a process takes its
        // environment when it is launched.
        for (const char *name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"})
            m_daemon->setEnvironmentValue(QString::fromLatin1(name), u"Crew Test"_s);
        for (const char *name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"})
            m_daemon->setEnvironmentValue(QString::fromLatin1(name), u"crew@example.invalid"_s);
        // Makes git ignore the system-wide configuration, so that settings of the host, such as
        // hooks or signing, do not change the outcome.
        m_daemon->setEnvironmentValue(u"GIT_CONFIG_NOSYSTEM"_s, u"1"_s);
        const auto failed = m_daemon->start();
        QVERIFY2(!failed, qPrintable(failed.value_or(QString())));
        m_repo = m_daemon->folderPath() + u"/repo"_s;
        QVERIFY(QDir().mkpath(m_repo));
        QVERIFY(git(*m_daemon, m_repo, {u"init"_s, u"-q"_s, u"-b"_s, u"main"_s}));
        // The repository needs one commit, because a new branch and its worktree must start from
        // an existing one. An empty commit is enough, and main then points to it.
        QVERIFY(git(*m_daemon, m_repo,
                    {u"commit"_s, u"-q"_s, u"--allow-empty"_s, u"-m"_s, u"start"_s}));
        const auto sources = awaitResult(m_daemon->client().tmuxSourceList());
        // Two levels are checked: that the request came back with a result, and that this result
        // holds a source list.
        QVERIFY(sources && *sources);
        m_defaults = std::make_shared<DesktopIsolationCore::Defaults>(
            m_settings.filePath(u"defaults.ini"_s));

        // The roster is tied to the daemon's data home and its current tmux source. The lambda
        // below captures this scope by value, so it stays usable after this function has returned.
        VaskelDesktop::CrewRosterScope scope;
        scope.dataHome = m_daemon->dataHome();
        scope.tmuxSource = (*sources)->current;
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
        // Sets the manager's `second` to a hundredth of a real one, so whatever it counts in that
        // unit passes a hundred times faster.
        deps.second = 10ms;
        CrewControlView::Services services;
        services.manager = std::make_unique<CrewControlManager>(std::move(deps));
        services.machines = &m_machines;
        services.router = &m_router;
        services.focusBus = &m_focus;
        m_root = std::make_unique<QWidget>();
        m_root->resize(1000, 760);
        // Installed on the root before the page is created. The tests then look for the dialogs
        // under m_root, just like the page's own widgets.
        VaskelDesktop::VaskelWindowModalStore::install(m_root.get());
        auto *layout = new QVBoxLayout(m_root.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_page = new CrewControlView(std::move(services));
        layout->addWidget(m_page);
        m_root->show();
        // Mouse clicks and focus changes are reliable only once the window is really shown, so
        // nothing is clicked before this.
        QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));

        // Asks for one worker. The call returns while the spawn is still running, so the state is
        // polled afterwards and the roster after that.
        manager().createCrew(u"yard"_s, 1, u"gpt-5"_s, std::nullopt, u"codex"_s, std::nullopt,
                             std::nullopt, m_repo);
        QTRY_VERIFY_WITH_TIMEOUT(manager().spawnState().kind !=
                                     CrewControlManager::SpawnState::Kind::Spawning,
                                 kWait);
        // The page returns a finished spawn to idle; only a failure stays.
        QVERIFY2(manager().spawnState().kind != CrewControlManager::SpawnState::Kind::Failed,
                 qPrintable(manager().spawnState().text));
        QVERIFY(waitFor([&] {
            for (const CrewInfo &crew : manager().crews()) {
                // The manager is not part of `members`, so a team made with one worker is complete
                // when the size is 1. Until then m_crewId stays empty and the wait goes on.
                if (crew.project == u"yard"_s && !crew.isAgentGroup && crew.members.size() == 1)
                    m_crewId = crew.crewId;
            }
            return !m_crewId.isEmpty();
        }));
    }

    void cleanupTestCase()
    {
        // The page and its manager go first, while the daemon they talk to is still running and
        // the services they point to still exist.
        m_root.reset();
        m_daemon.reset();
    }

    void renameRefusesWhatTheWindowRuleRefuses()
    {
        QVERIFY(chooseTeamEntry(m_crewId, u"rename"_s));
        QTRY_VERIFY_WITH_TIMEOUT(find(u"crew-rename-dialog"_s), 5000);
        typeInto(u"crew-rename-field"_s, u"a;b"_s);
        // "a;b" breaks the window name rule, so Save is disabled and the message below the field
        // is no longer the plain help text. Return is pressed next because a key could otherwise
        // get past the disabled button.
        QVERIFY(!find<QAbstractButton>(u"dialog-save"_s)->isEnabled());
        QVERIFY(find<QLabel>(u"dialog-message"_s)->text() !=
                VaskelDesktop::LanguageManager::localized("window.name.help"));
        saveShot(m_root.get(), u"rename-refused"_s);
        QTest::keyClick(find<QLineEdit>(u"crew-rename-field"_s), Qt::Key_Return);
        QVERIFY(find(u"crew-rename-dialog"_s)); // nothing was sent
        typeInto(u"crew-rename-field"_s, u"Yard Crew"_s);
        QVERIFY(click(u"dialog-save"_s));
        QVERIFY(waitFor([&] {
            return team() && team()->displayName == u"Yard Crew"_s &&
                   find(u"crew-card-"_s + m_crewId);
        }));
        // The title is taken after the rename has arrived, so the header is compared with the new
        // name. The header gets a wait of its own because its text may follow the roster data
        // later.
        const QString title = manager().displayTitle(*team());
        QVERIFY(waitFor([&] {
            auto *header = find<QAbstractButton>(u"crew-card-header-"_s + m_crewId);
            return header && header->accessibleName().contains(title);
        }));
        saveShot(m_root.get(), u"renamed"_s);
    }

    void addRowFollowsTheTeam()
    {
        QVERIFY(waitFor([&] { return find(u"crew-add-agents-"_s + m_crewId); }));
        auto *add = find<QAbstractButton>(u"crew-add-agents-"_s + m_crewId);
        QCOMPARE(add->text(), VaskelDesktop::LanguageManager::localized(
                                  "macos.crew_control_view.add_agents"));
        // With one worker the team is below its limit: the row is enabled, has no tooltip and
        // shows no cap notice.
        QVERIFY(add->isEnabled());
        QVERIFY(add->toolTip().isEmpty());
        QVERIFY(!find(u"crew-worker-cap-"_s + m_crewId));
        QVERIFY(click(u"crew-add-agents-"_s + m_crewId));
        QTRY_VERIFY_WITH_TIMEOUT(find(u"crew-add-member-sheet"_s), 5000);
        // The suggested slug counts on from the team: one worker is there, so the next one is
        // "member-2".
        QCOMPARE(m_page->state().branchSlug, u"member-2"_s);
        QCOMPARE(m_page->state().addKind, u"codex"_s); // the manager's kind
        saveShot(m_root.get(), u"add-sheet"_s);
        QVERIFY(click(u"crew-add-worktree-toggle"_s));
        // Switching the worktree on moves the focus to the branch field and hides the count, as a
        // branch name stands for a single worker.
        QTRY_COMPARE(m_root->focusWidget(), find<QLineEdit>(u"crew-add-branch"_s));
        QVERIFY(!find(u"crew-add-count"_s)->isVisible());
        // The kind row sits above the actions, not under them.
        auto *kind = find(u"crew-add-kind"_s);
        auto *cancel = find(u"crew-add-member-sheet"_s)->findChild<QWidget *>(u"dialog-cancel"_s);
        // Both edges are mapped to the root's coordinates, since the two widgets have different
        // parents. A kind row ending at y 300 above a Cancel button starting at 312 passes; one
        // ending at 320 would overlap it. The check is repeated because the layout settles only
        // after the toggle.
        QTRY_VERIFY(kind->mapTo(m_root.get(), QPoint(0, kind->height())).y() <=
                    cancel->mapTo(m_root.get(), QPoint(0, 0)).y());
        saveShot(m_root.get(), u"add-sheet-worktree"_s);
        QVERIFY(click(u"dialog-cancel"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!find(u"crew-add-member-sheet"_s), 5000);
        // Cancel must also clear the page's pending add, not just hide the sheet.
        QVERIFY(!m_page->state().pendingAdd);
    }

    void removesAWorkerWhoseBranchHasUnmergedWork()
    {
        addWorktreeWorker(u"wip"_s);
        const CrewMember member = *memberOnBranch(u"crew/wip"_s);
        QVERIFY(member.worktreePath);
        // The commit puts crew/wip one ahead of main. This makes the branch unmerged, so deleting
        // it would lose work.
        QVERIFY(git(*m_daemon, *member.worktreePath,
                    {u"commit"_s, u"-q"_s, u"--allow-empty"_s, u"-m"_s, u"work in progress"_s}));
        QVERIFY(chooseMemberEntry(member.paneId, u"remove_member"_s));
        QTRY_VERIFY_WITH_TIMEOUT(find(u"crew-remove-member-sheet"_s), 5000);
        QVERIFY(click(u"crew-remove-delete-branch"_s));
        QVERIFY(find<QCheckBox>(u"crew-remove-delete-branch"_s)->isChecked());
        saveShot(m_root.get(), u"remove-with-branch"_s);
        QVERIFY(click(u"dialog-remove"_s));
        QVERIFY(waitFor([&] {
            return manager().actionMessage() &&
                   manager().actionMessage()->contains(u"KEEPING BRANCH"_s);
        }));
        // The message starts with the localized sentence and carries the text "KEEPING BRANCH" as
        // well, so both the user's wording and the reported output are checked.
        QVERIFY(manager().actionMessage()->startsWith(
            VaskelDesktop::LanguageManager::localized("macos.agents.branch_unmerged_kept")));
        saveShot(m_root.get(), u"branch-kept"_s);
        // The four outcomes are checked one by one: the member leaves the roster, its pane ends,
        // the branch stays and the worktree folder goes. A refusal to delete the branch must not
        // stop the rest of the removal.
        QVERIFY(waitFor([&] { return !memberOnBranch(u"crew/wip"_s); }));
        QTRY_VERIFY_WITH_TIMEOUT(!tmuxPanes().contains(member.paneId), kWait);
        QVERIFY(branchExists(u"crew/wip"_s)); // its commit is not lost
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(*member.worktreePath).exists(), kWait);
    }

    void removesAWorkerWhoseWorktreeFolderIsGone()
    {
        addWorktreeWorker(u"vanish"_s);
        const CrewMember member = *memberOnBranch(u"crew/vanish"_s);
        QVERIFY(member.worktreePath);
        // The folder is deleted behind git's back, before the removal is asked for. The member is
        // still in the roster and its pane may still run, so the removal has to cope without the
        // folder.
        QVERIFY(QDir(*member.worktreePath).removeRecursively());
        QVERIFY(chooseMemberEntry(member.paneId, u"remove_member"_s));
        QTRY_VERIFY_WITH_TIMEOUT(find(u"crew-remove-member-sheet"_s), 5000);
        // Deleting the branch is requested here too, which makes the branch check below
        // meaningful: it stays although the box was ticked.
        QVERIFY(click(u"crew-remove-delete-branch"_s));
        QVERIFY(click(u"dialog-remove"_s));
        QVERIFY(waitFor([&] { return !memberOnBranch(u"crew/vanish"_s); }));
        QTRY_VERIFY_WITH_TIMEOUT(!tmuxPanes().contains(member.paneId), kWait);
        // Only the release ran: the branch stays, and the page says the member was removed.
        QVERIFY(branchExists(u"crew/vanish"_s));
        QVERIFY(waitFor([&] {
            return manager().actionMessage() ==
                   VaskelDesktop::LanguageManager::localized("macos.agents.member_removed");
        }));
    }

    /// A listed role chosen from the submenu shows in the roster; a typed role outside the rule
    /// is refused before anything is sent.
    void givesAListedRole()
    {
        // A copy, because the roster changes while the role is being set. The workers added by the
        // removal tests are gone again, so the first member is the team's own worker.
        const CrewMember worker = team()->members.first();
        QVERIFY(worker.memberId);
        QMenu *roles = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                m_page->renderNow();
                roles = find<QMenu>(u"member-roles-"_s + worker.paneId);
                // Three entries are fixed, so more than three means that at least one role has
                // been loaded into the submenu.
                return roles && roles->actions().size() > 3; // options, Custom…, divider, Clear
            },
            kWait));
        QAction *option = roles->actions().first();
        const QString label = option->text();
        // Triggered directly instead of by a click, because the submenu is not open on the screen.
        option->trigger();
        QVERIFY(waitFor([&] {
            for (const CrewMember &member : team()->members) {
                if (member.paneId == worker.paneId)
                    return member.specialization.has_value();
            }
            return false;
        }));
        QVERIFY(waitFor([&] { return find(u"member-specialization-"_s + worker.paneId); }));
        m_page->renderNow();
        // Looked up again, since the render may have replaced the menu and with it the action held
        // above. The saved label proves that the checked entry is the one that was chosen.
        QMenu *again = find<QMenu>(u"member-roles-"_s + worker.paneId);
        QVERIFY(again && again->actions().first()->text() == label);
        QVERIFY(again->actions().first()->isChecked()); // the current role has the check mark
        QVERIFY(again->actions().last()->isEnabled());  // Clear role, now that there is one
        saveShot(m_root.get(), u"listed-role"_s);

        // Custom…: "Qa Role!" cannot be saved.
        QAction *custom = again->actions().value(again->actions().size() - 3);
        QVERIFY(custom && custom->text().contains(u"…"_s));
        custom->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(find(u"crew-role-dialog"_s), 5000);
        typeInto(u"crew-role-field"_s, u"Qa Role!"_s);
        QVERIFY(!find<QAbstractButton>(u"dialog-save"_s)->isEnabled());
        saveShot(m_root.get(), u"role-refused"_s);
        QVERIFY(click(u"dialog-cancel"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!find(u"crew-role-dialog"_s), 5000);
    }

    /// A worker whose agent died offers Restart, which brings an agent back into its pane.
    void restartsAnExitedWorker()
    {
        const QString pane = team()->members.first().paneId;
        // With -p tmux prints the expanded format to standard output, here the process id of the
        // pane's first process.
        const auto pid = CrewFixture::run(*m_daemon, u"tmux"_s,
                                          {u"-S"_s, m_daemon->tmuxSocketPath(), u"display"_s,
                                           u"-p"_s, u"-t"_s, pane, u"#{pane_pid}"_s});
        QCOMPARE(pid.exitCode, 0);
        // Signal 9 cannot be caught, so the agent has no chance to report its end. The exited
        // state must be noticed from outside.
        QCOMPARE(CrewFixture::run(*m_daemon, u"kill"_s, {u"-9"_s, pid.out.trimmed()}).exitCode, 0);
        // Tells three cases apart: the member's state, an empty string when the roster gives none,
        // and "<gone>" when the pane has no member any more. The last one keeps a vanished worker
        // from passing for a restarted one.
        const auto stateOf = [&]() -> QString {
            for (const CrewMember &member : team()->members) {
                if (member.paneId == pane)
                    return member.state.value_or(QString());
            }
            return u"<gone>"_s;
        };
        QVERIFY2(waitFor([&] { return stateOf() == u"exited"_s; }), qPrintable(stateOf()));
        const QString restart = VaskelDesktop::LanguageManager::localized("macos.agent.restart");
        QPointer<QAction> entry;
        // Waits for the Restart entry to be in the popup, since chooseMemberEntry does not retry a
        // missing one. It is found by its shown text here and by its object name there.
        QVERIFY(QTest::qWaitFor(
            [&] {
                m_page->renderNow();
                if (auto *menu = find<QMenu>(u"member-menu-popup-"_s + pane)) {
                    for (QAction *action : menu->actions())
                        if (action->text() == restart)
                            entry = action;
                }
                return !entry.isNull();
            },
            kWait));
        saveShot(m_root.get(), u"worker-exited"_s);
        QVERIFY(chooseMemberEntry(pane, u"restart"_s));
        // A state other than exited is not enough: the action must have ended too, so that the
        // next test does not meet a mutation in flight.
        QVERIFY2(waitFor([&] {
                     const QString state = stateOf();
                     return state != u"exited"_s && state != u"<gone>"_s &&
                            !manager().mutationInFlight();
                 }),
                 qPrintable(stateOf() + u" / "_s + manager().actionMessage().value_or(QString())));
        // The same pane id is still there, so the restart reused the pane instead of opening
        // another.
        QVERIFY(tmuxPanes().contains(pane));
    }

    /// The manager's agent dies and its pane stays: the card offers recovery, which brings a
    /// new manager; meanwhile neither the button nor the menu entry can start another.
    void bringsBackAManagerWhoseAgentDied()
    {
        const QString oldManager = team()->managerPaneId;
        const auto pid = CrewFixture::run(*m_daemon, u"tmux"_s,
                                          {u"-S"_s, m_daemon->tmuxSocketPath(), u"display"_s,
                                           u"-p"_s, u"-t"_s, oldManager, u"#{pane_pid}"_s});
        QCOMPARE(pid.exitCode, 0);
        QCOMPARE(CrewFixture::run(*m_daemon, u"kill"_s, {u"-9"_s, pid.out.trimmed()}).exitCode, 0);
        // Waits for the data and the button together: the rule has to ask for recovery, and the
        // card has to offer it.
        QVERIFY2(waitFor([&] {
                     return team() &&
                            VaskelDesktop::AgentsMemberRules::managerNeedsRecovery(*team()) &&
                            find(u"recover-manager-"_s + m_crewId);
                 }),
                 qPrintable(team() ? u"state '%1'"_s.arg(team()->managerState.value_or(u"-"_s))
                                   : u"no team"_s));
        saveShot(m_root.get(), u"manager-down"_s);
        const QPointer<QAction> entry = teamEntry(m_crewId, u"recover_manager"_s);
        QVERIFY(entry && entry->isEnabled());
        auto *menu = qobject_cast<QMenu *>(entry->parentWidget());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        // Compared without a wait: the click itself must mark the team as recovering, or a second
        // click could start another manager before the mark is set.
        QCOMPARE(manager().recoveringCrewId(), std::optional(m_crewId));
        m_page->renderNow();
        auto *button = find<QAbstractButton>(u"recover-manager-"_s + m_crewId);
        QVERIFY(button && !button->isEnabled());
        // The recovery runs on while the page is rendered and may already be over. The disabled
        // entry can be checked only while the mark is still set.
        if (manager().recoveringCrewId()) {
            const QPointer<QAction> busy = teamEntry(m_crewId, u"recover_manager"_s);
            QVERIFY(busy && !busy->isEnabled());
            // teamEntry leaves the menu open, and an open popup would stay in the way of the steps
            // that follow.
            busy->parentWidget()->close();
            saveShot(m_root.get(), u"recovering"_s);
        }
        QVERIFY(waitFor([&] {
            return !manager().recoveringCrewId() && team() &&
                   !VaskelDesktop::AgentsMemberRules::managerNeedsRecovery(*team()) &&
                   !find(u"recover-manager-"_s + m_crewId);
        }));
        QVERIFY(tmuxPanes().contains(team()->managerPaneId));
        // The notice of the recovery goes with it once the manager is back.
        QVERIFY2(waitFor([&] { return !manager().actionMessage() && !find(u"crew-action-message"_s); }),
                 qPrintable(manager().actionMessage().value_or(u"-"_s)));
        saveShot(m_root.get(), u"manager-back"_s);
    }

    /// The manager's pane is killed: the team keeps its card, its manager row reads as gone and
    /// offers recovery, which starts a new manager pane; meanwhile the entry is disabled.
    void bringsBackAKilledManagerPane()
    {
        const QString oldManager = team()->managerPaneId;
        // The worker ids are noted before the kill, to show later that neither the loss of the
        // manager nor its recovery touched them.
        const QStringList workers = [&] {
            QStringList ids;
            for (const CrewMember &member : team()->members)
                ids.append(member.paneId);
            return ids;
        }();
        QVERIFY(!oldManager.isEmpty() && !workers.isEmpty());
        // Removes the pane itself, whereas the test before this one ended just the process in it.
        // Recovery therefore has no pane to reuse and must produce a new id.
        const auto killed = CrewFixture::run(
            *m_daemon, u"tmux"_s,
            {u"-S"_s, m_daemon->tmuxSocketPath(), u"kill-pane"_s, u"-t"_s, oldManager});
        QCOMPARE(killed.exitCode, 0);
        QVERIFY(!tmuxPanes().contains(oldManager));
        // The team keeps the old pane id with the state exited, so the manager's row is still
        // drawn under that id, with its issue and the recovery button. The row has no member menu,
        // as there is no pane left to act on.
        const auto showsGone = [&] {
            return team() && team()->managerPaneId == oldManager &&
                   team()->managerState == u"exited"_s &&
                   VaskelDesktop::AgentsMemberRules::managerNeedsRecovery(*team()) &&
                   find(u"crew-card-"_s + m_crewId) &&
                   find(u"crew-member-row-"_s + oldManager) &&
                   find(u"member-issue-"_s + oldManager) && find(u"recover-manager-"_s + m_crewId) &&
                   !find(u"member-menu-"_s + oldManager);
        };
        QVERIFY2(waitFor(showsGone),
                 qPrintable(team() ? u"state '%1'"_s.arg(team()->managerState.value_or(u"-"_s))
                                   : u"no team"_s));
        // The workers stay on the card, and their window is the team's, not a leftover one.
        QStringList shown;
        for (const CrewMember &member : team()->members)
            shown.append(member.paneId);
        QCOMPARE(shown, workers);
        QVERIFY(waitFor([&] {
            const auto &listed = manager().residualWindows();
            // An empty list proves something only once the windows are loaded. The team's window
            // must therefore appear in the full list, and be absent from the list for the active
            // scope and from the page.
            return manager().residualWindowsState().kind == LoadKind::Loaded &&
                   std::any_of(listed.begin(), listed.end(),
                               [&](const auto &window) { return window.crewId == m_crewId; }) &&
                   manager().residualWindowsForActiveScope().isEmpty() &&
                   !find(u"crew-leftover-windows"_s);
        }));
        m_page->renderNow();
        saveShot(m_root.get(), u"manager-pane-gone"_s);

        QVERIFY(click(u"recover-manager-"_s + m_crewId));
        QCOMPARE(manager().recoveringCrewId(), std::optional(m_crewId));
        m_page->renderNow();
        auto *button = find<QAbstractButton>(u"recover-manager-"_s + m_crewId);
        QVERIFY(button && !button->isEnabled());
        saveShot(m_root.get(), u"manager-pane-recovering"_s);
        if (manager().recoveringCrewId()) {
            const QPointer<QAction> busy = teamEntry(m_crewId, u"recover_manager"_s);
            QVERIFY(busy);
            // Asked a second time because teamEntry runs the event loop while it waits, and the
            // recovery may have finished in between. The entry would then rightly be enabled or
            // gone.
            if (manager().recoveringCrewId())
                QVERIFY(!busy->isEnabled());
            busy->parentWidget()->close();
        }
        QString newManager;
        // The new id is accepted only together with the rest: it differs from the old one, tmux
        // has the pane, the rule is satisfied, and the card shows the new row without the old one
        // or the button. This keeps a half-updated roster from passing.
        QVERIFY2(waitFor([&] {
                     if (manager().recoveringCrewId() || !team())
                         return false;
                     newManager = team()->managerPaneId;
                     return newManager != oldManager && !newManager.isEmpty() &&
                            tmuxPanes().contains(newManager) &&
                            !VaskelDesktop::AgentsMemberRules::managerNeedsRecovery(*team()) &&
                            find(u"crew-member-row-"_s + newManager) &&
                            !find(u"crew-member-row-"_s + oldManager) &&
                            !find(u"recover-manager-"_s + m_crewId);
                 }),
                 qPrintable(manager().actionMessage().value_or(u"-"_s)));
        for (const QString &worker : workers)
            QVERIFY(tmuxPanes().contains(worker));
        QVERIFY2(waitFor([&] { return !manager().actionMessage() && !find(u"crew-action-message"_s); }),
                 qPrintable(manager().actionMessage().value_or(u"-"_s)));
        saveShot(m_root.get(), u"manager-pane-recovered"_s);
    }

    /// With its record gone the team leaves the roster and the daemon lists its window as a
    /// leftover window: its row opens the first pane in the terminal viewer, and its removal
    /// asks first.
    void leftoverWindowOpensAndGoes()
    {
        QVERIFY(team());
        const QString oldManager = team()->managerPaneId;
        QVERIFY(!oldManager.isEmpty());
        // A named object, so it lives until the end of this function and keeps the registry away
        // through every step below. An unnamed temporary would put the files back at once.
        const RegistryGone gone(m_daemon->dataHome());
        QVERIFY(gone.isValid());
        QVERIFY(waitFor([&] {
            const auto windows = manager().residualWindowsForActiveScope();
            return windows.size() == 1 && windows.first().crewId == m_crewId;
        }));
        // Copied, because later reloads replace the list while the window id is still needed to
        // find the row.
        const ControlPlaneCore::CrewWindowEntry window =
            manager().residualWindowsForActiveScope().first();
        QVERIFY(!window.panes.isEmpty());
        QVERIFY(waitFor([&] { return find(u"crew-window-row-"_s + window.windowId); }));
        QVERIFY(waitFor([&] { return !team() && !find(u"crew-card-"_s + m_crewId); }));
        // The workers left behind are not shown as cards of their own either.
        for (const CrewInfo &crew : manager().crews()) {
            for (const auto &pane : window.panes)
                QVERIFY(std::none_of(crew.members.begin(), crew.members.end(),
                                     [&](const CrewMember &m) { return m.paneId == pane.paneId; }));
        }
        saveShot(m_root.get(), u"leftover-window"_s);

        // The token serves as a counter of focus requests. Opening the pane must raise it by
        // exactly one, which also shows that the retries in chooseWindowEntry did not open it
        // twice.
        const int token = m_focus.token();
        QVERIFY(chooseWindowEntry(window.windowId, u"open"_s, u"leftover-window-menu"_s));
        QTRY_COMPARE_WITH_TIMEOUT(m_focus.token(), token + 1, 5000);
        // The first pane of the window as the page listed it.
        const ControlPlaneCore::CrewWindowEntry listed =
            manager().residualWindowsForActiveScope().value(0);
        QVERIFY(!listed.panes.isEmpty());
        QCOMPARE(m_focus.requestedPaneId().value_or(u"<none>"_s), listed.panes.first().paneId);
        QCOMPARE(m_router.selectedSurface(), u"terminal-viewer"_s);

        // The row's menu stays open while another team comes, and still opens the pane.
        QVERIFY(waitFor([&] {
            auto *row = find<VaskelDesktop::CrewWindowRow>(u"crew-window-row-"_s + window.windowId);
            return row && row->isVisible();
        }));
        // Guarded pointers to the row and its button. They turn null if the rebuild below deletes
        // the widgets, which is what the test has to notice.
        const QPointer row =
            find<VaskelDesktop::CrewWindowRow>(u"crew-window-row-"_s + window.windowId);
        const QPointer<VaskelDesktop::TeamActionMenu> trigger = row->actionMenu();
        QTest::mouseClick(trigger, Qt::LeftButton, {}, trigger->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(trigger->menu()->isVisible(), 5000);
        // An invented team is published together with the current ones, to force a rebuild at a
        // known moment. Its pane id needs no real pane, as only its card is looked for.
        CrewInfo other;
        other.crewId = u"other"_s;
        other.project = u"other"_s;
        other.managerPaneId = u"%999"_s;
        // The build count proves that the roster was rebuilt. Without it, an unchanged row could
        // simply mean that nothing had happened.
        const int builds = m_page->rosterBuildCount();
        manager().publishRoster(manager().crews() + QList{other});
        m_page->renderNow();
        QVERIFY(m_page->rosterBuildCount() > builds);
        QVERIFY(find(u"crew-card-other"_s));
        QVERIFY(row && trigger);
        // Being alive is not enough: the row found by name must be the same object, so the rebuild
        // kept it instead of adding a second one.
        QCOMPARE(find<VaskelDesktop::CrewWindowRow>(u"crew-window-row-"_s + window.windowId),
                 row.data());
        QVERIFY(trigger->menu()->isVisible());
        for (QAction *action : trigger->menu()->actions()) {
            if (action->data().toString() == u"open"_s)
                QTest::mouseClick(trigger->menu(), Qt::LeftButton, {},
                                  trigger->menu()->actionGeometry(action).center());
        }
        // The second request raises the token to two above the start, so the menu that stayed open
        // through the rebuild is still connected.
        QTRY_COMPARE_WITH_TIMEOUT(m_focus.token(), token + 2, 5000);

        QVERIFY(chooseWindowEntry(window.windowId, u"delete"_s));
        QTRY_VERIFY_WITH_TIMEOUT(find(u"crew-window-removal-dialog"_s), 5000);
        QVERIFY(tmuxPanes().contains(listed.panes.first().paneId)); // nothing goes before yes
        saveShot(m_root.get(), u"leftover-window-confirm"_s);
        QVERIFY(click(u"dialog-delete"_s));
        // tmux is asked first, to see that the pane really ended; the roster and the row are
        // checked after it.
        QTRY_VERIFY_WITH_TIMEOUT(!tmuxPanes().contains(listed.panes.first().paneId), kWait);
        QVERIFY(waitFor([&] {
            return manager().residualWindowsForActiveScope().isEmpty() &&
                   !find(u"crew-window-row-"_s + window.windowId);
        }));
    }

    /// Delete asks on its confirmation card: Cancel and Escape keep the team, Delete disbands
    /// it and its panes end.
    void deleteAsksThenDisbands()
    {
        // The registry is back in place by now, so this team can be recorded and listed. Its
        // project name "dock" keeps it apart from the first team.
        manager().createCrew(u"dock"_s, 1, u"gpt-5"_s, std::nullopt, u"codex"_s, std::nullopt,
                             std::nullopt, m_repo);
        QString crewId;
        QVERIFY(waitFor([&] {
            for (const CrewInfo &crew : manager().crews()) {
                if (crew.project == u"dock"_s && crew.members.size() == 1)
                    crewId = crew.crewId;
            }
            return !crewId.isEmpty();
        }));
        // Returns a copy or nothing, so the same lambda serves to read the team and to see that it
        // is gone.
        const auto dock = [&]() -> std::optional<CrewInfo> {
            for (const CrewInfo &crew : manager().crews()) {
                if (crew.crewId == crewId)
                    return crew;
            }
            return std::nullopt;
        };
        // Both pane ids, the manager's and the worker's, are noted while the team exists; after
        // the deletion the roster no longer has them.
        const QStringList panes{dock()->managerPaneId, dock()->members.first().paneId};
        const auto sheet = [&] {
            return qobject_cast<VaskelDesktop::MacDeleteConfirmationSheet *>(
                find(u"crew-removal-dialog"_s));
        };

        QVERIFY(chooseTeamEntry(crewId, u"delete"_s));
        QTRY_VERIFY_WITH_TIMEOUT(sheet(), 5000);
        // The message counts the manager as well: one manager and one worker make 2.
        QCOMPARE(sheet()->messageLabel()->text(),
                 VaskelDesktop::LanguageManager::localized("macos.agents.delete_message").arg(2));
        saveShot(m_root.get(), u"delete-team-confirm"_s);
        QVERIFY(click(u"dialog-cancel"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!sheet(), 5000);

        QVERIFY(chooseTeamEntry(crewId, u"delete"_s));
        QTRY_VERIFY_WITH_TIMEOUT(sheet(), 5000);
        // Return must not confirm a deletion, so the sheet has to be open still. Escape then
        // closes it in the way Cancel did.
        QTest::keyClick(sheet(), Qt::Key_Return);
        QVERIFY(sheet());
        QTest::keyClick(sheet(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet(), 5000);
        // Reloads before looking, so that a deletion started by mistake would show instead of
        // being hidden by an old roster.
        manager().refresh();
        QVERIFY(waitFor([&] { return dock().has_value(); }));
        const QStringList live = tmuxPanes();
        for (const QString &pane : panes)
            QVERIFY2(live.contains(pane), qPrintable(pane)); // nothing goes before yes

        QVERIFY(chooseTeamEntry(crewId, u"delete"_s));
        QTRY_VERIFY_WITH_TIMEOUT(sheet(), 5000);
        QVERIFY(click(u"dialog-delete"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!sheet(), 5000);
        QVERIFY(waitFor([&] { return !dock() && !find(u"crew-card-"_s + crewId); }));
        // The lambda is called on the spot inside the macro, which evaluates the whole expression
        // again on each try. Every try therefore gets one new pane list, and both panes are
        // checked against it.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QStringList now = tmuxPanes();
                return std::none_of(panes.begin(), panes.end(),
                                    [&](const QString &pane) { return now.contains(pane); });
            }(),
            kWait);
    }
};

// Supplies main with an application object for the widgets. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(AgentsActionsTest)
#include "AgentsActionsTest.moc"
