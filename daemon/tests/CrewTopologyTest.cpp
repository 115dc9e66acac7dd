/*
 * Checks how live crew panes are spread over named windows, in two layout modes and under a limit
 * of panes per window. Each row supplies the mode, the cap, the live panes and the expected
 * windows, while the test builds the same three crews every time. Lists are compared in order, so
 * the sequence of windows and of panes within them matters too.
 */
#include <CrewTopology.h>

#include <QTest>

using namespace Qt::StringLiterals;
using ControlPlaneCore::CrewRegistryRecord;
using Daemon::CrewTopology::PlannedWindow;

Q_DECLARE_METATYPE(QList<PlannedWindow>)

namespace {

// Puts the manager first in the member list and the workers after it in the given order. Without a
// display name the field stays unset, and the rows then expect the project name as window title,
// as for "docs" and "web".
CrewRegistryRecord crew(const QString &project, const QString &manager, const QStringList &workers,
                        std::optional<QString> displayName = std::nullopt)
{
    CrewRegistryRecord record;
    record.crewId = u"crew-"_s + project;
    record.project = project;
    record.displayName = std::move(displayName);
    record.managerPaneId = manager;
    record.members.append({manager, u"manager"_s, {}, u"manager"_s, {}, {}, {}, {}});
    for (const QString &worker : workers)
        record.members.append({worker, {}, {}, u"worker"_s, {}, {}, {}, {}});
    return record;
}

} // namespace

/// Which windows a workspace layout wants for the crews.
class CrewTopologyTest : public QObject
{
    Q_OBJECT

private slots:
    void plansWindows_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("cap");
        QTest::addColumn<QStringList>("live");
        QTest::addColumn<QList<PlannedWindow>>("windows");
        const QStringList all{u"%1"_s, u"%2"_s, u"%3"_s, u"%4"_s, u"%5"_s, u"%6"_s, u"%7"_s};
        QTest::newRow("per team") << u"per-team"_s << 4 << all
                                  << QList<PlannedWindow>{{u"Shop"_s, {u"%1"_s, u"%2"_s, u"%3"_s}},
                                                          {u"docs"_s, {u"%4"_s, u"%5"_s}},
                                                          {u"web"_s, {u"%6"_s, u"%7"_s}}};
        // Shop has three live panes, so %1 and %2 fill the first window and %3 goes to "Shop 2".
        // The other crews have two panes each and fit exactly.
        QTest::newRow("per team over the cap")
            << u"per-team"_s << 2 << all
            << QList<PlannedWindow>{{u"Shop"_s, {u"%1"_s, u"%2"_s}},
                                    {u"Shop 2"_s, {u"%3"_s}},
                                    {u"docs"_s, {u"%4"_s, u"%5"_s}},
                                    {u"web"_s, {u"%6"_s, u"%7"_s}}};
        // The managers %1, %4 and %6 leave their team windows for the command room, which splits
        // at two. Shop then keeps only two workers and needs no second window.
        QTest::newRow("command room first, managers over the cap")
            << u"command-room"_s << 2 << all
            << QList<PlannedWindow>{{u"command-room"_s, {u"%1"_s, u"%4"_s}},
                                    {u"command-room 2"_s, {u"%6"_s}},
                                    {u"Shop"_s, {u"%2"_s, u"%3"_s}},
                                    {u"docs"_s, {u"%5"_s}},
                                    {u"web"_s, {u"%7"_s}}};
        // With %1 gone the command room holds only %4. Neither pane of web is live, so web gets no
        // window at all instead of an empty one.
        QTest::newRow("gone panes are left out")
            << u"command-room"_s << 4 << QStringList{u"%2"_s, u"%4"_s, u"%5"_s}
            << QList<PlannedWindow>{
                   {u"command-room"_s, {u"%4"_s}}, {u"Shop"_s, {u"%2"_s}}, {u"docs"_s, {u"%5"_s}}};
    }

    void plansWindows()
    {
        QFETCH(QString, mode);
        QFETCH(int, cap);
        QFETCH(QStringList, live);
        QFETCH(QList<PlannedWindow>, windows);
        const QList<CrewRegistryRecord> crews{
            crew(u"shop"_s, u"%1"_s, {u"%2"_s, u"%3"_s}, u"Shop"_s),
            crew(u"docs"_s, u"%4"_s, {u"%5"_s}),
            crew(u"web"_s, u"%6"_s, {u"%7"_s}),
        };
        const QSet<QString> alive(live.cbegin(), live.cend());
        QCOMPARE(Daemon::CrewTopology::plan(crews, alive, mode, cap), windows);
    }
};

QTEST_GUILESS_MAIN(CrewTopologyTest)
#include "CrewTopologyTest.moc"
