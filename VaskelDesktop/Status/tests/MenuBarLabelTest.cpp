/*
 * Checks how the menu bar label turns its state into a dot, a colour, texts and finally pixels.
 * Most checks are table driven: a slot ending in _data fills the rows, and Qt Test runs the slot
 * of the same name once for each row. The early tests pin down the single steps, from state flags
 * to dot kind to colour. render() then joins them, painting a whole label and comparing sampled
 * pixels with what those same functions and layout constants predict.
 */
#include "Status/MenuBarLabel.h"

#include "Updates/UpdateAvailableDot.h"

#include <BrivaneUI/DesignTokens.h>

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using MenuBarLabel::StatusDot;

namespace {

// The pieces are joined at compile time, so VASKEL_TEST_DATA_DIR has to expand to a plain string
// literal; the u prefix and the _s suffix then apply to the joined whole.
const QString kBundledCloud = u"" VASKEL_TEST_DATA_DIR "/../../Resources/StatusBarCloud.png"_s;

/// Whether two colours agree within the rounding of antialiased, premultiplied pixels.
bool near(const QColor &a, const QColor &b)
{
    // Allowed difference per channel, alpha included: 200 against 203 still agrees, 200 against
    // 204 does not.
    constexpr int kTolerance = 3;
    return std::abs(a.red() - b.red()) <= kTolerance &&
           std::abs(a.green() - b.green()) <= kTolerance &&
           std::abs(a.blue() - b.blue()) <= kTolerance &&
           std::abs(a.alpha() - b.alpha()) <= kTolerance;
}

} // namespace

class MenuBarLabelTest : public QObject
{
    Q_OBJECT

private slots:
    void statusDot_data();
    void statusDot();
    void servingInkIsTheSuccessInkAtEightyPercent_data();
    void servingInkIsTheSuccessInkAtEightyPercent();
    void unreadCountText_data();
    void unreadCountText();
    void accessibilityTexts();
    void statusBarIcon_data();
    void statusBarIcon();
    void render_data();
    void render();
};

// The rows cover all eight combinations of the three flags. Pairing matters only while stopped
// (orange or red), and serving matters only while running (green or the serving ink), so a serving
// flag left over from before a stop must not turn the dot green.
void MenuBarLabelTest::statusDot_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("serving");
    QTest::addColumn<bool>("paired");
    QTest::addColumn<StatusDot>("dot");
    QTest::addRow("running and serving") << true << true << false << StatusDot::SystemGreen;
    QTest::addRow("running and serving, paired") << true << true << true << StatusDot::SystemGreen;
    QTest::addRow("running, not serving") << true << false << true << StatusDot::ServingInk;
    QTest::addRow("running, not serving, unpaired")
        << true << false << false << StatusDot::ServingInk;
    QTest::addRow("stopped on a paired machine")
        << false << false << true << StatusDot::SystemOrange;
    QTest::addRow("stopped, serving flag left over, paired")
        << false << true << true << StatusDot::SystemOrange;
    QTest::addRow("stopped, unpaired") << false << false << false << StatusDot::SystemRed;
    QTest::addRow("stopped, serving flag left over, unpaired")
        << false << true << false << StatusDot::SystemRed;
}

void MenuBarLabelTest::statusDot()
{
    QFETCH(bool, running);
    QFETCH(bool, serving);
    QFETCH(bool, paired);
    QTEST(MenuBarLabel::statusDot(running, serving, paired), "dot");
}

void MenuBarLabelTest::servingInkIsTheSuccessInkAtEightyPercent_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addRow("light") << false;
    QTest::addRow("dark") << true;
}

void MenuBarLabelTest::servingInkIsTheSuccessInkAtEightyPercent()
{
    QFETCH(bool, dark);
    const QColor ink = MenuBarLabel::statusColor(StatusDot::ServingInk, dark);
    const QColor ok = BrivaneUI::DesignTokens::StatusInk::ok.resolved(dark);
    // rgb() drops the alpha channel, so this compares the hue alone and the next check can test
    // the opacity apart: 0.8 * 255 is 204.
    QCOMPARE(ink.rgb(), ok.rgb());
    QCOMPARE(ink.alpha(), qRound(0.8 * 255));
    // Serving and idle must stay distinguishable by colour, not merely by opacity.
    QVERIFY(MenuBarLabel::statusColor(StatusDot::SystemGreen, dark).rgb() != ok.rgb());
}

void MenuBarLabelTest::unreadCountText_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QLocale>("locale");
    // An empty optional means that no count is drawn at all, which the test keeps apart from an
    // empty string.
    QTest::addColumn<std::optional<QString>>("text");
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    QTest::addRow("zero shows nothing") << 0 << english << std::optional<QString>();
    QTest::addRow("negative shows nothing") << -2 << english << std::optional<QString>();
    QTest::addRow("one") << 1 << english << std::optional(u"1"_s);
    QTest::addRow("grouped for an English system") << 1000 << english << std::optional(u"1,000"_s);
    // The same number as the row before, so only the locale passed in can account for the other
    // separator.
    QTest::addRow("grouped for a German system")
        << 1000 << QLocale(QLocale::German, QLocale::Germany) << std::optional(u"1.000"_s);
}

void MenuBarLabelTest::unreadCountText()
{
    QFETCH(int, count);
    QFETCH(QLocale, locale);
    QTEST(MenuBarLabel::unreadCountText(count, locale), "text");
}

void MenuBarLabelTest::accessibilityTexts()
{
    QCOMPARE(MenuBarLabel::updateDotAccessibilityText(), u"Update available"_s);
    QCOMPARE(MenuBarLabel::unreadCountAccessibilityText(3), u"3 unread"_s);
    // A default state has neither dot nor count, which leaves the name alone. Each extra then adds
    // a line of its own, the update before the count.
    QCOMPARE(MenuBarLabel::toolTip({}), u"Nelvar"_s);
    MenuBarLabel::State state;
    state.showsUpdateDot = true;
    state.unreadCount = 2;
    QCOMPARE(MenuBarLabel::toolTip(state), u"Nelvar\nUpdate available\n2 unread"_s);
}

void MenuBarLabelTest::statusBarIcon_data()
{
    QTest::addColumn<std::optional<QString>>("path");
    QTest::addRow("the bundle's image") << std::optional(kBundledCloud);
    QTest::addRow("no bundle: a drawn cloud") << std::optional<QString>();
    // A path that cannot be loaded has to end in the same fallback as having no path.
    QTest::addRow("missing file: a drawn cloud") << std::optional(u"/nonexistent/cloud.png"_s);
}

void MenuBarLabelTest::statusBarIcon()
{
    QFETCH(std::optional<QString>, path);
    const QImage icon = MenuBarLabel::loadStatusBarIcon(path);
    QVERIFY(!icon.isNull());
    const QSizeF size = icon.deviceIndependentSize();
    const QSizeF frame = MenuBarLabel::kIconSize;
    // Together these two checks describe an aspect fit: neither side exceeds the frame, and at
    // least one side fills it.
    QVERIFY(size.width() <= frame.width() && size.height() <= frame.height());
    QVERIFY(qFuzzyCompare(size.width(), frame.width()) ||
            qFuzzyCompare(size.height(), frame.height()));
    // The sizes above are in device-independent units; this one is in raw pixels, so shrinking the
    // picture by throwing pixels away would fail here.
    QVERIFY2(icon.width() >= frame.width(), "the image keeps its pixels");
    // Counts the pixels that are more than about half opaque, since a fully transparent image
    // would pass all the size checks.
    int opaque = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            opaque += qAlpha(icon.pixel(x, y)) > 128;
    QVERIFY2(opaque > 40, "the cloud is visible");
}

void MenuBarLabelTest::render_data()
{
    QTest::addColumn<MenuBarLabel::State>("state");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<qreal>("scale");

    // The fields are filled by position, and several neighbours are bools, so reordering State
    // would change these rows without a compile error.
    MenuBarLabel::State serving{true, true, true, false, 0};
    MenuBarLabel::State idle{true, false, false, false, 0};
    MenuBarLabel::State everything{false, false, true, true, 1000};
    MenuBarLabel::State stopped{false, false, false, true, 0};
    QTest::addRow("serving, light") << serving << false << qreal(1);
    QTest::addRow("running idle, dark, sharp") << idle << true << qreal(2);
    QTest::addRow("update dot and count, light") << everything << false << qreal(1);
    QTest::addRow("update dot only, dark") << stopped << true << qreal(2);
}

void MenuBarLabelTest::render()
{
    QFETCH(MenuBarLabel::State, state);
    QFETCH(bool, dark);
    QFETCH(qreal, scale);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Uses the drawn cloud, so the pixel checks do not depend on an image file.
    const QImage icon = MenuBarLabel::loadStatusBarIcon(std::nullopt);

    const QImage image = MenuBarLabel::render(state, icon, dark, scale, english);

    using namespace MenuBarLabel;
    const int width = labelWidth(state, english);
    int expectedWidth = kIconSize.width() + kTrailingPadding;
    if (state.showsUpdateDot)
        expectedWidth += kSpacing + UpdateAvailableDot::kDiameter;
    // The width of the count depends on the font, so no exact figure is expected: the label must
    // be wider than its fixed parts exactly when there is a count.
    QCOMPARE(width > expectedWidth, state.unreadCount > 0);
    QCOMPARE(image.size(), QSize(width, kHeight) * scale);
    // Turns label coordinates into pixels: at scale 2 the point (10, 10) reads pixel (20, 20).
    const auto at = [&](double x, double y) {
        return image.pixelColor(int(x * scale), int(y * scale));
    };
    // The dot sits at the cloud's bottom-trailing corner, 4 right and 1 down.
    const double iconBottom = (kHeight + kIconSize.height()) / 2.0;
    // Aims at the centre of the dot, half a diameter in from the corner before the offsets, to
    // stay clear of its blended edge.
    const QColor dot = at(kIconSize.width() - kStatusDotDiameter / 2.0 + kStatusDotOffsetX,
                          iconBottom - kStatusDotDiameter / 2.0 + kStatusDotOffsetY);
    const QColor expected = statusColor(
        MenuBarLabel::statusDot(state.isRunning, state.isActivelyServing, state.isPaired), dark);
    QVERIFY2(near(dot, expected),
             qPrintable(dot.name(QColor::HexArgb) + u" vs "_s + expected.name(QColor::HexArgb)));
    // The cloud is a template: its body takes the appearance's ink.
    const QColor cloud = at(10, 10);
    QCOMPARE(cloud.red() > 128, dark);
    QVERIFY(cloud.alpha() > 200);
    const QColor updateDot =
        at(kIconSize.width() + kSpacing + UpdateAvailableDot::kDiameter / 2.0, kHeight / 2.0);
    // The spot is sampled in every row, so a dot painted when it should be absent fails as well.
    QCOMPARE(near(updateDot, UpdateAvailableDot::color(dark)), state.showsUpdateDot);
}

// The class with Q_OBJECT lives in this source file, so its moc output has to be included below
// the class definition.
QTEST_MAIN(MenuBarLabelTest)

#include "MenuBarLabelTest.moc"
