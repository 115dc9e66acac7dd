/*
 * Tests the functions that decide what to do with an installed daemon, how a failure is shown and
 * how a restart is planned. Each slot ending in _data fills a table, and Qt Test then runs the
 * slot of the same name once per row, where QFETCH reads the columns by name. The daemon's state
 * comes in as a string of bits that facts() turns into ActionFacts, so no row has to set up a real
 * binary. When a comparison of two actions fails, toString() supplies the readable text.
 */
#include <DaemonProvisionCore/DaemonProvisionDecision.h>

#include <QTest>

using namespace Qt::StringLiterals;

namespace DaemonProvisionCore::DaemonProvision {

// QCOMPARE finds this overload by argument-dependent lookup, so it has to live in the namespace of
// Action. Qt Test frees the returned text with delete[], which is why the result comes from
// qstrdup and not from a pointer into a temporary.
char *toString(const Action &action)
{
    // Indexed by the number behind Action::Kind, so the names must stay in the order of the
    // enumerators. A new enumerator needs its name here too, or the lookup reads past the end.
    static const char *const kinds[] = {"replaceWithEmbedded", "fail", "keepInstalled",
                                        "keepNewerUntrusted", "installEmbedded"};
    QString text = QString::fromLatin1(kinds[int(action.kind)]);
    // The two kinds of replacement differ only in this flag, so it is spelled out:
    // replaceWithEmbedded(true) prints "replaceWithEmbedded(migrates)". A failure adds its raw
    // value, as in "fail(embeddedMissing)".
    if (action.kind == Action::Kind::ReplaceWithEmbedded)
        text += action.migratesUntrustedIdentity ? u"(migrates)"_s : u"(trusted)"_s;
    if (action.failure)
        text += u'(' + rawValue(*action.failure) + u')';
    return qstrdup(text.toUtf8().constData());
}

} // namespace DaemonProvisionCore::DaemonProvision

namespace DaemonProvision = DaemonProvisionCore::DaemonProvision;
using DaemonProvision::Action;
using DaemonProvision::ActionFacts;
using DaemonProvision::Failure;
using DaemonProvision::RestartPlan;

// Makes the types usable as columns in addColumn and QFETCH. The macro specialises a Qt template,
// so it must stand outside every namespace.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(RestartPlan)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

/// Facts from a string of eight 0/1 digits in the order E ET I IT D O P N.
ActionFacts facts(const char *bits)
{
    // Anything but '1' reads as false. The length is not checked here, so callers must pass at
    // least eight characters.
    const auto on = [bits](int i) { return bits[i] == '1'; };
    ActionFacts facts;
    facts.embeddedExists = on(0);
    facts.embeddedIsTrusted = on(1);
    facts.installedExists = on(2);
    facts.installedIsTrusted = on(3);
    facts.binariesDiffer = on(4);
    facts.embeddedBuildIsOlder = on(5);
    facts.rollbackPinActive = on(6);
    facts.installedFileIsNewer = on(7);
    return facts;
}

} // namespace

class DaemonProvisionDecisionTest : public QObject
{
    Q_OBJECT

private slots:
    void decision_data()
    {
        QTest::addColumn<QString>("bits");
        QTest::addColumn<Action>("expected");

        // Both replace the installed daemon: migrate is expected where the installed one is
        // untrusted, upgrade where it is trusted.
        const auto migrate = Action::replaceWithEmbedded(true);
        const auto upgrade = Action::replaceWithEmbedded(false);
        // Bits: E ET I IT D O P N.
        QTest::newRow("all false: embedded missing")
            << u"00000000"_s << Action::fail(Failure::EmbeddedMissing);
        QTest::newRow("embedded missing beside a trusted daemon")
            << u"01110000"_s << Action::fail(Failure::EmbeddedMissing);
        QTest::newRow("untrusted embedded with nothing installed")
            << u"10000000"_s << Action::fail(Failure::EmbeddedUntrusted);
        // Only ET is 0, which shows that no other fact outweighs an untrusted embedded daemon.
        QTest::newRow("untrusted embedded beside a trusted daemon")
            << u"10111111"_s << Action::fail(Failure::EmbeddedUntrusted);
        QTest::newRow("nothing installed") << u"11000000"_s << Action::installEmbedded();
        QTest::newRow("nothing installed ignores the rest")
            << u"11011111"_s << Action::installEmbedded();
        // Keeping an untrusted daemon takes D and N together, plus the development flag that
        // decision() passes. The next two rows clear one digit each, first N and then D, and both
        // fall back to a replacement.
        QTest::newRow("untrusted, differs, newer file: kept in a development build")
            << u"11101001"_s << Action::keepNewerUntrusted();
        QTest::newRow("untrusted, differs, older file: replaced") << u"11101000"_s << migrate;
        QTest::newRow("untrusted, identical, newer file: replaced") << u"11100001"_s << migrate;
        // O and P are both 1 here, yet they protect only a trusted daemon: compare the rows below,
        // where either one is enough to keep it.
        QTest::newRow("untrusted, pinned and older build: replaced") << u"11101110"_s << migrate;
        QTest::newRow("trusted and pinned is kept even when the embedded is newer")
            << u"11111010"_s << Action::keepInstalled();
        QTest::newRow("trusted and identical is kept") << u"11110001"_s << Action::keepInstalled();
        // P is 0, so the older embedded build alone prevents the downgrade.
        QTest::newRow("trusted, differs, embedded build older is kept")
            << u"11111100"_s << Action::keepInstalled();
        QTest::newRow("trusted, differs, not older is replaced") << u"11111000"_s << upgrade;
        // The same N digit that saved an untrusted daemon above changes nothing for a trusted one.
        QTest::newRow("trusted replacement ignores the file time") << u"11111001"_s << upgrade;
    }

    void decision()
    {
        QFETCH(QString, bits);
        QFETCH(Action, expected);

        // The temporary byte array lives until the end of the full expression, so the pointer
        // stays valid while facts() reads it. The last argument, true, stands for a development
        // build.
        QCOMPARE(DaemonProvision::action(facts(bits.toLatin1().constData()), true), expected);
    }

    void untrustedNewerDaemonIsReplacedOutsideADevelopmentBuild_data()
    {
        QTest::addColumn<QString>("bits");
        // Bits: E ET I IT D O P N.
        QTest::newRow("newer file") << u"11101001"_s;
        QTest::newRow("newer file, pinned and older build") << u"11101111"_s;
    }

    void untrustedNewerDaemonIsReplacedOutsideADevelopmentBuild()
    {
        QFETCH(QString, bits);

        // With false as the last argument, "11101001" gives a migrating replacement, where
        // decision() expects keepNewerUntrusted for the same bits.
        QCOMPARE(DaemonProvision::action(facts(bits.toLatin1().constData()), false),
                 Action::replaceWithEmbedded(true));
    }

    void failurePresentation_data()
    {
        // One row per failure, with all that the user interface derives from it. A signed download
        // is expected just for the two embedded failures, where the app's own copy is unusable.
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("titleKey");
        QTest::addColumn<QString>("guidanceKey");
        QTest::addColumn<bool>("signedDownload");
        QTest::addColumn<bool>("presented");

        // Keys shared by several rows. Failures that leave a daemon in place use their own title
        // instead, as the last-but-two and rolled-back rows show.
        const QString notRunning = u"daemon_provision_failure.title.not_running"_s;
        const QString body = u"daemon_provision_failure.body"_s;
        const QString manual = u"daemon_provision_failure.restart.manual"_s;
        QTest::newRow("embedded missing") << Failure::EmbeddedMissing << u"embeddedMissing"_s
                                          << notRunning << body << true << true;
        QTest::newRow("embedded untrusted") << Failure::EmbeddedUntrusted << u"embeddedUntrusted"_s
                                            << notRunning << body << true << true;
        QTest::newRow("replacement failed") << Failure::ReplacementFailed << u"replacementFailed"_s
                                            << notRunning << manual << false << true;
        // Has the same texts as the row above but is not presented to the user, so the keys alone
        // do not tell whether a failure is shown.
        QTest::newRow("sidecar sync failed") << Failure::SidecarSyncFailed << u"sidecarSyncFailed"_s
                                             << notRunning << manual << false << false;
        QTest::newRow("replacement rolled back")
            << Failure::ReplacementRolledBack << u"replacementRolledBack"_s
            << u"daemon_provision_failure.title.previous_daemon_restored"_s << manual << false
            << true;
        QTest::newRow("live replace refused")
            << Failure::LiveReplaceRefused << u"liveReplaceRefused"_s
            << u"daemon_provision_failure.title.running_daemon_kept"_s
            << u"daemon_provision_failure.restart.body"_s << false << true;
        QTest::newRow("test host refused") << Failure::TestHostRefused << u"testHostRefused"_s
                                           << notRunning << manual << false << false;
        QTest::newRow("redirected home refused")
            << Failure::RedirectedHomeRefused << u"redirectedHomeRefused"_s << notRunning << manual
            << false << false;
    }

    void failurePresentation()
    {
        QFETCH(Failure, failure);
        QFETCH(QString, raw);
        QFETCH(QString, titleKey);
        QFETCH(QString, guidanceKey);
        QFETCH(bool, signedDownload);
        QFETCH(bool, presented);

        // This and the next check form a round trip: the failure gives the raw text, and that text
        // must lead back to the same failure.
        QCOMPARE(DaemonProvision::rawValue(failure), raw);
        QCOMPARE(DaemonProvision::failureFromRawValue(raw), std::optional(failure));
        QCOMPARE(DaemonProvision::presentationTitleKey(failure), titleKey);
        QCOMPARE(DaemonProvision::presentationGuidanceKey(failure), guidanceKey);
        QCOMPARE(DaemonProvision::requiresSignedDownload(failure), signedDownload);
        QCOMPARE(DaemonProvision::shouldPresentToUser(failure), presented);
        // Only the presence of a reason is checked for each failure. The exact wording is pinned
        // for EmbeddedUntrusted further down.
        QVERIFY(!DaemonProvision::failureReason(failure).isEmpty());
    }

    void rawValueIsCaseSensitive()
    {
        // The accepted spelling is "testHostRefused". A different first letter, all lower case and
        // a null string must each give no failure, not a default one.
        QCOMPARE(DaemonProvision::failureFromRawValue(u"TestHostRefused"_s), std::nullopt);
        QCOMPARE(DaemonProvision::failureFromRawValue(u"testhostrefused"_s), std::nullopt);
        QCOMPARE(DaemonProvision::failureFromRawValue(QString()), std::nullopt);
    }

    void untrustedEmbeddedReasonNamesDigestVerification()
    {
        QCOMPARE(DaemonProvision::failureReason(Failure::EmbeddedUntrusted),
                 u"The daemon inside this copy of Nelvar failed digest verification."_s);
    }

    void restartPlan_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<std::optional<QString>>("script");
        QTest::addColumn<RestartPlan>("expected");

        // Plans other than Transaction carry an empty script path. The comparison covers the whole
        // plan, so a leftover path would fail the row.
        const RestartPlan refuse{RestartPlan::Kind::Refuse, {}};
        const RestartPlan install{RestartPlan::Kind::InstallService, {}};
        QTest::newRow("running with a script")
            << true << std::optional(u"/tmp/restart.sh"_s)
            << RestartPlan{RestartPlan::Kind::Transaction, u"/tmp/restart.sh"_s};
        // The optional holds a value here, but an empty path cannot be run, so it must count the
        // same as no script at all.
        QTest::newRow("running with an empty script path")
            << true << std::optional(QString()) << refuse;
        QTest::newRow("running without a script") << true << std::optional<QString>() << refuse;
        // Whether the daemon runs is decided first: the script is dropped and the service is
        // installed.
        QTest::newRow("not running, even with a script")
            << false << std::optional(u"/tmp/restart.sh"_s) << install;
    }

    void restartPlan()
    {
        QFETCH(bool, running);
        QFETCH(std::optional<QString>, script);
        QFETCH(RestartPlan, expected);

        QCOMPARE(DaemonProvision::restartPlan(running, script), expected);
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(DaemonProvisionDecisionTest)

#include "DaemonProvisionDecisionTest.moc"
