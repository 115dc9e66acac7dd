/*
 * Drives the launch-at-login section with real clicks against a login item service whose answers
 * the test controls. A click on the row goes through the settings to the service, and the outcome
 * comes back as the row's on and enabled state or as an error text. Status reads and switches
 * finish later, so the tests wait for the visible result before they check counts or click again.
 * Each test builds its own fixture with its own defaults file, so no preference carries over.
 */
#include "Settings/LaunchAtLoginSection.h"

#include "App/LaunchAtLoginSettings.h"
#include "App/tests/HeldLoginItemService.h"
#include "Settings/SettingsToggleRow.h"
#include "SharedUI/LanguageManager.h"

#include <DesktopIsolationCore/Defaults.h>

#include <QGuiApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include <memory>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using VaskelDesktop::Testing::HeldLoginItemService;

using HostPlatform::LoginItemStatus;

// Lets the status be a column of a test data table; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(HostPlatform::LoginItemStatus)

namespace {

constexpr int kTimeoutMs = 3000;

// Sets the hold before the service is handed on. The first status read starts as soon as the
// fixture is built, without the section being shown, so a hold requested afterwards could come too
// late.
std::shared_ptr<HeldLoginItemService> makeService(LoginItemStatus status, bool holdFirstRead)
{
    auto service = std::make_shared<HeldLoginItemService>(status);
    if (holdFirstRead)
        service->holdNextStatus();
    return service;
}

// Member order matters: the folder must exist before the settings get a file path in it, and the
// section uses the settings by reference. Destruction runs in reverse, so the section goes first
// and the folder last.
struct Fixture
{
    QTemporaryDir folder;
    std::shared_ptr<HeldLoginItemService> service;
    LaunchAtLoginSettings settings;
    LaunchAtLoginSection section;

    /// With `holdFirstRead` the first status read waits for `service->release()`.
    explicit Fixture(LoginItemStatus status = LoginItemStatus::NotRegistered,
                     bool holdFirstRead = false)
        : service(makeService(status, holdFirstRead)),
          settings(service,
                   std::make_shared<DesktopIsolationCore::Defaults>(folder.filePath(u"d.ini"_s)),
                   u"file:///opt/nelvar/bin/vaskel-desktop"_s, u"file:///opt/nelvar/"_s),
          section(LanguageManager::shared(), settings)
    {
        section.resize(420, 160);
    }

    /// Shows the section once the first status read is in, so that showing reads it again.
    bool showAndSettle()
    {
        if (!QTest::qWaitFor([this] { return !settings.isUpdating(); }, kTimeoutMs))
            return false;
        section.show();
        return QTest::qWaitForWindowExposed(&section);
    }

    // The point lies near the row's top left corner, because the whole row is meant to react and
    // not just its switch.
    void click() { QTest::mouseClick(section.toggleRow(), Qt::LeftButton, {}, QPoint(10, 10)); }
};

/// What the application announces when the user comes back to it.
void activateApplication()
{
    // Emits Qt's own signal by hand, so the test needs no real change of focus between
    // applications.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
}

} // namespace

class LaunchAtLoginSectionTest : public QObject
{
    Q_OBJECT

private slots:
    void toggleShowsTheStoreStatus_data()
    {
        QTest::addColumn<LoginItemStatus>("status");
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("enabled") << LoginItemStatus::Enabled << true << true;
        QTest::newRow("not registered") << LoginItemStatus::NotRegistered << false << true;
        QTest::newRow("not found") << LoginItemStatus::NotFound << false << true;
        // Waiting for approval is the one status here that locks the row: it shows off, and a
        // click can't change it.
        QTest::newRow("waiting for approval")
            << LoginItemStatus::RequiresApproval << false << false;
    }

    void toggleShowsTheStoreStatus()
    {
        QFETCH(LoginItemStatus, status);
        QFETCH(bool, on);
        QFETCH(bool, enabled);

        // The first read is held so that the row can be seen in its state before any answer.
        Fixture fixture(status, true);
        SettingsToggleRow *row =
            fixture.section.findChild<SettingsToggleRow *>(u"launchAtLoginToggle"_s);
        QCOMPARE(row, fixture.section.toggleRow());
        // Disabled until the first status read is in; a click then asks nothing.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.service->heldCalls(), 1, kTimeoutMs);
        QVERIFY(!row->isEnabled());
        fixture.click();
        fixture.service->release();
        QVERIFY(fixture.showAndSettle());
        // Still no preference, which shows that the click on the disabled row was dropped and not
        // queued until the release.
        QCOMPARE(fixture.settings.ownerPreference(), std::nullopt);
        QCOMPARE(row->isOn(), on);
        QCOMPARE(row->isEnabled(), enabled);
        QVERIFY(!fixture.section.errorLabel()->isVisible());
    }

    void switchingGoesThroughTheStore()
    {
        Fixture fixture;
        QVERIFY(fixture.showAndSettle());
        fixture.click();
        QTRY_VERIFY_WITH_TIMEOUT(fixture.section.toggleRow()->isOn(), kTimeoutMs);
        // Being on is not enough to go on: a disabled row ignores clicks, so the second click
        // would be lost if the row were still locked.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.section.toggleRow()->isEnabled(), kTimeoutMs);
        QCOMPARE(fixture.service->registerCalls(), 1);
        QCOMPARE(fixture.settings.ownerPreference(), true);

        fixture.click();
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.section.toggleRow()->isOn(), kTimeoutMs);
        QCOMPARE(fixture.service->unregisterCalls(), 1);
    }

    void failedRegistrationShowsTheSystemWords()
    {
        Fixture fixture;
        QVERIFY(fixture.showAndSettle());
        const QString failure = u"The login item could not be saved to /x (Permission denied)."_s;
        fixture.service->setRegisterFailure(failure);
        fixture.click();
        // The toggle stays off when registration fails, so the row being enabled is what the test
        // waits for here.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.section.toggleRow()->isEnabled(), kTimeoutMs);

        auto *error = fixture.section.findChild<QLabel *>(u"launchAtLoginError"_s);
        QVERIFY(error);
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), failure);
        QVERIFY(!fixture.section.toggleRow()->isOn());

        // Gone after a later success.
        fixture.service->setRegisterFailure({});
        fixture.click();
        QTRY_VERIFY_WITH_TIMEOUT(!error->isVisible(), kTimeoutMs);
        QVERIFY(fixture.section.toggleRow()->isOn());
    }

    void textsComeFromTheTable()
    {
        Fixture fixture;
        const QList<QLabel *> labels =
            fixture.section.toggleRow()->label()->findChildren<QLabel *>();
        // The count is checked first because the indexed reads below need both labels: title at 0,
        // explanation at 1.
        QCOMPARE(labels.size(), 2);
        QCOMPARE(labels.at(0)->text(), u"Launch at login"_s);
        QCOMPARE(labels.at(1)->text(),
                 u"Nelvar opens in the menu bar after a restart, so your phone can always reach "
                 "this Mac."_s);
        QVERIFY(labels.at(1)->wordWrap());
        QCOMPARE(labels.at(0)->font().pointSizeF(), 12.0);
        QCOMPARE(labels.at(1)->font().pointSizeF(), 10.0);
    }

    void showingAndActivationReadTheStatusAgain()
    {
        Fixture fixture(LoginItemStatus::RequiresApproval);
        QVERIFY(fixture.showAndSettle());
        // One read comes from building the fixture and one from showing the section, so two in
        // all. `showAndSettle` lets the first finish before showing, which keeps them apart.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.service->statusCalls(), 2, kTimeoutMs);
        QVERIFY(!fixture.section.toggleRow()->isEnabled());

        // Approved in the session's settings meanwhile; coming back to the application shows it.
        fixture.service->setStatus(LoginItemStatus::Enabled);
        // Changing the fake's status alone is not what the test relies on; the activation signal
        // is what has to prompt a new read.
        activateApplication();
        QTRY_VERIFY_WITH_TIMEOUT(fixture.section.toggleRow()->isOn(), kTimeoutMs);
        QVERIFY(fixture.section.toggleRow()->isEnabled());
    }
};

// Real widgets are shown and clicked, so the test needs a full application object and not the
// guiless main.
QTEST_MAIN(LaunchAtLoginSectionTest)

#include "LaunchAtLoginSectionTest.moc"
