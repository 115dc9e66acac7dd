/*
 * Checks runReloadJob with its service, install, pause and standard-error effects replaced by
 * fakes, so the order of its steps can be compared as plain strings. init gives each test a new
 * folder, log and scripted service, effects connects that service to m_events, and the tests
 * compare the result, the events and the logged phases. The last test uses DaemonReloadRepair
 * itself and checks that a reload asked for during another one starts no second job.
 */
#include "Status/DaemonReloadRepair.h"
#include "Status/ProvisionLog.h"

#include "StatusTestSupport.h"

#include <DaemonProvisionCore/GenerationInstall.h>
#include <HostPlatform/ServiceControl.h>

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using HostPlatform::ServiceControl::Result;
using HostPlatform::ServiceControl::ScriptedServiceControl;
using StatusTestSupport::logEntries;

namespace {

constexpr int kNotLoaded = HostPlatform::ServiceControl::kNotRegisteredStatus;

} // namespace

class DaemonReloadRepairTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_log;
    ReloadJobInputs m_inputs;
    std::unique_ptr<ScriptedServiceControl> m_service;
    QStringList m_events;

    // Records a service call by its first argument alone, before fetching the scripted answer. The
    // other recorded effects add a prefix, so one list shows the order across all of them. The
    // lambdas capture this and must not outlive the test object.
    ReloadJobEffects effects()
    {
        ReloadJobEffects fx;
        const auto runner = m_service->runner();
        fx.runLaunchctl = [this, runner](const QStringList &arguments) {
            m_events << arguments.first();
            return runner(arguments, true);
        };
        fx.installService = [this](const QString &path) { m_events << u"install:"_s + path; };
        fx.pause = [](std::chrono::milliseconds) {};
        fx.writeStandardError = [this](const QString &line) { m_events << u"stderr:"_s + line; };
        return fx;
    }

private slots:
    void init()
    {
        // Qt Test calls init before each test on the same object, so the running number (1, then
        // 2) keeps one test's files out of the next.
        static int run = 0;
        const QString base = m_dir.filePath(QString::number(++run));
        m_log = base + u"/logs/daemon-provision.log"_s;
        qputenv(ProvisionLog::kFolderVariable, QFile::encodeName(base + u"/logs"_s));
        m_inputs = {base + u"/home/bin/nelvar"_s, u"gui/1000/dev.nelvar.daemon"_s, u"gui/1000"_s,
                    base + u"/dev.nelvar.daemon.service"_s, base + u"/home"_s};
        QVERIFY(QDir().mkpath(base));
        // An empty file is enough: while it exists no install step shows up in the events, and the
        // give-up test removes it to force one.
        QFile plist(m_inputs.plistPath);
        QVERIFY(plist.open(QIODevice::WriteOnly));
        m_service = std::make_unique<ScriptedServiceControl>();
        m_events.clear();
    }

    void loadedJobIsReloaded()
    {
        // The print answers are used in turn: loaded before the bootout, gone after it, loaded
        // again after the kickstart.
        m_service->script(u"print"_s,
                          {{0, u"program = /elsewhere/nelvar\npid = 7\n"_s}, {kNotLoaded, {}},
                           {0, {}}});
        m_service->script(u"bootstrap"_s, {{0, {}}});
        QCOMPARE(runReloadJob(m_inputs, effects()), ReloadJobResult::Loaded);
        QCOMPARE(m_events, (QStringList{u"print"_s, u"bootout"_s, u"print"_s, u"bootstrap"_s,
                                        u"kickstart"_s, u"print"_s}));
        QCOMPARE(logEntries(m_log),
                 (QStringList{u"phase=reload.begin"_s, u"phase=reload.plist.end"_s,
                              u"phase=reload.bootout.end"_s, u"phase=reload.bootstrap.end"_s,
                              u"phase=reload.kickstart.end"_s, u"phase=reload.repair.end"_s}));
    }

    void unloadedJobIsLoadedWithoutBootout()
    {
        // The second not-loaded answer follows the first kickstart and forces one repair pass,
        // which repeats bootstrap and kickstart before the third answer reports the job as loaded.
        m_service->script(u"print"_s, {{kNotLoaded, {}}, {kNotLoaded, {}}, {0, {}}});
        m_service->script(u"bootstrap"_s, {{0, {}}});
        QCOMPARE(runReloadJob(m_inputs, effects()), ReloadJobResult::Loaded);
        QCOMPARE(m_events, (QStringList{u"print"_s, u"bootstrap"_s, u"kickstart"_s, u"print"_s,
                                        u"bootstrap"_s, u"kickstart"_s, u"print"_s,
                                        u"stderr:[daemon-reload] ✓ job loaded after 1 repair "
                                        "pass(es)\n"_s}));
    }

    void jobThatNeverLoadsGivesUp()
    {
        QFile::remove(m_inputs.plistPath);
        m_service->script(u"bootstrap"_s, {{5, {}}});
        QCOMPARE(runReloadJob(m_inputs, effects()), ReloadJobResult::GaveUp);
        QCOMPARE(m_events.first(), u"install:"_s + m_inputs.daemonPath);
        // This total covers the first attempt and the repair passes together, so changing the
        // retries of either changes it.
        QCOMPARE(m_service->calls(u"bootstrap"_s).size(), 16);
        QCOMPARE(m_events.last(), u"stderr:[daemon-reload] ✗ job still not loaded after 3 "
                                  "repair pass(es) — giving up this cycle\n"_s);
        QCOMPARE(logEntries(m_log).last(), u"phase=reload.repair.end"_s);
    }

    void provisioningRunDefersTheJob()
    {
        // The lock must stay in scope during the run, because holding it is what makes the job
        // defer.
        auto lock = DaemonProvisionCore::DaemonProvision::GenerationInstall(m_inputs.home, {})
                        .acquireLock();
        QVERIFY(lock);
        QCOMPARE(runReloadJob(m_inputs, effects()), ReloadJobResult::Deferred);
        QVERIFY(m_events.isEmpty());
        QCOMPARE(logEntries(m_log), (QStringList{u"phase=reload.begin"_s,
                                                 u"phase=reload.deferred-for-provision"_s}));
    }

    void oneJobAtATime()
    {
        DaemonReloadRepair repair;
        // The job blocks on this gate until the test opens it, so the second reload is sure to
        // arrive while the first is in flight. A job run on the calling thread would hang here.
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        auto runs = std::make_shared<std::atomic<int>>(0);
        repair.setJob([gate, runs] {
            ++*runs;
            gate->future().waitForFinished();
            return ReloadJobResult::Loaded;
        });
        QSignalSpy finished(&repair, &DaemonReloadRepair::reloadFinished);
        repair.reloadDaemonService();
        QVERIFY(repair.reloadInFlight());
        repair.reloadDaemonService();
        gate->finish();
        QVERIFY(finished.wait(5000));
        QVERIFY(!repair.reloadInFlight());
        QCOMPARE(runs->load(), 1);
    }
};

QTEST_GUILESS_MAIN(DaemonReloadRepairTest)
#include "DaemonReloadRepairTest.moc"
