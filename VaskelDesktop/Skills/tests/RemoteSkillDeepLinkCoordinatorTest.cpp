/*
 * Drives the link flow without a window by giving the coordinator a presenter that records each
 * alert and returns a scripted button index. A test hands over a link, lets the event loop run
 * until the expected number of alerts has been recorded, and then compares them field by field
 * through Alert's equality. The expected wording is written out here again, so a change of text in
 * the coordinator must be repeated in this test.
 */
#include "Skills/RemoteSkillDeepLinkCoordinator.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

using Alert = RemoteSkillDeepLinkCoordinator::Alert;

namespace {

// An upper limit in milliseconds; the waiting macros return as soon as their condition holds.
constexpr int kWaitMs = 2000;

Alert confirmation(const QString &id)
{
    return {Alert::Style::Informational,
            u"Install Skill: "_s + id,
            u"ID: "_s + id,
            {u"Install"_s, u"Cancel"_s}};
}

Alert failure(const QString &message)
{
    return {Alert::Style::Warning, u"Skill Installation Failed"_s, message, {u"OK"_s}};
}

} // namespace

class RemoteSkillDeepLinkCoordinatorTest : public QObject
{
    Q_OBJECT

private slots:
    void linkFlow_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("answer"); // the button chosen in the confirmation
        QTest::addColumn<QList<Alert>>("expected");

        const QString notYet = u"Installing skills from links is not available yet."_s;
        QTest::newRow("confirmed") << u"brivane://skill/install?id=my-skill"_s << 0
                                   << QList<Alert>{confirmation(u"my-skill"_s), failure(notYet)};
        QTest::newRow("cancelled") << u"brivane://skill/install?id=my-skill"_s << 1
                                   << QList<Alert>{confirmation(u"my-skill"_s)};
        // Expects the same single alert as "cancelled", so -1 must not be taken for a
        // confirmation.
        QTest::newRow("dismissed") << u"brivane://skill/install?id=my-skill"_s << -1
                                   << QList<Alert>{confirmation(u"my-skill"_s)};
        // The answer plays no part here, since the only alert has a single button.
        QTest::newRow("bad id") << u"brivane://skill/install?id=My_Skill"_s << 0
                                << QList<Alert>{failure(u"Invalid skill slug \"My_Skill\"."_s)};
        QTest::newRow("no id item")
            << u"brivane://skill/install?name=x"_s << 0
            << QList<Alert>{
                   failure(u"Invalid Brivane skill deep link: brivane://skill/install?name=x"_s)};
    }

    void linkFlow()
    {
        QFETCH(QString, link);
        QFETCH(int, answer);
        QFETCH(QList<Alert>, expected);

        // Declared before the coordinator because the presenter writes to it by reference and must
        // not outlive it.
        QList<Alert> shown;
        RemoteSkillDeepLinkCoordinator coordinator([&](const Alert &alert) {
            shown << alert;
            // Only the confirmation has more than one button, so the scripted answer goes to it
            // and a failure alert is always answered with its OK button.
            return alert.buttons.size() > 1 ? answer : 0;
        });
        coordinator.handleUrl(QUrl(link));
        QVERIFY(shown.isEmpty()); // the flow starts on the next turn of the loop

        // One flow runs all its alerts within a single turn of the loop. An unwanted second alert
        // after a cancel would thus already be counted, and the sizes would differ.
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), expected.size(), kWaitMs);
        QVERIFY(shown == expected);
    }

    void otherLinksAreIgnoredSilently()
    {
        QList<Alert> shown;
        RemoteSkillDeepLinkCoordinator coordinator([&](const Alert &alert) {
            shown << alert;
            // Index 1 is Cancel, so the one accepted link adds no failure alert after its
            // confirmation.
            return 1;
        });
        // These three links each break one part of the form: the letter case of the path, the
        // host, and the scheme.
        coordinator.handleUrl(QUrl(u"brivane://skill/Install?id=my-skill"_s));
        coordinator.handleUrl(QUrl(u"brivane://crew/install?id=my-skill"_s));
        coordinator.handleUrl(QUrl(u"https://skill/install?id=my-skill"_s));
        coordinator.handleUrl(QUrl(u"brivane://skill/install?id=last"_s));

        // Flows run in the order the links came, so only the last link's alert shows up.
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, kWaitMs);
        QVERIFY(shown.first() == confirmation(u"last"_s));
    }
};

// A core application is enough because the presenter stands in for the message boxes, which would
// need a widget application.
QTEST_GUILESS_MAIN(RemoteSkillDeepLinkCoordinatorTest)
#include "RemoteSkillDeepLinkCoordinatorTest.moc"
