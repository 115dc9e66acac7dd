/*
 * Drives the provisioning failure alert and the daemon identity notice through real message boxes.
 * A case presents a notice, waits for the box to appear among the top-level widgets, clicks or
 * answers it, and then checks the signals, the opened addresses, the log and that the box has
 * gone. The box search returns the first visible one it meets, so each case has to see its own box
 * closed before the next case starts. Addresses are caught by a recorder registered for their
 * schemes, so no browser or file manager is started by them.
 */
#include "Status/ProvisionLog.h"
#include "Status/ProvisionNotices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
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

namespace {

/// Takes the URLs the console hands to the desktop, in place of the desktop.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // Handlers are registered per scheme for the whole process, and the slot is found by its name
    // at run time. Renaming `open` without changing the string still compiles, but the addresses
    // would no longer arrive.
    explicit UrlRecorder(const QStringList &schemes) : m_schemes(schemes)
    {
        for (const QString &scheme : m_schemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // Hands the schemes back, so a later case starts without this recorder.
    ~UrlRecorder() override
    {
        for (const QString &scheme : m_schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    // In the order they were opened, duplicates included, so comparing the whole list also catches
    // an address opened twice.
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened << url; }

private:
    QStringList m_schemes;
};

/// The message box on screen now, if any.
QMessageBox *visibleBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

/// The message box on screen, once it is there.
QMessageBox *shownBox()
{
    // Runs the event loop for up to two seconds, because the box need not be on screen when the
    // presenting call returns. Gives null on a timeout, which callers check before using the box.
    return QTest::qWaitFor([] { return visibleBox() != nullptr; }, 2000) ? visibleBox() : nullptr;
}

QStringList buttonTexts(QMessageBox *box)
{
    QStringList texts;
    for (QAbstractButton *button : box->buttons())
        texts << button->text();
    // Sorted because the order of buttons in a message box depends on the platform style. Expected
    // lists must therefore be written in sorted order too, such as "Download Nelvar", "OK",
    // "Restart Daemon".
    texts.sort();
    return texts;
}

// Matches the whole text and gives null when no button has it. The cases compare the full list of
// texts first, so a missing button fails there and is not clicked through a null pointer.
QAbstractButton *button(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *candidate : box->buttons()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Does nothing unless the artifacts variable names a folder. The results of creating the folder
// and saving the image are not checked, so a failed screenshot does not fail a test.
void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(name));
}

} // namespace

class ProvisionNoticesTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    // Runs once before all cases. The log goes straight into the temporary directory, which is
    // where `answersAndRecovery` looks for it.
    void initTestCase() { qputenv(ProvisionLog::kFolderVariable, QFile::encodeName(m_dir.path())); }

    void alertButtons_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QList<Button>>("buttons");
        // Order matters here: the lists are compared element by element with the alert's own, so
        // Restart has to come before Download and Ok last.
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
        // Only the beginning of the text is pinned: the reason for the failure and a blank line.
        // What follows may change without breaking this case.
        QVERIFY(alert.informativeText.startsWith(
            DaemonProvisionCore::DaemonProvision::failureReason(failure) + u"\n\n"_s));
    }

    void alertOpensOnlyWhenItShould_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("opens");
        // The members are the published failure, whether the status is fresh, and whether the
        // daemon is running. Each later row departs from this opening state in one respect.
        const State shown{Failure::ReplacementFailed, true, false};
        QTest::newRow("fresh, stopped, published") << Failure::ReplacementFailed << shown << true;
        QTest::newRow("daemon running") << Failure::ReplacementFailed
                                        << State{Failure::ReplacementFailed, true, true} << false;
        QTest::newRow("stale status") << Failure::ReplacementFailed
                                      << State{Failure::ReplacementFailed, false, false} << false;
        // The status publishes ReplacementFailed while the alert is asked for EmbeddedMissing; the
        // two have to agree before anything opens.
        QTest::newRow("another failure published") << Failure::EmbeddedMissing << shown << false;
        // Fresh, stopped and matching, yet still no alert: this kind of failure is kept out of the
        // alert by its kind alone.
        QTest::newRow("diagnostic only")
            << Failure::SidecarSyncFailed << State{Failure::SidecarSyncFailed, true, false}
            << false;
    }

    void alertOpensOnlyWhenItShould()
    {
        QFETCH(Failure, failure);
        QFETCH(State, state);
        QFETCH(bool, opens);
        // A new object for each row, so an alert remembered from an earlier row cannot influence
        // this one.
        ProvisionNotices notices;
        QCOMPARE(notices.presentProvisionFailureAlert(failure, state), opens);
        QCOMPARE(notices.failureAlertOpen(), opens);
        // The same failure again never opens a second alert.
        QVERIFY(!notices.presentProvisionFailureAlert(failure, state) || !opens);
    }

    // Takes the same failure through both ways an alert can end: first by an answer, then by being
    // closed from code as a recovery. Only the second is looked for in the log.
    void answersAndRecovery()
    {
        ProvisionNotices notices;
        QSignalSpy restart(&notices, &ProvisionNotices::restartDaemonRequested);
        QSignalSpy polls(&notices, &ProvisionNotices::statusPollRequested);
        const State state{Failure::ReplacementFailed, true, false};
        QVERIFY(notices.presentProvisionFailureAlert(Failure::ReplacementFailed, state));
        // The wait counts only a signal that arrives while it is running, so this shows that polls
        // are requested later, from the event loop, while the alert stays open.
        QVERIFY(polls.wait(2500));
        notices.answerFailureAlert(Button::Restart);
        QCOMPARE(restart.size(), 1);
        QVERIFY(!notices.failureAlertOpen());

        // Presenting the same failure works again here because the answer has ended the first
        // alert; while one is open, the repeat is refused.
        QVERIFY(notices.presentProvisionFailureAlert(Failure::ReplacementFailed, state));
        // Counts boxes rather than looking for one, so a box left over from the first alert would
        // give 2 instead of passing unnoticed.
        const auto openBoxes = [] {
            int count = 0;
            for (QWidget *widget : QApplication::topLevelWidgets())
                count += qobject_cast<QMessageBox *>(widget) && widget->isVisible() ? 1 : 0;
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(openBoxes(), 1, 1000);
        notices.closeFailureAlert();
        // The alert counts as closed as soon as the call returns, while the box on screen is given
        // up to a second to disappear.
        QVERIFY(!notices.failureAlertOpen());
        // The alert has no escape button, so a plain close would be refused: it must still go.
        QTRY_COMPARE_WITH_TIMEOUT(openBoxes(), 0, 1000);
        QFile log(m_dir.filePath(u"daemon-provision.log"_s));
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The leading space comes after the time stamp and the newline ends the entry, so nothing
        // may follow the event name on that line.
        QVERIFY(log.readAll().contains(" event=daemonProvisionFailureRecovered\n"));
    }

    void downloadButtonOpensTheDownloadPage_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("download only") << Failure::EmbeddedMissing
                                       << QStringList{u"Download Nelvar"_s, u"OK"_s};
        QTest::newRow("restart or download")
            << Failure::ReplacementFailed
            << QStringList{u"Download Nelvar"_s, u"OK"_s, u"Restart Daemon"_s};
    }

    void downloadButtonOpensTheDownloadPage()
    {
        QFETCH(Failure, failure);
        QFETCH(QStringList, buttons);
        // Plain http is caught as well, so an address with the wrong scheme shows up as a failed
        // comparison instead of reaching a browser.
        UrlRecorder desktop({u"https"_s, u"http"_s});
        ProvisionNotices notices;
        QSignalSpy restart(&notices, &ProvisionNotices::restartDaemonRequested);
        // The state repeats the failure of the row, fresh and with the daemon stopped, which is
        // what lets the alert open.
        QVERIFY(notices.presentProvisionFailureAlert(failure, {failure, true, false}));
        QMessageBox *box = shownBox();
        QVERIFY(box);
        QCOMPARE(buttonTexts(box), buttons);
        // Spaces in the row name become hyphens: "restart or download" is saved as
        // provision-failure-restart-or-download.png.
        saveScreenshot(box, u"provision-failure-%1.png"_s.arg(
                                QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));

        button(box, u"Download Nelvar"_s)->click();

        // Compared without waiting, so the address must be opened during the click itself. The box
        // pointer is not used from here on, since the click ends the alert; the last check
        // searches for a visible box afresh.
        QCOMPARE(desktop.opened,
                 QList<QUrl>{QUrl(u"https://nelvar.dev/download/VaskelStatus.AppImage"_s)});
        QCOMPARE(restart.size(), 0);
        QVERIFY(!notices.failureAlertOpen());
        QTRY_VERIFY_WITH_TIMEOUT(!visibleBox(), 1000);
    }

    void showDaemonInFileManager()
    {
        // No bus answers here, so the daemon's folder is opened instead.
        UrlRecorder desktop({u"file"_s});
        ProvisionNotices notices;
        notices.setFileManager(HostPlatform::FileManagerReveal(QDBusConnection(QString())));
        // Nothing is created at this path. The expected folder is its parent, "bin" inside the
        // temporary directory.
        const QString daemon = m_dir.filePath(u"bin/vaskel"_s);

        notices.noteDaemonIdentityUpgrade(daemon, std::nullopt);
        QMessageBox *box = shownBox();
        QVERIFY(box);
        QCOMPARE(box->informativeText(), ProvisionNotices::identityUpgradeText(daemon, {}));
        // No permission to request exists here, so that button is not offered.
        QCOMPARE(buttonTexts(box), (QStringList{u"Later"_s, u"Show Daemon in File Manager"_s}));
        saveScreenshot(box, u"identity-upgrade-notice.png"_s);

        button(box, u"Show Daemon in File Manager"_s)->click();

        // Unlike the download button, this one is given time: the folder is opened only after the
        // attempt to reveal the file has come to nothing, so the result may arrive after the click
        // returns.
        QTRY_COMPARE_WITH_TIMEOUT(desktop.opened,
                                  QList<QUrl>{QUrl::fromLocalFile(m_dir.filePath(u"bin"_s))}, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!visibleBox(), 1000);
    }

    // Pins the full wording, with the daemon's path in a paragraph of its own so that it is shown
    // exactly. A detail, when there is one, follows as a further paragraph after a blank line and
    // leaves the rest unchanged.
    void identityNoticeNamesTheRealDaemon()
    {
        const QString path = u"/data/home/.nelvar/bin/nelvar"_s;
        const QString plain = ProvisionNotices::identityUpgradeText(path, std::nullopt);
        QCOMPARE(plain,
                 u"Nelvar replaced an unsafe local build with the version that passes digest "
                 u"verification. The daemon it runs now is exactly:\n\n/data/home/.nelvar/bin/"
                 u"nelvar\n\nIf you built the replaced daemon yourself, rebuild it together with "
                 u"the console and start both with scripts/run; for a release, reinstall the "
                 u"Nelvar AppImage or package."_s);
        QCOMPARE(ProvisionNotices::identityUpgradeText(path, u"replaced sha256 abc"_s),
                 plain + u"\n\nreplaced sha256 abc"_s);

        // Noting the upgrade marks the migration as needed at once, and it stays undismissed
        // because nobody has answered the notice.
        ProvisionNotices notices;
        notices.noteDaemonIdentityUpgrade(path, std::nullopt);
        QVERIFY(notices.identityMigrationNeeded());
        QVERIFY(!notices.identityMigrationDismissed());
    }
};

// The cases put real message boxes on screen, so they need a QApplication, which the guiless main
// does not create.
QTEST_MAIN(ProvisionNoticesTest)
#include "ProvisionNoticesTest.moc"
