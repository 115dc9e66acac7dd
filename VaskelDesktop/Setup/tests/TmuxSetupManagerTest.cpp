/*
 * Tests the manager that checks for tmux and a configuration and installs tmux when it is missing.
 * A Fixture replaces the probe, the provisioner and the permission check with scripted callbacks
 * and counts the first two. Tests start a setup or a refresh, let the event loop run and compare
 * the states, signals and counts. Holding the probe at a semaphore freezes a run halfway, so that
 * a second start, an overlapping refresh or a stop request can be tried at a known moment. The
 * last two tests call the static provision and probe functions directly.
 */
#include "Setup/TmuxSetupManager.h"

#include "Setup/EnvProvisionerManager.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include <atomic>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using SetupState = TmuxSetupManager::SetupState;
using Kind = SetupState::Kind;

namespace {

// Upper limit in milliseconds for the polling checks; they end as soon as the condition holds.
constexpr int kWait = 2000;

// Turns a state into one string, so a whole sequence can be compared as a string list and a
// failing test prints readable values.
QString describe(const SetupState &state)
{
    switch (state.kind) {
    case Kind::Idle:
        return u"idle"_s;
    case Kind::Installing:
        return u"installing: "_s + state.message;
    case Kind::Done:
        return u"done: "_s + state.message;
    case Kind::Failed:
        return u"failed: "_s + state.message;
    }
    // Reached only if `kind` holds a value outside the enumeration.
    return {};
}

/// Scripted probe, provisioner and install gate; every call counted. With `holdProbe` each probe
/// waits until the test releases it.
struct Fixture
{
    TmuxSetupManager::ProbeResult found;
    SetupState provisioned = SetupState::done(u"Engine ready"_s);
    bool permitted = true;
    bool holdProbe = false;
    // Atomic because the callbacks run outside the test's thread: a held probe blocks at the gate
    // while the test goes on and later releases it.
    std::atomic<int> probes = 0;
    std::atomic<int> provisions = 0;
    QSemaphore probeGate;

    // The callbacks capture `this`, so the fixture must outlive the manager; the tests declare it
    // first. The manager is returned as a temporary and built directly in the caller's variable,
    // which works although a QObject cannot be copied or moved.
    TmuxSetupManager make()
    {
        return TmuxSetupManager(
            [this] {
                // Counted before waiting at the gate, so a test can see that the probe has started
                // and is being held.
                ++probes;
                if (holdProbe)
                    probeGate.acquire();
                return found;
            },
            [this] {
                ++provisions;
                return provisioned;
            },
            [this] { return permitted; });
    }
};

} // namespace

class TmuxSetupManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void setupSequence_data();
    void setupSequence();
    void setupIsNotStartedTwice();
    void retryAfterFailureRunsEverything();
    void refreshSetsNeedsSetup_data();
    void refreshSetsNeedsSetup();
    void refreshDoesNotOverlapOrRunAfterSetup();
    void stoppedRefreshChangesNothing();
    void provision_data();
    void provision();
    void probeSeesAConfigurationFolder();
};

void TmuxSetupManagerTest::setupSequence_data()
{
    QTest::addColumn<bool>("hasTmux");
    QTest::addColumn<bool>("permitted");
    QTest::addColumn<QString>("provisioned");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<int>("provisions");
    const QString busy = u"installing: setup.state.in_progress"_s;
    // A missing configuration does not hold up the setup: tmux alone is enough for done, with no
    // provisioner call.
    QTest::newRow("tmux present, no configuration: done without provisioning")
        << true << true << QString() << QStringList{busy, u"done: Engine ready"_s} << 0;
    // Without permission the run goes straight from the first message to failed, skipping the
    // installing message and leaving the provisioner uncalled.
    QTest::newRow("isolated instance without tmux: installer never called")
        << false << false << QString() << QStringList{busy, u"failed: setup.tmux.isolated"_s} << 0;
    QTest::newRow("installer succeeds")
        << false << true << u"done"_s
        << QStringList{busy, u"installing: setup.tmux.installing"_s, u"done: Engine ready"_s} << 1;
    QTest::newRow("installer fails") << false << true << u"failed"_s
                                     << QStringList{busy, u"installing: setup.tmux.installing"_s,
                                                    u"failed: setup.tmux.provision_failed"_s}
                                     << 1;
}

void TmuxSetupManagerTest::setupSequence()
{
    QFETCH(bool, hasTmux);
    QFETCH(bool, permitted);
    QFETCH(QString, provisioned);
    QFETCH(QStringList, states);
    QFETCH(int, provisions);

    Fixture fixture;
    fixture.found = {hasTmux, false};
    fixture.permitted = permitted;
    if (provisioned == u"failed"_s)
        fixture.provisioned = SetupState::failed(u"setup.tmux.provision_failed"_s);
    TmuxSetupManager manager = fixture.make();
    QStringList seen;
    // Connected before the start so the first change to installing is recorded too. Comparing the
    // full list catches missing, extra and reordered states alike.
    connect(&manager, &TmuxSetupManager::stateChanged, this,
            [&] { seen << describe(manager.state()); });

    manager.startSetup();
    QTRY_COMPARE_WITH_TIMEOUT(seen, states, kWait);
    QCOMPARE(fixture.probes.load(), 1);
    QCOMPARE(fixture.provisions.load(), provisions);
}

void TmuxSetupManagerTest::setupIsNotStartedTwice()
{
    Fixture fixture;
    fixture.holdProbe = true;
    TmuxSetupManager manager = fixture.make();
    QSignalSpy changes(&manager, &TmuxSetupManager::stateChanged);

    manager.startSetup();
    // Called twice in a row, and again below once the probe is known to be waiting, so both
    // moments of a running setup are covered. One state change in total shows that the extra calls
    // did nothing.
    manager.startSetup();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.probes.load(), 1, kWait);
    manager.startSetup();
    QCOMPARE(changes.size(), 1);
    // Releases a single permit. A second probe started by mistake would stay blocked at the gate.
    fixture.probeGate.release();
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), SetupState::done(u"Engine ready"_s), kWait);

    // Done stays done.
    manager.startSetup();
    QCOMPARE(manager.state(), SetupState::done(u"Engine ready"_s));
    QCOMPARE(fixture.probes.load(), 1);
}

void TmuxSetupManagerTest::retryAfterFailureRunsEverything()
{
    Fixture fixture;
    fixture.provisioned = SetupState::failed(u"setup.tmux.provision_failed"_s);
    TmuxSetupManager manager = fixture.make();
    manager.startSetup();
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), fixture.provisioned, kWait);

    // Changed only after the failed state was reached, when the first run no longer reads it. With
    // tmux present the retry ends in done without the provisioner.
    fixture.found = {true, true};
    QStringList seen;
    connect(&manager, &TmuxSetupManager::stateChanged, this,
            [&] { seen << describe(manager.state()); });
    manager.startSetup();
    QTRY_COMPARE_WITH_TIMEOUT(
        seen, QStringList({u"installing: setup.state.in_progress"_s, u"done: Engine ready"_s}),
        kWait);
    // Two probes show that the retry looks again and does not reuse the earlier result; the one
    // provisioner call belongs to the failed first run.
    QCOMPARE(fixture.probes.load(), 2);
    QCOMPARE(fixture.provisions.load(), 1);
}

void TmuxSetupManagerTest::refreshSetsNeedsSetup_data()
{
    QTest::addColumn<bool>("hasTmux");
    QTest::addColumn<bool>("hasConf");
    QTest::addColumn<bool>("needsSetup");
    // Setup is needed as soon as either part is missing, unlike the setup run itself, which is
    // content with tmux alone.
    QTest::newRow("both present") << true << true << false;
    QTest::newRow("tmux without configuration") << true << false << true;
    QTest::newRow("configuration without tmux") << false << true << true;
}

void TmuxSetupManagerTest::refreshSetsNeedsSetup()
{
    QFETCH(bool, hasTmux);
    QFETCH(bool, hasConf);
    QFETCH(bool, needsSetup);
    Fixture fixture;
    fixture.found = {hasTmux, hasConf};
    TmuxSetupManager manager = fixture.make();
    QSignalSpy changes(&manager, &TmuxSetupManager::needsSetupChanged);

    QCoro::waitFor(manager.refresh());
    QCOMPARE(manager.needsSetup(), needsSetup);
    QCoro::waitFor(manager.refresh());
    // Announced only when the value changed.
    QCOMPARE(changes.size(), needsSetup ? 1 : 0);
    QCOMPARE(fixture.probes.load(), 2);
}

void TmuxSetupManagerTest::refreshDoesNotOverlapOrRunAfterSetup()
{
    Fixture fixture;
    fixture.holdProbe = true;
    TmuxSetupManager manager = fixture.make();

    // The task is kept so that it can be awaited later; its probe is already waiting at the gate
    // while the next refresh is tried.
    QCoro::Task<> first = manager.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.probes.load(), 1, kWait);
    // This refresh must return without probing. If it did probe, it would wait at the closed gate
    // and the test would hang here.
    QCoro::waitFor(manager.refresh());
    QCOMPARE(fixture.probes.load(), 1);
    fixture.probeGate.release();
    QCoro::waitFor(first);
    QVERIFY(manager.needsSetup());

    fixture.holdProbe = false;
    // From now on a probe would report that both parts are present, so a refresh that still ran
    // would turn needsSetup to false and be noticed below.
    fixture.found = {true, true};
    manager.startSetup();
    // Called while the setup is under way, and once more after it is done, since a refresh must be
    // skipped in both phases.
    QCoro::waitFor(manager.refresh());
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(), SetupState::done(u"Engine ready"_s), kWait);
    QCoro::waitFor(manager.refresh());
    // Only the setup probed; needsSetup is no longer updated once setup has started.
    QCOMPARE(fixture.probes.load(), 2);
    QVERIFY(manager.needsSetup());
}

void TmuxSetupManagerTest::stoppedRefreshChangesNothing()
{
    Fixture fixture;
    fixture.holdProbe = true;
    TmuxSetupManager manager = fixture.make();
    std::stop_source stop;

    QCoro::Task<> refresh = manager.refresh(stop.get_token());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.probes.load(), 1, kWait);
    // The stop comes while the probe is waiting. The probe itself still finishes after the
    // release, but its result must be dropped.
    stop.request_stop();
    fixture.probeGate.release();
    QCoro::waitFor(refresh);
    // The same fixture gives true in the refresh below, so false here shows that the stopped
    // refresh did not apply its result.
    QVERIFY(!manager.needsSetup());

    // The refresh flag was cleared: the next refresh probes again.
    fixture.holdProbe = false;
    QCoro::waitFor(manager.refresh());
    QCOMPARE(fixture.probes.load(), 2);
    QVERIFY(manager.needsSetup());
}

void TmuxSetupManagerTest::provision_data()
{
    QTest::addColumn<bool>("withFolder");
    QTest::addColumn<bool>("withDescriptor");
    QTest::addColumn<bool>("installs");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("installCalls");
    // A missing folder and a folder without the descriptor end in the same message, and both are
    // found out before the installer is called.
    QTest::newRow("no resource folder")
        << false << false << true << u"failed: setup.tmux.descriptor_missing"_s << 0;
    QTest::newRow("no descriptor")
        << true << false << true << u"failed: setup.tmux.descriptor_missing"_s << 0;
    QTest::newRow("installer succeeds") << true << true << true << u"done: Engine ready"_s << 1;
    QTest::newRow("installer fails")
        << true << true << false << u"failed: setup.tmux.provision_failed"_s << 1;
}

void TmuxSetupManagerTest::provision()
{
    QFETCH(bool, withFolder);
    QFETCH(bool, withDescriptor);
    QFETCH(bool, installs);
    QFETCH(QString, expected);
    QFETCH(int, installCalls);

    QTemporaryDir resources;
    if (withDescriptor) {
        // Opening for writing creates an empty file, which is enough here because the installer
        // callback does not read it.
        QFile descriptor(resources.filePath(EnvProvisionerManager::tmuxDescriptorFileName()));
        QVERIFY(descriptor.open(QIODevice::WriteOnly));
    }
    int calls = 0;
    // Without `withFolder` the temporary folder still exists but is not passed on, which stands
    // for having no resource folder.
    const SetupState outcome = TmuxSetupManager::provision(
        withFolder ? std::optional(resources.path()) : std::nullopt, [&] {
            ++calls;
            return installs;
        });
    QCOMPARE(describe(outcome), expected);
    QCOMPARE(calls, installCalls);
}

void TmuxSetupManagerTest::probeSeesAConfigurationFolder()
{
    QTemporaryDir home;
    QCOMPARE(TmuxSetupManager::probe(home.path(), std::nullopt).hasSornevikConf, false);
    // mkpath makes tmux.conf itself a folder, so the probe must accept a folder at that path and
    // not just a regular file.
    QVERIFY(QDir(home.path()).mkpath(u".config/tmux/tmux.conf"_s));
    QCOMPARE(TmuxSetupManager::probe(home.path(), std::nullopt).hasSornevikConf, true);
}

QTEST_GUILESS_MAIN(TmuxSetupManagerTest)

#include "TmuxSetupManagerTest.moc"
