/*
 * Sends the commands for teams, agent groups and terminals to one real daemon and compares its
 * replies with what the registry and tmux then hold. The daemon is started once and shared, so
 * teams and windows from one test or data row are still there in the next; tests keep apart by
 * using their own project and window names. Requests go through command() or crew(), or through
 * relayed(), which first translates a forwarded web route into such a command. Shell text is
 * planted in many inputs, and a marker file would appear if it were ever run.
 */
#include "CrewFixture.h"

#include <BrivaneCore/TerminalProtocol.h>
#include <ControlPlaneCore/CrewRegistryReader.h>
#include <ControlPlaneCore/PaneEntry.h>
#include <ControlPlaneCore/TerminalAttachRequest.h>
#include <RelayLink.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

#include <memory>

using namespace ControlPlaneCore;
using namespace DaemonFixture;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace Protocol = BrivaneCore::TerminalProtocol;

using CrewFixture::panesOf;
using CrewFixture::paneById;
using CrewFixture::registryCrew;

namespace {

/// A viewer of one pane, keeping every frame it got.
struct Viewer
{
    // Declared before the reader, so it is destroyed after it: the reader takes its blocks from
    // this session's events.
    std::shared_ptr<TerminalAttachSession> session;
    std::unique_ptr<StreamReader<TerminalAttachSession::Block>> reader;

    // Decodes the kept blocks from the start on every call and returns the first frame of type T.
    // Nothing is consumed, so it can be polled, and asking for one type does not lose frames of
    // another.
    template <typename T> std::optional<T> first() const
    {
        for (const TerminalAttachSession::Block &block : reader->items()) {
            const Protocol::Frame frame = Protocol::decode(block.bytes);
            if (const auto *found = frame.as<T>())
                return *found;
        }
        return std::nullopt;
    }
    /// The reason of its EXIT frame; empty before one came.
    QString exitReason() const
    {
        // An EXIT frame that carries no reason gives an empty string as well, so callers check
        // that the stream has ended before they compare.
        const auto exit = first<Protocol::Frame::Exit>();
        return exit ? exit->payload.reason.value_or(QString()) : QString();
    }
};

// Opens a mirror of the pane at 80 by 24 and begins to collect its frames. It does not wait for
// the connection: callers poll for a Ready frame before they do anything the viewer should
// witness.
std::unique_ptr<Viewer> view(const VaskelDaemon &daemon, const QString &paneId)
{
    TerminalAttachRequest request;
    request.paneId = paneId;
    request.cols = 80;
    request.rows = 24;
    request.mode = u"mirror"_s;
    auto viewer = std::make_unique<Viewer>();
    viewer->session = daemon.client().terminalAttach(request);
    viewer->reader = std::make_unique<StreamReader<TerminalAttachSession::Block>>(
        viewer->session, viewer->session->events());
    return viewer;
}

/// The reply's "data", or the daemon's error text.
std::expected<QJsonValue, QString> command(const VaskelDaemon &daemon, const QString &name,
                                           const QJsonObject &args)
{
    // The daemon client takes its own JSON type, so the Qt object is converted first. As `args` is
    // an object by type, the converted value holds one too.
    const auto converted = JSONValue::fromJson(args);
    const auto reply =
        awaitResult(daemon.client(45s).requestLine(name, *converted->objectValue(), 45s), 50s);
    if (!reply)
        return std::unexpected(u"no reply"_s);
    // A command the daemon answers with an error lands here. One it answers with `ok` false counts
    // as a success and is passed on in the data.
    if (!*reply)
        return std::unexpected(describe(reply->error()));
    return (*reply)->value("data"_L1);
}

// Turns a failed request into an empty object, so `ok` reads as false both for a refusal and for a
// lost reply. Tests of a refusal therefore also look at its error text or code.
QJsonObject crew(const VaskelDaemon &daemon, const QJsonObject &args)
{
    return command(daemon, u"crew"_s, args).value_or(QJsonValue()).toObject();
}

// Returns panes, not windows: its size is the number of panes in all windows of that name, so two
// windows with 2 panes each give 4.
QList<PaneEntry> windowNamed(const VaskelDaemon &daemon, const QString &name)
{
    QList<PaneEntry> window;
    for (const PaneEntry &pane : panesOf(daemon)) {
        if (pane.windowName == name)
            window.append(pane);
    }
    return window;
}

/// What the daemon's relay link answers for a forwarded POST of `path` with `body`: the
/// route's local command, run on the real daemon, shaped as the relay's reply.
Daemon::ForwardedReply relayed(const VaskelDaemon &daemon, const QString &path,
                               const QJsonObject &body)
{
    // A route that cannot be translated never reaches the daemon; the error is already the
    // finished reply.
    const auto call = Daemon::forwardedCall(u"POST"_s, path, {}, body);
    if (!call)
        return call.error();
    // Both outcomes are passed on, since shaping a daemon error into a reply is part of what is
    // tested.
    const auto data = command(daemon, call->command, call->args);
    return Daemon::forwardedReply(*call, data ? Daemon::CommandOutcome::ok(*data)
                                              : Daemon::CommandOutcome::fail(data.error()));
}

} // namespace

/// Editing and removing crews, agent groups, terminals and the crew forms' lists on the real
/// daemon and tmux.
class CrewTeamsTest : public QObject
{
    Q_OBJECT

private slots:
    // Starts the one daemon for the whole class. Qt Test runs none of the tests if this one fails
    // or skips, so they can use `m_daemon` without a check.
    void initTestCase()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        m_daemon = std::make_unique<VaskelDaemon>();
        QVERIFY(m_daemon->isValid());
        QVERIFY(CrewFixture::prepare(*m_daemon));
        const auto failed = m_daemon->start();
        QVERIFY2(!failed, qPrintable(failed.value_or(QString())));
        m_marker = m_daemon->folderPath() + u"/marker"_s;
        // A command substitution that would create the marker file if a shell ever expanded it.
        // Tests pass it as a name, task or specialization and then check that the file does not
        // exist.
        m_shell = u"$(touch "_s + m_marker + u")"_s;
    }

    void cleanupTestCase() { m_daemon.reset(); }

    void setsAndClearsSpecialization_data()
    {
        // An empty `errorCode` marks a row that must be accepted, and `stored` is looked at for
        // those rows only.
        QTest::addColumn<QString>("memberId");
        QTest::addColumn<QJsonValue>("specialization");
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<QString>("stored");
        QTest::newRow("set") << u"worker-1"_s << QJsonValue(u"frontend"_s) << QString()
                             << u"frontend"_s;
        // A default QJsonValue is null. The rows share one team, so this one clears the "frontend"
        // which the row before it has set.
        QTest::newRow("null clears") << u"worker-1"_s << QJsonValue() << QString() << QString();
        QTest::newRow("shell text is refused")
            << u"worker-1"_s << QJsonValue(m_shell) << u"invalid_request"_s << QString();
        // 1 + 32 = 33 characters, one too many; the next row has 1 + 31 = 32 and is the longest
        // accepted.
        QTest::newRow("33 characters are refused")
            << u"worker-1"_s << QJsonValue(u"a"_s + QString(32, u'b')) << u"invalid_request"_s
            << QString();
        QTest::newRow("32 characters") << u"worker-1"_s << QJsonValue(u"a"_s + QString(31, u'b'))
                                       << QString() << u"a"_s + QString(31, u'b');
        QTest::newRow("upper case is refused")
            << u"worker-1"_s << QJsonValue(u"Docs"_s) << u"invalid_request"_s << QString();
        QTest::newRow("a leading digit is refused")
            << u"worker-1"_s << QJsonValue(u"1docs"_s) << u"invalid_request"_s << QString();
        QTest::newRow("hyphens and digits") << u"worker-1"_s << QJsonValue(u"qa-2"_s) << QString()
                                            << u"qa-2"_s;
        // The text itself is valid here, so the refusal can only be about the member.
        QTest::newRow("unknown member")
            << u"worker-9"_s << QJsonValue(u"docs"_s) << u"member_not_found"_s << QString();
        QTest::newRow("a line break")
            << u"worker-1"_s << QJsonValue(u"front\nend"_s) << u"invalid_request"_s << QString();
    }

    void setsAndClearsSpecialization()
    {
        QFETCH(QString, memberId);
        QFETCH(QJsonValue, specialization);
        QFETCH(QString, errorCode);
        QFETCH(QString, stored);
        // The first row creates the team and the later ones get the same team back, with whatever
        // specialization the last accepted row left.
        const QString crewId = createCrew(u"special"_s, 1);
        QVERIFY(!crewId.isEmpty());
        const QJsonObject reply = crew(*m_daemon, {{"action"_L1, "set-specialization"_L1},
                                                   {"crewId"_L1, crewId},
                                                   {"memberId"_L1, memberId},
                                                   {"specialization"_L1, specialization}});
        QCOMPARE(reply.value("ok"_L1).toBool(), errorCode.isEmpty());
        QCOMPARE(reply.value("errorCode"_L1).toString(), errorCode);
        if (errorCode.isEmpty()) {
            // A team of size 1 has two members in the registry, the manager and then the worker.
            // value() yields an empty member if the index is missing, so the comparison fails
            // instead of reading out of range.
            const auto member = registryCrew(*m_daemon, crewId)->members.value(1);
            QCOMPARE(member.memberId, memberId);
            QCOMPARE(member.specialization.value_or(QString()), stored);
        }
        QVERIFY(!QFileInfo::exists(m_marker));
    }

    void servesTheFormsLists()
    {
        // Uses command() because this reply is a bare array, which crew() would turn into an empty
        // object.
        const QJsonArray options =
            command(*m_daemon, u"crew"_s, {{"action"_L1, "specialization-options"_L1}})->toArray();
        QVERIFY(!options.isEmpty());
        for (const QJsonValue &option : options) {
            QVERIFY(!option["id"_L1].toString().isEmpty());
            QVERIFY(!option["label"_L1].toString().isEmpty());
        }
        const auto catalog = awaitResult(m_daemon->client().fetchModelCatalog());
        // Three layers to check: a reply came, it was not an error, and it holds a catalog.
        QVERIFY(catalog && *catalog && **catalog);
        QVERIFY((***catalog).kinds.contains(u"claude"_s));
        QVERIFY(!(***catalog).kinds.at(u"codex"_s).models.isEmpty());
        const QJsonArray templates =
            crew(*m_daemon, {{"action"_L1, "templates"_L1}}).value("templates"_L1).toArray();
        QVERIFY(!templates.isEmpty());
        // The key is also the failure message, so a failed run names the missing one.
        for (const char *key : {"id", "title", "subtitle", "icon", "recommendedSize",
                                "defaultRoles", "starterPrompt", "allowedProviders"})
            QVERIFY2(templates.first().toObject().contains(QLatin1StringView(key)), key);
    }

    void renamesTeam_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        // The spaces around the name are there to be trimmed; the test compares with the trimmed
        // text.
        QTest::newRow("a name") << u"  Shop front  "_s << true;
        QTest::newRow("letters outside ASCII") << u"商店 café"_s << true;
        QTest::newRow("a colon") << u"shop:front"_s << false;
        QTest::newRow("41 characters") << QString(41, u'x') << false;
        QTest::newRow("shell text") << m_shell << false;
        QTest::newRow("a semicolon") << u"shop; ls"_s << false;
        QTest::newRow("a line break") << u"shop\nfront"_s << false;
        QTest::newRow("quotes") << u"\"shop\""_s << false;
    }

    void renamesTeam()
    {
        QFETCH(QString, name);
        QFETCH(bool, ok);
        const QString crewId = createCrew(u"renamed"_s, 1);
        // Rows share the team, so an earlier row may have renamed it already. A refused name is
        // compared with this snapshot, not with a fixed one.
        const auto before = registryCrew(*m_daemon, crewId);
        const QJsonObject reply =
            crew(*m_daemon,
                 {{"action"_L1, "rename"_L1}, {"crewId"_L1, crewId}, {"displayName"_L1, name}});
        QCOMPARE(reply.value("ok"_L1).toBool(), ok);
        const auto stored = registryCrew(*m_daemon, crewId);
        if (ok) {
            // An accepted name must arrive in two places, the registry record and the title of the
            // tmux window.
            QCOMPARE(*stored->displayName, name.trimmed());
            QCOMPARE(paneById(*m_daemon, stored->managerPaneId)->windowName, name.trimmed());
        } else {
            QVERIFY(!reply.value("error"_L1).toString().isEmpty());
            QCOMPARE(stored->displayName, before->displayName);
        }
        QVERIFY(!QFileInfo::exists(m_marker));
    }

    void disbandsTeam()
    {
        const QString crewId = createCrew(u"gone"_s, 2);
        const auto before = registryCrew(*m_daemon, crewId);
        // Two workers and the manager.
        QCOMPARE(before->members.size(), 3);
        // Attached before the team goes, so that the end of the stream and its reason can be seen.
        const auto viewer = view(*m_daemon, before->members.last().paneId);
        // Stops waiting on either outcome, so a refused attach shows up in the next check at once
        // and not after 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(viewer->first<Protocol::Frame::Ready>() || viewer->reader->ended(),
                                 10000);
        QVERIFY(!viewer->reader->ended());
        // Takes the project name, not the crew id.
        const auto removed = awaitResult(m_daemon->client(45s).disbandCrew(u"gone"_s), 50s);
        QVERIFY(removed && *removed);
        QCOMPARE((*removed)->ok, true);
        QVERIFY(!registryCrew(*m_daemon, crewId));
        for (const auto &member : before->members)
            QVERIFY(!paneById(*m_daemon, member.paneId));
        QTRY_VERIFY_WITH_TIMEOUT(viewer->reader->ended(), 5000);
        // The reason tells a viewer that the whole team was deleted; closing a group's window,
        // tested further down, gives a different one.
        QCOMPARE(viewer->exitReason(), QString(Protocol::teamDeletedReason));

        const auto again = awaitResult(m_daemon->client(45s).disbandCrew(u"gone"_s), 50s);
        // With the team gone the daemon still sends a normal reply, with `ok` false and a text for
        // the user.
        QCOMPARE((*again)->ok, false);
        QCOMPARE((*again)->error, u"No agent team for \u201cgone\u201d."_s);
    }

    void restoresAndRecoversManager()
    {
        const QString crewId = createCrew(u"lead"_s, 1);
        const QString manager = registryCrew(*m_daemon, crewId)->managerPaneId;
        // Restoring goes by project name, while recoverManager() below goes by crew id.
        const QJsonObject restore{{"action"_L1, "restore-manager"_L1}, {"project"_L1, "lead"_L1}};
        QCOMPARE(crew(*m_daemon, restore).value("error"_L1).toString(),
                 u"The manager of \u201clead\u201d is running."_s);

        // End of input makes the agent quit but leaves its pane. The exited status has to be seen
        // before restoring, since a running manager is refused as above.
        QVERIFY(m_daemon->tmux({u"send-keys"_s, u"-t"_s, manager, u"C-d"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(paneById(*m_daemon, manager)->agentStatus == u"exited"_s, 5000);
        QCOMPARE(crew(*m_daemon, restore).value("ok"_L1).toBool(), true);
        // The status goes away again under the same pane id: the manager was restarted in place.
        QTRY_VERIFY_WITH_TIMEOUT(!paneById(*m_daemon, manager)->agentStatus, 5000);
        QCOMPARE(paneById(*m_daemon, manager)->agentKind, u"codex"_s);

        // Its pane gone, the manager starts in a new pane that the crew then names.
        QVERIFY(m_daemon->tmux({u"kill-pane"_s, u"-t"_s, manager}));
        const auto recovered = awaitResult(m_daemon->client(45s).recoverManager(crewId), 50s);
        QVERIFY(recovered && *recovered);
        QCOMPARE((*recovered)->ok, true);
        QCOMPARE((*recovered)->accepted, true);
        const QString fresh = (*recovered)->managerPaneId.value_or(QString());
        // Compared with the old id because the reply must name a new pane, not the one just
        // killed.
        QVERIFY(!fresh.isEmpty() && fresh != manager);
        QCOMPARE(registryCrew(*m_daemon, crewId)->managerPaneId, fresh);
        const PaneEntry pane = *paneById(*m_daemon, fresh);
        QCOMPARE(pane.role, u"manager"_s);
        QCOMPARE(pane.crewId, crewId);
        // The manager's pane id is also kept on each pane of the team. All of them have to follow
        // the change, or the workers would still point to the pane that is gone.
        for (const PaneEntry &member : panesOf(*m_daemon)) {
            if (member.crewId == crewId)
                QCOMPARE(member.crewTagManagerPaneId, fresh);
        }
        const auto unknown = awaitResult(m_daemon->client(45s).recoverManager(u"nobody"_s), 50s);
        QCOMPARE((*unknown)->ok, false);
    }

    void createsAgentGroups_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("ok");
        // The accepted counts are even, from 2 to 8. The refused ones cover nothing at all, an odd
        // number and a number above the largest.
        for (const int count : {2, 4, 6, 8})
            QTest::addRow("%d panes", count) << count << true;
        for (const int count : {0, 3, 9})
            QTest::addRow("%d panes refused", count) << count << false;
    }

    void createsAgentGroups()
    {
        QFETCH(int, count);
        QFETCH(bool, ok);
        // The count makes the name differ from row to row, so windows left by earlier rows on the
        // shared daemon are not counted.
        const QString name = u"group %1"_s.arg(count);
        const auto reply = command(*m_daemon, u"agent-group-create"_s,
                                   {{"count"_L1, count},
                                    {"model"_L1, "codex"_L1},
                                    {"windowName"_L1, u"  "_s + name + u" "_s}});
        QCOMPARE(reply->toObject().value("ok"_L1).toBool(), ok);
        const QList<PaneEntry> window = windowNamed(*m_daemon, name);
        // A refused request must leave no window behind: a count of 3 gives 0 panes, not 2 or 3.
        QCOMPARE(window.size(), ok ? count : 0);
        for (const PaneEntry &pane : window) {
            QCOMPARE(pane.agentKind, u"codex"_s);
            // Having no crew id is what sets a group's panes apart from a team's.
            QVERIFY(!pane.crewId);
        }
    }

    void growsRenamesAndClosesGroup()
    {
        QVERIFY(command(*m_daemon, u"agent-group-create"_s,
                        {{"count"_L1, 2}, {"model"_L1, "claude"_L1}, {"windowName"_L1, "pair"_L1}})
                    ->toObject()
                    .value("ok"_L1)
                    .toBool());
        const QList<PaneEntry> pair = windowNamed(*m_daemon, u"pair"_s);
        QCOMPARE(pair.size(), 2);
        // A blank name is none: the window takes the agent kind's name.
        const qsizetype claudes = windowNamed(*m_daemon, u"claude"_s).size();
        QVERIFY(command(*m_daemon, u"agent-group-create"_s,
                        {{"count"_L1, 2}, {"model"_L1, "claude"_L1}, {"windowName"_L1, "   "_L1}})
                    ->toObject()
                    .value("ok"_L1)
                    .toBool());
        QCOMPARE(windowNamed(*m_daemon, u"claude"_s).size(), claudes + 2);
        const QString windowId = pair.first().windowId;
        const auto add = [&](int count) {
            return command(
                       *m_daemon, u"agent-group-add"_s,
                       {{"windowId"_L1, windowId}, {"count"_L1, count}, {"model"_L1, "claude"_L1}})
                ->toObject();
        };
        // Tried before the accepted calls; the total further down would show any pane it had
        // added.
        QCOMPARE(add(0).value("errorCode"_L1).toString(), u"invalid_request"_s);
        QCOMPARE(add(1).value("ok"_L1).toBool(), true);
        QCOMPARE(add(2).value("ok"_L1).toBool(), true);
        // 2 + 1 + 2 = 5. Growing a group accepts a single pane, although creating one needs an
        // even count.
        QCOMPARE(windowNamed(*m_daemon, u"pair"_s).size(), 5);

        // Names the group by one of its panes, not by its window id.
        const auto rename = [&](const QString &name) {
            return command(*m_daemon, u"agent-group-rename"_s,
                           {{"paneId"_L1, pair.first().paneId}, {"name"_L1, name}})
                ->toObject()
                .value("ok"_L1)
                .toBool();
        };
        // The refused names come first: had either been stored, the pane lookup by the final name
        // would not show it, so the replies are checked one by one.
        QVERIFY(!rename(m_shell));
        QVERIFY(!rename(u"two\nlines"_s));
        QVERIFY(rename(u"quintet"_s));
        QCOMPARE(windowNamed(*m_daemon, u"quintet"_s).size(), 5);

        // Watches a pane the kill command does not name, to see that closing the window ends its
        // viewer too.
        const auto viewer = view(*m_daemon, pair.last().paneId);
        QTRY_VERIFY_WITH_TIMEOUT(viewer->first<Protocol::Frame::Ready>() || viewer->reader->ended(),
                                 10000);
        const auto killed = command(*m_daemon, u"kill"_s, {{"windowId"_L1, windowId}});
        // The message is computed even when the check passes, so error() is read only if there is
        // one.
        QVERIFY2(killed, qPrintable(killed ? QString() : killed.error()));
        QCOMPARE(killed->toObject().value("killed"_L1).toString(), u"window"_s);
        // Polled, as the panes may still be listed for a moment after the reply.
        QTRY_VERIFY_WITH_TIMEOUT(windowNamed(*m_daemon, u"quintet"_s).isEmpty(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(viewer->reader->ended(), 5000);
        QCOMPARE(viewer->exitReason(), QString(Protocol::paneDeletedReason));
        QVERIFY(!QFileInfo::exists(m_marker));
    }

    void refusesTeamWindowToGroupCommands()
    {
        const QString crewId = createCrew(u"guarded"_s, 1);
        const PaneEntry manager =
            *paneById(*m_daemon, registryCrew(*m_daemon, crewId)->managerPaneId);
        const auto killed = command(*m_daemon, u"kill"_s, {{"windowId"_L1, manager.windowId}});
        // Here the refusal is an error from the daemon, so command() holds no value and the text
        // is in error(). The group command below refuses in the other way, with a reply that
        // carries an error code.
        QVERIFY(!killed);
        QVERIFY2(killed.error().contains(u"belongs to the agent team guarded"_s),
                 qPrintable(killed.error()));
        // The refusal must have come before anything was closed.
        QVERIFY(paneById(*m_daemon, manager.paneId));
        const QJsonObject add =
            command(*m_daemon, u"agent-group-add"_s,
                    {{"windowId"_L1, manager.windowId}, {"count"_L1, 2}, {"model"_L1, "codex"_L1}})
                ->toObject();
        QCOMPARE(add.value("errorCode"_L1).toString(), u"team_window"_s);
        // Still the manager and one worker, so neither of the 2 requested panes joined the team.
        QCOMPARE(registryCrew(*m_daemon, crewId)->members.size(), 2);
    }

    void spawnsTerminalsAndStandaloneAgents()
    {
        const auto terminal =
            awaitResult(m_daemon->client().spawnPersistentPlainTerminal(u"build shell"_s));
        QVERIFY(terminal && *terminal);
        QCOMPARE(paneById(*m_daemon, **terminal)->windowName, u"build shell"_s);
        // The shell text goes in as the last argument and the agent must start all the same; the
        // marker check at the end shows that the text was not run.
        const auto agent = awaitResult(
            m_daemon->client().spawnStandaloneAgent(u"codex"_s, m_daemon->folderPath(), m_shell));
        QVERIFY(agent && *agent);
        const PaneEntry pane = *paneById(*m_daemon, **agent);
        QCOMPARE(pane.agentKind, u"codex"_s);
        // Tells this agent's window apart from a group's or a team's.
        QCOMPARE(pane.soloWindow, true);
        QVERIFY(!QFileInfo::exists(m_marker));
    }

    void createOperationStartsOneTeamPerId()
    {
        // The operation id is what identifies the request: sending the same object again must
        // report the first team and not start another.
        const QJsonObject operation{{"action"_L1, "create-operation"_L1},
                                    {"operationId"_L1, "0b6f1a0e-8f0e-4c59-9a51-6a1c2f1d7e11"_L1},
                                    {"tmuxSource"_L1, "vaskel"_L1},
                                    {"project"_L1, "starter"_L1},
                                    {"size"_L1, 1},
                                    {"agent"_L1, "claude"_L1},
                                    {"model"_L1, "sonnet"_L1},
                                    {"agentRoot"_L1, m_daemon->folderPath() + u"/starter"_s},
                                    {"task"_L1, m_shell}};
        const QJsonObject first = crew(*m_daemon, operation).value("status"_L1).toObject();
        QCOMPARE(first.value("state"_L1).toString(), u"ready"_s);
        QCOMPARE(first.value("operationId"_L1).toString(),
                 operation.value("operationId"_L1).toString());
        const QString crewId = first["crew"_L1]["crewId"_L1].toString();
        // Size 1 means one worker, and the manager makes 2 panes.
        QCOMPARE(first["crew"_L1]["panes"_L1].toArray().size(), 2);
        // Compares the whole status, so a repeat has to match in every field, the crew id
        // included.
        QCOMPARE(crew(*m_daemon, operation).value("status"_L1).toObject(), first);

        // The receipt outlives the daemon.
        QVERIFY(!m_daemon->stop());
        const auto restarted = m_daemon->start();
        QVERIFY2(!restarted, qPrintable(restarted.value_or(QString())));
        QCOMPARE(crew(*m_daemon, operation).value("status"_L1).toObject(), first);
        // Counts by project, so a second team with another crew id would be noticed.
        int starters = 0;
        const auto crews = CrewRegistryDatabase::load(m_daemon->dataHome());
        QVERIFY(crews);
        for (const auto &each : *crews)
            starters += each.project == u"starter"_s ? 1 : 0;
        QCOMPARE(starters, 1);
        QVERIFY(registryCrew(*m_daemon, crewId));

        // A new id keeps this request from being answered with the receipt above. The tmux source
        // differs from the "vaskel" used before, and that is what the daemon must refuse.
        QJsonObject stale = operation;
        stale.insert("operationId"_L1, "6c3d2b1a-0000-4000-8000-000000000001"_L1);
        stale.insert("tmuxSource"_L1, "default"_L1);
        stale.insert("project"_L1, "stale"_L1);
        const QJsonObject refused = crew(*m_daemon, stale).value("status"_L1).toObject();
        QCOMPARE(refused.value("state"_L1).toString(), u"failed"_s);
        QVERIFY(refused.value("error"_L1).toString().contains(u"tmux source changed"_s));
        // The refusal must also leave no window of the new project's name.
        QVERIFY(windowNamed(*m_daemon, u"stale"_s).isEmpty());
        QVERIFY(!QFileInfo::exists(m_marker));
    }

    void answersForwardedCrewRoutes()
    {
        // `daemonId` belongs to the forwarded body, not to the command: every body sent in this
        // test has one.
        const QJsonObject group{{"daemonId"_L1, 7},
                                {"count"_L1, 2},
                                {"model"_L1, "codex"_L1},
                                {"windowName"_L1, "relayed"_L1}};
        const Daemon::ForwardedReply created =
            relayed(*m_daemon, u"/api/agent-group/create"_s, group);
        QCOMPARE(created.status, 200);
        QCOMPARE(created.body.toObject().value("ok"_L1).toBool(), true);
        const QList<PaneEntry> window = windowNamed(*m_daemon, u"relayed"_s);
        QCOMPARE(window.size(), 2);

        const QString crewId = createCrew(u"remote"_s, 1);
        // The crew id travels in the path here and only the new name in the body.
        const Daemon::ForwardedReply renamed =
            relayed(*m_daemon, u"/api/crews/"_s + crewId + u"/rename"_s,
                    {{"daemonId"_L1, 7}, {"displayName"_L1, "Remote shop"_L1}});
        QCOMPARE(renamed.body.toObject().value("ok"_L1).toBool(), true);
        QCOMPARE(registryCrew(*m_daemon, crewId)->displayName, u"Remote shop"_s);

        // Names just the last pane, yet the window with both panes has to go.
        const Daemon::ForwardedReply closed =
            relayed(*m_daemon, u"/api/window/kill"_s,
                    {{"daemonId"_L1, 7}, {"paneId"_L1, window.last().paneId}});
        QCOMPARE(closed.body.toObject().value("ok"_L1).toBool(), true);
        QTRY_VERIFY_WITH_TIMEOUT(windowNamed(*m_daemon, u"relayed"_s).isEmpty(), 5000);

        // With "shell" as the model the route opens a terminal window under the given name.
        const Daemon::ForwardedReply terminal = relayed(*m_daemon, u"/api/spawn-agent"_s,
                                                        {{"daemonId"_L1, 7},
                                                         {"model"_L1, "shell"_L1},
                                                         {"solo"_L1, true},
                                                         {"windowName"_L1, "relay shell"_L1}});
        const QString paneId = terminal.body.toObject().value("paneId"_L1).toString();
        QCOMPARE(paneById(*m_daemon, paneId)->windowName, u"relay shell"_s);

        const Daemon::ForwardedReply refused = relayed(
            *m_daemon, u"/api/crew/create"_s,
            {{"daemonId"_L1, 7}, {"project"_L1, m_shell}, {"size"_L1, 1}, {"model"_L1, "m"_L1}});
        // The fallback is true, so a reply without `ok` fails the check instead of passing as a
        // refusal.
        QCOMPARE(refused.body.toObject().value("ok"_L1).toBool(true), false);
        QCOMPARE(refused.body.toObject().value("errorCode"_L1).toString(), u"invalid_project"_s);
        QVERIFY(!QFileInfo::exists(m_marker));
    }

private:
    // Returns the crew id for `project`, creating the team on the first call. Data rows call it
    // again with the same name; the create command then does not succeed and the existing team is
    // looked up, still with the size and changes it had. Tests that need an untouched team must
    // use a project name of their own.
    QString createCrew(const QString &project, int size)
    {
        const QJsonObject reply = crew(*m_daemon, {{"action"_L1, "create"_L1},
                                                   {"project"_L1, project},
                                                   {"size"_L1, size},
                                                   {"model"_L1, "gpt-5"_L1},
                                                   {"agent"_L1, "codex"_L1}});
        if (reply.value("ok"_L1).toBool())
            return reply.value("crewId"_L1).toString();
        // A crew of that project from an earlier row.
        const auto crews = CrewRegistryDatabase::load(m_daemon->dataHome());
        // An unreadable registry counts as an empty one, which leads to the empty id below.
        for (const auto &each : crews.value_or(QList<CrewRegistryRecord>())) {
            if (each.project == project)
                return each.crewId;
        }
        // An empty id means neither a new nor an existing team; a lookup with it would find
        // nothing.
        return {};
    }

    std::unique_ptr<VaskelDaemon> m_daemon;
    // Path of the file that `m_shell` would create; it lies in the daemon's own folder, and the
    // tests expect it never to exist.
    QString m_marker;
    QString m_shell;
};

// The tests run in the order of their declaration on the shared daemon, from a main without a GUI.
QTEST_GUILESS_MAIN(CrewTeamsTest)
#include "CrewTeamsTest.moc"
