/*
 * Covers the two halves of the activation policy. The counting half turns window openings and
 * closings into requests for regular or accessory, passed to a callback that the tests record. The
 * system half applies such a request through a set of callables, here backed by a fake that counts
 * calls, and writes a duration mark on the first switch to each policy. Those marks last for the
 * whole process, so the test that counts them depends on running first.
 */
#include "App/WindowActivationPolicy.h"

#include "Terminal/TerminalDiagLog.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

/// The duration lines of `phase` in cmd-diag.log of the test's data home.
qsizetype durationLines(const QString &phase)
{
    // The log file is read directly, so pending lines have to be written out beforehand.
    flushTerminalDiagLog();
    QFile file(qEnvironmentVariable("NELVAR_HOME") + u"/logs/cmd-diag.log"_s);
    // A log that does not exist yet counts as no lines.
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Requiring the duration field right after the name leaves out elapsed marks and longer phase
    // names.
    const QRegularExpression pattern(u"\\] startup phase="_s + QRegularExpression::escape(phase) +
                                     u" duration_ms="_s);
    return QString::fromUtf8(file.readAll()).count(pattern);
}

/// A system that records what the applier does to it.
struct FakeSystem
{
    // Starting as accessory means that a first request for accessory is no change, which the
    // duration mark test relies on.
    ActivationPolicy policy = ActivationPolicy::Accessory;
    int switches = 0;
    int activations = 0;
    int reassertions = 0;

    // The callables hold a pointer to this object, so it must stay in place and outlive the
    // returned system. They are given by position: read the policy, switch it, activate, reassert.
    ActivationSystem system()
    {
        return ActivationSystem{
            [this] { return policy; },
            [this](ActivationPolicy wanted) {
                policy = wanted;
                ++switches;
            },
            [this] { ++activations; },
            [this] { ++reassertions; },
        };
    }
};

} // namespace

class WindowActivationPolicyTest : public QObject
{
    Q_OBJECT

private slots:
    // Marks are once per process: this case runs before any other switches the fake system.
    void durationMarksAreWrittenOncePerPolicy();
    void countingDecidesThePolicy_data();
    void countingDecidesThePolicy();
    void applyDoesNotCount();
    void systemSwitchesOnlyOnAChange_data();
    void systemSwitchesOnlyOnAChange();
};

void WindowActivationPolicyTest::countingDecidesThePolicy_data()
{
    QTest::addColumn<QString>("events"); // o = opened, c = closed
    QTest::addColumn<QList<bool>>("applied");
    QTest::addColumn<qint64>("openCount");

    // Each opening makes a request, but a closing makes one only when the count is at zero
    // afterwards. For ooc the count goes 1, 2, 1 and the closing is silent, so two requests come
    // from three events.
    QTest::newRow("one open, one close") << u"oc"_s << QList<bool>{true, false} << qint64(0);
    QTest::newRow("two open, one close stays regular")
        << u"ooc"_s << QList<bool>{true, true} << qint64(1);
    QTest::newRow("two open, two close goes accessory")
        << u"oocc"_s << QList<bool>{true, true, false} << qint64(0);
    QTest::newRow("close with nothing open asks for accessory again")
        << u"c"_s << QList<bool>{false} << qint64(0);
    // The count goes 1, 0, 0, 1. If the second closing took it to -1, the last opening would end
    // at 0 in place of 1.
    QTest::newRow("the controller's second close keeps the count at zero")
        << u"occo"_s << QList<bool>{true, false, false, true} << qint64(1);
}

void WindowActivationPolicyTest::countingDecidesThePolicy()
{
    QFETCH(QString, events);
    QFETCH(QList<bool>, applied);
    QFETCH(qint64, openCount);

    QList<bool> recorded;
    // The callback runs inside the window calls, so the list is complete when the loop ends.
    WindowActivationPolicy policy([&](bool regular) { recorded.append(regular); });
    for (const QChar event : events) {
        if (event == u'o')
            policy.windowOpened();
        else
            policy.windowClosed();
    }

    QCOMPARE(recorded, applied);
    QCOMPARE(policy.openCount(), openCount);
}

void WindowActivationPolicyTest::applyDoesNotCount()
{
    QList<bool> recorded;
    WindowActivationPolicy policy([&](bool regular) { recorded.append(regular); });
    // A direct apply passes its value on but leaves the count at zero. Had it counted, the closing
    // below would end at one and the final false would be missing.
    policy.apply(true);
    QCOMPARE(policy.openCount(), 0);
    policy.windowOpened();
    policy.windowClosed();
    QCOMPARE(recorded, QList<bool>({true, true, false}));
}

void WindowActivationPolicyTest::systemSwitchesOnlyOnAChange_data()
{
    QTest::addColumn<ActivationPolicy>("current");
    QTest::addColumn<bool>("regular");
    QTest::addColumn<int>("switches");
    QTest::addColumn<int>("activations");

    // The current policy decides only whether a switch happens; activation follows from the
    // request for regular, even when nothing changes.
    QTest::newRow("accessory to regular") << ActivationPolicy::Accessory << true << 1 << 1;
    QTest::newRow("regular again still activates") << ActivationPolicy::Regular << true << 0 << 1;
    QTest::newRow("regular to accessory") << ActivationPolicy::Regular << false << 1 << 0;
    QTest::newRow("accessory again does nothing") << ActivationPolicy::Accessory << false << 0 << 0;
}

void WindowActivationPolicyTest::systemSwitchesOnlyOnAChange()
{
    QFETCH(ActivationPolicy, current);
    QFETCH(bool, regular);
    QFETCH(int, switches);
    QFETCH(int, activations);

    FakeSystem fake;
    fake.policy = current;
    // The fake lives until the end of the test, so the callables of this temporary system stay
    // valid during the call.
    WindowActivationPolicy::applySystemPolicy(regular, fake.system());

    QCOMPARE(fake.policy, regular ? ActivationPolicy::Regular : ActivationPolicy::Accessory);
    QCOMPARE(fake.switches, switches);
    QCOMPARE(fake.activations, activations);
    QCOMPARE(fake.reassertions, activations); // every regular request queues the reassertion
}

// Defined last but declared first among the slots, and Qt Test runs them in declaration order.
void WindowActivationPolicyTest::durationMarksAreWrittenOncePerPolicy()
{
    FakeSystem fake;
    const ActivationSystem system = fake.system();
    WindowActivationPolicy::applySystemPolicy(false, system); // no change: no mark
    QCOMPARE(durationLines(u"activation-accessory"_s), 0);

    // Both policies are entered twice. The fake sees four switches, while the log gains one line
    // for each policy, so only the mark is limited and not the switch.
    WindowActivationPolicy::applySystemPolicy(true, system);
    WindowActivationPolicy::applySystemPolicy(false, system);
    WindowActivationPolicy::applySystemPolicy(true, system);
    WindowActivationPolicy::applySystemPolicy(false, system);

    QCOMPARE(fake.switches, 4);
    QCOMPARE(durationLines(u"activation-regular"_s), 1);
    QCOMPARE(durationLines(u"activation-accessory"_s), 1);
}

QTEST_GUILESS_MAIN(WindowActivationPolicyTest)

#include "WindowActivationPolicyTest.moc"
