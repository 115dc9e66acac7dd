/*
 * Checks how a component is judged installed, in two table-driven tests. The first calls state()
 * with scripted checks that log each call, which pins both the answer and the order: fixed paths,
 * then candidate folders, then a lookup by name. The second calls probe() against real files
 * planted in a temporary folder, which pins the places searched under the home and the data home.
 * Both tests pass their checks in through EnvComponentProbe::Tests, so what the machine has
 * installed does not decide the result.
 */
#include "Setup/EnvComponentProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace VaskelDesktop;
using ComponentState = EnvProvisionerManager::ComponentState;

namespace {

/// Tests that answer from fixed sets and write down every call, in order.
struct RecordingTests
{
    // Holds full paths, while the two lists below hold bare tool names.
    QStringList executables;
    QStringList inDirs;
    QStringList onPath;
    QStringList calls;

    // The returned functions capture `this`, so this object must outlive every use of them.
    EnvComponentProbe::Tests tests()
    {
        return {
            [this](const QString &path) {
                calls << u"exec "_s + path;
                return executables.contains(path);
            },
            [this](const QString &name, const QString &home) {
                calls << u"dirs "_s + name + u" in "_s + home;
                return inDirs.contains(name);
            },
            [this](const QString &name, const QString &home) {
                calls << u"which "_s + name + u" in "_s + home;
                return onPath.contains(name);
            },
        };
    }
};

// The names come out in the fixed order of the add() calls, so an expected list with several names
// must follow that order.
QStringList installedNames(const EnvProvisionerManager::DetectedComponents &found)
{
    QStringList names;
    const auto add = [&](const QString &name, ComponentState state) {
        if (state == ComponentState::Installed)
            names << name;
    };
    add(u"homebrew"_s, found.homebrew);
    add(u"tmux"_s, found.tmux);
    add(u"starship"_s, found.starship);
    add(u"fish"_s, found.fish);
    add(u"ghostty"_s, found.ghostty);
    return names;
}

} // namespace

class EnvComponentProbeTest : public QObject
{
    Q_OBJECT

private slots:
    void testsRunInOrderAndStopAtTheFirstPass_data()
    {
        QTest::addColumn<QStringList>("fixed");
        QTest::addColumn<QStringList>("executables");
        QTest::addColumn<bool>("inDirs");
        QTest::addColumn<bool>("onPath");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QStringList>("calls");

        const QStringList fixed{u"/a/tool"_s, u"/b/tool"_s, u"/c/tool"_s};
        const QStringList allFixed{u"exec /a/tool"_s, u"exec /b/tool"_s, u"exec /c/tool"_s};
        const QString dirs = u"dirs tool in /home/me"_s;
        const QString which = u"which tool in /home/me"_s;

        // The third path and both later checks would pass too, so the short call list proves that
        // the search stops at /b/tool.
        QTest::newRow("second fixed candidate wins")
            << fixed << QStringList{u"/b/tool"_s, u"/c/tool"_s} << true << true << true
            << QStringList{u"exec /a/tool"_s, u"exec /b/tool"_s};
        // The lookup by name would also succeed here, yet "which" must be missing from the calls.
        QTest::newRow("found in the candidate folders")
            << fixed << QStringList() << true << true << true << (allFixed + QStringList{dirs});
        QTest::newRow("found only through which") << fixed << QStringList() << false << true << true
                                                  << (allFixed + QStringList{dirs, which});
        QTest::newRow("found nowhere") << fixed << QStringList() << false << false << false
                                       << (allFixed + QStringList{dirs, which});
        // With no fixed paths, the candidate folders are the first thing asked.
        QTest::newRow("no fixed candidates, found in the candidate folders")
            << QStringList() << QStringList() << true << false << true << QStringList{dirs};
    }

    void testsRunInOrderAndStopAtTheFirstPass()
    {
        QFETCH(QStringList, fixed);
        QFETCH(QStringList, executables);
        QFETCH(bool, inDirs);
        QFETCH(bool, onPath);
        QFETCH(bool, installed);
        QFETCH(QStringList, calls);

        RecordingTests recording;
        recording.executables = executables;
        // The flags become list entries because the scripted checks answer by name.
        if (inDirs)
            recording.inDirs << u"tool"_s;
        if (onPath)
            recording.onPath << u"tool"_s;
        const auto state =
            EnvComponentProbe::state({fixed, u"tool"_s}, u"/home/me"_s, recording.tests());
        QCOMPARE(state, installed ? ComponentState::Installed : ComponentState::WillInstall);
        // Comparing the whole log catches a check that is skipped, repeated, out of order or run
        // after a pass.
        QCOMPARE(recording.calls, calls);
    }

    void probeLooksInTheLinuxPlaces_data()
    {
        // The path carries a <home> or <data> marker, because the temporary folder is known only
        // when the test runs.
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QStringList>("installed");

        QTest::newRow("tmux only in the data home's bin folder")
            << u"<data>/bin/tmux"_s << true << QStringList{u"tmux"_s};
        // Same path as the row above but without the execute permission, so presence alone must
        // not count as installed.
        QTest::newRow("a plain file in the data home's bin folder does not count")
            << u"<data>/bin/tmux"_s << false << QStringList();
        QTest::newRow("starship in the home's .local/bin")
            << u"<home>/.local/bin/starship"_s << true << QStringList{u"starship"_s};
        QTest::newRow("fish in the home's Linuxbrew")
            << u"<home>/.linuxbrew/bin/fish"_s << true << QStringList{u"fish"_s};
        QTest::newRow("brew in the home's Linuxbrew")
            << u"<home>/.linuxbrew/bin/brew"_s << true << QStringList{u"homebrew"_s};
    }

    void probeLooksInTheLinuxPlaces()
    {
        QFETCH(QString, planted);
        QFETCH(bool, executable);
        QFETCH(QStringList, installed);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Home and data home are siblings, so a file planted in one cannot be found by searching
        // the other.
        const QString home = root.filePath(u"home"_s);
        const QString dataHome = root.filePath(u"data"_s);
        const QString path =
            QString(planted).replace(u"<home>"_s, home).replace(u"<data>"_s, dataHome);
        // The parent folders must exist first, since QFile::open does not create them.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The file stays empty; the permission bit is all that separates the two tmux rows.
        if (executable)
            QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));

        // Real file tests inside the fixture only, so what this machine has installed
        // elsewhere cannot change the answer; the name tests find nothing.
        const auto live = EnvComponentProbe::Tests::live();
        QStringList named;
        const EnvComponentProbe::Tests tests{
            [&](const QString &candidate) {
                // The prefix check comes first, so a path outside the fixture is refused without
                // touching the disk.
                return candidate.startsWith(root.path()) && live.isExecutableFile(candidate);
            },
            [&](const QString &name, const QString &) {
                // Reached only when a component's fixed paths have failed, so this list records
                // which components were still unresolved.
                named << name;
                return false;
            },
            [](const QString &, const QString &) { return false; },
        };
        QCOMPARE(installedNames(EnvComponentProbe::probe(home, dataHome, tests)), installed);

        // The order matters, as the list is compared with the order in which probe() asks for the
        // names.
        QStringList missing{u"brew"_s, u"tmux"_s, u"starship"_s, u"fish"_s, u"ghostty"_s};
        // The component called homebrew is searched for as "brew"; the others go by their own
        // name, which value() returns as its default.
        const QHash<QString, QString> nameOf{{u"homebrew"_s, u"brew"_s}};
        for (const QString &component : installed)
            missing.removeAll(nameOf.value(component, component));
        // With fish planted, the names asked for must be brew, tmux, starship and ghostty: a
        // component found by a fixed path is not looked up again.
        QCOMPARE(named, missing);
    }
};

QTEST_GUILESS_MAIN(EnvComponentProbeTest)

#include "EnvComponentProbeTest.moc"
