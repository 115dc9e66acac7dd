/*
 * Checks how strongly the scrim behind a window modal is drawn and how much room the modal's
 * content is told it has. Two table tests call the static functions directly. The third sends a
 * label through a real VaskelWindowModalStore and reads both results back, the room from the live
 * content and the scrim from a grabbed pixel. It relies on the shared glass preference and on
 * GlassEnvironment values on the root widget, all set before the modal is presented.
 */
#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/GlassEnvironment.h"
#include "SharedUI/VaskelModalBackdrop.h"
#include "SharedUI/VaskelWindowModalHost.h"

#include <BrivaneUI/DesignTokens.h>

#include <QDir>
#include <QLabel>
#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Env = GlassEnvironment::Key;

namespace {

const QColor kRoot(200, 200, 200);

// Does nothing unless VASKEL_TEST_ARTIFACTS names a folder. The result of save() is ignored, so a
// shot that can't be written doesn't fail the test.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"modal-backdrop-"_s + name + u".png"_s));
}

} // namespace

class VaskelModalBackdropTest : public QObject
{
    Q_OBJECT

private slots:
    // The preferences object is shared by the whole process, so the value one data row stores
    // would carry over into the next. Qt Test runs init() before each row, which clears it.
    void init() { DesignPreferences::shared().setValue(DesignPreferences::kGlassEnabledKey, {}); }
    void scrimStrength_data();
    void scrimStrength();
    void hostSize_data();
    void hostSize();
    void contentReadsItsRoomAndTheLighterScrim_data();
    void contentReadsItsRoomAndTheLighterScrim();
};

void VaskelModalBackdropTest::scrimStrength_data()
{
    QTest::addColumn<bool>("glass");
    QTest::addColumn<bool>("wallpaper");
    QTest::addColumn<bool>("reduce");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<double>("expected");
    // The one combination that lightens the scrim. Each row below flips a single input of this
    // one, and that alone brings back full strength.
    QTest::newRow("light glass over a wallpaper") << true << true << false << false << 0.62;
    QTest::newRow("glass off") << false << true << false << false << 1.0;
    QTest::newRow("no wallpaper") << true << false << false << false << 1.0;
    QTest::newRow("reduced transparency") << true << true << true << false << 1.0;
    QTest::newRow("dark") << true << true << false << true << 1.0;
}

void VaskelModalBackdropTest::scrimStrength()
{
    QFETCH(bool, glass);
    QFETCH(bool, wallpaper);
    QFETCH(bool, reduce);
    QFETCH(bool, dark);
    QFETCH(double, expected);
    QCOMPARE(VaskelModalBackdrop::scrimOpacity(glass, wallpaper, reduce, dark), expected);
}

void VaskelModalBackdropTest::hostSize_data()
{
    QTest::addColumn<QSizeF>("offered");
    QTest::addColumn<QSizeF>("expected");
    QTest::newRow("room less 32 points") << QSizeF(800, 500) << QSizeF(800, 468);
    // 20 - 32 would be -12, so the height is clamped to 0 while the width passes through
    // untouched.
    QTest::newRow("below 32 points is 0") << QSizeF(300, 20) << QSizeF(300, 0);
    QTest::newRow("not a number is 0")
        << QSizeF(300, std::numeric_limits<qreal>::quiet_NaN()) << QSizeF(300, 0);
}

void VaskelModalBackdropTest::hostSize()
{
    QFETCH(QSizeF, offered);
    QFETCH(QSizeF, expected);
    QCOMPARE(VaskelModalBackdrop::hostSize(offered), expected);
}

void VaskelModalBackdropTest::contentReadsItsRoomAndTheLighterScrim_data()
{
    QTest::addColumn<bool>("glass");
    QTest::addColumn<double>("strength");
    QTest::newRow("glass over a wallpaper") << true << 0.62;
    QTest::newRow("solid") << false << 1.0;
}

void VaskelModalBackdropTest::contentReadsItsRoomAndTheLighterScrim()
{
    QFETCH(bool, glass);
    QFETCH(double, strength);
    DesignPreferences::shared().setValue(DesignPreferences::kGlassEnabledKey, glass);
    QWidget root;
    root.setAutoFillBackground(true);
    QPalette palette = root.palette();
    palette.setColor(QPalette::Window, kRoot);
    root.setPalette(palette);
    GlassEnvironment::set(&root, Env::dark, false);
    GlassEnvironment::set(&root, Env::wallpaperActive, true);
    GlassEnvironment::set(&root, Env::reduceTransparency, false);
    GlassEnvironment::set(&root, Env::glassContainer, true);
    root.resize(700, 540);
    auto *store = VaskelWindowModalStore::install(&root);
    auto *content = new QLabel(u"Task detail"_s);
    content->setAutoFillBackground(true);
    // Content that has not been presented yet has no host to measure, and reads an empty size
    // rather than a stale or invalid one.
    QCOMPARE(VaskelModalBackdrop::modalHostSize(content), QSizeF(0, 0));
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    store->present({QUuid::createUuid(), std::nullopt, u"detail"_s, content, true, true, [] {}});
    // The root is 540 high, and 540 - 32 = 508.
    QTRY_COMPARE(VaskelModalBackdrop::modalHostSize(content), QSizeF(700, 508));
    QVERIFY(!GlassEnvironment::flag(content, Env::glassContainer));
    QVERIFY(!GlassEnvironment::flag(content, Env::controlledBackdrop));
    // The scrim token's light member is 0.45 strong; the lighter scrim takes 0.62 of that.
    const double alpha = 0.45 * strength;
    const QColor scrim = BrivaneUI::DesignTokens::Palette::bgScrim.light;
    // The modal is centred and kept away from the edges, so this corner shows the scrim over the
    // bare root colour.
    const QColor seen = root.grab().toImage().pixelColor(5, 5);
    // Plain source-over blending. With strength 0.62 alpha is 0.279, so the root adds 200 * 0.721
    // = 144.2 to the red; at full strength it adds 200 * 0.55 = 110. The tolerance of 2 below
    // absorbs rounding.
    const double expectedRed = scrim.red() * alpha + kRoot.red() * (1 - alpha);
    QVERIFY2(std::abs(seen.red() - expectedRed) <= 2, qPrintable(seen.name()));
    saveShot(&root, glass ? u"glass-wallpaper"_s : u"solid"_s);
}

QTEST_MAIN(VaskelModalBackdropTest)

#include "VaskelModalBackdropTest.moc"
