/*
 * Exercises the layout settings card against a live daemon on tmux, each test building its own
 * card and store. The tests click the card's buttons or show it, wait until the store reports an
 * answer, then compare the store's state with what the widgets show. One daemon serves the whole
 * class, so a test meets the layout an earlier one left; the repair test writes its own starting
 * state to the daemon's topology file, and the last test connects to a socket path of its own.
 */
#include "DaemonFixture.h"

#include <Crew/CrewTopologySettingsView.h>
#include <GlassChrome/GlassButton.h>
#include <GlassChrome/GlassFormControls.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QTest>

#include <memory>

using namespace DaemonFixture;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using Mode = CrewTopologyStatus::Mode;

namespace {

// Does nothing unless VASKEL_TEST_ARTIFACTS names a folder. The result of the save is ignored, so
// a picture that can't be written doesn't fail the test. The name "error" gives
// layout-card-error.png.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"layout-card-"_s + name + u".png"_s));
}

} // namespace

/// The workspace layout card driving the real daemon's layout command on real tmux.
class CrewLayoutCardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips all the tests of the class, not just this step.
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        m_daemon = std::make_unique<VaskelDaemon>();
        QVERIFY(m_daemon->isValid());
        // start() gives back an error text, so an empty optional means the daemon is up.
        const auto failed = m_daemon->start();
        QVERIFY2(!failed, qPrintable(failed.value_or(QString())));
    }

    void refreshThenApplyACap()
    {
        // The false keeps the card from loading by itself; the first request comes from the click
        // on Refresh.
        CrewTopologySettingsView card(
            std::make_unique<CrewTopologySettingsStore>(m_daemon->client(10s)), false);
        card.resize(560, 420);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        // Not loaded on appear: nothing is confirmed and nothing was asked.
        QVERIFY(card.notConfirmed()->isVisible());
        QVERIFY(!card.applyButton()->isEnabled());
        QVERIFY(!card.capStepper()->isVisible());
        saveShot(&card, u"not-confirmed"_s);

        QTest::mouseClick(card.refreshButton(), Qt::LeftButton);
        QVERIFY(card.store().working()); // the request runs: every button waits
        QVERIFY(card.checking()->isVisible());
        QVERIFY(!card.refreshButton()->isEnabled());
        saveShot(&card, u"working"_s);
        QTRY_VERIFY_WITH_TIMEOUT(card.store().status().has_value(), 10000);
        // A copy, because the store's status is replaced after Apply and the old cap is still
        // needed for the comparisons.
        const CrewTopologyStatus before = *card.store().status();
        QCOMPARE(card.currentLayout()->text(),
                 u"Current layout: %1 · Window cap: %2"_s
                     .arg(CrewTopologySettingsView::modeLabel(before.mode))
                     .arg(before.windowCap));
        QVERIFY(!card.applyButton()->isEnabled()); // the daemon's own choice changes nothing
        saveShot(&card, u"confirmed"_s);

        // One step up on the stepper enables Apply; Apply sends it and reads it back.
        const int wanted = int(before.windowCap) + (before.windowCap < 100 ? 1 : -1);
        // The step must change the value: below 100 it goes up, so 6 becomes 7, and from 100 it
        // goes down to 99. The button clicked has to match the direction used for `wanted`.
        QTest::mouseClick(before.windowCap < 100 ? card.capStepper()->increaseButton()
                                                 : card.capStepper()->decreaseButton(),
                          Qt::LeftButton);
        QCOMPARE(card.store().windowCap(), wanted);
        QVERIFY(card.applyButton()->isEnabled());
        // The stepper only changes the pending value in the store; the text keeps the cap the
        // daemon last confirmed.
        QCOMPARE(card.currentLayout()->text().endsWith(QString::number(before.windowCap)), true);
        QTest::mouseClick(card.applyButton(), Qt::LeftButton);
        // Idle alone is not enough: the status must also be there, since the next line
        // dereferences it.
        QTRY_VERIFY_WITH_TIMEOUT(!card.store().working() && card.store().status(), 20000);
        QCOMPARE(card.store().status()->windowCap, wanted);
        QCOMPARE(card.store().error(), std::nullopt);
        QVERIFY(card.currentLayout()->text().endsWith(QString::number(wanted)));
        QVERIFY(!card.applyButton()->isEnabled());
    }

    void aHalfDoneLayoutIsRepaired()
    {
        // A layout change left half done, as the daemon records it.
        QFile file(m_daemon->dataHome() + u"/daemon/topology.json"_s);
        // The daemon is already running, so the file is replaced under it. Truncate drops what
        // remains of a longer earlier file, which would break the JSON.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(QJsonObject{{u"mode"_s, u"command-room"_s},
                                             {u"windowCap"_s, 6},
                                             {u"transitioning"_s, true}})
                       .toJson());
        // Closing flushes the buffered bytes, so the file is complete before the card asks for the
        // layout.
        file.close();

        // With true the card loads when shown, so no click on Refresh is needed here.
        CrewTopologySettingsView card(
            std::make_unique<CrewTopologySettingsStore>(m_daemon->client(10s)), true);
        card.resize(560, 460);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QTRY_VERIFY_WITH_TIMEOUT(card.store().status().has_value(), 10000);
        QVERIFY(card.store().status()->transitioning);
        QVERIFY(card.transitionWarning()->isVisible());
        QVERIFY(card.repairButton()->isVisible());
        QVERIFY(!card.capStepper()->isEnabled());
        QVERIFY(!card.modePicker()->isEnabled());
        QVERIFY(!card.applyButton()->isEnabled());
        saveShot(&card, u"transitioning"_s);

        QTest::mouseClick(card.repairButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!card.store().working() && card.store().status(), 20000);
        // Repair ends the transition and keeps the mode that was written to the file.
        QVERIFY(!card.store().status()->transitioning);
        QCOMPARE(card.store().status()->mode, Mode::CommandRoom);
        QVERIFY(!card.transitionWarning()->isVisible());
        QVERIFY(!card.repairButton()->isVisible());
        QVERIFY(card.capStepper()->isEnabled());
    }

    void anUnreachableDaemonShowsItsError()
    {
        // Nothing listens at this path, so the load that showing the card starts has to end in an
        // error.
        CrewTopologySettingsView card(
            std::make_unique<CrewTopologySettingsStore>(ControlPlaneCore::ControlPlaneClient(
                m_daemon->dataHome() + u"/no-such.sock"_s, std::nullopt, 2s)),
            true);
        card.resize(560, 420);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QTRY_VERIFY_WITH_TIMEOUT(card.store().error().has_value(), 5000);
        QVERIFY(card.errorText()->isVisible());
        QCOMPARE(card.errorText()->text(), *card.store().error());
        QVERIFY(card.notConfirmed()->isVisible());
        // The text does not ask for a repair, so no repair is offered.
        QCOMPARE(card.repairButton()->isVisible(),
                 card.store().error()->contains(u"repair"_s, Qt::CaseInsensitive));
        saveShot(&card, u"error"_s);
    }

private:
    // Created in initTestCase rather than with the object, so that no daemon is built when tmux is
    // missing.
    std::unique_ptr<VaskelDaemon> m_daemon;
};

// QTEST_MAIN supplies the application object that the card's widgets need.
QTEST_MAIN(CrewLayoutCardTest)

#include "CrewLayoutCardTest.moc"
