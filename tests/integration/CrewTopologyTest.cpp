#include "CrewFixture.h"

#include <ControlPlaneCore/CrewRegistryReader.h>
#include <ControlPlaneCore/PaneEntry.h>

#include <QTest>

#include <map>
#include <memory>

using namespace ControlPlaneCore;
using namespace DaemonFixture;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QJsonObject crew(const VaskelDaemon &daemon, const QJsonObject &args)
{
    const auto converted = JSONValue::fromJson(args);
    const auto reply = awaitResult(
        daemon.client(120s).requestLine(u"crew"_s, *converted->objectValue(), 120s), 125s);
    if (!reply || !*reply)
        return {};
    return (*reply)->value("data"_L1).toObject();
}

/// Window name → its panes, sorted, for every window holding a crew pane.
std::map<QString, QStringList> crewWindows(const VaskelDaemon &daemon)
{
    std::map<QString, QStringList> windows;
    const auto panes = awaitResult(daemon.client().listPanes());
    for (const PaneEntry &pane : panes &&*panes ? **panes : QList<PaneEntry>()) {
        if (pane.crewId)
            windows[pane.windowName].append(pane.paneId);
    }
    for (auto &[name, ids] : windows)
        ids.sort();
    return windows;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

/// The workspace layout of the crews' windows on the real daemon and tmux.
class CrewTopologyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        m_daemon = std::make_unique<VaskelDaemon>();
        QVERIFY(m_daemon->isValid());
        QVERIFY(CrewFixture::prepare(*m_daemon));
        const auto failed = m_daemon->start();
        QVERIFY2(!failed, qPrintable(failed.value_or(QString())));
        for (const QString project : {u"alpha"_s, u"beta"_s}) {
            const QJsonObject created = crew(*m_daemon, {{"action"_L1, "create"_L1},
                                                         {"project"_L1, project},
                                                         {"size"_L1, 2},
                                                         {"model"_L1, "gpt-5"_L1},
                                                         {"agent"_L1, "codex"_L1}});
            QVERIFY(created.value("ok"_L1).toBool());
        }
        const auto crews = CrewRegistryDatabase::load(m_daemon->dataHome());
        QVERIFY(crews && crews->size() == 2);
        for (const auto &each : *crews) {
            m_managers.append(each.managerPaneId);
            QStringList workers;
            for (const auto &member : each.members) {
                if (member.paneId != each.managerPaneId)
                    workers.append(member.paneId);
            }
            m_workers[each.project] = workers;
        }
    }

    void cleanupTestCase() { m_daemon.reset(); }

    void startsPerTeam()
    {
        QCOMPARE(status(), (QJsonObject{{"mode"_L1, "per-team"_L1},
                                        {"windowCap"_L1, 4},
                                        {"transitioning"_L1, false}}));
    }

    void changesTheLayout_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("cap");
        QTest::newRow("command room") << u"command-room"_s << 4;
        QTest::newRow("per team, two panes a window") << u"per-team"_s << 2;
        QTest::newRow("back to per team") << u"per-team"_s << 4;
    }

    void changesTheLayout()
    {
        QFETCH(QString, mode);
        QFETCH(int, cap);
        const QJsonObject reply = crew(
            *m_daemon, {{"action"_L1, "topology"_L1}, {"mode"_L1, mode}, {"windowCap"_L1, cap}});
        QVERIFY2(reply.value("ok"_L1).toBool(), qPrintable(reply.value("error"_L1).toString()));
        QCOMPARE(
            status(),
            (QJsonObject{{"mode"_L1, mode}, {"windowCap"_L1, cap}, {"transitioning"_L1, false}}));
        QCOMPARE(crewWindows(*m_daemon), expected(mode, cap));
    }

    void refusesAnotherLayout_data()
    {
        QTest::addColumn<QJsonObject>("args");
        QTest::newRow("cap of one") << QJsonObject{{"mode"_L1, "per-team"_L1}, {"windowCap"_L1, 1}};
        QTest::newRow("cap of 101")
            << QJsonObject{{"mode"_L1, "per-team"_L1}, {"windowCap"_L1, 101}};
        QTest::newRow("unknown mode") << QJsonObject{{"mode"_L1, "grid"_L1}, {"windowCap"_L1, 4}};
    }

    void refusesAnotherLayout()
    {
        QFETCH(QJsonObject, args);
        args.insert("action"_L1, "topology"_L1);
        const QJsonObject before = status();
        const QJsonObject reply = crew(*m_daemon, args);
        QCOMPARE(reply.value("ok"_L1).toBool(true), false);
        QVERIFY(!reply.value("reason"_L1).toString().isEmpty());
        QCOMPARE(status(), before);
    }

    void repairRedoesTheLayout()
    {
        QVERIFY(crew(*m_daemon, {{"action"_L1, "topology"_L1},
                                 {"mode"_L1, "command-room"_L1},
                                 {"windowCap"_L1, 4}})
                    .value("ok"_L1)
                    .toBool());
        // A manager moved back by hand leaves the layout half done.
        QVERIFY(m_daemon->tmux({u"join-pane"_s, u"-d"_s, u"-s"_s, m_managers.first(), u"-t"_s,
                                m_workers.at(u"alpha"_s).first()}));
        QVERIFY(crewWindows(*m_daemon) != expected(u"command-room"_s, 4));
        QVERIFY(crew(*m_daemon, {{"action"_L1, "topology"_L1}}).value("ok"_L1).toBool());
        QCOMPARE(crewWindows(*m_daemon), expected(u"command-room"_s, 4));
        QCOMPARE(status().value("transitioning"_L1).toBool(true), false);
    }

    void newCrewsFollowTheLayout()
    {
        const QJsonObject created = crew(*m_daemon, {{"action"_L1, "create"_L1},
                                                     {"project"_L1, "gamma"_L1},
                                                     {"size"_L1, 1},
                                                     {"model"_L1, "gpt-5"_L1},
                                                     {"agent"_L1, "codex"_L1}});
        QVERIFY(created.value("ok"_L1).toBool());
        const auto crews = CrewRegistryDatabase::load(m_daemon->dataHome());
        const auto gamma = std::find_if(crews->cbegin(), crews->cend(), [](const auto &each) {
            return each.project == u"gamma"_s;
        });
        QVERIFY(gamma != crews->cend());
        const auto windows = crewWindows(*m_daemon);
        QCOMPARE(windows.at(u"command-room"_s),
                 sorted(m_managers + QStringList{gamma->managerPaneId}));
        QCOMPARE(windows.at(u"gamma"_s), QStringList{gamma->members.last().paneId});
    }

private:
    QJsonObject status()
    {
        return crew(*m_daemon, {{"action"_L1, "topology"_L1}, {"status"_L1, true}});
    }

    std::map<QString, QStringList> expected(const QString &mode, int cap) const
    {
        std::map<QString, QStringList> windows;
        const QStringList projects{u"alpha"_s, u"beta"_s};
        for (qsizetype i = 0; i < projects.size(); ++i) {
            QStringList team = m_workers.at(projects[i]);
            if (mode == u"per-team"_s)
                team.prepend(m_managers[i]);
            windows[projects[i]] = sorted(team.mid(0, cap));
            if (team.size() > cap)
                windows[projects[i] + u" 2"_s] = sorted(team.mid(cap));
        }
        if (mode == u"command-room"_s)
            windows[u"command-room"_s] = sorted(m_managers);
        return windows;
    }

    std::unique_ptr<VaskelDaemon> m_daemon;
    QStringList m_managers;
    std::map<QString, QStringList> m_workers;
};

QTEST_GUILESS_MAIN(CrewTopologyTest)
#include "CrewTopologyTest.moc"
