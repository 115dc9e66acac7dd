#include <LaunchLocationCore/LaunchLocation.h>

#include <QTest>

using namespace Qt::StringLiterals;
using namespace LaunchLocationCore;

using OptionalText = std::optional<QString>;
using OptionalBuild = std::optional<qint64>;
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(OptionalBuild)
Q_DECLARE_METATYPE(LaunchLocationCore::LaunchLocation)

namespace {

const QString kMount = u"/tmp/.mount_NelvarAb12"_s;

LaunchPlaces places()
{
    return {u"/home/x/Downloads"_s, kMount};
}

} // namespace

class LaunchLocationTest : public QObject
{
    Q_OBJECT

private slots:
    void classify_data()
    {
        QTest::addColumn<QString>("bundlePath");
        QTest::addColumn<OptionalText>("originalBundlePath");
        QTest::addColumn<LaunchLocation>("expected");

        const OptionalText none;
        QTest::newRow("inside the AppImage mount")
            << kMount + u"/usr"_s << none << LaunchLocation::OnDMG;
        QTest::newRow("the AppImage mount itself") << kMount << none << LaunchLocation::Installed;
        QTest::newRow("a sibling named like the mount")
            << kMount + u"x/usr"_s << none << LaunchLocation::Installed;
        QTest::newRow("directly in Downloads")
            << u"/home/x/Downloads/nelvar"_s << none << LaunchLocation::InDownloads;
        QTest::newRow("deeper in Downloads")
            << u"/home/x/Downloads/sub/nelvar"_s << none << LaunchLocation::InDownloads;
        QTest::newRow("a name that starts like Downloads")
            << u"/home/x/Downloads.nelvar"_s << none << LaunchLocation::Installed;
        QTest::newRow("another account's Downloads")
            << u"/home/y/Downloads/nelvar"_s << none << LaunchLocation::Installed;
        QTest::newRow("case differs")
            << u"/home/x/downloads/nelvar"_s << none << LaunchLocation::Installed;
        QTest::newRow("installed prefix") << u"/opt/nelvar"_s << none << LaunchLocation::Installed;
        QTest::newRow("relocated without an origin")
            << u"/var/x/AppTranslocation/1234/d/nelvar"_s << none << LaunchLocation::Installed;
        QTest::newRow("relocated from Downloads")
            << u"/var/x/AppTranslocation/1234/d/nelvar"_s
            << OptionalText(u"/home/x/Downloads/nelvar"_s) << LaunchLocation::InDownloads;
        QTest::newRow("an origin is ignored unless relocated")
            << u"/opt/nelvar"_s << OptionalText(u"/home/x/Downloads/nelvar"_s)
            << LaunchLocation::Installed;
    }

    void classify()
    {
        QFETCH(QString, bundlePath);
        QFETCH(OptionalText, originalBundlePath);
        QFETCH(LaunchLocation, expected);
        QCOMPARE(LaunchLocationCore::classify(bundlePath, places(), originalBundlePath), expected);
    }

    void placesThatAreMissingOrEndInASlash()
    {
        QCOMPARE(LaunchLocationCore::classify(u"/home/x/Downloads/nelvar"_s, {}, std::nullopt),
                 LaunchLocation::Installed);
        const LaunchPlaces slashed{u"/home/x/Downloads/"_s, kMount + u'/'};
        QCOMPARE(LaunchLocationCore::classify(u"/home/x/Downloads/nelvar"_s, slashed, std::nullopt),
                 LaunchLocation::InDownloads);
        QCOMPARE(LaunchLocationCore::classify(kMount + u"/usr"_s, slashed, std::nullopt),
                 LaunchLocation::OnDMG);
    }

    void dmgMountPoint_data()
    {
        QTest::addColumn<QString>("bundlePath");
        QTest::addColumn<OptionalText>("expected");
        QTest::newRow("tree in the mount") << kMount + u"/usr"_s << OptionalText(kMount);
        QTest::newRow("the mount alone") << kMount << OptionalText();
        QTest::newRow("outside the mount") << u"/home/x/Downloads/nelvar"_s << OptionalText();
    }

    void dmgMountPoint()
    {
        QFETCH(QString, bundlePath);
        QFETCH(OptionalText, expected);
        QCOMPARE(LaunchLocationCore::dmgMountPoint(bundlePath, places()), expected);
        QCOMPARE(LaunchLocationCore::dmgMountPoint(bundlePath, {}), OptionalText());
    }

    void redirectRule_data()
    {
        QTest::addColumn<QString>("bundlePath");
        QTest::addColumn<OptionalBuild>("runningBuild");
        QTest::addColumn<OptionalBuild>("canonicalBuild");
        QTest::addColumn<bool>("expected");

        const QString elsewhere = u"/home/x/nelvar"_s;
        QTest::newRow("same path with a newer installed build")
            << u"/opt/nelvar"_s << OptionalBuild(41) << OptionalBuild(42) << false;
        QTest::newRow("older running build")
            << elsewhere << OptionalBuild(41) << OptionalBuild(42) << true;
        QTest::newRow("equal builds")
            << elsewhere << OptionalBuild(42) << OptionalBuild(42) << false;
        QTest::newRow("newer running build")
            << elsewhere << OptionalBuild(43) << OptionalBuild(42) << false;
        QTest::newRow("running build unknown")
            << elsewhere << OptionalBuild() << OptionalBuild(42) << false;
        QTest::newRow("installed build unknown")
            << elsewhere << OptionalBuild(41) << OptionalBuild() << false;
        QTest::newRow("path differs only by a trailing slash")
            << u"/opt/nelvar/"_s << OptionalBuild(41) << OptionalBuild(42) << true;
    }

    void redirectRule()
    {
        QFETCH(QString, bundlePath);
        QFETCH(OptionalBuild, runningBuild);
        QFETCH(OptionalBuild, canonicalBuild);
        QFETCH(bool, expected);
        QCOMPARE(shouldRedirectToCanonicalInstall(bundlePath, u"/opt/nelvar"_s, runningBuild,
                                                  canonicalBuild),
                 expected);
    }

    void updateRelaunchTarget_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<OptionalText>("expected");
        QTest::newRow("canonical wins over legacy")
            << QStringList{u"/opt/nelvar"_s, u"/opt/brivane"_s, u"/opt/vaskel"_s}
            << OptionalText(u"/opt/nelvar"_s);
        QTest::newRow("only the second legacy path")
            << QStringList{u"/opt/vaskel"_s} << OptionalText(u"/opt/vaskel"_s);
        QTest::newRow("none") << QStringList{} << OptionalText();
    }

    void updateRelaunchTarget()
    {
        QFETCH(QStringList, existing);
        QFETCH(OptionalText, expected);
        QStringList asked;
        const auto exists = [&](const QString &path) {
            asked << path;
            return existing.contains(path);
        };
        QCOMPARE(LaunchLocationCore::updateRelaunchTarget(
                     u"/opt/nelvar"_s, QStringList{u"/opt/brivane"_s, u"/opt/vaskel"_s}, exists),
                 expected);
        // Asked in order, and no further than the first that exists.
        const QStringList order{u"/opt/nelvar"_s, u"/opt/brivane"_s, u"/opt/vaskel"_s};
        QCOMPARE(asked, order.first(expected ? order.indexOf(*expected) + 1 : order.size()));
    }

    void updateRelaunchTargetWithOneLegacyPath()
    {
        const auto onlyLegacy = [](const QString &path) { return path == u"/opt/brivane"_s; };
        QCOMPARE(LaunchLocationCore::updateRelaunchTarget(u"/opt/nelvar"_s, u"/opt/brivane"_s,
                                                          onlyLegacy),
                 OptionalText(u"/opt/brivane"_s));
    }

    void downloadsDirectory_data()
    {
        QTest::addColumn<OptionalText>("toolOutput");
        QTest::addColumn<OptionalText>("expected");
        QTest::newRow("the tool's answer")
            << OptionalText(u"/home/x/Fetched\n"_s) << OptionalText(u"/home/x/Fetched"_s);
        QTest::newRow("tool missing") << OptionalText() << OptionalText(u"/home/x/Downloads"_s);
        QTest::newRow("tool printed nothing")
            << OptionalText(u"\n"_s) << OptionalText(u"/home/x/Downloads"_s);
        QTest::newRow("no Downloads folder named")
            << OptionalText(u"/home/x\n"_s) << OptionalText(u"/home/x/Downloads"_s);
        QTest::newRow("no Downloads folder named, with a slash")
            << OptionalText(u"/home/x/\n"_s) << OptionalText(u"/home/x/Downloads"_s);
        QTest::newRow("relative answer")
            << OptionalText(u"Downloads\n"_s) << OptionalText(u"/home/x/Downloads"_s);
    }

    void downloadsDirectory()
    {
        QFETCH(OptionalText, toolOutput);
        QFETCH(OptionalText, expected);
        QCOMPARE(LaunchLocationCore::downloadsDirectory(toolOutput, u"/home/x"_s), expected);
    }

    void diskImageMount()
    {
        QCOMPARE(LaunchLocationCore::diskImageMount(u"/home/x/Nelvar.AppImage"_s, kMount),
                 OptionalText(kMount));
        QCOMPARE(LaunchLocationCore::diskImageMount(QString(), kMount), OptionalText());
        QCOMPARE(LaunchLocationCore::diskImageMount(u"/home/x/Nelvar.AppImage"_s, QString()),
                 OptionalText());
    }
};

QTEST_GUILESS_MAIN(LaunchLocationTest)

#include "LaunchLocationTest.moc"
