// The creation dialogs for another machine: machine B's daemon, paired through the development
// relay, gets the standalone agent and the terminal the dialogs ask for.

#include "CrewFixture.h"
#include "DevRelayProcess.h"
#include "RelayPairingFixture.h"

#include <Agents/CreationController.h>
#include <Agents/CreationPresenter.h>
#include <Crew/CrewControlManager.h>
#include <GlassChrome/GlassButton.h>
#include <Machines/ActiveMachineStore.h>
#include <SharedUI/VaskelWindowModalHost.h>

#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace DaemonFixture;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using RelayClientCore::RelayClient;
using DevRelayFixture::DevRelay;
using Dialog = CreationController::Dialog;

namespace {

constexpr int kWait = 70000;

void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty() || !widget)
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(name));
}

int paneCount(const VaskelDaemon &daemon)
{
    return int(daemon.tmux({u"list-panes"_s, u"-a"_s, u"-F"_s, u"#{pane_id}"_s})
                   .value_or(QString())
                   .split(u'\n', Qt::SkipEmptyParts)
                   .size());
}

} // namespace

class CreationRemoteTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        m_relay = std::make_unique<DevRelay>();
        QVERIFY(m_relay->start());
        m_machineB = std::make_unique<VaskelDaemon>();
        QVERIFY(m_machineB->isValid());
        QVERIFY(CrewFixture::prepare(*m_machineB));
        const auto started = m_machineB->start();
        QVERIFY2(!started, qPrintable(started.value_or(QString())));

        m_session = std::make_unique<HostPlatform::NetworkSession>();
        m_console = RelayClient::create(
            m_relay->url(), RelayClient::Credential::keychain(), m_session.get(),
            std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(),
            std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(m_deviceId));
        RelayPairingFixture::pairMachine(*m_console, m_deviceId, m_relay->url(), *m_machineB);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(relayStatus().value("connected"_L1).toBool(), 15000);
        m_daemonId = relayStatus().value("daemonId"_L1).toInteger();
        QVERIFY(m_daemonId > 0);

        m_machines.setTarget(MachineTarget::remote(m_daemonId, u"Studio"_s));
        CrewControlManager::Dependencies deps{
            // This machine has no daemon: every command must go through the relay.
            .client = ControlPlaneCore::ControlPlaneClient(m_local.filePath(u"none.sock"_s),
                                                           std::nullopt, 2s),
            .dataHome = m_local.path(),
            .environment = {},
            .defaults = std::make_shared<DesktopIsolationCore::Defaults>(
                m_local.filePath(u"d.ini"_s)),
            .scope = [this] {
                CrewRosterScope scope;
                scope.dataHome = m_local.path();
                scope.machine = m_machines.target();
                return scope;
            },
        };
        deps.machineStore = &m_machines;
        deps.relayClient = [this] { return m_signedIn ? m_console : nullptr; };
        deps.hasUsableRelayCredential = [this] { return m_signedIn; };
        deps.second = 10ms;
        m_manager = std::make_unique<CrewControlManager>(std::move(deps));
        m_controller = std::make_unique<CreationController>(CreationController::Dependencies{
            .manager = m_manager.get(),
            .machine = &m_machines,
            .defaults = std::make_shared<DesktopIsolationCore::Defaults>(
                m_local.filePath(u"c.ini"_s)),
            .homePath = QDir::homePath(),
        });
        m_window = std::make_unique<QMainWindow>();
        auto *content = new QWidget;
        m_window->setCentralWidget(content);
        m_window->resize(900, 760);
        VaskelWindowModalStore::install(content);
        m_presenter = std::make_unique<CreationPresenter>(m_controller.get(), content);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanupTestCase()
    {
        m_presenter.reset();
        m_window.reset();
        m_controller.reset();
        m_manager.reset();
    }

    /// "On Studio", every kind is offered without a local check, and the agent lands in
    /// machine B's tmux; signed out, the dialog shows the sign-in message and starts nothing.
    void createsAStandaloneAgentOnTheOtherMachine()
    {
        m_controller->openStandaloneAgentCreation();
        QWidget *dialog = m_presenter->dialog(Dialog::StandaloneAgent);
        QVERIFY(dialog);
        QVERIFY(!dialog->findChild<QPushButton *>(u"create-standalone-more"_s)->isVisible());
        auto *codex = dialog->findChild<QPushButton *>(u"create-standalone-provider-codex"_s);
        QVERIFY(codex);
        QTest::mouseClick(codex, Qt::LeftButton);
        const int before = paneCount(*m_machineB);
        QTest::mouseClick(dialog->findChild<GlassButton *>(u"create-standalone-submit"_s),
                          Qt::LeftButton);
        auto *status = dialog->findChild<QLabel *>(u"create-standalone-status"_s);
        static const QRegularExpression done(u"Agent \u201ccodex\u201d created \\(%[0-9]+\\)\\.$"_s);
        QTRY_VERIFY_WITH_TIMEOUT(done.match(status->text()).hasMatch() ||
                                     m_manager->standaloneAgentSpawnState().kind ==
                                         CrewControlManager::SpawnState::Kind::Failed,
                                 kWait);
        QVERIFY2(done.match(status->text()).hasMatch(), qPrintable(status->text()));
        QTRY_COMPARE_WITH_TIMEOUT(paneCount(*m_machineB), before + 1, kWait);
        saveScreenshot(dialog, u"create-standalone-remote.png"_s);

        m_signedIn = false;
        QTest::mouseClick(dialog->findChild<GlassButton *>(u"create-standalone-submit"_s),
                          Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(
            status->text(),
            u"Sign in to create an agent on a remote machine \u2014 without a relay account the "
            "pane would land on This Mac instead."_s,
            5000);
        QCOMPARE(paneCount(*m_machineB), before + 1);
        m_signedIn = true;
    }

private:
    QJsonObject relayStatus()
    {
        const auto status = awaitResult(m_machineB->client().requestLine(u"relay-status"_s));
        return status && status->has_value() ? (**status).value("data"_L1).toObject()
                                             : QJsonObject();
    }

    QTemporaryDir m_local;
    std::unique_ptr<DevRelay> m_relay;
    std::unique_ptr<VaskelDaemon> m_machineB;
    std::unique_ptr<HostPlatform::NetworkSession> m_session;
    std::shared_ptr<RelayClient> m_console;
    qint64 m_daemonId = 0;
    QString m_deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool m_signedIn = true;
    ActiveMachineStore m_machines;
    std::unique_ptr<CrewControlManager> m_manager;
    std::unique_ptr<CreationController> m_controller;
    std::unique_ptr<QMainWindow> m_window;
    std::unique_ptr<CreationPresenter> m_presenter;
};

QTEST_MAIN(CreationRemoteTest)
#include "CreationRemoteTest.moc"
