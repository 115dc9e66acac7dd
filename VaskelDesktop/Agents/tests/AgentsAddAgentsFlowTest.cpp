// The add-members sheet as the page runs it, against a scripted daemon that answers when the
// test says so: busy while the add runs (nothing can be changed, the host cannot dismiss it),
// a refused branch keeps it open with the reason until the branch is edited, a success closes it.
#include "Agents/CrewControlView.h"
#include "Agents/WorktreeMemberSheets.h"

#include "GlassChrome/GlassButton.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/MainWindowRouter.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/VaskelWindowModalHost.h"
#include "Terminal/TerminalFocusBus.h"
#include "PageTestDependencies.h"

#include <ControlPlaneCore/tests/FakeDaemon.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using ControlPlaneCore::FakeDaemon;

namespace {

// Does nothing unless VASKEL_TEST_ARTIFACTS names a folder, so an ordinary run writes no pictures.
// With it set, the name "busy" ends up as agents-add-flow-busy.png in that folder, which is
// created on demand.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"agents-add-flow-"_s + name + u".png"_s));
}

// Every team built here has the same pane ids, %1 for the manager and %2 for the worker, so "shop"
// and "yard" can only be told apart by crew id and project.
CrewInfo teamOf(const QString &id)
{
    CrewInfo crew;
    crew.crewId = id;
    crew.project = id;
    crew.managerPaneId = u"%1"_s;
    crew.managerKind = u"codex"_s;
    CrewMember member;
    member.paneId = u"%2"_s;
    member.role = u"worker"_s;
    crew.members.append(member);
    return crew;
}

} // namespace

// The tests share the daemon, the stores and the list of held requests, while each one builds its
// own window and page. A test therefore has to answer every add it starts, or the next one would
// find the old request at the front of the list.
class AgentsAddAgentsFlowTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    ActiveMachineStore m_machines;
    MainWindowRouter m_router;
    TerminalFocusBus m_focus;
    FakeDaemon m_daemon;
    /// The add-worker requests not answered yet.
    QList<std::pair<FakeDaemon::Peer *, QJsonObject>> m_adds;

    // The returned root owns the page through its layout, so the pointer written to `page` is good
    // only while the caller keeps the root.
    std::unique_ptr<QWidget> makeRoot(CrewControlView *&page)
    {
        CrewControlManager::Dependencies deps =
            pageTestDependencies(m_dir, m_machines, m_daemon.socketPath(), std::chrono::seconds(30));
        CrewControlView::Services services;
        services.manager = std::make_unique<CrewControlManager>(std::move(deps));
        services.machines = &m_machines;
        services.router = &m_router;
        services.focusBus = &m_focus;
        auto root = std::make_unique<QWidget>();
        root->resize(1000, 700);
        // The modal host is installed on the root before the page exists; refusedThenAdded later
        // reaches it from the page with VaskelWindowModalStore::of.
        VaskelWindowModalStore::install(root.get());
        auto *layout = new QVBoxLayout(root.get());
        page = new CrewControlView(std::move(services));
        layout->addWidget(page);
        root->show();
        return root;
    }

    // Gives null both when no dialog is open and when the open one is of another kind, so
    // comparing the result with an earlier pointer proves that the very same sheet is still up.
    WorktreeMemberAddSheet *sheetOf(CrewControlView *page)
    {
        return qobject_cast<WorktreeMemberAddSheet *>(page->openDialog());
    }

    // Answers the oldest held request: an empty `error` sends the ok reply, any other text an
    // error reply. A failing QVERIFY leaves only this helper and not the test, so callers first
    // wait until a request has arrived.
    void answerAdd(const QString &error)
    {
        QVERIFY(!m_adds.isEmpty());
        const auto [peer, request] = m_adds.takeFirst();
        peer->send(error.isEmpty() ? FakeDaemon::okReply(request, QJsonObject{{u"ok"_s, true}})
                                   : FakeDaemon::errorReply(request, error));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_daemon.isListening());
        // An add-worker request is kept with its peer instead of being answered, which holds the
        // page in its busy state for as long as a test needs. Any other request is refused at
        // once, so nothing waits on an answer that never comes. The peer is kept by address and
        // must still be connected when answerAdd uses it.
        m_daemon.setHandler([this](FakeDaemon::Peer &peer, const QJsonObject &request) {
            const QJsonObject args = request.value(u"args"_s).toObject();
            if (args.value(u"action"_s).toString() == u"add-worker"_s)
                m_adds.append({&peer, request});
            else
                peer.send(FakeDaemon::errorReply(request, u"not scripted"_s));
        });
    }

    void refusedThenAdded()
    {
        CrewControlView *page = nullptr;
        const auto root = makeRoot(page);
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        page->manager().publishRoster({teamOf(u"shop"_s), teamOf(u"yard"_s)});
        page->beginAddAgents(teamOf(u"shop"_s));
        WorktreeMemberAddSheet *sheet = sheetOf(page);
        QVERIFY(sheet);
        sheet->findChild<QCheckBox *>(u"crew-add-worktree-toggle"_s)->click();
        auto *branch = sheet->findChild<QLineEdit *>(u"crew-add-branch"_s);
        branch->setFocus();
        // Selecting everything first makes the typed text replace whatever the field already
        // holds, so the slug is exactly "taken".
        branch->selectAll();
        QTest::keyClicks(branch, u"taken"_s);
        QCOMPARE(page->state().branchSlug, u"taken"_s);
        auto *add = sheet->findChild<GlassButton *>(u"dialog-add"_s);
        QTest::mouseClick(add, Qt::LeftButton);
        // One held request means the add has reached the daemon and is still unanswered, the state
        // the busy checks below rely on.
        QTRY_COMPARE_WITH_TIMEOUT(m_adds.size(), 1, 5000);

        // Busy: every control is off, and the host does not let it go.
        QTRY_VERIFY(sheet->values().busy);
        QVERIFY(!add->isEnabled());
        QVERIFY(!sheet->findChild<GlassButton *>(u"dialog-cancel"_s)->isEnabled());
        QVERIFY(!branch->isEnabled());
        QVERIFY(sheet->findChild<QWidget *>(u"crew-add-progress"_s)->isVisible());
        saveShot(root.get(), u"busy"_s);
        // Asks the host itself to dismiss the sheet, a way out that does not pass through the
        // disabled Cancel button.
        VaskelWindowModalStore::of(page)->dismissTopmost();
        QCOMPARE(sheetOf(page), sheet);
        QVERIFY(page->state().pendingAdd);

        // The daemon refuses the branch: the sheet stays with the reason, Add off.
        answerAdd(u"worktree-branch-in-use"_s);
        // The end of the add and the error label are waited for separately, since the label may be
        // refreshed after the manager has finished.
        QTRY_VERIFY_WITH_TIMEOUT(!page->manager().addingWorkersCrewId(), 5000);
        QTRY_COMPARE(sheet->findChild<QLabel *>(u"crew-add-branch-error"_s)->text(),
                     LanguageManager::localized("macos.agents.branch_duplicate"));
        QCOMPARE(sheetOf(page), sheet);
        QVERIFY(!add->isEnabled());
        saveShot(root.get(), u"refused"_s);
        // An edit clears the reason.
        QTest::keyClick(branch, Qt::Key_2);
        // The edit has to clear the failure in the manager as well as the label; Add comes back on
        // with it.
        QVERIFY(!page->manager().worktreeAddFailure());
        QVERIFY(sheet->findChild<QLabel *>(u"crew-add-branch-error"_s)->text().isEmpty());
        QVERIFY(add->isEnabled());

        // Accepted: the sheet closes once the add has finished.
        QTest::mouseClick(add, Qt::LeftButton);
        // answerAdd took the refused request off the list, so a size of 1 here can only be the
        // second add.
        QTRY_COMPARE_WITH_TIMEOUT(m_adds.size(), 1, 5000);
        answerAdd(QString());
        QTRY_VERIFY_WITH_TIMEOUT(!page->openDialog(), 10000);
        QVERIFY(!page->state().pendingAdd);
    }

    /// An add that finishes after the user moved on to another team's sheet changes nothing.
    void lateCompletionChangesNothing()
    {
        CrewControlView *page = nullptr;
        const auto root = makeRoot(page);
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        page->manager().publishRoster({teamOf(u"shop"_s), teamOf(u"yard"_s)});
        page->beginAddAgents(teamOf(u"shop"_s));
        WorktreeMemberAddSheet *sheet = sheetOf(page);
        sheet->findChild<QCheckBox *>(u"crew-add-worktree-toggle"_s)->click();
        QTest::mouseClick(sheet->findChild<GlassButton *>(u"dialog-add"_s), Qt::LeftButton);
        // The request for "shop" is now held, so its completion can be made to arrive after the
        // page has moved on.
        QTRY_COMPARE_WITH_TIMEOUT(m_adds.size(), 1, 5000);
        // The page changes its pending team meanwhile (another team's sheet asked for).
        page->state().pendingAdd = teamOf(u"yard"_s);
        answerAdd(QString());
        // Waits until the manager has finished the "shop" add; checked any earlier, the two lines
        // below would hold simply because the completion had not run yet.
        QTRY_VERIFY_WITH_TIMEOUT(!page->manager().addingWorkersCrewId(), 10000);
        // A completion that cleared the pending team or closed the dialog without comparing teams
        // would fail here.
        QCOMPARE(page->state().pendingAdd->crewId, u"yard"_s);
        QVERIFY(page->openDialog());
    }
};

QTEST_MAIN(AgentsAddAgentsFlowTest)
#include "AgentsAddAgentsFlowTest.moc"
