/*
 * Checks the strength of the veil over a terminal's wallpaper and of the separate readability
 * scrim, then what both really paint. The veil is a pair of opacities, top and bottom, worked out
 * from the dim amount and the picture's brightness, with an optional floor for text and a flat
 * override. The scrim gets one opacity from brightness and transparency. The number tests need no
 * painting; the last two render into images and read pixels back.
 */
#include "Terminal/MacTerminalWallpaperBackdrop.h"

#include "SharedUI/WallpaperSurfaceTokens.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Absorbs rounding in the products. A result that is not a number fails, since comparing it is
// false.
bool near(double a, double b)
{
    return std::abs(a - b) < 1e-9;
}

QImage flat(QColor colour)
{
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class MacTerminalWallpaperBackdropTest : public QObject
{
    Q_OBJECT

private slots:
    void veilStops_data()
    {
        QTest::addColumn<double>("dim");
        QTest::addColumn<std::optional<double>>("luminance");
        QTest::addColumn<bool>("floor");
        QTest::addColumn<std::optional<double>>("flat");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("bottom");
        // Typed, because a row value must have exactly the column's type; a bare nullopt would not
        // match.
        const std::optional<double> none;
        const std::optional<double> dark = 0.2;
        const std::optional<double> bright = 0.8;
        // Over a dark picture the dim amount is multiplied by 0.52 at the top and 0.38 at the
        // bottom: 1.6 gives 0.832 and 0.608.
        QTest::newRow("strongest over a dark picture") << 1.6 << dark << false << none << 0.832 << 0.608;
        // Over a bright picture the bottom factor is 0.55, so 1.6 gives 0.88; the top would be 1.6
        // × 0.72 = 1.152 and is held at 0.92.
        QTest::newRow("strongest over a bright one, top capped")
            << 1.6 << bright << false << none << 0.92 << 0.88;
        QTest::newRow("weakest over a dark picture") << 0.28 << dark << false << none << 0.1456 << 0.1064;
        // The floor is switched on here but needs a measured brightness, so the plain factors
        // remain.
        QTest::newRow("unmeasured counts as dark, no floor")
            << 1.0 << none << true << none << 0.52 << 0.38;
        QTest::newRow("0.55 is not yet bright") << 1.0 << std::optional(0.55) << false << none << 0.52 << 0.38;
        QTest::newRow("flat override wins over everything")
            << 1.6 << bright << true << std::optional(0.4) << 0.4 << 0.4;
        QTest::newRow("not a number is no veil") << kNaN << dark << false << none << 0.0 << 0.0;
        // Without the floor these would be 0.28 × 0.72 = 0.2016 and 0.28 × 0.55 = 0.154.
        QTest::newRow("white picture raises both to the floor")
            << 0.28 << std::optional(1.0) << true << none << 0.565 << 0.565;
    }

    void veilStops()
    {
        QFETCH(double, dim);
        QFETCH(std::optional<double>, luminance);
        QFETCH(bool, floor);
        QFETCH(std::optional<double>, flat);
        QFETCH(double, top);
        QFETCH(double, bottom);
        MacTerminalWallpaperBackdrop backdrop;
        backdrop.dimAmount = dim;
        backdrop.luminance = luminance;
        backdrop.appliesTerminalTextFloor = floor;
        backdrop.overrideFlatScrimOpacity = flat;
        const MacTerminalWallpaperBackdrop::Stops stops = backdrop.stops();
        QVERIFY2(near(stops.top, top), qPrintable(QString::number(stops.top)));
        QVERIFY2(near(stops.bottom, bottom), qPrintable(QString::number(stops.bottom)));
    }

    void theFloorFollowsTheTextScrimCurve()
    {
        // Over a light grey the floor is 0.565 − T(1) + T(0.8), above the weakest stops.
        MacTerminalWallpaperBackdrop backdrop;
        backdrop.dimAmount = 0.28;
        backdrop.luminance = 0.8;
        backdrop.appliesTerminalTextFloor = true;
        using WallpaperSurfaceTokens::whiteTextScrim;
        const double floor = 0.565 - whiteTextScrim(1) + whiteTextScrim(0.8);
        // Guards the test itself: the floor must lie above the weakest top stop, 0.2016, or the
        // checks below could not tell it from the plain result, and below the value for pure
        // white.
        QVERIFY2(floor > 0.28 * 0.72 && floor < 0.565, qPrintable(QString::number(floor)));
        QVERIFY(near(backdrop.stops().top, floor));
        QVERIFY(near(backdrop.stops().bottom, floor));
    }

    void scrimOpacity_data()
    {
        QTest::addColumn<std::optional<double>>("luminance");
        QTest::addColumn<double>("transparency");
        QTest::addColumn<double>("opacity");
        QTest::newRow("transparency 1: the floor") << std::optional(0.2) << 1.0 << 0.54;
        QTest::newRow("transparency 0 over a dark picture: capped")
            << std::optional(0.2) << 0.0 << 0.82;
        QTest::newRow("transparency 0 over a bright one: capped")
            << std::optional(0.9) << 0.0 << 0.82;
        // No brightness is passed, yet the result is the 0.56 that a measured 0.2 gives in the
        // last row: unmeasured counts as dark here too.
        QTest::newRow("default 0.7 over a dark picture") << std::optional<double>() << 0.7 << 0.56;
        QTest::newRow("default 0.7 over a bright one") << std::optional(0.9) << 0.7 << 0.595;
        QTest::newRow("not a number counts as 0.7") << std::optional(0.2) << kNaN << 0.56;
    }

    void scrimOpacity()
    {
        QFETCH(std::optional<double>, luminance);
        QFETCH(double, transparency);
        QFETCH(double, opacity);
        const double got = readabilityScrimOpacity(luminance, transparency);
        QVERIFY2(near(got, opacity), qPrintable(QString::number(got)));
    }

    void theVeilIsDrawnInTheBackdropInk()
    {
        // A white picture under the flat veil: every pixel is the ink at that strength over white.
        MacTerminalWallpaperBackdrop backdrop;
        // One flat colour, so scaling the 64 × 40 picture to 80 × 50 can't change a pixel's value.
        backdrop.image = flat(Qt::white);
        backdrop.blurRadius = 0;
        backdrop.overrideFlatScrimOpacity = 0.5;
        QImage target(80, 50, QImage::Format_ARGB32_Premultiplied);
        target.fill(Qt::transparent);
        {
            // In its own scope, so that painting has ended before the pixels are read.
            QPainter painter(&target);
            backdrop.paint(painter, QRectF(0, 0, 80, 50));
        }
        const QColor ink = terminalBackdropInk();
        QCOMPARE(ink, QColor(10, 9, 7));
        // Near both corners and in the centre, so a gradient or an uncovered edge would show. Half
        // ink over white gives red (255 + 10) / 2 = 132 and blue (255 + 7) / 2 = 131, with 2
        // allowed for rounding.
        for (const QPoint at : {QPoint(1, 1), QPoint(40, 25), QPoint(79, 49)}) {
            const QColor got = target.pixelColor(at);
            QVERIFY2(std::abs(got.red() - (255 + ink.red()) / 2) <= 2 &&
                         std::abs(got.blue() - (255 + ink.blue()) / 2) <= 2,
                     qPrintable(got.name()));
        }
    }

    void theScrimTakesNoClicksAndPaintsItsOpacity()
    {
        QWidget host;
        host.resize(120, 80);
        int clicks = 0;
        // Counts the presses that reach it.
        struct Below : QWidget
        {
            int *count;
            explicit Below(int *c, QWidget *parent) : QWidget(parent), count(c) {}
            void mousePressEvent(QMouseEvent *) override { ++*count; }
        };
        auto *below = new Below(&clicks, &host);
        below->setGeometry(host.rect());
        // Created after its sibling, so it is stacked on top and covers it fully.
        auto *scrim = new MacTerminalReadabilityScrim(&host);
        scrim->setGeometry(host.rect());
        scrim->setInputs(std::optional(0.2), 1.0);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // The pointer finds what lies beneath the scrim, and the click lands there.
        QWidget *hit = host.childAt(60, 40);
        // childAt() passes over widgets that are transparent to the mouse. The click below is sent
        // straight to the widget found, so this check is what proves the scrim lets it through.
        QCOMPARE(hit, below);
        QTest::mouseClick(hit, Qt::LeftButton, {}, QPoint(60, 40));
        QCOMPARE(clicks, 1);
        QVERIFY(near(scrim->opacity(), 0.54));
        QImage shot(scrim->size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        // Without the window background flag only the scrim's own paint lands on the clear image,
        // so the alpha is its opacity: 0.54 × 255 = 137.7, rounded to 138.
        scrim->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        QVERIFY2(std::abs(qAlpha(shot.pixel(10, 10)) - qRound(0.54 * 255)) <= 1,
                 qPrintable(QString::number(qAlpha(shot.pixel(10, 10)))));
    }
};

QTEST_MAIN(MacTerminalWallpaperBackdropTest)
#include "MacTerminalWallpaperBackdropTest.moc"
