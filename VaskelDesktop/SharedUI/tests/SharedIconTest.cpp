/*
 * Checks the shared icon set from three sides: the lookup from system names and ids, the artwork
 * behind each icon, and the widgets that draw them. Lookups are compared as optionals, where
 * nullopt means that no shared icon exists for the name. Drawing is tested by rendering views into
 * transparent images and comparing or counting pixels, so no reference pictures are needed. A last
 * test lays out the whole set on a light and a dark sheet for viewing by eye.
 */
#include "SharedUI/SharedIcon.h"
#include "SharedUI/SharedIconView.h"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Icon = SharedIcon::Icon;

// Makes the optional usable as a column type in the test tables. The macro specialises a template
// in the global namespace, so it has to stay outside the anonymous namespace below.
Q_DECLARE_METATYPE(std::optional<VaskelDesktop::SharedIcon::Icon>)

namespace {

// Draws the widget without its window background: the flags passed to render() name only the
// children, so whatever the widget does not paint keeps alpha 0. That is what lets opaquePixels()
// tell an empty view from a drawn one.
QImage render(QWidget &widget)
{
    widget.setAttribute(Qt::WA_TranslucentBackground);
    // The image has one pixel per logical unit whatever the screen's scale, so two views of the
    // same size give images that can be compared directly.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// Counts pixels with any alpha above 0, so the half-transparent edges of a smooth shape count as
// well.
int opaquePixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0;
    }
    return count;
}

void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"shared-icons-"_s + name + u".png"_s));
}

} // namespace

class SharedIconTest : public QObject
{
    Q_OBJECT

private slots:
    void systemNamesMapToIcons_data();
    void systemNamesMapToIcons();
    void idsInTheirOrderWithArtwork();
    void viewDrawsTheSharedIconOverItsName();
    void emptyViewStillTakesItsSquare();
    void labelAsksForAFourteenPointIcon_data();
    void labelAsksForAFourteenPointIcon();
    void gallery();
};

// Names must match exactly: a change of letter case or an added suffix gives no icon. Several
// names may lead to the same icon, as "eye" and "eye.fill" both do, so the mapping cannot be
// reversed.
void SharedIconTest::systemNamesMapToIcons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::optional<Icon>>("expected");
    const std::optional<Icon> none;
    QTest::newRow("tray") << u"tray"_s << std::optional(Icon::tabInbox);
    QTest::newRow("other letter case") << u"Tray"_s << none;
    QTest::newRow("added suffix") << u"tray.fill"_s << none;
    QTest::newRow("empty") << QString() << none;
    QTest::newRow("tab-team is also a symbol name") << u"tab-team"_s << std::optional(Icon::tabTeam);
    // Ids and system names are separate vocabularies. "tab-inbox" is a valid id but not a system
    // name, whereas "tab-team" in the row above belongs to both.
    QTest::newRow("tab-inbox is only an id") << u"tab-inbox"_s << none;
    QTest::newRow("branch means files changed") << u"arrow.triangle.branch"_s
                                                << std::optional(Icon::filesChanged);
    QTest::newRow("hourglass") << u"hourglass"_s << std::optional(Icon::cardProgress);
    QTest::newRow("eye") << u"eye"_s << std::optional(Icon::cardDecision);
    QTest::newRow("eye.fill") << u"eye.fill"_s << std::optional(Icon::cardDecision);
    QTest::newRow("chevron.up.chevron.down") << u"chevron.up.chevron.down"_s
                                             << std::optional(Icon::chevronDown);
    QTest::newRow("hand.raised.fill") << u"hand.raised.fill"_s
                                      << std::optional(Icon::actionAttention);
}

void SharedIconTest::systemNamesMapToIcons()
{
    QFETCH(QString, name);
    QFETCH(std::optional<Icon>, expected);
    QCOMPARE(SharedIcon::fromSystemName(name), expected);
}

void SharedIconTest::idsInTheirOrderWithArtwork()
{
    const QList<Icon> all = SharedIcon::allCases();
    // Together with the index check in the loop this pins the enum to the values 0 to 35 without
    // gaps. Adding, removing or moving an icon means updating the count and possibly the first and
    // last expectations.
    QCOMPARE(all.size(), 36);
    QCOMPARE(all.first(), Icon::tabTerminal);
    QCOMPARE(all.last(), Icon::actionAttention);
    QStringList ids;
    for (int index = 0; index < all.size(); ++index) {
        QCOMPARE(int(all[index]), index);
        const QString id = SharedIcon::rawValue(all[index]);
        // The round trip from icon to id and back also proves that ids are unique, since two icons
        // with one id could not both come back as themselves.
        QCOMPARE(SharedIcon::fromRawValue(id), std::optional(all[index]));
        // The artwork is a Qt resource named after the id: "tab-team" needs shared-tab-team.svg
        // under :/vaskel/shared. A new icon therefore needs its file in the resources as well as
        // its enum value.
        QVERIFY2(QFile::exists(u":/vaskel/shared/shared-"_s + id + u".svg"_s), qPrintable(id));
        QVERIFY2(!SharedIcon::artwork(all[index]).isNull(), qPrintable(id));
        ids.append(id);
    }
    QCOMPARE(ids.mid(0, 3), (QStringList{u"tab-terminal"_s, u"tab-team"_s, u"tab-board"_s}));
    QCOMPARE(SharedIcon::rawValue(Icon::branchPR), u"branch-pr"_s);
    QCOMPARE(SharedIcon::rawValue(Icon::tabAiEngine), u"tab-ai-engine"_s);
    // Lookup by id is case-sensitive too.
    QCOMPARE(SharedIcon::fromRawValue(u"Tab-Inbox"_s), std::nullopt);
}

// Gives one view both an icon and a system name, and compares it with a view that has only the
// icon and one that has only the name. It must equal the first and differ from the second, so the
// icon wins when both are present.
void SharedIconTest::viewDrawsTheSharedIconOverItsName()
{
    SharedIconView shared(Icon::statusDone, u"trash"_s, 32);
    shared.resize(32, 32);
    SharedIconView artworkOnly(Icon::statusDone, std::nullopt, 32);
    artworkOnly.resize(32, 32);
    SharedIconView symbol(std::nullopt, u"trash"_s, 32);
    symbol.resize(32, 32);
    const QImage drawn = render(shared);
    QVERIFY(opaquePixels(drawn) > 0);
    QCOMPARE(drawn, render(artworkOnly));
    QVERIFY(drawn != render(symbol));
    // The symbol has to draw something itself, otherwise the inequality above would hold merely
    // because its image was blank.
    QVERIFY(opaquePixels(render(symbol)) > 0);
    // The artwork keeps its own colours whatever the foreground.
    QPalette red = shared.palette();
    red.setColor(QPalette::WindowText, Qt::red);
    shared.setPalette(red);
    QCOMPARE(render(shared), drawn);
}

// With neither an icon nor a name the view still reports its full 18 by 18 size while painting
// nothing, so a row of views keeps its alignment.
void SharedIconTest::emptyViewStillTakesItsSquare()
{
    SharedIconView empty(std::nullopt, std::nullopt, 18);
    QCOMPARE(empty.sizeHint(), QSize(18, 18));
    empty.resize(empty.sizeHint());
    QCOMPARE(opaquePixels(render(empty)), 0);
}

void SharedIconTest::labelAsksForAFourteenPointIcon_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::optional<Icon>>("icon");
    QTest::newRow("a name with a shared icon") << u"gearshape"_s
                                               << std::optional(Icon::tabSettings);
    // No shared icon matches here, so the label has to fall back to drawing the symbol by name;
    // the pixel count at the end of the test covers that path.
    QTest::newRow("a symbol without one") << u"trash"_s << std::optional<Icon>();
}

void SharedIconTest::labelAsksForAFourteenPointIcon()
{
    QFETCH(QString, name);
    QFETCH(std::optional<Icon>, icon);
    SharedIconLabel label(u"settings.title"_s, name);
    QCOMPARE(label.titleLabel()->text(), u"settings.title"_s);
    QCOMPARE(label.iconView()->icon(), icon);
    // The original name is kept next to the icon it was mapped to, so both are available from the
    // view.
    QCOMPARE(label.iconView()->systemName(), std::optional(name));
    QCOMPARE(label.iconView()->sizeHint(), QSize(14, 14));
    label.show();
    // The size hint can be read at once, but the actual size is assigned by the layout, so the
    // label is shown before that is checked.
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QCOMPARE(label.iconView()->size(), QSize(14, 14));
    QVERIFY(opaquePixels(label.iconView()->grab().toImage()) > 0);
}

// Asserts only that both sheets reach the screen; the result is meant to be looked at. Pictures
// are written when VASKEL_TEST_ARTIFACTS names a folder, as shared-icons-light.png and
// shared-icons-dark.png.
void SharedIconTest::gallery()
{
    for (const bool dark : {false, true}) {
        QWidget sheet;
        sheet.setAutoFillBackground(true);
        QPalette palette = sheet.palette();
        palette.setColor(QPalette::Window, dark ? QColor(19, 24, 36) : QColor(244, 246, 251));
        palette.setColor(QPalette::WindowText, dark ? QColor(237, 241, 248) : QColor(31, 36, 51));
        sheet.setPalette(palette);
        auto *grid = new QGridLayout(&sheet);
        const QList<Icon> all = SharedIcon::allCases();
        for (int index = 0; index < all.size(); ++index) {
            auto *cell = new QWidget;
            auto *column = new QVBoxLayout(cell);
            column->addWidget(new SharedIconView(all[index], std::nullopt, 28), 0, Qt::AlignHCenter);
            auto *caption = new QLabel(SharedIcon::rawValue(all[index]));
            QFont small = caption->font();
            small.setPointSize(7);
            caption->setFont(small);
            column->addWidget(caption, 0, Qt::AlignHCenter);
            // Six icons to a row, so the 36 icons fill a 6 by 6 grid; index 13, for example, lands
            // in row 2, column 1, counted from 0.
            grid->addWidget(cell, index / 6, index % 6);
        }
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        saveShot(&sheet, dark ? u"dark"_s : u"light"_s);
    }
}

QTEST_MAIN(SharedIconTest)

#include "SharedIconTest.moc"
