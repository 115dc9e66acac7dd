/*
 * Checks the warning shown before quitting for every row of a table that pairs an activity with
 * its exact text. The rows cover the singular and plural pane counts, other activity, activity
 * that could not be checked, and nothing active.
 */
#include "Status/QuitActivity.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

Q_DECLARE_METATYPE(VaskelDesktop::QuitActivity)

class QuitActivityTest : public QObject
{
    Q_OBJECT

private slots:
    void warningText_data()
    {
        QTest::addColumn<QuitActivity>("activity");
        QTest::addColumn<QString>("text");
        // Starts with a space because it is joined directly to the sentence that names the
        // activity.
        const QString disconnect =
            u" Quitting will stop the daemon and remote access to this Mac. Your terminal panes "
            "stay local, but Nelvar clients and agent coordination will disconnect."_s;
        QTest::newRow("one open pane is singular")
            << QuitActivity::openPanes(1) << u"Nelvar has 1 open pane."_s + disconnect;
        QTest::newRow("two open panes are plural")
            << QuitActivity::openPanes(2) << u"Nelvar has 2 open panes."_s + disconnect;
        // Only a count of 1 takes the singular, so 0 reads "0 open panes".
        QTest::newRow("no open panes are plural")
            << QuitActivity::openPanes(0) << u"Nelvar has 0 open panes."_s + disconnect;
        QTest::newRow("active agent or remote")
            << QuitActivity::activeAgentOrRemote()
            << u"Nelvar has active agent or remote activity."_s + disconnect;
        // This text makes no promise about panes staying local and does not use the shared ending.
        QTest::newRow("activity unknown")
            << QuitActivity::activityUnknown()
            << u"Nelvar could not verify whether panes are active. Quitting will stop the daemon "
               "and remote access to this Mac."_s;
        // Empty text stands for having nothing to warn about.
        QTest::newRow("nothing active is empty") << QuitActivity::nothingActive() << QString();
    }

    void warningText()
    {
        QFETCH(QuitActivity, activity);
        QFETCH(QString, text);
        QCOMPARE(quitWarningText(activity), text);
    }
};

QTEST_GUILESS_MAIN(QuitActivityTest)

#include "QuitActivityTest.moc"
