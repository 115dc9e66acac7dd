/*
 * Checks how the desktop program finds its resource bundle on disk, starting from the folder of
 * its executable. Each search row builds a folder tree in a fresh temporary directory, puts
 * bundles with or without a probe file into it, and compares what find() returns with the expected
 * folder. Two further checks work without such a tree: one compares the ordered candidate list as
 * plain strings, the other looks into a staged install tree whose path is fixed at build time.
 */
#include "App/AppResourceBundle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

class AppResourceBundleTest : public QObject
{
    Q_OBJECT

private slots:
    void bundleName();
    void search_data();
    void search();
    void walkGoesOnPastTheRoot();
    void stagedExecutableFindsItsBundle();
};

void AppResourceBundleTest::bundleName()
{
    // Spelled out in full because the search and candidate tests build their expected paths from
    // bundleName() itself and would follow a changed name without failing.
    QCOMPARE(AppResourceBundle::bundleName(), u"VaskelDesktop_VaskelDesktop.bundle"_s);
}

void AppResourceBundleTest::search_data()
{
    QTest::addColumn<QString>("executableFolder");
    QTest::addColumn<QStringList>("withProbe");    // folders holding a bundle with the probe file
    QTest::addColumn<QStringList>("withoutProbe"); // folders holding a bundle without it
    QTest::addColumn<QString>("expected");         // the folder whose bundle is found; "-": none

    QTest::newRow("install tree") << u"bin"_s << QStringList{u"share/nelvar"_s} << QStringList{}
                                  << u"share/nelvar"_s;
    QTest::newRow("install tree before the executable's folder")
        << u"bin"_s << QStringList{u"bin"_s, u"share/nelvar"_s} << QStringList{}
        << u"share/nelvar"_s;
    QTest::newRow("ancestor two levels up")
        << u"a/b/c"_s << QStringList{u"a"_s} << QStringList{} << u"a"_s;
    // From a/b/c the install-tree place is a/b/share/nelvar, followed by a/b/c itself. Both hold a
    // bundle folder without the probe file, so the search has to go on up to a.
    QTest::newRow("candidate without the probe file is skipped")
        << u"a/b/c"_s << QStringList{u"a"_s} << QStringList{u"a/b/share/nelvar"_s, u"a/b/c"_s}
        << u"a"_s;
    QTest::newRow("nearest ancestor wins")
        << u"a/b/c"_s << QStringList{u"a"_s, u"a/b"_s} << QStringList{} << u"a/b"_s;
    // The walk covers eight folders, counting the executable's own: i, h, g, f, e, d, c and b. The
    // bundle in a would be the ninth.
    QTest::newRow("beyond eight folders")
        << u"a/b/c/d/e/f/g/h/i"_s << QStringList{u"a"_s} << QStringList{} << u"-"_s;
    QTest::newRow("only bundles without the probe file")
        << u"bin"_s << QStringList{} << QStringList{u"bin"_s, u"share/nelvar"_s} << u"-"_s;
}

void AppResourceBundleTest::search()
{
    QFETCH(QString, executableFolder);
    QFETCH(QStringList, withProbe);
    QFETCH(QStringList, withoutProbe);
    QFETCH(QString, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString name = AppResourceBundle::bundleName();
    QVERIFY(QDir().mkpath(root.filePath(executableFolder)));
    for (const QString &folder : withoutProbe)
        QVERIFY(QDir().mkpath(root.filePath(folder + u'/' + name)));
    for (const QString &folder : withProbe) {
        QVERIFY(QDir().mkpath(root.filePath(folder + u'/' + name)));
        // Opening for writing creates the file and leaves it empty, so its presence alone has to
        // make the bundle count.
        QFile probe(root.filePath(folder + u'/' + name + u"/StatusBarCloud.png"_s));
        QVERIFY(probe.open(QIODevice::WriteOnly));
    }

    const std::optional<QString> found = AppResourceBundle::find(root.filePath(executableFolder));
    if (expected == u"-"_s) {
        QCOMPARE(found, std::nullopt);
    } else {
        QCOMPARE(found, QDir::cleanPath(root.filePath(expected + u'/' + name)));
    }
}

void AppResourceBundleTest::walkGoesOnPastTheRoot()
{
    const QString name = AppResourceBundle::bundleName();
    const QStringList candidates = AppResourceBundle::candidates(u"/opt/x"_s);
    // First comes the install tree beside /opt/x, then the executable's folder, then the eight
    // steps of the walk: /opt/x again, /opt, and the root six times, since the root is its own
    // parent. Duplicates stay in the list.
    QCOMPARE(candidates,
             (QStringList{u"/opt/share/nelvar/"_s + name, u"/opt/x/"_s + name, u"/opt/x/"_s + name,
                          u"/opt/"_s + name, u"/"_s + name, u"/"_s + name, u"/"_s + name,
                          u"/"_s + name, u"/"_s + name, u"/"_s + name}));
}

void AppResourceBundleTest::stagedExecutableFindsItsBundle()
{
    // VASKEL_STAGE_DIR must be defined as a string literal by the build, and the staged tree must
    // exist before this test runs.
    const QString stage = QStringLiteral(VASKEL_STAGE_DIR);
    QCOMPARE(AppResourceBundle::find(stage + u"/bin"_s),
             QDir::cleanPath(stage + u"/share/nelvar/VaskelDesktop_VaskelDesktop.bundle"_s));
}

QTEST_GUILESS_MAIN(AppResourceBundleTest)

#include "AppResourceBundleTest.moc"
