/*
 * Checks the decisions and texts behind the prompts for starting, restarting and quitting the
 * daemon, and the removal of the rollback pin file. The decisions are plain functions of their
 * arguments, so their tests need neither a daemon nor a window. The pin tests work in a temporary
 * home and treat an empty optional as success and a text as the message to show.
 */
#include "Status/DaemonPrompts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using namespace VaskelDesktop::DaemonPrompts;

// The names are fully qualified because the macro specialises a template at global scope; it must
// come before the columns and QFETCH calls that use these types.
Q_DECLARE_METATYPE(VaskelDesktop::QuitActivity)
Q_DECLARE_METATYPE(VaskelDesktop::DaemonPrompts::RestartAction)
Q_DECLARE_METATYPE(VaskelDesktop::DaemonPrompts::QuitConfirmation)

class DaemonPromptsTest : public QObject
{
    Q_OBJECT

private slots:
    void startNeedsTheBinary()
    {
        QCOMPARE(startAction(true), StartAction::InstallServiceThenPoll);
        QCOMPARE(startAction(false), StartAction::ShowBinaryMissing);
        // The wait before polling is pinned here, so a change to the constant has to be made in
        // the test as well.
        QCOMPARE(kPollAfterStart, std::chrono::seconds(2));
    }

    void restart_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("binaryExists");
        QTest::addColumn<bool>("mayInstall");
        QTest::addColumn<RestartAction>("action");
        QTest::newRow("idle with binary") << false << true << true << RestartAction::Restart;
        QTest::newRow("second request while running")
            << true << true << true << RestartAction::Ignore;
        // The running check comes before the one for the binary: a second request is ignored even
        // if the binary has vanished since, and no alert appears.
        QTest::newRow("running and binary gone") << true << false << true << RestartAction::Ignore;
        QTest::newRow("binary missing")
            << false << false << true << RestartAction::ShowBinaryMissing;
        // The binary check in turn comes before the one for the right to install, so a sealed
        // instance still reports a missing binary. With the binary present it ignores the request.
        QTest::newRow("binary missing in a sealed instance")
            << false << false << false << RestartAction::ShowBinaryMissing;
        QTest::newRow("sealed instance may not install the service")
            << false << true << false << RestartAction::Ignore;
    }

    void restart()
    {
        QFETCH(bool, running);
        QFETCH(bool, binaryExists);
        QFETCH(bool, mayInstall);
        QFETCH(RestartAction, action);
        QCOMPARE(restartAction(running, binaryExists, mayInstall), action);
    }

    void quitAsksUnlessNothingIsActive_data()
    {
        QTest::addColumn<QuitActivity>("activity");
        QTest::addColumn<QuitConfirmation>("confirmation");
        QTest::newRow("nothing active")
            << QuitActivity::nothingActive() << QuitConfirmation::StopAndQuit;
        QTest::newRow("open panes") << QuitActivity::openPanes(3) << QuitConfirmation::Ask;
        QTest::newRow("agent or remote")
            << QuitActivity::activeAgentOrRemote() << QuitConfirmation::Ask;
        // Not knowing counts as a reason to ask; only a positive finding that nothing is active
        // lets the quit go on without a question.
        QTest::newRow("unknown") << QuitActivity::activityUnknown() << QuitConfirmation::Ask;
    }

    void quitAsksUnlessNothingIsActive()
    {
        QFETCH(QuitActivity, activity);
        QFETCH(QuitConfirmation, confirmation);
        QCOMPARE(quitConfirmation(activity), confirmation);
        QCOMPARE(kQuitActivityTimeout, std::chrono::seconds(5));
    }

    void binaryMissingTexts()
    {
        // Start and restart give different advice after the path, so the two texts are checked
        // separately and in full, blank line included.
        QCOMPARE(startBinaryMissingText(u"/home/u/.nelvar/bin/vaskel"_s),
                 u"Could not start the Nelvar daemon: binary not found at "
                 "/home/u/.nelvar/bin/vaskel.\n\nPlease reinstall Nelvar."_s);
        QCOMPARE(restartBinaryMissingText(u"/opt/d"_s),
                 u"Could not restart the Nelvar daemon: binary not found at /opt/d.\n\n"
                 "Please download the latest Nelvar AppImage."_s);
        // A path that looks like a placeholder is shown as it is.
        QCOMPARE(startBinaryMissingText(u"/tmp/%2/%3"_s),
                 u"Could not start the Nelvar daemon: binary not found at /tmp/%2/%3.\n\n"
                 "Please reinstall Nelvar."_s);
    }

    void errorAlertContent()
    {
        QCOMPARE(errorAlert(u"boom"_s), (ErrorAlert{u"Nelvar Error"_s, u"boom"_s, u"OK"_s}));
    }

    void clearingThePin()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // With no pin in place there is nothing to do, and that counts as success. Clearing can
        // thus be repeated.
        QCOMPARE(clearRollbackPin(home.path()), std::nullopt);

        const QString pin = home.filePath(u"daemon/rollback-pin.sha256"_s);
        QVERIFY(QDir().mkpath(home.filePath(u"daemon"_s)));
        QFile file(pin);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 64 characters is the length of a SHA-256 digest in hexadecimal.
        file.write(QByteArray(64, 'a'));
        file.close();
        // An empty result alone does not prove the removal, since a missing pin gives the same;
        // the check on the file below does.
        QCOMPARE(clearRollbackPin(home.path()), std::nullopt);
        QVERIFY(!QFile::exists(pin));
    }

    void pinThatCannotBeRemoved()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // A non-empty folder in the pin's place cannot be unlinked.
        QVERIFY(QDir().mkpath(home.filePath(u"daemon/rollback-pin.sha256/inner"_s)));
        const std::optional<QString> text = clearRollbackPin(home.path());
        // This check ends the test if there is no text, which makes the dereferences below valid.
        QVERIFY(text);
        const QString prefix = u"Nelvar could not clear the daemon rollback pin at "_s +
                               home.path() + u"/daemon/rollback-pin.sha256.\n\n"_s;
        QVERIFY2(text->startsWith(prefix), qPrintable(*text));
        // The reason after the prefix may differ between systems, so only its presence is
        // required.
        QVERIFY(text->size() > prefix.size());
        QVERIFY(QDir(home.filePath(u"daemon/rollback-pin.sha256"_s)).exists());
    }
};

QTEST_GUILESS_MAIN(DaemonPromptsTest)

#include "DaemonPromptsTest.moc"
