/*
 * Checks the autostart rules: what to do next after a number of start attempts, how long to wait,
 * which program a systemd unit starts, and whether a folder counts as a production home for
 * uninstalling. The first three are tested on plain values and text without touching the disk. The
 * last one needs real folders and links, because its answer depends on where paths lead.
 */
#include <DaemonProvisionCore/DaemonAutostart.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace DaemonAutostart = DaemonProvisionCore::DaemonAutostart;
using DaemonAutostart::Action;

// Qt Test passes table values through QVariant, so these types are declared as metatypes before
// addColumn() and QFETCH use them.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(std::optional<QString>)

class DaemonAutostartTest : public QObject
{
    Q_OBJECT

private slots:
    // The budget is three attempts: with 0 used the next is a plain retry, with 1 or 2 it
    // escalates, and with 3 it gives up. A running daemon is looked at first, so even 7 used
    // attempts still give converged.
    void decide_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("attemptsUsed");
        QTest::addColumn<Action>("expected");

        QTest::newRow("first attempt") << false << 0 << Action::retry(false);
        QTest::newRow("after one attempt escalates") << false << 1 << Action::retry(true);
        QTest::newRow("last attempt escalates") << false << 2 << Action::retry(true);
        QTest::newRow("attempts used up") << false << 3 << Action::giveUp();
        QTest::newRow("running converges past the budget") << true << 7 << Action::converged();
        QTest::newRow("running converges at once") << true << 0 << Action::converged();
    }

    void decide()
    {
        QFETCH(bool, running);
        QFETCH(int, attemptsUsed);
        QFETCH(Action, expected);

        QVERIFY(DaemonAutostart::decide(running, attemptsUsed) == expected);
    }

    // There are two waiting times: 4 seconds up to and including zero attempts, 6 seconds from the
    // first on. Negative and larger counts fall into the nearer case.
    void graceSeconds()
    {
        QCOMPARE(DaemonAutostart::graceSeconds(-1), 4s);
        QCOMPARE(DaemonAutostart::graceSeconds(0), 4s);
        QCOMPARE(DaemonAutostart::graceSeconds(1), 6s);
        QCOMPARE(DaemonAutostart::graceSeconds(5), 6s);
    }

    void launchAgentProgram_data()
    {
        QTest::addColumn<QString>("printed");
        QTest::addColumn<std::optional<QString>>("program");

        // Every row but the empty one starts with these lines, so the parser has to get past other
        // keys before it reaches ExecStart.
        const QString head = u"[Unit]\nDescription=Nelvar daemon\nX-Label=dev.nelvar.daemon\n\n"
                             u"[Service]\n"_s;
        QTest::newRow("quoted program")
            << head + u"ExecStart=\"/h/bin/nelvar\" \"daemon\" \"start\"\n"_s
            << std::optional(u"/h/bin/nelvar"_s);
        QTest::newRow("bare program") << head + u"ExecStart=/h/bin/nelvar daemon start\n"_s
                                      << std::optional(u"/h/bin/nelvar"_s);
        // In the unit text a backslash protects a quote, %% means one percent sign and $$ one
        // dollar sign. So 100%%/$$x becomes 100%/$x, and the space stays inside the quoted path.
        QTest::newRow("escapes undone")
            << head + u"ExecStart=\"/h/my \\\"bin\\\"/100%%/$$x/nelvar\" \"daemon\"\n"_s
            << std::optional(u"/h/my \"bin\"/100%/$x/nelvar"_s);
        // The first ExecStart line decides alone. A relative path there yields no program, and the
        // search does not go on to the absolute one below.
        QTest::newRow("relative first line hides a later absolute one")
            << head + u"ExecStart=bin/nelvar daemon\nExecStart=/h/bin/nelvar\n"_s
            << std::optional<QString>();
        QTest::newRow("indented line never matches")
            << head + u"\t\tExecStart=/h/bin/nelvar\n"_s << std::optional<QString>();
        // %h would have to be expanded by systemd, so the text alone does not give a usable path
        // and the result is empty.
        QTest::newRow("specifier in the program")
            << head + u"ExecStart=%h/bin/nelvar daemon\n"_s << std::optional<QString>();
        QTest::newRow("unterminated quote")
            << head + u"ExecStart=\"/h/bin/nelvar\n"_s << std::optional<QString>();
        QTest::newRow("no program line") << head << std::optional<QString>();
        QTest::newRow("nothing printed") << QString() << std::optional<QString>();
    }

    void launchAgentProgram()
    {
        QFETCH(QString, printed);
        QFETCH(std::optional<QString>, program);

        QCOMPARE(DaemonAutostart::launchAgentProgram(printed), program);
    }

    void productionUninstallHome()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QDir dir(root.path());
        QVERIFY(dir.mkpath(u"account/.vaskel/inner"_s));
        QVERIFY(dir.mkpath(u"account/.nelvar"_s));
        QVERIFY(dir.mkpath(u"elsewhere"_s));
        // These links give one folder several spellings: via-link leads to .vaskel, account-link
        // to the account, and .brivane out of the account to elsewhere.
        QVERIFY(QFile::link(root.filePath(u"account/.vaskel"_s), root.filePath(u"via-link"_s)));
        QVERIFY(QFile::link(root.filePath(u"elsewhere"_s), root.filePath(u"account/.brivane"_s)));
        QVERIFY(QFile::link(root.filePath(u"account"_s), root.filePath(u"account-link"_s)));
        const QString account = root.filePath(u"account"_s);

        QVERIFY(DaemonAutostart::isProductionUninstallHome(root.filePath(u"account/.nelvar"_s),
                                                           account));
        QVERIFY(DaemonAutostart::isProductionUninstallHome(root.filePath(u"via-link"_s), account));
        // Both arguments are resolved before they are compared, so a trailing slash on one side
        // and a linked account folder on the other still match.
        QVERIFY(DaemonAutostart::isProductionUninstallHome(root.filePath(u"account/.vaskel/"_s),
                                                           root.filePath(u"account-link"_s)));
        // Only a direct child of the account folder qualifies; a folder deeper inside it and the
        // account folder itself do not.
        QVERIFY(!DaemonAutostart::isProductionUninstallHome(
            root.filePath(u"account/.vaskel/inner"_s), account));
        QVERIFY(!DaemonAutostart::isProductionUninstallHome(account, account));
        // A candidate that is itself a link to elsewhere matches neither name.
        QVERIFY(!DaemonAutostart::isProductionUninstallHome(root.filePath(u"account/.brivane"_s),
                                                            account));
        QVERIFY(
            !DaemonAutostart::isProductionUninstallHome(root.filePath(u"elsewhere"_s), account));
    }
};

QTEST_GUILESS_MAIN(DaemonAutostartTest)

#include "DaemonAutostartTest.moc"
