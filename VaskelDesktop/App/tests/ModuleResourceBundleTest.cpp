/*
 * Checks how the resource bundle folder is found from an executable's folder and what happens when
 * there is none. The search tests build small folder trees in a temporary directory and compare
 * the path that find() returns. The tests for a missing bundle pass a stop callback that notes the
 * message and returns, so the state after a failed search can be inspected. The last test runs the
 * same search on the staged tree named by VASKEL_STAGE_DIR.
 */
#include "App/ModuleResourceBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

const QString kBundleName = u"VaskelDesktop_VaskelDesktop.bundle"_s;

// Creates an empty file, or empties an existing one. It does not create folders, so the parent
// must exist or the result is false.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

class ModuleResourceBundleTest : public QObject
{
    Q_OBJECT

private slots:
    void search_data();
    void search();
    void missingBundleStops();
    void resources();
    void processBundleIsSearchedOnce();
    void stagedExecutableFindsItsBundle();
};

void ModuleResourceBundleTest::search_data()
{
    QTest::addColumn<QString>("executableFolder");
    QTest::addColumn<QStringList>("bundles");   // folders holding a bundle folder
    QTest::addColumn<QStringList>("impostors"); // folders holding a file of the bundle's name
    QTest::addColumn<QString>("expected");      // the folder whose bundle is found; "-": none

    // Both folders hold a bundle, so this row fixes the order: share/nelvar beside bin wins over
    // bin itself.
    QTest::newRow("in the resource folder: the first candidate")
        << u"bin"_s << QStringList{u"share/nelvar"_s, u"bin"_s} << QStringList{}
        << u"share/nelvar"_s;
    QTest::newRow("next to the executable only")
        << u"bin"_s << QStringList{u"bin"_s} << QStringList{} << u"bin"_s;
    // The plain file in share/nelvar has the right name but is not a folder, so it must not end
    // the search.
    QTest::newRow("a candidate without the bundle: the next is tried")
        << u"bin"_s << QStringList{u"bin"_s} << QStringList{u"share/nelvar"_s} << u"bin"_s;
    // Started from a/b/c, the search has to climb two levels to reach the bundle in a.
    QTest::newRow("build tree: an ancestor folder")
        << u"a/b/c"_s << QStringList{u"a"_s} << QStringList{} << u"a"_s;
    // Even here bin holds a plain file with the bundle's name, which must not be taken for a
    // bundle.
    QTest::newRow("nowhere") << u"bin"_s << QStringList{} << QStringList{u"bin"_s} << u"-"_s;
}

void ModuleResourceBundleTest::search()
{
    QFETCH(QString, executableFolder);
    QFETCH(QStringList, bundles);
    QFETCH(QStringList, impostors);
    QFETCH(QString, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir().mkpath(root.filePath(executableFolder)));
    // Made for every row, so a row's result depends on the bundle and not on whether this folder
    // exists. The impostor row also needs it, as touch() cannot create it.
    QVERIFY(QDir().mkpath(root.filePath(u"share/nelvar"_s)));
    // Bundle folders are left empty: what they hold is the callers' business.
    for (const QString &folder : std::as_const(bundles))
        QVERIFY(QDir().mkpath(root.filePath(folder + u'/' + kBundleName)));
    for (const QString &folder : std::as_const(impostors))
        QVERIFY(touch(root.filePath(folder + u'/' + kBundleName)));

    const std::optional<ModuleResourceBundle> found =
        ModuleResourceBundle::find(root.filePath(executableFolder));
    if (expected == u"-"_s) {
        QVERIFY(!found);
    } else {
        QVERIFY(found);
        // The strings are compared exactly, so a path still containing "bin/../share/nelvar" would
        // fail even though it names the same folder.
        QCOMPARE(found->path(), QDir::cleanPath(root.filePath(expected + u'/' + kBundleName)));
    }
}

void ModuleResourceBundleTest::missingBundleStops()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QStringList stops;
    // This callback returns, so resolve() has to hand back an object even after a failed search:
    // one with an empty path that finds no resources.
    const ModuleResourceBundle::Stop record = [&](const QString &message) { stops << message; };

    const ModuleResourceBundle missing = ModuleResourceBundle::resolve(root.path(), record);
    QCOMPARE(stops, QStringList{u"unable to find bundle named VaskelDesktop_VaskelDesktop"_s});
    QCOMPARE(missing.path(), QString());
    QCOMPARE(missing.resourcePath(u"TerminalColorPalettes"_s, u"json"_s), std::nullopt);

    QVERIFY(QDir(root.path()).mkdir(kBundleName));
    // Once the folder exists, the same callback must stay silent, so the count remains at 1.
    const ModuleResourceBundle present = ModuleResourceBundle::resolve(root.path(), record);
    QCOMPARE(stops.size(), 1);
    QCOMPARE(present.path(), root.filePath(kBundleName));
}

void ModuleResourceBundleTest::resources()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString bundlePath = root.filePath(kBundleName);
    QVERIFY(QDir().mkpath(bundlePath + u"/ostra-avatar.png"_s)); // a folder, not the image
    QVERIFY(touch(bundlePath + u"/TerminalColorPalettes.json"_s));
    const std::optional<ModuleResourceBundle> bundle = ModuleResourceBundle::find(root.path());
    QVERIFY(bundle);

    QCOMPARE(bundle->resourcePath(u"TerminalColorPalettes"_s, u"json"_s),
             bundlePath + u"/TerminalColorPalettes.json"_s);
    // The base name exists only with the json extension, so asking for png must find nothing.
    QCOMPARE(bundle->resourcePath(u"TerminalColorPalettes"_s, u"png"_s), std::nullopt);
    QCOMPARE(bundle->resourcePath(u"ostra-avatar"_s, u"png"_s), std::nullopt);
}

void ModuleResourceBundleTest::processBundleIsSearchedOnce()
{
    // The stop is called only when the search fails, so the counts below mean nothing if a bundle
    // can be found from here.
    if (ModuleResourceBundle::find(QCoreApplication::applicationDirPath()))
        QSKIP("a module bundle lies on the search path of this test executable");
    int stops = 0;
    QString message;
    // Has to be set before the first moduleResourceBundle() call in this process, because the
    // search runs just once. The callback refers to local variables, so it is cleared again right
    // after the two calls.
    setModuleResourceBundleStopForTesting([&](const QString &text) {
        ++stops;
        message = text;
    });

    const ModuleResourceBundle &first = moduleResourceBundle();
    const ModuleResourceBundle &second = moduleResourceBundle();
    setModuleResourceBundleStopForTesting({});

    // The same address shows that both calls share one object, and a single stop shows that the
    // second call did not search again.
    QCOMPARE(&first, &second);
    QCOMPARE(stops, 1);
    QCOMPARE(message, ModuleResourceBundle::missingMessage());
}

void ModuleResourceBundleTest::stagedExecutableFindsItsBundle()
{
    // A string literal supplied by the build. The staged tree must already exist there, with the
    // bundle in share/nelvar beside bin.
    const QString stage = QStringLiteral(VASKEL_STAGE_DIR);
    const std::optional<ModuleResourceBundle> found = ModuleResourceBundle::find(stage + u"/bin"_s);
    QVERIFY(found);
    QCOMPARE(found->path(), QDir::cleanPath(stage + u"/share/nelvar/"_s + kBundleName));
}

QTEST_GUILESS_MAIN(ModuleResourceBundleTest)

#include "ModuleResourceBundleTest.moc"
