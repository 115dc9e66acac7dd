/*
 * Checks how choosing a wallpaper sets the stored glass preference, and which design tokens the
 * control palette returns for light and dark. The preference cases run against a settings file of
 * their own, and the colour cases compare resolved values with the token constants. Neither needs
 * a window, so the test runs without a GUI application.
 */
#include "GlassChrome/DesignPreferences.h"
#include "SharedUI/GlassControlPalette.h"
#include "SharedUI/ThemeManager.h"

#include <DesktopIsolationCore/Defaults.h>

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
namespace Palette = BrivaneUI::DesignTokens::Palette;

class ThemeManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void glassDefaultAfterAWallpaper_data();
    void glassDefaultAfterAWallpaper();
    void accentColours();
};

// An invalid QVariant means that the key is absent, which is different from a stored false. Only
// an absent key may be filled in; a choice the user has already made is kept.
void ThemeManagerTest::glassDefaultAfterAWallpaper_data()
{
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("no wallpaper chosen leaves the store") << false << QVariant() << QVariant();
    QTest::newRow("first wallpaper turns glass on") << true << QVariant() << QVariant(true);
    QTest::newRow("the user's off stays off") << true << QVariant(false) << QVariant(false);
    QTest::newRow("on stays on") << true << QVariant(true) << QVariant(true);
}

void ThemeManagerTest::glassDefaultAfterAWallpaper()
{
    QFETCH(bool, chosen);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, expected);
    // Each row gets a new folder, so no value leaks from one row to the next or into the real
    // settings.
    QTemporaryDir folder;
    DesktopIsolationCore::Defaults defaults(folder.filePath(u"defaults.ini"_s));
    const QString key = QString::fromLatin1(DesignPreferences::kGlassEnabledKey);
    if (stored.isValid())
        defaults.setValue(key, stored);
    ThemeManager::registerGlassDefault(chosen, defaults);
    // Presence is compared before the value, because the first row must leave the key unwritten,
    // not written as false.
    QCOMPARE(defaults.contains(key), expected.isValid());
    if (expected.isValid())
        QCOMPARE(defaults.boolValue(key), std::optional(expected.toBool()));
}

// The argument of resolved() selects the dark variant when true. designElevatedInverse() mixes two
// tokens, the elevated background in light and the inverse foreground in dark, so both of its
// sides are checked.
void ThemeManagerTest::accentColours()
{
    QCOMPARE(GlassControlPalette::designElevatedInverse().resolved(false),
             Palette::bgElevated.light);
    QCOMPARE(GlassControlPalette::designElevatedInverse().resolved(true), Palette::fgInverse.dark);
    QCOMPARE(GlassControlPalette::designAccent().resolved(true), Palette::accent.dark);
    QCOMPARE(GlassControlPalette::designAccentStrong().resolved(false), Palette::accentStrong.light);
    QCOMPARE(GlassControlPalette::designAccentSoft().resolved(true), Palette::accentSoft.dark);
}

QTEST_GUILESS_MAIN(ThemeManagerTest)

#include "ThemeManagerTest.moc"
