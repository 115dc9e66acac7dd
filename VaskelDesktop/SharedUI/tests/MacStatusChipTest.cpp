/*
 * Checks the look and behaviour of MacStatusChip, of the dispatch chip and note built around it,
 * and of the DispatchStatePresentation values. The capsule's colours are first tested as a plain
 * function of tone and surroundings, then on a real chip whose parent carries the environment
 * values. The glass preference is shared by the whole process, so init() resets it before each
 * test and data row. Other tests cover tooltips, shortening of long labels, the raw names of
 * actions and the equality of presentations. The last test draws each mix of theme and glass
 * setting and can save the pictures.
 */
#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/GlassEnvironment.h"
#include "SharedUI/DispatchStatePresentation.h"
#include "SharedUI/MacStatusChip.h"

#include <BrivaneUI/DesignTokens.h>

#include <QDir>
#include <QHBoxLayout>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Tone = MacStatusChip::Tone;
using Action = DispatchStatePresentation::Action;
using Env = GlassEnvironment::Key;
namespace Palette = BrivaneUI::DesignTokens::Palette;

// Lets these types travel in a QVariant, so that addColumn and QFETCH can carry them.
Q_DECLARE_METATYPE(std::optional<DispatchStatePresentation::Action>)
Q_DECLARE_METATYPE(DispatchStatePresentation)

namespace {

QColor white(double alpha)
{
    return QColor::fromRgbF(1, 1, 1, alpha);
}

QColor black(double alpha)
{
    return QColor::fromRgbF(0, 0, 0, alpha);
}

// Takes the colour by value, so the palette entry passed in keeps its own alpha.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

// An invalid value puts the preference back to the state of never having been written.
void setGlass(const QVariant &value)
{
    DesignPreferences::shared().setValue(DesignPreferences::kGlassEnabledKey, value);
}

void saveShot(QWidget *widget, const QString &name)
{
    // Unset means that no pictures are wanted, and the run leaves no files behind.
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"mac-status-chip-"_s + name + u".png"_s));
}

} // namespace

class MacStatusChipTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and again before each data row, so a glass setting made by
    // one of them cannot leak into the next.
    void init() { setGlass(QVariant()); }
    void capsuleFollowsToneAndSurroundings_data();
    void capsuleFollowsToneAndSurroundings();
    void drawnChipReadsItsSurroundings();
    void tooltipAndAccessibleName_data();
    void tooltipAndAccessibleName();
    void longLabel_data();
    void longLabel();
    void actionsFromRawValues_data();
    void actionsFromRawValues();
    void presentationsCompareInOrder_data();
    void presentationsCompareInOrder();
    void dispatchChipAndNote_data();
    void dispatchChipAndNote();
    void gallery();
};

void MacStatusChipTest::capsuleFollowsToneAndSurroundings_data()
{
    // The tone is carried as an int and cast back in the test.
    QTest::addColumn<int>("tone");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("wallpaper");
    QTest::addColumn<bool>("reduce");
    QTest::addColumn<bool>("glass");
    QTest::addColumn<QColor>("tint");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("border");
    const QColor sunkenLight = Palette::bgSunken.light;
    const QColor softLight = Palette::borderSoft.light;
    // Glass and wallpaper both ask for a translucent capsule here, yet reduced transparency
    // decides first and gives the solid sunken fill with the soft border.
    QTest::newRow("reduced transparency wins over glass and wallpaper")
        << int(Tone::neutral) << false << true << true << true << Palette::fgSecondary.light
        << sunkenLight << softLight;
    // A wallpaper alone is enough for the glass look: in light mode a 32 percent white fill with a
    // 14 percent black border.
    QTest::newRow("glass off with a wallpaper is glass")
        << int(Tone::neutral) << false << true << false << false << Palette::fgSecondary.light
        << white(0.32) << black(0.14);
    // With neither glass nor wallpaper the capsule takes the solid colours of the dark palette.
    QTest::newRow("glass off without a wallpaper is solid, dark")
        << int(Tone::neutral) << true << false << false << false << Palette::fgSecondary.dark
        << Palette::bgSunken.dark << Palette::borderSoft.dark;
    // In dark mode the glass fill drops to 8 percent white, and the border is white as well, at 16
    // percent.
    QTest::newRow("neutral dark glass") << int(Tone::neutral) << true << false << false << true
                                        << Palette::fgSecondary.dark << white(0.08) << white(0.16);
    // The loop value goes into both the wallpaper and the glass column, so the warn tone meets a
    // solid and a glass surrounding. Fill and border stay the tint at 12 and 35 percent in both.
    for (const bool glass : {false, true}) {
        const QColor warn = Palette::statusWarn.light;
        QTest::addRow("warn is its tint whatever the surface, glass %d", glass)
            << int(Tone::warn) << false << glass << false << glass << warn << withAlpha(warn, 0.12)
            << withAlpha(warn, 0.35);
    }
    const QColor ok = Palette::statusOk.dark;
    // Reduced transparency is on here and still does not give the solid fill, so that rule belongs
    // to the neutral tone and not to this one.
    QTest::newRow("ok dark") << int(Tone::ok) << true << false << true << false << ok
                             << withAlpha(ok, 0.12) << withAlpha(ok, 0.35);
    const QColor info = Palette::statusInfo.light;
    QTest::newRow("info light") << int(Tone::info) << false << false << false << false << info
                                << withAlpha(info, 0.12) << withAlpha(info, 0.35);
    const QColor error = Palette::statusErr.dark;
    QTest::newRow("error dark") << int(Tone::error) << true << true << false << true << error
                                << withAlpha(error, 0.12) << withAlpha(error, 0.35);
}

void MacStatusChipTest::capsuleFollowsToneAndSurroundings()
{
    QFETCH(int, tone);
    QFETCH(bool, dark);
    QFETCH(bool, wallpaper);
    QFETCH(bool, reduce);
    QFETCH(bool, glass);
    QFETCH(QColor, tint);
    QFETCH(QColor, fill);
    QFETCH(QColor, border);
    // The braces fill the surroundings by position: dark, wallpaper, reduced transparency, glass.
    // All four are bool, so a swapped pair would still compile.
    const auto style = MacStatusChip::chipStyle(Tone(tone), {dark, wallpaper, reduce, glass},
                                                true, 40.0);
    QCOMPARE(style.tint, tint);
    QCOMPARE(style.fill.value(), fill);
    QCOMPARE(style.border.value(), border);
    // From here on the values do not depend on the row: the same metrics hold for each tone and
    // surrounding.
    QCOMPARE(style.inset, 6.0);
    QCOMPARE(style.verticalInset, 0.0);
    QCOMPARE(style.height.value(), 16.0);
    // The last two arguments of chipStyle come back as the minimum width and the compressible
    // flag. No maximum width is set.
    QCOMPARE(style.minWidth.value(), 40.0);
    QVERIFY(!style.maxWidth);
    QVERIFY(style.compressible);
    QVERIFY(!style.fixedVerticalSize);
    QCOMPARE(style.truncation, Qt::ElideMiddle);
}

void MacStatusChipTest::drawnChipReadsItsSurroundings()
{
    // The environment values are written to the host, and the chip finds them as its child.
    QWidget host;
    GlassEnvironment::set(&host, Env::dark, true);
    GlassEnvironment::set(&host, Env::wallpaperActive, false);
    GlassEnvironment::set(&host, Env::reduceTransparency, false);
    auto *chip = new MacStatusChip(u"idle"_s, Tone::neutral, false, std::nullopt, std::nullopt,
                                   &host);
    host.adjustSize();
    // Never written: the glass preference is off, so the capsule is solid.
    QVERIFY(!chip->surroundings().glassEnabled);
    // grab() paints the chip without showing the host. Each reading of style() below follows such
    // a paint, so that it reflects the surroundings as they are now.
    chip->grab();
    QCOMPARE(chip->style().fill.value(), Palette::bgSunken.dark);
    setGlass(true);
    chip->grab();
    // Dark, no wallpaper and glass now on: the same 8 percent white as in the table of
    // surroundings.
    QCOMPARE(chip->style().fill.value(), white(0.08));
    QCOMPARE(chip->style().border.value(), white(0.16));
    GlassEnvironment::set(&host, Env::dark, false);
    chip->grab();
    // Turning the host light raises the fill to 32 percent and also moves the tint to the light
    // palette.
    QCOMPARE(chip->style().fill.value(), white(0.32));
    QCOMPARE(chip->style().tint, Palette::fgSecondary.light);
    QCOMPARE(chip->sizeHint().height(), 16);
}

void MacStatusChipTest::tooltipAndAccessibleName_data()
{
    // The optional keeps "no help text" apart from "empty help text". The first falls back to the
    // label, the second leaves the tooltip empty.
    QTest::addColumn<std::optional<QString>>("help");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("no help text shows the label") << std::optional<QString>() << u"Ready"_s;
    QTest::newRow("help text") << std::optional(u"Signed in and idle"_s)
                               << u"Signed in and idle"_s;
    QTest::newRow("empty help text stays empty") << std::optional(QString()) << QString();
}

void MacStatusChipTest::tooltipAndAccessibleName()
{
    QFETCH(std::optional<QString>, help);
    QFETCH(QString, tooltip);
    MacStatusChip chip(u"Ready"_s, Tone::ok, false, help);
    QCOMPARE(chip.toolTip(), tooltip);
    // The accessible name stays the label even when a help text replaces the tooltip.
    QCOMPARE(chip.accessibleName(), u"Ready"_s);
    QCOMPARE(chip.text(), u"Ready"_s);
}

void MacStatusChipTest::longLabel_data()
{
    QTest::addColumn<bool>("compressible");
    QTest::newRow("compressible is cut in the middle") << true;
    QTest::newRow("not compressible keeps its whole text") << false;
}

void MacStatusChipTest::longLabel()
{
    QFETCH(bool, compressible);
    const QString label = u"waiting for the manager to approve"_s;
    QWidget host;
    auto *row = new QHBoxLayout(&host);
    row->setContentsMargins(0, 0, 0, 0);
    auto *chip = new MacStatusChip(label, Tone::warn, compressible);
    row->addWidget(chip);
    // Takes up leftover width, so the chip is not widened to fill the row.
    row->addStretch();
    // Much narrower than the label, so the chip either has to shorten its text or insist on its
    // full width.
    host.resize(70, 30);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Twelve is the inset of 6 on both sides: a label 200 wide needs a chip of 212.
    const int whole = chip->fontMetrics().horizontalAdvance(label) + 12;
    if (compressible) {
        QVERIFY(chip->width() <= 70);
        const QString shown = chip->visibleText();
        // A cut in the middle keeps the first and last letters, here w and e, with an ellipsis
        // between them.
        QVERIFY2(shown.startsWith(u'w') && shown.endsWith(u'e') && shown.contains(u'\u2026'),
                 qPrintable(shown));
    } else {
        // Holds although the host was resized to 70: the chip gives up none of its width.
        QCOMPARE(chip->width(), whole);
        QCOMPARE(chip->visibleText(), label);
    }
}

void MacStatusChipTest::actionsFromRawValues_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<std::optional<Action>>("expected");
    // An empty optional of the column's exact type, since a row value must match the type its
    // column was declared with.
    const std::optional<Action> none;
    QTest::newRow("resend") << u"resend"_s << std::optional(Action::resend);
    QTest::newRow("rebind") << u"rebind"_s << std::optional(Action::rebind);
    QTest::newRow("withdraw") << u"withdraw"_s << std::optional(Action::withdraw);
    // The match is exact: another letter case or a space at either end gives no action, and
    // nothing is trimmed.
    QTest::newRow("other letter case") << u"Resend"_s << none;
    QTest::newRow("leading space") << u" resend"_s << none;
    QTest::newRow("trailing space") << u"resend "_s << none;
    QTest::newRow("empty") << QString() << none;
}

void MacStatusChipTest::actionsFromRawValues()
{
    QFETCH(QString, raw);
    QFETCH(std::optional<Action>, expected);
    QCOMPARE(DispatchStatePresentation::actionFromRawValue(raw), expected);
    // For a known name the way back must give the same string, and the label key is that string
    // behind a fixed prefix: "resend" gives "dispatch.action.resend".
    if (expected) {
        QCOMPARE(DispatchStatePresentation::rawValue(*expected), raw);
        QCOMPARE(DispatchStatePresentation::labelKey(*expected), u"dispatch.action."_s + raw);
    }
}

void MacStatusChipTest::presentationsCompareInOrder_data()
{
    QTest::addColumn<DispatchStatePresentation>("other");
    QTest::addColumn<bool>("equal");
    // Must stay equal to the value built in presentationsCompareInOrder, because the "same" row
    // compares the two.
    const DispatchStatePresentation base{u"dispatch.status.waiting"_s, u"dispatch.note.offline"_s,
                                         {Action::resend, Action::withdraw}};
    QTest::newRow("same") << base << true;
    // Each further row copies the base and changes a single field, so a failing row points at the
    // field that was not compared.
    DispatchStatePresentation reordered = base;
    reordered.actions = {Action::withdraw, Action::resend};
    QTest::newRow("same actions in another order") << reordered << false;
    DispatchStatePresentation shorter = base;
    shorter.actions = {Action::resend};
    QTest::newRow("fewer actions") << shorter << false;
    DispatchStatePresentation noNote = base;
    // An absent note must differ from one that is present.
    noNote.noteKey.reset();
    QTest::newRow("one note absent") << noNote << false;
    DispatchStatePresentation otherStatus = base;
    otherStatus.statusKey = u"dispatch.status.sent"_s;
    QTest::newRow("other status") << otherStatus << false;
}

void MacStatusChipTest::presentationsCompareInOrder()
{
    QFETCH(DispatchStatePresentation, other);
    QFETCH(bool, equal);
    const DispatchStatePresentation base{u"dispatch.status.waiting"_s, u"dispatch.note.offline"_s,
                                         {Action::resend, Action::withdraw}};
    QCOMPARE(base == other, equal);
    // Compared both ways round, so that the result cannot depend on which side is the shorter or
    // lacks the note.
    QCOMPARE(other == base, equal);
}

void MacStatusChipTest::dispatchChipAndNote_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void MacStatusChipTest::dispatchChipAndNote()
{
    QFETCH(bool, dark);
    QWidget host;
    GlassEnvironment::set(&host, Env::dark, dark);
    GlassEnvironment::set(&host, Env::wallpaperActive, false);
    auto *column = new QVBoxLayout(&host);
    auto *chip = new MacDispatchStateChip(u"Queued"_s);
    const QString longNote =
        u"The manager is offline; the task goes out as soon as it is back on this computer."_s;
    auto *note = new MacDispatchStatusNote(longNote);
    // The alignment keeps the chip at its own width; without it the layout would stretch it across
    // the column. The note is meant to fill the width.
    column->addWidget(chip, 0, Qt::AlignLeft);
    column->addWidget(note);
    // Narrow enough that the long note cannot fit on one line.
    host.resize(200, 60);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // The dispatch chip holds an ordinary MacStatusChip with the neutral tone and draws the dot
    // beside it.
    QCOMPARE(chip->chip()->tone(), Tone::neutral);
    QCOMPARE(chip->chip()->text(), u"Queued"_s);
    QCOMPARE(chip->dotColor(), Palette::fgMuted.resolved(dark));
    // The dot, 4 points, left of the chip and 4 points from it.
    QCOMPARE(chip->chip()->x(), 8);
    const QImage image = chip->grab().toImage();
    // The dot spans x 0 to 3, so column 2 at half height lies inside it. rgb() leaves alpha out of
    // the comparison.
    QCOMPARE(image.pixelColor(2, chip->height() / 2).rgb(), Palette::fgMuted.resolved(dark).rgb());
    // In light mode the note does not use the palette's secondary colour but the separate ink for
    // desktop content.
    QCOMPARE(note->inkColor(), dark ? Palette::fgSecondary.dark
                                    : BrivaneUI::DesignTokens::DesktopContentInk::secondaryLight);
    const QStringList lines = note->visibleLines(note->width());
    // The note is cut to a single line ending in an ellipsis instead of wrapping, while text()
    // still returns the whole string.
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().endsWith(u'\u2026'));
    QCOMPARE(note->text(), longNote);
}

// Draws four sheets, one for each pair of theme and glass setting, with names such as
// "mac-status-chip-dark-glass.png".
void MacStatusChipTest::gallery()
{
    for (const bool dark : {false, true}) {
        for (const bool glass : {false, true}) {
            // Set before the sheet is built and shown, so its first paint already has the right
            // surface.
            setGlass(glass);
            QWidget sheet;
            sheet.setAutoFillBackground(true);
            QPalette palette = sheet.palette();
            palette.setColor(QPalette::Window, dark ? QColor(22, 28, 41) : QColor(240, 243, 250));
            sheet.setPalette(palette);
            GlassEnvironment::set(&sheet, Env::dark, dark);
            // A wallpaper would give the neutral chip its glass look even with glass off, and the
            // solid pictures would then not show a solid capsule.
            GlassEnvironment::set(&sheet, Env::wallpaperActive, false);
            auto *column = new QVBoxLayout(&sheet);
            auto *row = new QHBoxLayout;
            column->addLayout(row);
            const std::pair<Tone, QString> tones[] = {{Tone::ok, u"ready"_s},
                                                      {Tone::warn, u"needs approval"_s},
                                                      {Tone::info, u"manager"_s},
                                                      {Tone::error, u"crashed"_s},
                                                      {Tone::neutral, u"idle"_s}};
            for (const auto &[tone, label] : tones)
                row->addWidget(new MacStatusChip(label, tone));
            column->addWidget(new MacDispatchStateChip(u"Queued"_s), 0, Qt::AlignLeft);
            column->addWidget(new MacDispatchStatusNote(u"Goes out when the manager is back."_s));
            sheet.show();
            // Taken once the window is exposed, so the layout has its final geometry.
            QVERIFY(QTest::qWaitForWindowExposed(&sheet));
            saveShot(&sheet, (dark ? u"dark"_s : u"light"_s) + (glass ? u"-glass"_s : u"-solid"_s));
        }
    }
}

// Creates the full widget application, which the chips and their layouts need.
QTEST_MAIN(MacStatusChipTest)

#include "MacStatusChipTest.moc"
