/*
 * Checks how the data home is chosen from environment variables and from the folders found in an
 * account. The explicitHome rows need no files, while each resolve row builds a fresh account in a
 * temporary directory, fills it through layOut and replaces "<A>" by its path. Rows state the
 * folders, the variables and the expected path, so a new case usually needs only a new row. The
 * tilde test works in the process's own home instead and has to clean up after itself.
 */
#include <DesktopIsolationCore/DataHome.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace DesktopIsolationCore;

class DataHomeTest : public QObject
{
    Q_OBJECT

private:
    /// Lays out "name:dir", "name:file" or "name:link" entries in `account`; a link points at a
    /// real directory outside the account.
    static void layOut(const QString &account, const QString &layout, const QString &elsewhere)
    {
        // "vaskel:dir" becomes the directory "<account>/.vaskel"; an empty layout creates nothing.
        for (const QString &entry : layout.split(u' ', Qt::SkipEmptyParts)) {
            const auto [name, kind] = std::pair(entry.section(u':', 0, 0), entry.section(u':', 1));
            const QString path = account + u"/."_s + name;
            if (kind == u"dir"_s) {
                // A failing QVERIFY leaves only this helper by default; the failure is recorded,
                // but the calling test goes on.
                QVERIFY(QDir().mkpath(path));
            } else if (kind == u"file"_s) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
            } else {
                QVERIFY(QDir().mkpath(elsewhere));
                // The target is created first, so the link leads to an existing directory and does
                // not dangle.
                QVERIFY(QFile::link(elsewhere, path));
            }
        }
    }

private slots:
    void explicitHome_data()
    {
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<QString>("expected");

        QTest::newRow("empty NELVAR_HOME falls through to BRIVANE_HOME")
            << Environment{{"NELVAR_HOME", ""},
                           {"BRIVANE_HOME", "/srv/b"},
                           {"VASKEL_HOME", "/srv/v"}}
            << "/srv/b";
        QTest::newRow("precedence NELVAR over the legacy variables")
            << Environment{{"PLIMSOR_HOME", "/srv/p"}, {"NELVAR_HOME", "/srv/n"}} << "/srv/n";
        QTest::newRow("relative path and trailing separator kept as written")
            << Environment{{"PLIMSOR_HOME", "rel/home/"}} << "rel/home/";
        // A null string stands for "no explicit home", since the test turns an absent result into
        // one.
        QTest::newRow("VASKEL_DATA_HOME is not a home variable")
            << Environment{{"VASKEL_DATA_HOME", "/srv/d"}} << QString();
    }

    void explicitHome()
    {
        QFETCH(Environment, environment);
        QFETCH(QString, expected);
        QCOMPARE(DataHome::explicitHome(environment).value_or(QString()), expected);
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<bool>("accountFromEnvironment");
        QTest::addColumn<QString>("expected"); // "<A>" is the account directory

        QTest::newRow("nothing exists: the canonical path")
            << "" << Environment{} << false << "<A>/.nelvar";
        QTest::newRow("explicit home wins over an existing canonical home")
            << "nelvar:dir" << Environment{{"NELVAR_HOME", "/srv/explicit"}} << false
            << "/srv/explicit";
        // The trailing slash checks that a legacy home is recognised however it is spelled. Were
        // the variable honoured, the result would be ".vaskel" and not ".nelvar".
        QTest::newRow("explicit naming a legacy home is ignored")
            << "nelvar:dir vaskel:dir" << Environment{{"VASKEL_HOME", "<A>/.vaskel/"}} << false
            << "<A>/.nelvar";
        // The fallback account is "/nonexistent" here, so a result below "<A>" can only come from
        // the HOME entry. "/./" is one more spelling of a legacy home.
        QTest::newRow("HOME entry overrides the fallback, also for the legacy comparison")
            << "nelvar:dir" << Environment{{"HOME", "<A>"}, {"BRIVANE_HOME", "<A>/./.brivane"}}
            << true << "<A>/.nelvar";
        QTest::newRow("a regular file named .nelvar does not count")
            << "nelvar:file" << Environment{} << false << "<A>/.nelvar";
        // The real ".brivane" directory would be the answer if the link did not count.
        QTest::newRow("a .nelvar link to a directory counts")
            << "nelvar:link brivane:dir" << Environment{} << false << "<A>/.nelvar";
        QTest::newRow("both legacy directories: .brivane first")
            << "brivane:dir vaskel:dir" << Environment{} << false << "<A>/.brivane";
        QTest::newRow("a legacy directory still in use")
            << "vaskel:dir" << Environment{} << false << "<A>/.vaskel";
        // The link leads to a real directory, so it is refused for being a link and the canonical
        // path is given.
        QTest::newRow("a legacy name that is a link is never taken")
            << "vaskel:link" << Environment{} << false << "<A>/.nelvar";
    }

    void resolve()
    {
        QFETCH(QString, layout);
        QFETCH(Environment, environment);
        QFETCH(bool, accountFromEnvironment);
        QFETCH(QString, expected);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString account = root.path() + u"/account"_s;
        QVERIFY(QDir().mkpath(account));
        layOut(account, layout, root.path() + u"/elsewhere"_s);
        // The temporary path is unknown when the rows are built, so the placeholder is filled in
        // here, in the variables and below in the expected text.
        for (QString &value : environment)
            value.replace(u"<A>"_s, account);

        const QString fallback = accountFromEnvironment ? u"/nonexistent"_s : account;
        QCOMPARE(DataHome::resolve(environment, fallback), expected.replace(u"<A>"_s, account));
    }

    void tildeNamesTheLegacyHome()
    {
        // A tilde expands against this process's home, which the test runner made private.
        const QString account = platformHomeDirectory();
        QVERIFY(QDir().mkpath(account + u"/.nelvar"_s));
        QVERIFY(QDir().mkpath(account + u"/.vaskel"_s));
        // Both folders exist, so getting ".nelvar" shows that the tilde was expanded and the
        // variable then ignored as a legacy name.
        const Environment environment{{"VASKEL_HOME", "~/.vaskel"}};
        QCOMPARE(DataHome::resolve(environment, account), account + u"/.nelvar"_s);
        // These folders lie in the home shared by the whole process; left in place, they could
        // change the outcome of a later test.
        QDir(account + u"/.nelvar"_s).removeRecursively();
        QDir(account + u"/.vaskel"_s).removeRecursively();
    }

    void legacyHomesKeepTheirOrder()
    {
        // The trailing slash of "/h/" must not turn into a double slash in the results.
        QCOMPARE(DataHome::legacyHomes(u"/h/"_s), QStringList({"/h/.brivane", "/h/.vaskel"}));
        QCOMPARE(DataHome::canonicalHome(u"/h"_s), u"/h/.nelvar"_s);
    }
};

QTEST_GUILESS_MAIN(DataHomeTest)
#include "DataHomeTest.moc"
