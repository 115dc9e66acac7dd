#include "App/LaunchAtLoginSettings.h"
#include "App/MainAppLoginItemService.h"

#include "HeldLoginItemService.h"

#include <DesktopIsolationCore/Defaults.h>
#include <DesktopIsolationCore/DesktopIsolation.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <memory>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using VaskelDesktop::Testing::HeldLoginItemService;

using HostPlatform::LoginItemStatus;
using HostPlatform::MemoryLoginItemService;

Q_DECLARE_METATYPE(HostPlatform::LoginItemStatus)
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

constexpr int kTimeoutMs = 3000;
const QString kPrefix = u"file:///opt/nelvar/"_s;
const QString kCurrent = u"file:///opt/nelvar/bin/vaskel-desktop"_s;
const QString kOwnerKey = QString::fromLatin1(LaunchAtLoginSettings::kOwnerPreferenceKey);
const QString kRecordedKey = QString::fromLatin1(LaunchAtLoginSettings::kRecordedBundleURLKey);

struct Fixture
{
    QTemporaryDir folder;
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults =
        std::make_shared<DesktopIsolationCore::Defaults>(folder.filePath(u"defaults.ini"_s));
    std::shared_ptr<HeldLoginItemService> service;
    std::unique_ptr<LaunchAtLoginSettings> settings;

    explicit Fixture(LoginItemStatus status = LoginItemStatus::NotRegistered,
                     bool holdFirstRead = false)
        : service(std::make_shared<HeldLoginItemService>(status))
    {
        if (holdFirstRead)
            service->holdNextStatus();
    }

    LaunchAtLoginSettings &make(const QString &current = kCurrent)
    {
        settings = std::make_unique<LaunchAtLoginSettings>(service, defaults, current, kPrefix);
        return *settings;
    }

    /// A store whose first status read has finished.
    LaunchAtLoginSettings &ready(const QString &current = kCurrent)
    {
        make(current);
        if (!QTest::qWaitFor([this] { return !settings->isUpdating(); }, kTimeoutMs))
            qFatal("the first status read did not finish");
        return *settings;
    }

    std::optional<QString> recorded() const
    {
        const QVariant value = defaults->value(kRecordedKey);
        return value.isValid() ? std::optional(value.toString()) : std::nullopt;
    }
};

} // namespace

class LaunchAtLoginSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void firstReadPublishesTheStatus()
    {
        Fixture fixture(LoginItemStatus::Enabled, true);
        LaunchAtLoginSettings &settings = fixture.make();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.service->heldCalls(), 1, kTimeoutMs);
        QVERIFY(settings.isUpdating());
        QCOMPARE(settings.status(), LoginItemStatus::NotRegistered);
        QSignalSpy status(&settings, &LaunchAtLoginSettings::statusChanged);
        fixture.service->release();
        QTRY_VERIFY_WITH_TIMEOUT(!settings.isUpdating(), kTimeoutMs);
        QCOMPARE(settings.status(), LoginItemStatus::Enabled);
        QCOMPARE(status.size(), 1);
        QCOMPARE(settings.lastError(), std::nullopt);
    }

    void startUpRuleRegistersWhereTheTableSays_data()
    {
        QTest::addColumn<std::optional<bool>>("preference");
        QTest::addColumn<std::optional<QString>>("recorded");
        QTest::addColumn<LoginItemStatus>("status");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("registers");
        QTest::addColumn<LoginItemStatus>("statusAfter");
        QTest::addColumn<std::optional<QString>>("recordedAfter");
        QTest::addColumn<std::optional<QString>>("error");

        const std::optional<QString> none;
        const std::optional<QString> old = u"file:///opt/nelvar/bin/vaskel-desktop-old"_s;
        const std::optional<QString> current = kCurrent;
        const std::optional<bool> unset;

        QTest::newRow("first launch with no preferences registers")
            << unset << none << LoginItemStatus::NotRegistered << QString() << true
            << LoginItemStatus::Enabled << current << none;
        QTest::newRow("owner switched off, item still enabled, stays")
            << std::optional(false) << old << LoginItemStatus::Enabled << QString() << false
            << LoginItemStatus::Enabled << old << none;
        QTest::newRow("owner switched off is never registered")
            << std::optional(false) << none << LoginItemStatus::NotRegistered << QString() << false
            << LoginItemStatus::NotRegistered << none << none;
        QTest::newRow("moved copy registers again")
            << std::optional(true) << old << LoginItemStatus::Enabled << QString() << true
            << LoginItemStatus::Enabled << current << none;
        QTest::newRow("enabled for this copy stays")
            << std::optional(true) << current << LoginItemStatus::Enabled << QString() << false
            << LoginItemStatus::Enabled << current << none;
        QTest::newRow("enabled with nothing recorded registers")
            << unset << none << LoginItemStatus::Enabled << QString() << true
            << LoginItemStatus::Enabled << current << none;
        QTest::newRow("unknown to the system registers")
            << unset << none << LoginItemStatus::NotFound << QString() << true
            << LoginItemStatus::Enabled << current << none;
        QTest::newRow("waiting for approval changes nothing")
            << std::optional(true) << old << LoginItemStatus::RequiresApproval << QString() << false
            << LoginItemStatus::RequiresApproval << old << none;
        QTest::newRow("failed registration shows why and keeps the record")
            << unset << old << LoginItemStatus::NotRegistered << u"disk full"_s << true
            << LoginItemStatus::NotRegistered << old << std::optional(u"disk full"_s);
    }

    void startUpRuleRegistersWhereTheTableSays()
    {
        QFETCH(std::optional<bool>, preference);
        QFETCH(std::optional<QString>, recorded);
        QFETCH(LoginItemStatus, status);
        QFETCH(QString, failure);
        QFETCH(bool, registers);
        QFETCH(LoginItemStatus, statusAfter);
        QFETCH(std::optional<QString>, recordedAfter);
        QFETCH(std::optional<QString>, error);

        Fixture fixture(status);
        if (preference)
            fixture.defaults->setValue(kOwnerKey, *preference);
        if (recorded)
            fixture.defaults->setValue(kRecordedKey, *recorded);
        fixture.service->setRegisterFailure(failure);
        LaunchAtLoginSettings &settings = fixture.ready();

        QCoro::waitFor(settings.applyPolicyIfNeeded({}));
        QCOMPARE(fixture.service->registerCalls(), registers ? 1 : 0);
        QCOMPARE(fixture.service->unregisterCalls(), 0);
        QCOMPARE(settings.status(), statusAfter);
        QCOMPARE(fixture.recorded(), recordedAfter);
        QCOMPARE(settings.lastError(), error);
        QCOMPARE(settings.ownerPreference(), preference);
        QVERIFY(!settings.isUpdating());
    }

    void startUpRuleRunsOnlyForTheInstalledCopy_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("skipValue");
        QTest::addColumn<bool>("runs");

        QTest::newRow("installed copy") << kCurrent << QString() << true;
        QTest::newRow("empty skip value still runs") << kCurrent << u""_s << true;
        QTest::newRow("skipped by the single-instance switch") << kCurrent << u"1"_s << false;
        QTest::newRow("skip value other than 1 runs") << kCurrent << u"true"_s << true;
        QTest::newRow("copy in Downloads")
            << u"file:///home/u/Downloads/vaskel-desktop"_s << QString() << false;
        QTest::newRow("copy beside the prefix")
            << u"file:///opt/nelvar-old/bin/vaskel-desktop"_s << QString() << false;
        QTest::newRow("build folder")
            << u"file:///work/build/stage/bin/vaskel-desktop"_s << QString() << false;
    }

    void startUpRuleRunsOnlyForTheInstalledCopy()
    {
        QFETCH(QString, location);
        QFETCH(QString, skipValue);
        QFETCH(bool, runs);

        Fixture fixture;
        LaunchAtLoginSettings &settings = fixture.ready(location);
        DesktopIsolationCore::Environment environment{{u"HOME"_s, u"/home/u"_s}};
        if (!skipValue.isNull())
            environment.insert(QString::fromLatin1(LaunchAtLoginSettings::kSkipPolicyVariable),
                               skipValue);

        QCoro::waitFor(settings.applyPolicyIfNeeded(environment));
        QCOMPARE(fixture.service->registerCalls(), runs ? 1 : 0);

        // At most once per process, whatever the item's state.
        fixture.service->setStatus(LoginItemStatus::NotRegistered);
        QCoro::waitFor(settings.applyPolicyIfNeeded(environment));
        QCOMPARE(fixture.service->registerCalls(), runs ? 1 : 0);
    }

    void ownerSwitchRecordsAndForgetsTheLocation()
    {
        Fixture fixture;
        LaunchAtLoginSettings &settings = fixture.ready();
        QSignalSpy updating(&settings, &LaunchAtLoginSettings::isUpdatingChanged);

        QCoro::waitFor(settings.setEnabled(true));
        QCOMPARE(settings.status(), LoginItemStatus::Enabled);
        QCOMPARE(settings.ownerPreference(), true);
        QCOMPARE(fixture.recorded(), kCurrent);
        QCOMPARE(updating.size(), 2);

        // A failed switch-off keeps the record and shows the failure.
        fixture.service->setUnregisterFailure(u"permission denied"_s);
        QCoro::waitFor(settings.setEnabled(false));
        QCOMPARE(settings.ownerPreference(), false);
        QCOMPARE(settings.status(), LoginItemStatus::Enabled);
        QCOMPARE(settings.lastError(), u"permission denied"_s);
        QCOMPARE(fixture.recorded(), kCurrent);

        // The next success clears the failure; switching off forgets the location.
        fixture.service->setUnregisterFailure({});
        QCoro::waitFor(settings.setEnabled(false));
        QCOMPARE(settings.status(), LoginItemStatus::NotRegistered);
        QCOMPARE(settings.lastError(), std::nullopt);
        QCOMPARE(fixture.recorded(), std::nullopt);
        QVERIFY(!settings.isUpdating());

        // The rule does not register against the owner's choice afterwards.
        QCoro::waitFor(settings.applyPolicyIfNeeded({}));
        QCOMPARE(fixture.service->registerCalls(), 1);
    }

    void switchDuringAnOperationIsDropped()
    {
        Fixture fixture(LoginItemStatus::NotRegistered, true);
        LaunchAtLoginSettings &settings = fixture.make();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.service->heldCalls(), 1, kTimeoutMs);

        QCoro::waitFor(settings.setEnabled(true));
        QCoro::waitFor(settings.refreshStatus());
        QCOMPARE(fixture.service->registerCalls(), 0);
        QCOMPARE(settings.ownerPreference(), std::nullopt);
        QCOMPARE(fixture.service->statusCalls(), 1);

        fixture.service->release();
        QTRY_VERIFY_WITH_TIMEOUT(!settings.isUpdating(), kTimeoutMs);
    }

    void refreshOvertakenBySwitchIsDiscarded()
    {
        Fixture fixture;
        LaunchAtLoginSettings &settings = fixture.ready();

        fixture.service->holdNextStatus();
        QCoro::Task<> refresh = settings.refreshStatus();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.service->heldCalls(), 1, kTimeoutMs);
        QVERIFY(!settings.isUpdating());

        QCoro::Task<> enable = settings.setEnabled(true);
        fixture.service->release();
        QCoro::waitFor(std::move(enable));
        QCoro::waitFor(std::move(refresh));
        QCOMPARE(settings.status(), LoginItemStatus::Enabled);
    }

    void firstReadOvertakenByTheStartUpRuleIsDropped()
    {
        Fixture fixture(LoginItemStatus::NotRegistered, true);
        LaunchAtLoginSettings &settings = fixture.make();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.service->heldCalls(), 1, kTimeoutMs);

        QCoro::Task<> rule = settings.applyPolicyIfNeeded({});
        fixture.service->release();
        QCoro::waitFor(std::move(rule));
        QCOMPARE(settings.status(), LoginItemStatus::Enabled);
        QVERIFY(!settings.isUpdating());

        // The held first read (not registered) comes back and changes nothing.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kTimeoutMs));
        QCoreApplication::processEvents();
        QCOMPARE(settings.status(), LoginItemStatus::Enabled);
        QVERIFY(!settings.isUpdating());
    }

    void isolatedInstanceNeverTouchesTheLoginItem()
    {
        auto system = std::make_shared<MemoryLoginItemService>(LoginItemStatus::NotRegistered);
        DesktopIsolationCore::DesktopIsolation::setContextForTesting(
            std::optional(std::optional(DesktopIsolationCore::DesktopIsolation::Context{})));
        MainAppLoginItemService isolated(system);
        const bool registered = isolated.registerItem().has_value();
        const bool unregistered = isolated.unregisterItem().has_value();
        const LoginItemStatus status = isolated.status();
        DesktopIsolationCore::DesktopIsolation::setContextForTesting(std::nullopt);

        QVERIFY(registered);
        QVERIFY(unregistered);
        QCOMPARE(status, LoginItemStatus::NotRegistered);
        QCOMPARE(system->registerCalls(), 0);
        QCOMPARE(system->unregisterCalls(), 0);

        MainAppLoginItemService allowed(system, [] { return true; });
        QVERIFY(allowed.registerItem().has_value());
        QCOMPARE(system->registerCalls(), 1);
    }

    void switchWritesTheAutostartEntry()
    {
        QTemporaryDir config;
        auto entry = std::make_shared<HostPlatform::AutostartLoginItemService>(
            HostPlatform::AutostartLoginItemService::Entry{u"dev.nelvar.desktop"_s, u"Nelvar"_s,
                                                           u"/opt/nelvar/bin/vaskel-desktop"_s},
            config.path());
        Fixture fixture;
        LaunchAtLoginSettings settings(
            std::make_shared<MainAppLoginItemService>(entry, [] { return true; }), fixture.defaults,
            kCurrent, kPrefix);
        QTRY_VERIFY_WITH_TIMEOUT(!settings.isUpdating(), kTimeoutMs);

        QCoro::waitFor(settings.setEnabled(true));
        QVERIFY(QFile::exists(entry->filePath()));
        QCOMPARE(settings.status(), LoginItemStatus::Enabled);
        QCoro::waitFor(settings.setEnabled(false));
        QVERIFY(!QFile::exists(entry->filePath()));
        QCOMPARE(settings.status(), LoginItemStatus::NotRegistered);
    }

    void locationsAreFileURLs()
    {
        QVERIFY(LaunchAtLoginSettings::runningCopyURL().startsWith(u"file:///"_s));
        QVERIFY(LaunchAtLoginSettings::runningCopyURL().endsWith(
            u"/VaskelDesktop_LaunchAtLoginSettingsTest"_s));
        QVERIFY(LaunchAtLoginSettings::installPrefixURL().startsWith(u"file:///"_s));
        QVERIFY(LaunchAtLoginSettings::installPrefixURL().endsWith(u'/'));
        QVERIFY(!LaunchAtLoginSettings::installPrefixURL().endsWith(u"//"_s));
    }
};

QTEST_GUILESS_MAIN(LaunchAtLoginSettingsTest)

#include "LaunchAtLoginSettingsTest.moc"
