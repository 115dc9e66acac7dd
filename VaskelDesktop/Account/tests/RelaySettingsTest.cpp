// Re-probing of the relay endpoints: it follows the application's foreground-and-visible flag,
// waits a whole interval before each probe, is replaced by a new start and ends with stop; a
// pinned custom address is never probed.
#include "Account/RelaySettings.h"
#include "App/AppLifecycleGate.h"

#include <QCoreApplication>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;

namespace {

/// An application whose one window is visible, active or not as the test says.
struct FakeHost
{
    bool active = false;
    int window = 0;

    AppLifecycleGate::Host host()
    {
        return {
            [this] {
                return active ? AppLifecycleGate::ApplicationState::Active
                              : AppLifecycleGate::ApplicationState::Inactive;
            },
            [this] {
                return QList<AppLifecycleGate::WindowFacts>{{&window, false, true, false, true}};
            }};
    }
};

constexpr auto kShortInterval = 20ms;

/// Lets a stopped wait hear of its stop and end, so nothing is left running.
void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

class RelaySettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void reprobesOnlyWhileInTheForeground();
    void neverProbesAPinnedCustomAddress_data();
    void neverProbesAPinnedCustomAddress();
};

void RelaySettingsTest::reprobesOnlyWhileInTheForeground()
{
    FakeHost host;
    AppLifecycleGate gate(host.host());
    RelaySettings settings;
    settings.setLifecycleGate(&gate);
    int probes = 0;
    settings.setProbe([&probes]() -> QCoro::Task<> {
        ++probes;
        co_return;
    });

    // In the background nothing waits to probe.
    settings.startReprobing(kShortInterval);
    QCOMPARE(settings.reprobeInterval(), std::optional(std::chrono::milliseconds(kShortInterval)));
    QVERIFY(!settings.reprobeLoopRunning());

    // In front: a probe every interval.
    host.active = true;
    gate.handle(AppLifecycleGate::Notice::ApplicationStateChanged);
    QVERIFY(settings.reprobeLoopRunning());
    QTRY_VERIFY_WITH_TIMEOUT(probes >= 2, 2000);

    // Back in the background: the loop ends; in front again it starts anew.
    host.active = false;
    gate.handle(AppLifecycleGate::Notice::ApplicationStateChanged);
    QVERIFY(!settings.reprobeLoopRunning());
    host.active = true;
    gate.handle(AppLifecycleGate::Notice::ApplicationStateChanged);
    const int before = probes;
    QTRY_VERIFY_WITH_TIMEOUT(probes > before, 2000);

    // A new start replaces the earlier one: the first probe waits the new, long interval.
    settings.startReprobing(1h);
    QCOMPARE(settings.reprobeInterval(), std::optional(std::chrono::milliseconds(1h)));
    QVERIFY(settings.reprobeLoopRunning());

    // Stopped: neither the flag nor a wait starts a probe.
    settings.stopReprobing();
    QVERIFY(!settings.reprobeInterval());
    QVERIFY(!settings.reprobeLoopRunning());
    host.active = false;
    gate.handle(AppLifecycleGate::Notice::ApplicationStateChanged);
    host.active = true;
    gate.handle(AppLifecycleGate::Notice::ApplicationStateChanged);
    QVERIFY(!settings.reprobeLoopRunning());
    settle();
}

void RelaySettingsTest::neverProbesAPinnedCustomAddress_data()
{
    QTest::addColumn<RelayEndpoint>("endpoint");
    QTest::addColumn<bool>("follows");
    QTest::newRow("global relay") << RelayEndpoint::global() << true;
    QTest::newRow("custom address of the global relay")
        << RelayEndpoint::customURL(RelayEndpoint::global().baseURLText() + u"/"_s) << true;
    QTest::newRow("pinned custom address")
        << RelayEndpoint::customURL(u"https://relay.example.test"_s) << false;
}

void RelaySettingsTest::neverProbesAPinnedCustomAddress()
{
    QFETCH(RelayEndpoint, endpoint);
    QFETCH(bool, follows);

    FakeHost host;
    host.active = true;
    AppLifecycleGate gate(host.host());
    RelaySettings settings;
    settings.setLifecycleGate(&gate);
    settings.setEndpoint(endpoint);
    settings.setProbe([]() -> QCoro::Task<> { co_return; });
    settings.startReprobing(kShortInterval);
    QCOMPARE(settings.reprobeLoopRunning(), follows);
    settings.stopReprobing();
    settle();
}

QTEST_GUILESS_MAIN(RelaySettingsTest)

#include "RelaySettingsTest.moc"
