/*
 * Checks how a reading style, made of a size, a weight and a design, becomes a QFont, and how a
 * modifier keeps a widget in step with the typography. The point size is the style's own size
 * times the interface size over 12, once that interface size has been rounded and held between 11
 * and 16. The last test joins the pieces: a typography change travels through the modifier to the
 * widget's font, and from there to its child label.
 */
#include <BrivaneUI/DesktopReadingFont.h>
#include <BrivaneUI/DesktopReadingFontModifier.h>
#include <BrivaneUI/DesktopTypography.h>

#include <QFontDatabase>
#include <QLabel>
#include <QTest>

#include <limits>
#include <memory>

using namespace BrivaneUI;
using Design = DesktopReadingFont::Design;

class DesktopReadingFontTest : public QObject
{
    Q_OBJECT

private slots:
    void styles_data();
    void styles();
    void scaledWithTheInterfaceSize_data();
    void scaledWithTheInterfaceSize();
    void designPicksTheSystemFont();
    void modifierFollowsTheTypography();
};

void DesktopReadingFontTest::styles_data()
{
    QTest::addColumn<DesktopReadingFont>("style");
    QTest::addColumn<DesktopReadingFont>("expected");

    QTest::newRow("11 regular") << DesktopReadingFont::reading11()
                                << DesktopReadingFont{11, QFont::Normal, Design::Default};
    QTest::newRow("11 semibold") << DesktopReadingFont::reading11Semibold()
                                 << DesktopReadingFont{11, QFont::DemiBold, Design::Default};
    QTest::newRow("9 bold") << DesktopReadingFont::reading9Bold()
                            << DesktopReadingFont{9, QFont::Bold, Design::Default};
    // The group header styles are compared with other named styles, whose own numbers are pinned
    // by the rows above.
    QTest::newRow("group header title")
        << DesktopReadingFont::groupHeaderTitle() << DesktopReadingFont::reading11Semibold();
    QTest::newRow("group header count")
        << DesktopReadingFont::groupHeaderCount() << DesktopReadingFont::reading11();
    QTest::newRow("group header chevron")
        << DesktopReadingFont::groupHeaderChevron() << DesktopReadingFont::reading9Bold();
}

void DesktopReadingFontTest::styles()
{
    QFETCH(DesktopReadingFont, style);
    QFETCH(DesktopReadingFont, expected);

    QCOMPARE(style.size, expected.size);
    QCOMPARE(style.weight, expected.weight);
    QCOMPARE(style.design, expected.design);
}

void DesktopReadingFontTest::scaledWithTheInterfaceSize_data()
{
    QTest::addColumn<double>("interfaceSize");
    QTest::addColumn<double>("expectedPoints");

    QTest::newRow("default interface size shrinks") << 11.0 << 13 * 11 / 12.0;
    QTest::newRow("reference interface size") << 12.0 << 13.0;
    QTest::newRow("largest interface size") << 16.0 << 13 * 16 / 12.0;
    QTest::newRow("interface size beyond the range") << 30.0 << 13 * 16 / 12.0;
    // 12.4 becomes 12 before the scaling, so the result is 13 points and not 13 * 12.4 / 12 =
    // 13.43.
    QTest::newRow("interface size rounded first") << 12.4 << 13.0;
    // NaN counts as the default size 11, which gives about 11.92 points.
    QTest::newRow("interface size not a number")
        << std::numeric_limits<double>::quiet_NaN() << 13 * 11 / 12.0;
}

void DesktopReadingFontTest::scaledWithTheInterfaceSize()
{
    QFETCH(double, interfaceSize);
    QFETCH(double, expectedPoints);

    const QFont font = DesktopReadingFont{13, QFont::Medium, Design::Default}.font(interfaceSize);
    // The tolerance allows for rounding inside QFont; on failure the message shows the size really
    // obtained.
    QVERIFY2(qAbs(font.pointSizeF() - expectedPoints) < 0.01,
             qPrintable(QString::number(font.pointSizeF())));
    QCOMPARE(font.weight(), QFont::Medium);
}

void DesktopReadingFontTest::designPicksTheSystemFont()
{
    const QString general = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();

    QCOMPARE(DesktopReadingFont::reading11().font(12).family(), general);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    QCOMPARE((DesktopReadingFont{11, QFont::Normal, Design::Monospaced}.font(12).family()), fixed);
}

void DesktopReadingFontTest::modifierFollowsTheTypography()
{
    DesktopTypography typography;
    auto page = std::make_unique<QWidget>();
    auto *label = new QLabel(page.get());
    auto *modifier =
        new DesktopReadingFontModifier(page.get(), DesktopReadingFont::reading11(), typography);

    // A new typography starts at 11, so the modifier has already set 11 * 11 / 12, about 10.08
    // points, when it is constructed.
    QCOMPARE(page->font().pointSizeF(), 11 * 11 / 12.0);
    QCOMPARE(label->font().pointSizeF(), page->font().pointSizeF());

    typography.setInterfaceSize(16);
    QCOMPARE(page->font().pointSizeF(), 11 * 16 / 12.0);
    QCOMPARE(label->font().pointSizeF(), page->font().pointSizeF());

    // A new role applies at once and keeps the current interface size: 9 * 16 / 12 = 12 points.
    modifier->setRole(DesktopReadingFont::reading9Bold());
    QCOMPARE(page->font().pointSizeF(), 9 * 16 / 12.0);
    QCOMPARE(page->font().weight(), QFont::Bold);

    // Deleting the page also deletes its children. The typography lives on, so the next change
    // must not reach a modifier that is gone.
    page.reset();
    typography.setInterfaceSize(12); // the modifier went away with its widget
}

QTEST_MAIN(DesktopReadingFontTest)

#include "DesktopReadingFontTest.moc"
