// The managed teams a daemon publishes: one per crew of its panes that can be a managed team,
// each a summary the console takes as a team of that daemon.
#include <ManagedTeams.h>

#include <BrivaneCore/ManagedTeamSummary.h>

#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Daemon;

namespace {

// Any id but 0 would serve, since 0 yields no teams; the tests use the next number as a different
// daemon.
constexpr qint64 kDaemon = 7;

// Builds one pane row. An empty argument leaves its key out entirely instead of storing an empty
// string, which is how the rows for a missing project or model are made. A manager's model goes
// under "managerModel", any other pane's under "model".
QJsonObject pane(const QString &crew, const QString &role, const QString &project = u"site"_s,
                 const QString &model = u"opus"_s)
{
    // All panes share the id %1, so the expected worker counts cannot come from counting distinct
    // pane ids.
    QJsonObject row{{u"paneId"_s, u"%1"_s}, {u"agentKind"_s, u"claude"_s}};
    if (!crew.isEmpty())
        row.insert(u"crewId"_s, crew);
    if (!role.isEmpty())
        row.insert(u"role"_s, role);
    if (!project.isEmpty())
        row.insert(u"crewProject"_s, project);
    if (!model.isEmpty())
        row.insert(role == u"manager"_s ? u"managerModel"_s : u"model"_s, model);
    return row;
}

// Puts one manager before the given number of workers. The model argument reaches only the
// manager; the workers keep the default of pane().
QJsonArray crew(const QString &id, int workers, const QString &project = u"site"_s,
                const QString &model = u"opus"_s)
{
    QJsonArray panes{pane(id, u"manager"_s, project, model)};
    for (int i = 0; i < workers; ++i)
        panes.append(pane(id, u"worker"_s, project));
    return panes;
}

// Appends the panes one by one because appending a whole array would nest it as a single element.
QJsonArray joined(std::initializer_list<QJsonArray> parts)
{
    QJsonArray all;
    for (const QJsonArray &part : parts)
        for (const QJsonValue &value : part)
            all.append(value);
    return all;
}

} // namespace

class ManagedTeamsTest : public QObject
{
    Q_OBJECT

private slots:
    void teamsOfTheCrews_data()
    {
        QTest::addColumn<QJsonArray>("panes");
        QTest::addColumn<QStringList>("teams");
        QTest::addColumn<QList<qint64>>("workers");

        QTest::newRow("a crew with two workers")
            << crew(u"crew-1"_s, 2) << QStringList{u"crew-1"_s} << QList<qint64>{2};
        // Eleven workers is the largest accepted crew. The plain pane has a project and a model
        // but no crew or role, so it adds no team and does not disturb the order of the others.
        QTest::newRow("two crews and a plain pane")
            << joined({crew(u"a"_s, 1), QJsonArray{pane({}, {})}, crew(u"b"_s, 11)})
            << QStringList{u"a"_s, u"b"_s} << QList<qint64>{1, 11};
        QTest::newRow("a manager alone is no team")
            << crew(u"solo"_s, 0) << QStringList() << QList<qint64>();
        // One worker over the limit drops the whole team; the count is not cut to eleven.
        QTest::newRow("twelve workers are too many")
            << crew(u"big"_s, 12) << QStringList() << QList<qint64>();
        QTest::newRow("workers without their manager")
            << QJsonArray{pane(u"w"_s, u"worker"_s)} << QStringList() << QList<qint64>();
        QTest::newRow("a crew without a project")
            << crew(u"p"_s, 1, QString()) << QStringList() << QList<qint64>();
        // The worker in this crew still has a model, which does not make up for the one the
        // manager lacks.
        QTest::newRow("a crew whose manager has no model")
            << crew(u"m"_s, 1, u"site"_s, QString()) << QStringList() << QList<qint64>();
        QTest::newRow("a project of 129 characters")
            << crew(u"long"_s, 1, QString(129, u'x')) << QStringList() << QList<qint64>();
    }

    void teamsOfTheCrews()
    {
        QFETCH(QJsonArray, panes);
        QFETCH(QStringList, teams);
        QFETCH(QList<qint64>, workers);
        const QJsonArray published = ManagedTeams::fromPanes(panes, kDaemon, u"run-1"_s);
        QStringList ids;
        QList<qint64> counts;
        for (const QJsonValue &value : published) {
            const auto summary = BrivaneCore::ManagedTeamSummary::fromJson(value);
            // Each published entry goes through the console's own parser and validity check, so a
            // team that the console would reject fails here even if its id and count are right.
            QVERIFY(summary);
            QVERIFY2(summary->isValidFor(kDaemon), qPrintable(summary->teamId));
            // The summary is tied to the daemon that published it and must not pass for the
            // neighbouring id.
            QVERIFY(!summary->isValidFor(kDaemon + 1));
            QCOMPARE(summary->daemonIncarnation, u"run-1"_s);
            ids.append(summary->teamId);
            counts.append(summary->workerCount);
        }
        QCOMPARE(ids, teams);
        QCOMPARE(counts, workers);
    }

    // Compares teams that differ in one input at a time. Equal input must give an equal object, so
    // the hashes cannot depend on time or chance, and a third worker must change both the
    // configuration and the policy hash.
    void whatATeamRunsShowsInItsHashes()
    {
        const QJsonObject first =
            ManagedTeams::fromPanes(crew(u"c"_s, 2), kDaemon, u"r"_s).first().toObject();
        const QJsonObject again =
            ManagedTeams::fromPanes(crew(u"c"_s, 2), kDaemon, u"r"_s).first().toObject();
        QCOMPARE(first, again);
        const QJsonObject bigger =
            ManagedTeams::fromPanes(crew(u"c"_s, 3), kDaemon, u"r"_s).first().toObject();
        QVERIFY(bigger.value(u"configHash"_s) != first.value(u"configHash"_s));
        QVERIFY(bigger.value(u"profilePolicyHash"_s) != first.value(u"profilePolicyHash"_s));
        // The inbox slug is the crew's on this daemon, not another daemon's.
        QCOMPARE(bigger.value(u"inboxSlug"_s), first.value(u"inboxSlug"_s));
        // Only the daemon id differs from the first team here, so a changed slug shows that the id
        // goes into it.
        const QJsonObject elsewhere =
            ManagedTeams::fromPanes(crew(u"c"_s, 2), kDaemon + 1, u"r"_s).first().toObject();
        QVERIFY(elsewhere.value(u"inboxSlug"_s) != first.value(u"inboxSlug"_s));
    }

    // The crew itself would make a valid team, so the empty results come from the daemon id of 0
    // and from the empty run id, each tried alone.
    void nothingWithoutADaemonOrARun()
    {
        QVERIFY(ManagedTeams::fromPanes(crew(u"c"_s, 1), 0, u"r"_s).isEmpty());
        QVERIFY(ManagedTeams::fromPanes(crew(u"c"_s, 1), kDaemon, QString()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(ManagedTeamsTest)
#include "ManagedTeamsTest.moc"
