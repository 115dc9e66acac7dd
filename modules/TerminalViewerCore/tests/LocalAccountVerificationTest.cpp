/*
 * Checks how two reachability flags and two optional account ids combine into a verdict, and that
 * verdicts work as `QSet` keys. The table in `evaluate_data` feeds `evaluate` one combination at a
 * time. The ids decide between a match and a mismatch when both flags are set and both ids are
 * present; the rows lacking one of these expect `Unreachable`.
 */
#include <TerminalViewerCore/LocalAccountVerification.h>

#include <QSet>
#include <QTest>

using namespace TerminalViewerCore;

// The data table stores its cells by metatype, which `addColumn` and `QFETCH` look up for these
// types.
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(TerminalViewerCore::LocalAccountVerdict)

class LocalAccountVerificationTest : public QObject
{
    Q_OBJECT

private slots:
    void evaluate_data();
    void evaluate();
    void verdictsHashByCase();
};

void LocalAccountVerificationTest::evaluate_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<std::optional<int>>("identity");
    QTest::addColumn<std::optional<int>>("app");
    QTest::addColumn<LocalAccountVerdict>("expected");

    const std::optional<int> none;
    QTest::newRow("same ids") << true << true << std::optional(7) << std::optional(7)
                              << LocalAccountVerdict::Verified;
    QTest::newRow("different ids")
        << true << true << std::optional(7) << std::optional(8) << LocalAccountVerdict::Mismatch;
    // An empty optional compares unequal to 7, so a bare comparison would report a mismatch; a
    // missing id has to be ruled out first.
    QTest::newRow("no app id") << true << true << std::optional(7) << none
                               << LocalAccountVerdict::Unreachable;
    QTest::newRow("no identity id")
        << true << true << none << std::optional(7) << LocalAccountVerdict::Unreachable;
    // The ids differ on purpose: ignoring the flag would give `Mismatch`.
    QTest::newRow("not connected") << true << false << std::optional(7) << std::optional(8)
                                   << LocalAccountVerdict::Unreachable;
    // The ids match on purpose: ignoring the flag would give `Verified`.
    QTest::newRow("not reachable") << false << true << std::optional(7) << std::optional(7)
                                   << LocalAccountVerdict::Unreachable;
}

void LocalAccountVerificationTest::evaluate()
{
    QFETCH(bool, reachable);
    QFETCH(bool, connected);
    QFETCH(std::optional<int>, identity);
    QFETCH(std::optional<int>, app);
    QFETCH(LocalAccountVerdict, expected);

    QCOMPARE(LocalAccountVerification::evaluate(reachable, connected, identity, app), expected);
}

void LocalAccountVerificationTest::verdictsHashByCase()
{
    // `Verified` is listed twice and must collapse into one entry, which needs equal verdicts to
    // hash alike.
    const QSet<LocalAccountVerdict> verdicts{LocalAccountVerdict::Verified,
                                             LocalAccountVerdict::Mismatch,
                                             LocalAccountVerdict::Verified};
    QCOMPARE(verdicts.size(), 2);
    QVERIFY(verdicts.contains(LocalAccountVerdict::Mismatch));
    QVERIFY(!verdicts.contains(LocalAccountVerdict::Unreachable));
}

QTEST_GUILESS_MAIN(LocalAccountVerificationTest)
#include "LocalAccountVerificationTest.moc"
