/*
 * Tests how MenuPopoverStatus::of() boils many daemon and permission inputs down to one status for
 * the popover. The choice works as a ranked list in which the first matching rule decides; the
 * number at the start of a row's name gives the rule it is about. Each row begins with healthy
 * inputs, changes a few of them and states the whole expected result, which the test slot then
 * compares field by field.
 */
#include "Status/MenuPopoverStatus.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using DaemonProvisionCore::DaemonProvision::Failure;
using Tone = MenuPopoverStatus::Tone;

// Test columns keep their values in QVariant, which needs both types registered. The macro has to
// stand outside any namespace and before the types are used as columns.
Q_DECLARE_METATYPE(MenuPopoverStatus::Inputs)
Q_DECLARE_METATYPE(MenuPopoverStatus)

namespace {

/// A fresh, paired, running, set-up machine with no notice: the healthy row.
MenuPopoverStatus::Inputs healthy()
{
    // Fields not set here keep their defaults. The healthy rows rely on this, for instance on both
    // tools counting as present once the preflight has been checked.
    MenuPopoverStatus::Inputs inputs;
    inputs.isRunning = true;
    inputs.daemonStatusFresh = true;
    inputs.isPaired = true;
    inputs.preflightChecked = true;
    inputs.daemonAccessibilityGranted = true;
    return inputs;
}

// Applies the change to a new healthy set, so a row names just what differs and rows cannot affect
// one another.
template <typename Change> MenuPopoverStatus::Inputs with(Change change)
{
    MenuPopoverStatus::Inputs inputs = healthy();
    change(inputs);
    return inputs;
}

} // namespace

class MenuPopoverStatusTest : public QObject
{
    Q_OBJECT

private slots:
    void firstMatchingRowDecides_data();
    void firstMatchingRowDecides();
};

void MenuPopoverStatusTest::firstMatchingRowDecides_data()
{
    using I = MenuPopoverStatus::Inputs;
    QTest::addColumn<I>("inputs");
    QTest::addColumn<MenuPopoverStatus>("expected");
    // The three closing flags are hasStatusIssue, showsBanner and isPreflightBlocked, in that
    // order. While checking, all are false: stale data is a warning but not yet an issue.
    const MenuPopoverStatus checking{Tone::Warning, u"checking\u2026"_s, std::nullopt, false, false,
                                     false};
    const MenuPopoverStatus permission{Tone::Error,
                                       u"macos.menu.permission_missing"_s,
                                       u"macos.menu.permission_reset"_s,
                                       true,
                                       true,
                                       false};
    const MenuPopoverStatus stopped{
        Tone::Error, u"macos.menu.daemon_stopped"_s, u"macos.menu.stopped_detail"_s, true, true,
        false};

    // Sets several lower-ranked problems together, so that passing proves the rank of stale data
    // and not just its detection.
    QTest::newRow("1 stale beats a lost permission and a stopped daemon") << with([](I &i) {
        i.daemonStatusFresh = false;
        i.isRunning = false;
        i.permissionLostOnUpdate = {u"accessibility"_s};
        i.daemonUpgradeNotice = u"notice"_s;
    }) << checking;
    QTest::newRow("2 permission lost on update")
        << with([](I &i) { i.permissionLostOnUpdate = {u"screenRecording"_s}; }) << permission;
    // Shares its label with a lost permission; only the detail tells the user which of the two it
    // is.
    QTest::newRow("2 full disk access wanted")
        << with([](I &i) { i.fdaNeeded = true; })
        << MenuPopoverStatus{Tone::Error,
                             u"macos.menu.permission_missing"_s,
                             u"macos.menu.fda_detail"_s,
                             true,
                             true,
                             false};
    // Dismissing full disk access removes that cause only. The lost permission still matches, and
    // the detail has to change to the reset text.
    QTest::newRow("2 dismissed full disk access with a lost permission: reset detail")
        << with([](I &i) {
               i.fdaNeeded = true;
               i.fdaNeededDismissed = true;
               i.permissionLostOnUpdate = {u"accessibility"_s};
           })
        << permission;
    QTest::newRow("dismissed full disk access alone is healthy") << with([](I &i) {
        i.fdaNeeded = true;
        i.fdaNeededDismissed = true;
    }) << MenuPopoverStatus{Tone::Healthy, u"status.connected"_s, std::nullopt, false, false,
                            false};
    // Emptying the optional makes the grant unknown, which counts like a missing one. The next row
    // leaves it granted, and there the same migration flag changes nothing.
    QTest::newRow("2 identity migration with accessibility unknown") << with([](I &i) {
        i.daemonIdentityMigrationNeeded = true;
        i.daemonAccessibilityGranted.reset();
    }) << MenuPopoverStatus{Tone::Error,
                            u"macos.menu.permission_missing"_s,
                            u"daemon_identity_migration.title"_s,
                            true,
                            true,
                            false};
    QTest::newRow("identity migration with accessibility granted is healthy")
        << with([](I &i) { i.daemonIdentityMigrationNeeded = true; })
        << MenuPopoverStatus{Tone::Healthy, u"status.connected"_s, std::nullopt, false, false,
                             false};
    // The preflight flag is worked out apart from the winning rule: the label speaks of
    // permissions, yet the missing tmux still sets the last value to true.
    QTest::newRow("2 permission row keeps preflight blocked") << with([](I &i) {
        i.permissionLostOnUpdate = {u"accessibility"_s};
        i.hasTmux = false;
    }) << MenuPopoverStatus{Tone::Error,
                            u"macos.menu.permission_missing"_s,
                            u"macos.menu.permission_reset"_s,
                            true,
                            true,
                            true};
    // The daemon is stopped here as well, so without its higher rank this would show the general
    // stopped detail in place of the provisioning one.
    QTest::newRow("3 provisioning blocked") << with([](I &i) {
        i.isRunning = false;
        i.daemonProvisionFailure = Failure::EmbeddedUntrusted;
    }) << MenuPopoverStatus{Tone::Error,
                            u"macos.menu.daemon_stopped"_s,
                            u"macos.menu.provision_detail"_s,
                            true,
                            true,
                            false};
    // The counterpart to the row above: these failures do not count as blocking, so the inputs
    // fall through to the plain stopped result.
    for (const Failure failure :
         {Failure::SidecarSyncFailed, Failure::TestHostRefused, Failure::RedirectedHomeRefused})
        QTest::addRow("5 a %s failure does not block", qPrintable(rawValue(failure)))
            << with([failure](I &i) {
                   i.isRunning = false;
                   i.daemonProvisionFailure = failure;
               })
            << stopped;
    // Pairing comes first even though the daemon is stopped too, which also lowers the tone from
    // error to warning.
    QTest::newRow("4 not paired beats stopped")
        << with([](I &i) {
               i.isPaired = false;
               i.isRunning = false;
           })
        << MenuPopoverStatus{
               Tone::Warning, u"macos.menu.not_paired"_s, u"macos.menu.pair_detail"_s, true, true,
               false};
    QTest::newRow("5 stopped") << with([](I &i) { i.isRunning = false; }) << stopped;
    // With both tools missing a single label is shown, and tmux outranks the agent tool. The next
    // row shows the agent's label once tmux is there.
    QTest::newRow("6 both tools missing: tmux first") << with([](I &i) {
        i.hasTmux = false;
        i.hasAgentBinary = false;
    }) << MenuPopoverStatus{Tone::Warning,
                            u"status.label.paired_no_tmux"_s,
                            u"macos.menu.no_tmux_detail"_s,
                            true,
                            true,
                            true};
    QTest::newRow("7 agent tool missing") << with([](I &i) { i.hasAgentBinary = false; })
                                          << MenuPopoverStatus{Tone::Warning,
                                                               u"status.label.paired_no_agent"_s,
                                                               u"macos.menu.no_agent_detail"_s,
                                                               true,
                                                               true,
                                                               true};
    // Until the preflight has run, a false tool flag says nothing, so it must not raise a warning.
    QTest::newRow("8 tmux missing before the preflight ran is healthy") << with([](I &i) {
        i.hasTmux = false;
        i.preflightChecked = false;
    }) << MenuPopoverStatus{Tone::Healthy, u"status.connected"_s, std::nullopt, false, false,
                            false};
    // A banner does not imply a problem: in this row and the next the tone stays healthy and
    // hasStatusIssue stays false while the banner shows.
    QTest::newRow("8 healthy with an update pending restart shows the banner") << with([](I &i) {
        i.isUpdatePendingRestart = true;
    }) << MenuPopoverStatus{Tone::Healthy, u"status.connected"_s, std::nullopt, false, true, false};
    QTest::newRow("8 healthy with a rollback pin shows the banner") << with([](I &i) {
        i.daemonRollbackPinDigest = u"sha256:1"_s;
    }) << MenuPopoverStatus{Tone::Healthy, u"status.connected"_s, std::nullopt, false, true, false};
}

void MenuPopoverStatusTest::firstMatchingRowDecides()
{
    QFETCH(MenuPopoverStatus::Inputs, inputs);
    QFETCH(MenuPopoverStatus, expected);
    const MenuPopoverStatus status = MenuPopoverStatus::of(inputs);
    // Comparing the fields one by one makes a failure name the field that differs.
    QCOMPARE(status.tone, expected.tone);
    QCOMPARE(status.labelKey, expected.labelKey);
    // The detail is optional, so having none is different from having an empty key.
    QCOMPARE(status.detailKey, expected.detailKey);
    QCOMPARE(status.hasStatusIssue, expected.hasStatusIssue);
    QCOMPARE(status.showsBanner, expected.showsBanner);
    QCOMPARE(status.isPreflightBlocked, expected.isPreflightBlocked);
    // Eight ASCII letters take one byte each and the ellipsis takes three in UTF-8, which makes
    // 11. This looks at the literal itself, not at the status.
    QCOMPARE(u"checking\u2026"_s.toUtf8().size(), 11);
}

// Only values are computed, so no GUI application object or display is needed.
QTEST_GUILESS_MAIN(MenuPopoverStatusTest)

#include "MenuPopoverStatusTest.moc"
