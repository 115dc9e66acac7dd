/*
 * Covers how a window frame is saved, read back and fitted to the screens that are present. The
 * geometry tests call static functions with fixed rectangles, and the record tests check the JSON
 * text on its own. The window tests then join them: saving stores a record under the key of the
 * role, and restoring decodes it, fits it and applies it to a widget. Screens come from a
 * replaceable platform, so only the last test looks at a real one.
 */
#include "App/WindowPlacement.h"

#include <DesktopIsolationCore/Defaults.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

using Placement = DesktopWindowPlacement;
using Screen = DesktopWindowPlacement::Screen;
using SavedFrame = DesktopWindowPlacement::SavedFrame;

// Needed so that these types can be columns in the data tables.
Q_DECLARE_METATYPE(std::optional<QRectF>)
Q_DECLARE_METATYPE(DesktopWindowPlacement::SavedFrame)
Q_DECLARE_METATYPE(QList<DesktopWindowPlacement::Screen>)

namespace {

// The two screens share the edge at x = 1440. The right one has the larger area, which decides the
// cases without overlap.
const QRectF kLeft(0, 0, 1440, 875);
const QRectF kRight(1440, 0, 1920, 1055);

Screen screen(const QString &id, const QRectF &frame)
{
    // An empty id gives a screen that has a frame but cannot be recognised again.
    if (id.isEmpty())
        return {std::nullopt, frame};
    return {Placement::Display{id, frame}, frame};
}

/// Fixed screens; every window is on the first one.
Placement::Platform fixedPlatform(const QList<Screen> &screens, bool restoresPosition = true)
{
    // The callables keep their own copy of the list, so the platform may outlive the argument. The
    // last value says whether a restore may set the position or only the size.
    return {[screens] { return screens; },
            [screens](const QWidget *) -> std::optional<Screen> { return screens.value(0); },
            restoresPosition};
}

} // namespace

class WindowPlacementTest : public QObject
{
    Q_OBJECT

private slots:
    void rolesUseTheirPreferenceKeys()
    {
        // These names are the keys under which placements are stored, so a changed name would no
        // longer find existing records. The lookup is exact, including upper and lower case.
        QCOMPARE(Placement::rawValue(Placement::Role::Main), u"mainWindowPlacement"_s);
        QCOMPARE(Placement::rawValue(Placement::Role::Terminal), u"floatingTerminalPlacement"_s);
        QCOMPARE(Placement::role(u"floatingTerminalPlacement"_s), Placement::Role::Terminal);
        QCOMPARE(Placement::role(u"MainWindowPlacement"_s), std::nullopt);
    }

    void fitMovesAndShrinksIntoTheFrame_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QRectF>("fitted");

        QTest::newRow("inside stays") << QRectF(100, 100, 800, 600) << QRectF(100, 100, 800, 600);
        // The window is pushed back until it ends at the screen edge: 1440 - 800 = 640 and 875 -
        // 600 = 275.
        QTest::newRow("past the far edge moves back")
            << QRectF(1000, 500, 800, 600) << QRectF(640, 275, 800, 600);
        QTest::newRow("before the near edge moves in")
            << QRectF(-300, -50, 800, 600) << QRectF(0, 0, 800, 600);
        // Size is limited before position, so a window larger than the frame fills it and can only
        // start at its corner.
        QTest::newRow("larger shrinks to the frame at its corner")
            << QRectF(200, 100, 3000, 2000) << QRectF(0, 0, 1440, 875);
    }

    void fitMovesAndShrinksIntoTheFrame()
    {
        QFETCH(QRectF, rect);
        QFETCH(QRectF, fitted);
        QCOMPARE(Placement::fit(rect, kLeft), fitted);
    }

    void bestVisibleFrameChoosesTheScreen_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QList<QRectF>>("frames");
        QTest::addColumn<std::optional<QRectF>>("best");

        const QList<QRectF> both{kLeft, kRight};
        // An empty result means that the rectangle already lies within a frame and need not move.
        QTest::newRow("inside one needs nothing")
            << QRectF(1500, 100, 800, 600) << both << std::optional<QRectF>();
        // The window covers x from 1240 to 2040, so 200 of its width is on the left screen and 600
        // on the right.
        QTest::newRow("larger overlap wins")
            << QRectF(1240, 100, 800, 600) << both << std::optional(kRight);
        // From 1040 to 1840 it has 400 on each side, and the first frame in the list wins the tie.
        QTest::newRow("equal overlap goes to the earlier")
            << QRectF(1040, 100, 800, 600) << both << std::optional(kLeft);
        QTest::newRow("off every screen goes to the largest")
            << QRectF(-5000, -5000, 800, 600) << both << std::optional(kRight);
        // A frame of zero width or height is never chosen, even when it is the only one.
        QTest::newRow("frames without area are ignored")
            << QRectF(-5000, -5000, 800, 600) << QList<QRectF>{QRectF(0, 0, 0, 900), kLeft}
            << std::optional(kLeft);
        QTest::newRow("no usable frame")
            << QRectF(10, 10, 80, 60) << QList<QRectF>{QRectF(0, 0, 100, 0)}
            << std::optional<QRectF>();
    }

    void bestVisibleFrameChoosesTheScreen()
    {
        QFETCH(QRectF, rect);
        QFETCH(QList<QRectF>, frames);
        QFETCH(std::optional<QRectF>, best);
        QCOMPARE(Placement::bestVisibleFrame(rect, frames), best);
    }

    void restoredFrameFollowsItsDisplay_data()
    {
        QTest::addColumn<SavedFrame>("saved");
        QTest::addColumn<QList<Screen>>("screens");
        QTest::addColumn<QRectF>("restored");

        // The frame starts 160 to the right of its display's origin at 1440. That offset is what a
        // restore keeps when the display has moved.
        const QRectF frame(1600, 100, 800, 600);
        const SavedFrame onRight{frame, u"DP-2|U2720Q|ABC"_s, kRight.topLeft()};
        // The display's origin goes from 1440 to 2440, so the frame is shifted by the same 1000,
        // from 1600 to 2600, and still fits there.
        QTest::newRow("display moved by 1000 keeps its place on it")
            << onRight
            << QList{screen(u"eDP-1"_s, kLeft),
                     screen(u"DP-2|U2720Q|ABC"_s, kRight.translated(1000, 0))}
            << frame.translated(1000, 0);
        QTest::newRow("display gone, frame inside another screen stays")
            << SavedFrame{QRectF(100, 100, 800, 600), u"gone"_s, QPointF(0, 0)}
            << QList{screen(u"eDP-1"_s, kLeft)} << QRectF(100, 100, 800, 600);
        // With the display missing there is no shift. The frame from 1600 to 2400 lies off the
        // left screen and is pulled back to 1440 - 800 = 640.
        QTest::newRow("display gone, frame lands on the best remaining screen")
            << onRight << QList{screen(u"eDP-1"_s, kLeft)} << QRectF(640, 100, 800, 600);
        // Nothing overlaps, so the larger right screen is chosen although it has no id, and the
        // size is cut from 2400 by 1200 to 1920 by 1055.
        QTest::newRow("no display recorded and off every screen")
            << SavedFrame{QRectF(-5000, 0, 2400, 1200), std::nullopt, std::nullopt}
            << QList{screen(u"eDP-1"_s, kLeft), screen(QString(), kRight)}
            << QRectF(1440, 0, 1920, 1055);
        QTest::newRow("display found shrinks to it")
            << SavedFrame{QRectF(0, 0, 3000, 2000), u"eDP-1"_s, QPointF(0, 0)}
            << QList{screen(u"eDP-1"_s, kLeft)} << kLeft;
        // With no screen to fit to, the saved frame is returned unchanged.
        QTest::newRow("no screens leaves it") << onRight << QList<Screen>{} << frame;
    }

    void restoredFrameFollowsItsDisplay()
    {
        QFETCH(SavedFrame, saved);
        QFETCH(QList<Screen>, screens);
        QFETCH(QRectF, restored);
        QCOMPARE(Placement::restoredFrame(saved, screens), restored);
    }

    void recordRoundTripsAndRejectsOthers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");

        // The frame is required, as a pair for the position and a pair for the size. The display
        // fields may be left out, but a present one of the wrong type rejects the whole record,
        // and numbers written as text are not converted.
        QTest::newRow("frame only") << u"{\"frame\":[[1,2],[3,4]]}"_s << true;
        QTest::newRow("not JSON") << u"bplist00"_s << false;
        QTest::newRow("no frame") << u"{\"displayID\":\"a\"}"_s << false;
        QTest::newRow("frame of text") << u"{\"frame\":[[\"1\",2],[3,4]]}"_s << false;
        QTest::newRow("short frame") << u"{\"frame\":[[1,2]]}"_s << false;
        QTest::newRow("display id not text")
            << u"{\"frame\":[[1,2],[3,4]],\"displayID\":7}"_s << false;
        QTest::newRow("display origin not a pair")
            << u"{\"frame\":[[1,2],[3,4]],\"displayOrigin\":[1]}"_s << false;
    }

    void recordRoundTripsAndRejectsOthers()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(SavedFrame::decoded(text).has_value(), valid);

        // A fraction and negative coordinates have to survive the round trip.
        const SavedFrame full{QRectF(-10.5, 20, 800, 600), u"DP-1|M|S"_s, QPointF(-1440, 0)};
        QCOMPARE(SavedFrame::decoded(full.encoded()), full);
        const SavedFrame bare{QRectF(1, 2, 3, 4), std::nullopt, std::nullopt};
        // Absent display fields are left out of the text rather than written as null.
        QCOMPARE(bare.encoded(), u"{\"frame\":[[1,2],[3,4]]}"_s);
    }

    void windowIsSavedWithItsScreenAndRestored()
    {
        QTemporaryDir folder;
        auto defaults =
            std::make_shared<DesktopIsolationCore::Defaults>(folder.filePath(u"d.ini"_s));
        const QList<Screen> screens{screen(u"eDP-1"_s, kLeft)};
        const Placement placement(Placement::Role::Terminal, defaults, fixedPlatform(screens));

        QWidget window;
        // Nothing has been stored yet, so there is nothing to restore.
        QVERIFY(!placement.restoreFrame(&window));
        window.setGeometry(200, 150, 640, 480);
        placement.saveFrame(&window);
        // The stored text is decoded directly, so an error in saving cannot be hidden by a
        // matching one in restoring.
        const auto saved =
            SavedFrame::decoded(defaults->value(u"floatingTerminalPlacement"_s).toString());
        QVERIFY(saved.has_value());
        QCOMPARE(*saved, (SavedFrame{QRectF(200, 150, 640, 480), u"eDP-1"_s, QPointF(0, 0)}));
        // Saving one role must not write the record of the other.
        QVERIFY(!defaults->contains(u"mainWindowPlacement"_s));

        QWidget restored;
        QVERIFY(placement.restoreFrame(&restored));
        QCOMPARE(restored.geometry(), QRect(200, 150, 640, 480));

        // Where the window system places windows itself only the size comes back.
        const Placement sizeOnly(Placement::Role::Terminal, defaults,
                                 fixedPlatform(screens, false));
        QWidget sized;
        sized.setGeometry(10, 20, 100, 100);
        QVERIFY(sizeOnly.restoreFrame(&sized));
        // The position 10, 20 is the widget's own; 640 by 480 comes from the record.
        QCOMPARE(sized.geometry(), QRect(10, 20, 640, 480));
    }

    void windowsThatCannotBePlacedSaveNothing_data()
    {
        QTest::addColumn<Qt::WindowState>("state");
        QTest::addColumn<QSize>("size");

        // The first two rows have a normal size and are turned away for their state alone; the
        // last has a normal state and is turned away for its size.
        QTest::newRow("full screen") << Qt::WindowFullScreen << QSize(640, 480);
        QTest::newRow("minimized") << Qt::WindowMinimized << QSize(640, 480);
        QTest::newRow("no width") << Qt::WindowNoState << QSize(0, 480);
    }

    void windowsThatCannotBePlacedSaveNothing()
    {
        QFETCH(Qt::WindowState, state);
        QFETCH(QSize, size);

        QTemporaryDir folder;
        auto defaults =
            std::make_shared<DesktopIsolationCore::Defaults>(folder.filePath(u"d.ini"_s));
        const Placement placement(Placement::Role::Main, defaults,
                                  fixedPlatform({screen(u"eDP-1"_s, kLeft)}));
        QWidget window;
        window.setGeometry(QRect(QPoint(10, 10), size));
        window.setWindowState(state);
        placement.saveFrame(&window);
        QVERIFY(!defaults->contains(u"mainWindowPlacement"_s));
    }

    void undecodableRecordLeavesTheWindow()
    {
        QTemporaryDir folder;
        auto defaults =
            std::make_shared<DesktopIsolationCore::Defaults>(folder.filePath(u"d.ini"_s));
        // This is valid JSON whose frame has the wrong shape, so the refusal has to come from
        // decoding. The geometry must then be exactly as it was.
        defaults->setValue(u"mainWindowPlacement"_s, u"{\"frame\":1}"_s);
        const Placement placement(Placement::Role::Main, defaults,
                                  fixedPlatform({screen(u"eDP-1"_s, kLeft)}));
        QWidget window;
        window.setGeometry(5, 6, 300, 200);
        QVERIFY(!placement.restoreFrame(&window));
        QCOMPARE(window.geometry(), QRect(5, 6, 300, 200));
    }

    void qtScreensAreToldApartByNameModelAndSerial()
    {
        const QScreen *primary = QGuiApplication::primaryScreen();
        QVERIFY(primary);
        // Builds the expected id the same way, with the three parts joined by bars, because the
        // real values depend on the machine.
        const QString id =
            primary->name() + u'|' + primary->model() + u'|' + primary->serialNumber();
        const auto display = Placement::display(primary);
        // A screen that names nothing about itself cannot be told apart.
        if (id == u"||"_s) {
            QCOMPARE(display, std::nullopt);
        } else {
            QVERIFY(display.has_value());
            QCOMPARE(display->id, id);
            // The visible frame is the available geometry, which leaves out areas reserved by the
            // desktop such as panels.
            QCOMPARE(display->visibleFrame, QRectF(primary->availableGeometry()));
        }
        QCOMPARE(Placement::display(nullptr), std::nullopt);
    }
};

// Widgets and screens need a full QApplication, so the variant without a GUI would not do here.
QTEST_MAIN(WindowPlacementTest)

#include "WindowPlacementTest.moc"
