/*
 * Checks how opaque a capsule's scrim is for different wallpapers and surface opacities, and how a
 * pill widget appears and fades. Each scrim row names the rule that must win, and the test works
 * out the number from the contrastScrim() token, so the rows hold no figures derived from it. The
 * pill test switches presence on and off and watches presence and visibility separately.
 */
#include "Terminal/LiveSurfaceScrollControls.h"

#include "SharedUI/WallpaperSurfaceTokens.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

// Lets the optional serve as a column of test data.
Q_DECLARE_METATYPE(std::optional<double>)

class LiveSurfaceScrollControlsTest : public QObject
{
    Q_OBJECT

private slots:
    void scrimFollowsWallpaperAndSurfaceOpacity_data()
    {
        // expected: "base" is 0.65; "g" the shifted contrast strength; "max" the larger of g
        // and 0.65.
        QTest::addColumn<std::optional<double>>("luminance");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<QString>("expected");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("no wallpaper") << std::optional<double>() << 0.3 << u"base"_s;
        // At luminance 1.0 the two contrastScrim() terms of g cancel and leave 0.65, so every rule
        // gives the same value.
        QTest::newRow("white wallpaper, any opacity") << std::optional<double>(1.0) << 0.0
                                                      << u"base"_s;
        QTest::newRow("dark wallpaper, opaque surface") << std::optional<double>(0.02) << 1.0
                                                        << u"g"_s;
        QTest::newRow("dark wallpaper, clear surface") << std::optional<double>(0.02) << 0.0
                                                       << u"max"_s;
        QTest::newRow("mid wallpaper, clear surface") << std::optional<double>(0.4) << 0.0
                                                      << u"max"_s;
        // NaN compares false with everything, so an ordinary range check does not catch it; the
        // row expects the same result as opacity 1.
        QTest::newRow("opacity not finite counts as opaque") << std::optional<double>(0.02) << nan
                                                             << u"g"_s;
        QTest::newRow("opacity above 1 counts as 1") << std::optional<double>(0.4) << 7.0 << u"g"_s;
        QTest::newRow("opacity below 0 counts as 0") << std::optional<double>(0.4) << -3.0
                                                     << u"max"_s;
    }

    void scrimFollowsWallpaperAndSurfaceOpacity()
    {
        QFETCH(std::optional<double>, luminance);
        QFETCH(double, opacity);
        QFETCH(QString, expected);
        double g = 0.65;
        // The shift makes a white wallpaper come out at 0.65, and the clamp keeps g a valid
        // opacity. Without a luminance g simply stays at 0.65.
        if (luminance)
            g = std::clamp(WallpaperSurfaceTokens::contrastScrim(*luminance) + 0.65 -
                               WallpaperSurfaceTokens::contrastScrim(1.0),
                           0.0, 1.0);
        // Apart from the row without a wallpaper, the opacities all count as 0 or 1, so no value
        // in between has to be worked out.
        const double want = expected == u"base"_s ? 0.65 : expected == u"g"_s ? g
                                                                              : std::max(g, 0.65);
        const double got = capsuleScrimOpacity(luminance, opacity);
        QVERIFY2(std::abs(got - want) < 1e-9, qPrintable(u"%1 != %2"_s.arg(got).arg(want)));
        QVERIFY(got >= 0 && got <= 1);
    }

    void pillFadesAndHidesOnlyOnceFadedOut()
    {
        QWidget host;
        host.resize(300, 100);
        SurfaceCapsulePill pill(SurfaceCapsulePill::Mark::UpArrow, 10, &host);
        pill.setText(u"12 lines above"_s);
        // A child widget is visible only while its parent is, so the host must be shown before the
        // pill's own state can be observed.
        host.show();
        QVERIFY(!pill.isVisible());
        pill.setPresent(true, 40);
        QVERIFY(pill.isPresent() && pill.isVisible());
        pill.setPresent(false, 40);
        // Still drawn while it fades, then gone.
        QVERIFY(!pill.isPresent() && pill.isVisible());
        // Polls while running the event loop, so the fade can go on; 2000 ms is the limit, not the
        // expected duration.
        QTRY_VERIFY_WITH_TIMEOUT(!pill.isVisible(), 2000);
        // The hint must leave room beyond the bare text.
        QVERIFY(pill.sizeHint().width() > QFontMetrics(pill.font()).horizontalAdvance(pill.text()));
    }
};

QTEST_MAIN(LiveSurfaceScrollControlsTest)
#include "LiveSurfaceScrollControlsTest.moc"
