/*
 * Checks the size, text cutting and painting of StatusChip by laying real chips out in a shown
 * window and reading back widths, visible text and pixels. Most tests start from plainStyle(),
 * change the properties under test and pass the style to Host::add(), which returns only after the
 * window was exposed or the wait ran out. Expected widths are computed from the chip's own font
 * metrics, so they hold for whatever font the platform supplies. The gallery can also leave a
 * picture on disk.
 */
#include <BrivaneUI/StatusChip.h>

#include <QDir>
#include <QHBoxLayout>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace BrivaneUI;

namespace {

// Differs strongly from the fill (40, 160, 60) and the border (220, 20, 20) used below, so a
// sampled pixel tells which of the three was painted.
const QColor kHost(200, 200, 200);
// The first letter w and the last letter l tell which end of the text survived a cut.
const QString kLabel = u"waiting for approval"_s;

// Leaves fill, border, height and width limits unset, so a test sees only the effect of what it
// adds.
StatusChipStyle plainStyle()
{
    StatusChipStyle style;
    style.tint = QColor(30, 30, 120);
    style.inset = 6;
    style.verticalInset = 2;
    return style;
}

/// A grey host of a given width holding one chip at its left.
struct Host
{
    // The width is only remembered here; add() applies it once the layout has content.
    explicit Host(int width)
    {
        widget.setAutoFillBackground(true);
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, kHost);
        widget.setPalette(palette);
        auto *row = new QHBoxLayout(&widget);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        m_width = width;
    }

    // The expanding spacer after the chip takes the spare width, so the chip is not stretched to
    // fill the row. The chip belongs to the host's widget and dies with it. A missed exposure only
    // logs a warning, because QVERIFY returns without a value and cannot be used in a function
    // that returns a pointer.
    StatusChip *add(const QString &text, const StatusChipStyle &style)
    {
        auto *chip = new StatusChip(text, style, &widget);
        widget.layout()->addWidget(chip);
        widget.layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding));
        // A top-level widget never gets narrower than its layout's minimum.
        widget.resize(m_width, widget.sizeHint().height());
        widget.show();
        if (!QTest::qWaitForWindowExposed(&widget))
            qWarning("host not exposed");
        return chip;
    }

    // RGB32 has no alpha channel, so sampled pixels compare equal to opaque colours.
    QImage image() { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QWidget widget;
    int m_width = 0;
};

// The tolerance is inclusive and applies to each channel on its own: with 10, a red of 210 matches
// 200 and 211 does not. Alpha is ignored.
bool near(const QColor &a, const QColor &b, int tolerance = 10)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Width at which nothing needs cutting: the text's advance plus the inset on both sides, rounded
// up. A text 100 wide with an inset of 6 gives 112.
int idealWidth(const StatusChip &chip, const StatusChipStyle &style)
{
    return int(std::ceil(chip.fontMetrics().horizontalAdvance(chip.text()) + 2 * style.inset));
}

// Writes nothing unless the environment variable names a folder, so ordinary runs leave no files
// behind.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"status-chip-"_s + name + u".png"_s));
}

} // namespace

// Qt Test runs the private slots in order of declaration and pairs a test with its table by the
// "_data" suffix, so renaming one means renaming both.
class StatusChipTest : public QObject
{
    Q_OBJECT

private slots:
    void keepsOrCutsItsLine_data();
    void keepsOrCutsItsLine();
    void maxWidthCutsALongLabel();
    void drawsOnlyWhatItIsGiven_data();
    void drawsOnlyWhatItIsGiven();
    void fixedHeight();
    void gallery();
};

void StatusChipTest::keepsOrCutsItsLine_data()
{
    QTest::addColumn<bool>("compressible");
    // The elide mode travels as an int and is cast back in the test.
    QTest::addColumn<int>("truncation");
    QTest::addColumn<QString>("cut");
    QTest::newRow("not compressible keeps its whole text") << false << int(Qt::ElideMiddle)
                                                           << u""_s;
    QTest::newRow("compressible, cut in the middle") << true << int(Qt::ElideMiddle) << u"middle"_s;
    QTest::newRow("compressible, cut at the tail") << true << int(Qt::ElideRight) << u"tail"_s;
    QTest::newRow("compressible, cut at the head") << true << int(Qt::ElideLeft) << u"head"_s;
}

void StatusChipTest::keepsOrCutsItsLine()
{
    QFETCH(bool, compressible);
    QFETCH(int, truncation);
    QFETCH(QString, cut);
    StatusChipStyle style = plainStyle();
    style.compressible = compressible;
    style.truncation = Qt::TextElideMode(truncation);
    Host host(60);
    StatusChip *chip = host.add(kLabel, style);
    const int ideal = idealWidth(*chip, style);
    // Guards the premise: if the label fitted into 60, the checks below would say nothing about
    // cutting.
    QVERIFY(ideal > 60);
    // The chip's minimum width becomes the layout's minimum, so the window ends up wider than the
    // 60 it asked for.
    if (!compressible) {
        QCOMPARE(chip->minimumSizeHint().width(), ideal);
        QVERIFY(host.widget.width() >= ideal);
        QCOMPARE(chip->width(), ideal);
        QCOMPARE(chip->visibleText(), kLabel);
        return;
    }
    QVERIFY(chip->width() <= 60);
    const QString shown = chip->visibleText();
    QVERIFY(shown.contains(u'\u2026'));
    // A middle cut keeps both ends of the label, a tail cut only the w, a head cut only the l.
    if (cut == u"middle"_s)
        QVERIFY(shown.startsWith(u'w') && shown.endsWith(u'l'));
    else if (cut == u"tail"_s)
        QVERIFY(shown.startsWith(u'w') && shown.endsWith(u'\u2026'));
    else
        QVERIFY(shown.startsWith(u'\u2026') && shown.endsWith(u'l'));
}

void StatusChipTest::maxWidthCutsALongLabel()
{
    StatusChipStyle style = plainStyle();
    style.maxWidth = 70;
    Host host(400);
    StatusChip *chip = host.add(kLabel, style);
    // The host has 400 to give, so the limit alone causes the cut. No truncation mode is set,
    // which also pins the default to a cut at the tail. Two insets of 6 leave 70 - 12 = 58 for the
    // text.
    QCOMPARE(chip->width(), 70);
    QVERIFY(chip->visibleText().endsWith(u'\u2026'));
    QVERIFY(chip->fontMetrics().horizontalAdvance(chip->visibleText()) <= 70 - 12);
    // The old limit of 70 has to go before a minimum of 300 is asked for.
    style.maxWidth.reset();
    style.minWidth = 300;
    Host wide(400);
    StatusChip *padded = wide.add(u"ok"_s, style);
    QCOMPARE(padded->width(), 300);
    QCOMPARE(padded->visibleText(), u"ok"_s);
}

void StatusChipTest::drawsOnlyWhatItIsGiven_data()
{
    QTest::addColumn<bool>("withFill");
    QTest::addColumn<bool>("withBorder");
    QTest::newRow("neither fill nor border") << false << false;
    QTest::newRow("fill only") << true << false;
    QTest::newRow("border only") << false << true;
    QTest::newRow("fill and border") << true << true;
}

void StatusChipTest::drawsOnlyWhatItIsGiven()
{
    QFETCH(bool, withFill);
    QFETCH(bool, withBorder);
    const QColor fill(40, 160, 60);
    const QColor border(220, 20, 20);
    StatusChipStyle style = plainStyle();
    // The wide inset keeps the text 16 away from the left end, so the sample taken 8 in hits
    // background only.
    style.inset = 16;
    if (withFill)
        style.fill = fill;
    if (withBorder)
        style.border = border;
    Host host(300);
    StatusChip *chip = host.add(u"ok"_s, style);
    StatusChip bare(u"ok"_s, plainStyle());
    // Same text and inset but no colours, so a difference in size hint could only come from the
    // fill or border.
    bare.setStyle([&] { auto s = plainStyle(); s.inset = 16; return s; }());
    // The outline lies inside the capsule: it does not grow the chip.
    QCOMPARE(chip->sizeHint(), bare.sizeHint());
    const QImage image = host.image();
    const int middle = chip->height() / 2;
    // Just inside the left end of the capsule, clear of the text.
    const QColor edge = image.pixelColor(chip->x() + (withBorder ? 0 : 1), middle);
    const QColor inside = image.pixelColor(chip->x() + 8, middle);
    // Exact match, as this point lies well away from the antialiased outline.
    QCOMPARE(inside, withFill ? fill : kHost);
    // The outline is blended at its edge, so only its redness is tested. The grey host fails on
    // green (200) and the green fill fails on red (40).
    if (withBorder)
        QVERIFY2(edge.red() > 150 && edge.green() < 150, qPrintable(edge.name()));
    else
        QVERIFY2(near(edge, withFill ? fill : kHost), qPrintable(edge.name()));
    // Outside the capsule's rounded end the host shows.
    QCOMPARE(image.pixelColor(chip->x(), 0), kHost);
}

void StatusChipTest::fixedHeight()
{
    StatusChipStyle style = plainStyle();
    style.height = 16;
    // Larger than the fixed height can hold, which proves that the height wins over the inset
    // while it is set.
    style.verticalInset = 10;
    Host host(300);
    StatusChip *chip = host.add(u"ok"_s, style);
    QCOMPARE(chip->height(), 16);
    style.height.reset();
    style.fixedVerticalSize = true;
    chip->setStyle(style);
    // With the height gone, the inset counts again on both sides: a font 15 high gives 15 + 20 =
    // 35. The hint is compared because it does not depend on the layout having run again.
    QCOMPARE(chip->sizeHint().height(), chip->fontMetrics().height() + 20);
    QCOMPARE(chip->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
}

void StatusChipTest::gallery()
{
    QWidget page;
    page.setAutoFillBackground(true);
    auto *row = new QHBoxLayout(&page);
    const QColor tint(46, 139, 87);
    QColor soft = tint;
    soft.setAlphaF(0.12);
    QColor rim = tint;
    rim.setAlphaF(0.35);
    // One style is built up along the row: the second chip adds a fill, the third a border, and
    // the last keeps both and adds a width limit.
    StatusChipStyle style = plainStyle();
    style.tint = tint;
    style.height = 16;
    row->addWidget(new StatusChip(u"plain"_s, style));
    style.fill = soft;
    row->addWidget(new StatusChip(u"filled"_s, style));
    style.border = rim;
    row->addWidget(new StatusChip(u"filled and outlined"_s, style));
    style.maxWidth = 60;
    style.truncation = Qt::ElideMiddle;
    row->addWidget(new StatusChip(u"a long label cut in the middle"_s, style));
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Only a chip with a width limit may show less than its full text.
    for (const auto *chip : page.findChildren<StatusChip *>())
        QVERIFY(chip->visibleText() == chip->text() || chip->style().maxWidth);
    saveShot(&page, u"gallery"_s);
}

// Supplies the QApplication that widgets need. The moc include below is required because the
// Q_OBJECT class is declared in a source file.
QTEST_MAIN(StatusChipTest)

#include "StatusChipTest.moc"
