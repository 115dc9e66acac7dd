#include "Status/ProvisionLog.h"
#include "Status/ProvisionNotices.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using DaemonProvisionCore::DaemonProvision::Failure;
using Button = ProvisionNotices::Button;
using State = ProvisionNotices::AlertState;

Q_DECLARE_METATYPE(DaemonProvisionCore::DaemonProvision::Failure)

class ProvisionNoticesTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { qputenv(ProvisionLog::kFolderVariable, QFile::encodeName(m_dir.path())); }

    void alertButtons_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QList<Button>>("buttons");
        const QList<Button> download{Button::Download, Button::Ok};
        const QList<Button> restart{Button::Restart, Button::Download, Button::Ok};
        QTest::newRow("embeddedMissing") << Failure::EmbeddedMissing << download;
        QTest::newRow("embeddedUntrusted") << Failure::EmbeddedUntrusted << download;
        QTest::newRow("replacementFailed") << Failure::ReplacementFailed << restart;
        QTest::newRow("replacementRolledBack") << Failure::ReplacementRolledBack << restart;
        QTest::newRow("liveReplaceRefused") << Failure::LiveReplaceRefused << restart;
    }

    void alertButtons()
    {
        QFETCH(Failure, failure);
        QFETCH(QList<Button>, buttons);
        const ProvisionNotices::FailureAlert alert = ProvisionNotices::failureAlert(failure);
        QCOMPARE(alert.buttons, buttons);
        QVERIFY(alert.informativeText.startsWith(
            DaemonProvisionCore::DaemonProvision::failureReason(failure) + u"\n\n"_s));
    }

    void alertOpensOnlyWhenItShould_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("opens");
        const State shown{Failure::ReplacementFailed, true, false};
        QTest::newRow("fresh, stopped, published") << Failure::ReplacementFailed << shown << true;
        QTest::newRow("daemon running") << Failure::ReplacementFailed
                                        << State{Failure::ReplacementFailed, true, true} << false;
        QTest::newRow("stale status") << Failure::ReplacementFailed
                                      << State{Failure::ReplacementFailed, false, false} << false;
        QTest::newRow("another failure published") << Failure::EmbeddedMissing << shown << false;
        QTest::newRow("diagnostic only")
            << Failure::SidecarSyncFailed << State{Failure::SidecarSyncFailed, true, false}
            << false;
    }

    void alertOpensOnlyWhenItShould()
    {
        QFETCH(Failure, failure);
        QFETCH(State, state);
        QFETCH(bool, opens);
        ProvisionNotices notices;
        QCOMPARE(notices.presentProvisionFailureAlert(failure, state), opens);
        QCOMPARE(notices.failureAlertOpen(), opens);
        // The same failure again never opens a second alert.
        QVERIFY(!notices.presentProvisionFailureAlert(failure, state) || !opens);
    }

    void answersAndRecovery()
    {
        ProvisionNotices notices;
        QSignalSpy restart(&notices, &ProvisionNotices::restartDaemonRequested);
        QSignalSpy download(&notices, &ProvisionNotices::downloadRequested);
        QSignalSpy polls(&notices, &ProvisionNotices::statusPollRequested);
        const State state{Failure::ReplacementFailed, true, false};
        QVERIFY(notices.presentProvisionFailureAlert(Failure::ReplacementFailed, state));
        QVERIFY(polls.wait(2500));
        notices.answerFailureAlert(Button::Restart);
        QCOMPARE(restart.size(), 1);
        QVERIFY(!notices.failureAlertOpen());

        QVERIFY(notices.presentProvisionFailureAlert(Failure::ReplacementFailed, state));
        const auto openBoxes = [] {
            int count = 0;
            for (QWidget *widget : QApplication::topLevelWidgets())
                count += qobject_cast<QMessageBox *>(widget) && widget->isVisible() ? 1 : 0;
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(openBoxes(), 1, 1000);
        notices.closeFailureAlert();
        QVERIFY(!notices.failureAlertOpen());
        // The alert has no escape button, so a plain close would be refused: it must still go.
        QTRY_COMPARE_WITH_TIMEOUT(openBoxes(), 0, 1000);
        QCOMPARE(download.size(), 0);
        QFile log(m_dir.filePath(u"daemon-provision.log"_s));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains(" event=daemonProvisionFailureRecovered\n"));
    }

    void identityNoticeNamesTheRealDaemon()
    {
        const QString path = u"/data/home/.nelvar/bin/nelvar"_s;
        const QString plain = ProvisionNotices::identityUpgradeText(path, std::nullopt);
        QVERIFY(plain.contains(u"exactly:\n\n"_s + path + u"\n\n"_s));
        QVERIFY(plain.endsWith(u" delete the stale permission row for you."_s));
        QCOMPARE(ProvisionNotices::identityUpgradeText(path, u"replaced sha256 abc"_s),
                 plain + u"\n\nreplaced sha256 abc"_s);

        ProvisionNotices notices;
        notices.noteDaemonIdentityUpgrade(path, std::nullopt);
        QVERIFY(notices.identityMigrationNeeded());
        QVERIFY(!notices.identityMigrationDismissed());
    }
};

QTEST_MAIN(ProvisionNoticesTest)
#include "ProvisionNoticesTest.moc"
