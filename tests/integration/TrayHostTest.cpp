#include "Status/MenuBarItem.h"
#include "Status/StatusPoller.h"
#include "Updates/UpdateChecker.h"
#include "Updates/UpdateInstaller.h"

#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

/// The tray item and its status panel on a real X display with a tray host.
class TrayHostTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet("VASKEL_NO_TRAY_HOST"))
            QSKIP("no Xvfb and trayer on this machine");
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 5000);
    }

    void trayItemShowsAndOpensThePanel()
    {
        StatusPoller poller;
        UpdateChecker checker(DesktopIsolationCore::DesktopIsolation::standardDefaults());
        UpdateInstaller installer;
        MenuBarItem::Objects objects;
        objects.poller = &poller;
        objects.updateChecker = &checker;
        objects.installer = &installer;
        MenuBarItem item(objects);

        QVERIFY(item.install());
        QVERIFY(item.trayIcon());
        QVERIFY(item.trayIcon()->isVisible());
        // The tray host embeds the icon and gives it a place on screen.
        QTRY_VERIFY_WITH_TIMEOUT(!item.trayIcon()->geometry().isEmpty(), 5000);

        item.openPanel();
        QWidget *panel = item.popup();
        QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), 5000);
        QCOMPARE(panel->width(), 300);
        const QString artifacts = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS", QDir::tempPath());
        QVERIFY(panel->grab().save(artifacts + u"/status-panel-on-tray-host.png"_s));
        panel->hide();
    }

    void consoleStartsOnTheDisplay()
    {
        // Sealed in this test's home, with a data home of its own.
        const QString dataHome = qEnvironmentVariable("HOME") + u"/.nelvar-console"_s;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"VASKEL_DESKTOP_ISOLATED"_s, u"1"_s);
        environment.insert(u"NELVAR_HOME"_s, dataHome);
        QProcess console;
        console.setProcessEnvironment(environment);
        console.start(QStringLiteral(VASKEL_STAGE_DIR "/bin/vaskel-desktop"), {});
        QVERIFY(console.waitForStarted(5000));

        const auto diagnostics = [&dataHome] {
            QFile file(dataHome + u"/logs/cmd-diag.log"_s);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // The window opens at launch and the presentation gate is released after it.
        QTRY_VERIFY_WITH_TIMEOUT(
            diagnostics().contains("] MAIN-WINDOW show branch=present") &&
                diagnostics().contains("startup phase=presentation-commit-boundary"),
            10000);
        QCOMPARE(console.state(), QProcess::Running);

        // A second launch in the same data home never takes over: a local build hands its
        // arguments (a link, or none) to the running console and exits with 0.
        const QList<QStringList> launches{{}, {u"brivane://skill/install?id=demo-skill"_s}};
        for (const QStringList &arguments : launches) {
            QProcess second;
            second.setProcessEnvironment(environment);
            second.start(QStringLiteral(VASKEL_STAGE_DIR "/bin/vaskel-desktop"), arguments);
            QVERIFY(second.waitForFinished(20000));
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 0);
            const QByteArray received = "SINGLE-INSTANCE later launch handed over links=" +
                                        QByteArray::number(arguments.size());
            QTRY_VERIFY_WITH_TIMEOUT(diagnostics().contains(received), 5000);
            QCOMPARE(console.state(), QProcess::Running);
        }

        console.terminate();
        QVERIFY(console.waitForFinished(5000));
    }
};

QTEST_MAIN(TrayHostTest)
#include "TrayHostTest.moc"
