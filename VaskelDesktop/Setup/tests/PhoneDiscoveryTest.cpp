/*
 * Tests the banner that suggests pairing a phone, using real center, router, account and
 * coordinator objects. Each test builds a Fixture and feeds the banner two inputs, whether a phone
 * is paired and whether agents are working, plus whether its page is hosted. The center counts
 * ticks, and the twentieth in a row presents the banner and stores the shown flag. Results of
 * timers and animations are polled with the QTRY macros, while plain QCOMPARE and QVERIFY lines
 * assert what must already hold at that moment.
 */
#include "Setup/PhoneDiscovery.h"

#include "Account/AccountSession.h"
#include "App/FirstLaunchPresentationCoordinator.h"
#include "GlassChrome/DesktopCardSurface.h"
#include "GlassChrome/GlassEnvironment.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/MainWindowRouter.h"

#include <DesktopIsolationCore/Defaults.h>

#include <QAbstractButton>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

/// A banner on a page of its own, with its own store, center, session and router.
struct Fixture
{
    explicit Fixture(bool storedShown = false, std::chrono::milliseconds tick = 10ms)
        : defaults(std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"d.ini"_s))),
          router(nullptr, &machines), coordinator(&account)
    {
        // The flag must be in the store before the center is built below, since a test expects
        // revealed() to be true straight after construction.
        if (storedShown)
            defaults->setValue(QString::fromLatin1(PhoneDiscoveryAhaCenter::kShownKey), true);
        center = std::make_unique<PhoneDiscoveryAhaCenter>(defaults);
        page.resize(640, 240);
        page.setAutoFillBackground(true);
        QPalette palette = page.palette();
        palette.setColor(QPalette::Window, QColor(243, 245, 250));
        page.setPalette(palette);
        // The page is the parent and deletes the banner, so this plain pointer must not be deleted
        // by hand.
        banner = new PhoneDiscoveryAhaBanner({center.get(), &account, &router, &coordinator, tick},
                                             &page);
        page.show();
    }

    QAbstractButton *button(const QString &name) const
    {
        return banner->findChild<QAbstractButton *>(name);
    }
    // Brings the banner up through real ticks: at the default 10 ms, twenty of them take about 200
    // ms. Waiting for presence 1.0 too means callers click on a banner whose entry animation has
    // ended.
    void present()
    {
        banner->setHosted(true);
        banner->setInputs(false, true);
        QTRY_VERIFY(center->isPresented());
        QTRY_COMPARE(banner->presence(), 1.0);
    }

    // Declaration order matters. Members are built top to bottom, so the folder exists before the
    // store's path is taken from it, and `machines` and `account` before the objects that receive
    // their addresses. Destruction runs in reverse, so the page deletes the banner while the
    // center, router and account it was given still exist.
    QTemporaryDir dir;
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults;
    ActiveMachineStore machines;
    AccountSession account;
    MainWindowRouter router;
    FirstLaunchPresentationCoordinator coordinator;
    std::unique_ptr<PhoneDiscoveryAhaCenter> center;
    QWidget page;
    PhoneDiscoveryAhaBanner *banner = nullptr;
};

// An invalid QVariant means the flag was not written at all, which is different from a stored
// false.
QVariant shownFlag(const Fixture &f)
{
    return f.defaults->value(QString::fromLatin1(PhoneDiscoveryAhaCenter::kShownKey));
}

} // namespace

class PhoneDiscoveryTest : public QObject
{
    Q_OBJECT

private slots:
    void theBannerShowsAfterTwentyWorkingTicks();
    void theCountResetsPausesAndResumes();
    void aStoredFlagKeepsTheBannerAway();
    void connectLeadsToPairing_data();
    void connectLeadsToPairing();
    void closeHidesItForGood();
    void reducedMotionShowsItAtOnce();
};

void PhoneDiscoveryTest::theBannerShowsAfterTwentyWorkingTicks()
{
    Fixture f;
    QVERIFY(!f.banner->isVisible());
    f.banner->setHosted(true);
    f.banner->setInputs(false, true);
    QVERIFY(f.banner->isCounting());
    QTRY_VERIFY(f.center->isPresented());
    // The value is exactly 20 even if this line runs late, because counting stops once the banner
    // is presented.
    QCOMPARE(f.center->streak(), 20.0);
    QCOMPARE(shownFlag(f), QVariant(true));
    QVERIFY(!f.banner->isCounting());
    QTRY_COMPARE(f.banner->presence(), 1.0);
    QVERIFY(f.banner->isVisible());
    QVERIFY(f.banner->width() <= 380);
    QVERIFY(f.button(u"phone-discovery-connect"_s));
    QVERIFY(f.button(u"phone-discovery-dismiss"_s));
    QCOMPARE(f.button(u"phone-discovery-dismiss"_s)->toolTip(), u"Dismiss"_s);
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    // Without the environment variable no picture is written, so an ordinary run leaves no file
    // behind.
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        QVERIFY(f.page.grab().save(QDir(folder).filePath(u"phone-discovery-banner.png"_s)));
    }
    // A phone pairing while it shows leaves it up and resets the count.
    f.banner->setInputs(true, true);
    QCOMPARE(f.center->streak(), 0.0);
    QVERIFY(f.center->isPresented());
}

void PhoneDiscoveryTest::theCountResetsPausesAndResumes()
{
    // Ticks are driven by hand here.
    Fixture f(false, 1h);
    f.banner->setHosted(true);
    f.banner->setInputs(false, true);
    QVERIFY(f.banner->isCounting());
    // Nineteen ticks are one short of the twenty needed, the highest count that must not present
    // the banner yet.
    for (int second = 0; second < 19; ++second)
        f.center->tick();
    // Agents stop at second 19: the count starts over.
    f.banner->setInputs(false, false);
    QVERIFY(!f.banner->isCounting());
    QCOMPARE(f.center->streak(), 0.0);
    f.banner->setInputs(false, true);
    QCOMPARE(f.center->streak(), 0.0);
    for (int second = 0; second < 10; ++second)
        f.center->tick();
    // Another page at second 10 pauses the count without resetting it.
    f.banner->setHosted(false);
    QVERIFY(!f.banner->isCounting());
    QCOMPARE(f.center->streak(), 10.0);
    f.banner->setHosted(true);
    QVERIFY(f.banner->isCounting());
    QCOMPARE(f.center->streak(), 10.0);
    // A paired phone resets and stops it.
    f.banner->setInputs(true, true);
    QVERIFY(!f.banner->isCounting());
    QCOMPARE(f.center->streak(), 0.0);
    // 19 and 10 ticks make 29 in total, yet nothing was presented: the reset between them keeps
    // the two runs from adding up.
    QVERIFY(!f.center->isPresented());
    QVERIFY(!shownFlag(f).isValid());
}

void PhoneDiscoveryTest::aStoredFlagKeepsTheBannerAway()
{
    Fixture f(true, 1h);
    QVERIFY(f.center->revealed());
    f.banner->setHosted(true);
    f.banner->setInputs(false, true);
    // Forty ticks are twice the usual threshold, so staying hidden can only come from the stored
    // flag.
    for (int second = 0; second < 40; ++second)
        f.center->tick();
    QVERIFY(!f.center->isPresented());
    QVERIFY(!f.banner->isVisible());
}

void PhoneDiscoveryTest::connectLeadsToPairing_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("first");
    QTest::newRow("signed in") << true << u"pair-qr-admission"_s;
    QTest::newRow("signed out") << false << u"sign-in"_s;
}

void PhoneDiscoveryTest::connectLeadsToPairing()
{
    QFETCH(bool, signedIn);
    QFETCH(QString, first);
    Fixture f;
    if (signedIn)
        f.account.markSignedIn(42);
    f.present();
    QTest::mouseClick(f.button(u"phone-discovery-connect"_s), Qt::LeftButton);
    QVERIFY(!f.center->isPresented());
    QCOMPARE(f.router.selectedSurface(), first);
    QTRY_VERIFY(!f.banner->isVisible());
    // Setup is left pending only for a signed-out user. The sign-in below then has to move the
    // router on from the sign-in page without another click.
    QCOMPARE(f.coordinator.isPendingSetup(), !signedIn);
    if (!signedIn) {
        // The pairing page follows the sign-in.
        f.account.markSignedIn(42);
        QTRY_COMPARE(f.router.selectedSurface(), u"pair-qr-admission"_s);
    }
    // It never comes back.
    f.banner->setInputs(false, false);
    // The call before this one set the count to zero, so 25 has to be reached by new ticks,
    // passing 20 without a second presentation.
    f.banner->setInputs(false, true);
    QTRY_VERIFY(f.center->streak() >= 25);
    QVERIFY(!f.center->isPresented());
}

void PhoneDiscoveryTest::closeHidesItForGood()
{
    Fixture f;
    f.present();
    QTest::mouseClick(f.button(u"phone-discovery-dismiss"_s), Qt::LeftButton);
    QVERIFY(!f.center->isPresented());
    // The center drops the presentation on the click itself, but the banner stays visible until
    // its exit animation ends, hence the polling.
    QTRY_VERIFY(!f.banner->isVisible());
    QCOMPARE(f.banner->presence(), 0.0);
    QVERIFY(f.center->revealed());
    // A fresh router supplies the starting surface for comparison: dismissing must not navigate
    // anywhere.
    QCOMPARE(f.router.selectedSurface(), MainWindowRouter(nullptr, &f.machines).selectedSurface());
    // A fresh start on the same store reads the flag.
    PhoneDiscoveryAhaCenter again(f.defaults);
    QVERIFY(again.revealed());
}

void PhoneDiscoveryTest::reducedMotionShowsItAtOnce()
{
    Fixture f;
    // Set on the page before the banner is presented; the banner takes the setting from its
    // parent.
    GlassEnvironment::set(&f.page, GlassEnvironment::Key::reduceMotion, true);
    f.banner->setHosted(true);
    f.banner->setInputs(false, true);
    QTRY_VERIFY(f.center->isPresented());
    // No animation: in place the moment it is presented.
    QCOMPARE(f.banner->presence(), 1.0);
    QCOMPARE(f.banner->card()->pos(), QPoint(12, 12));
    // Leaving is immediate as well, so both checks below run without polling.
    f.banner->dismiss();
    QCOMPARE(f.banner->presence(), 0.0);
    QVERIFY(!f.banner->isVisible());
}

QTEST_MAIN(PhoneDiscoveryTest)
#include "PhoneDiscoveryTest.moc"
