/*
 * Checks how the enforcer turns a window's collection behaviour into one that allows full screen,
 * and when it touches the window at all. The mapping is tested as a plain function over a table of
 * flag sets. The rest goes through an enforcer built on a fake platform, whose read and write
 * closures record what setWindow() and reassert() cause. The last test asks the real system
 * platform instead.
 */
#include "Terminal/FullScreenCapabilityEnforcer.h"

#include <QTest>

using namespace VaskelDesktop;

namespace {

using C = WindowCollection;

/// A platform holding one behaviour and counting reads and writes.
struct FakePlatform
{
    WindowCollectionBehavior behavior;
    int reads = 0;
    QList<WindowCollectionBehavior> writes;

    // The closures capture this, so the fake has to outlive the enforcer and stay at its address.
    // The tests declare it first for that reason.
    FullScreenCapabilityEnforcer::Platform platform()
    {
        return {
            [this](QWidget *) -> std::optional<WindowCollectionBehavior> {
                ++reads;
                return behavior;
            },
            [this](QWidget *, WindowCollectionBehavior value) {
                // Keeping the written value lets the next read see it, as a real window would.
                // Without this a second reassert() would find the old flags and write again.
                behavior = value;
                writes.append(value);
            },
        };
    }
};

} // namespace

class FullScreenCapabilityEnforcerTest : public QObject
{
    Q_OBJECT

private slots:
    void enforcedBehavior_data();
    void enforcedBehavior();
    void reassertWritesOnlyAChange();
    void leavesAFullScreenWindowAlone();
    void withoutAWindowNothingIsRead();
    void systemPlatformHasNoBehavior();
};

void FullScreenCapabilityEnforcerTest::enforcedBehavior_data()
{
    QTest::addColumn<WindowCollectionBehavior>("current");
    QTest::addColumn<WindowCollectionBehavior>("enforced");

    const WindowCollectionBehavior capable = C::Primary | C::FullScreenPrimary;
    QTest::newRow("nothing set") << WindowCollectionBehavior() << capable;
    QTest::newRow("full screen none is removed")
        << WindowCollectionBehavior(C::FullScreenNone) << capable;
    QTest::newRow("auxiliary becomes primary")
        << (C::Auxiliary | C::FullScreenAuxiliary) << capable;
    // Only the role and full screen flags are replaced. Both tiling flags pass through together,
    // even though they contradict each other.
    QTest::newRow("tiling flags stay")
        << (C::FullScreenNone | C::FullScreenAllowsTiling | C::FullScreenDisallowsTiling)
        << (capable | C::FullScreenAllowsTiling | C::FullScreenDisallowsTiling);
    QTest::newRow("already capable") << capable << capable;
}

void FullScreenCapabilityEnforcerTest::enforcedBehavior()
{
    QFETCH(WindowCollectionBehavior, current);
    QFETCH(WindowCollectionBehavior, enforced);
    QCOMPARE(FullScreenCapabilityEnforcer::enforcedBehavior(current), enforced);
}

void FullScreenCapabilityEnforcerTest::reassertWritesOnlyAChange()
{
    // Neither Primary nor FullScreenPrimary is set, so the first reassert() has something to
    // correct, while the tiling flag must survive.
    FakePlatform fake{C::Auxiliary | C::FullScreenAllowsTiling, 0, {}};
    FullScreenCapabilityEnforcer enforcer(fake.platform());
    QWidget window;
    enforcer.setWindow(&window);

    enforcer.reassert();
    enforcer.reassert();

    // Each call reads, but the second finds the corrected value and skips the write: two reads,
    // one write.
    QCOMPARE(fake.reads, 2);
    QCOMPARE(fake.writes, QList<WindowCollectionBehavior>(
                              {C::Primary | C::FullScreenPrimary | C::FullScreenAllowsTiling}));
}

void FullScreenCapabilityEnforcerTest::leavesAFullScreenWindowAlone()
{
    FakePlatform fake{C::FullScreenNone, 0, {}};
    FullScreenCapabilityEnforcer enforcer(fake.platform());
    QWidget window;
    // The widget is never shown, so this only sets the state flag that the enforcer looks at.
    window.setWindowState(Qt::WindowFullScreen);
    enforcer.setWindow(&window);

    enforcer.reassert();

    QVERIFY(fake.writes.isEmpty());
    QCOMPARE(fake.behavior, WindowCollectionBehavior(C::FullScreenNone));
}

void FullScreenCapabilityEnforcerTest::withoutAWindowNothingIsRead()
{
    FakePlatform fake{C::FullScreenNone, 0, {}};
    FullScreenCapabilityEnforcer enforcer(fake.platform());
    enforcer.reassert();
    {
        // The widget is destroyed at the end of this scope while still set on the enforcer, which
        // must then report no window and not use a stale pointer.
        QWidget gone;
        enforcer.setWindow(&gone);
    }
    QVERIFY(!enforcer.window());
    enforcer.reassert();
    QCOMPARE(fake.reads, 0);
}

void FullScreenCapabilityEnforcerTest::systemPlatformHasNoBehavior()
{
    QWidget window;
    QVERIFY(!FullScreenCapabilityEnforcer::systemPlatform().read(&window));
}

QTEST_MAIN(FullScreenCapabilityEnforcerTest)

#include "FullScreenCapabilityEnforcerTest.moc"
