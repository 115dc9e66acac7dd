/*
 * Checks how SurfaceConnectionPill turns connection inputs into a status, and the status into
 * text, symbol, visibility and colour. Table-driven tests feed Inputs to the pill and compare what
 * it reports; others place it over a button or inside a host widget to see how it treats clicks,
 * locale and palette. Where geometry matters, the inputs are set first and Page::place() is called
 * afterwards, because the pill's size follows its content. The gallery renders the visible
 * statuses on a light and a dark sheet.
 */
#include <BrivaneUI/SurfaceConnectionPill.h>

#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace BrivaneUI;
using Status = SurfaceConnectionPill::Status;
using Inputs = SurfaceConnectionPill::Inputs;

// Makes these types known to Qt's meta-type system, through which test table columns are stored
// and fetched.
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(SurfaceConnectionPill::Inputs)

namespace {

// Returns early unless the variable names a folder; missing parent folders are created.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"connection-pill-"_s + name + u".png"_s));
}

/// A button filling a window with the pill laid over its middle.
struct Page
{
    // There is no layout: the button takes the window's size once, so the window must not be
    // resized afterwards. The pill is created after the button and therefore stacks above it.
    Page()
    {
        window.resize(320, 120);
        button = new QPushButton(u"beneath"_s, &window);
        button->setGeometry(window.rect());
        pill = new SurfaceConnectionPill(&window);
    }

    // Call after setInputs(), since adjustSize() measures the current content. A pill of 100 by 24
    // in the 320 by 120 window lands at (110, 48).
    void place()
    {
        pill->adjustSize();
        pill->move((window.width() - pill->width()) / 2, (window.height() - pill->height()) / 2);
        pill->raise();
    }

    // Owns the button and the pill as child widgets, so both pointers are valid only as long as
    // the page lives.
    QWidget window;
    QPushButton *button;
    SurfaceConnectionPill *pill;
};

} // namespace

class SurfaceConnectionPillTest : public QObject
{
    Q_OBJECT

private slots:
    void choosesTheStatus_data();
    void choosesTheStatus();
    void textsAndSymbols_data();
    void textsAndSymbols();
    void clicksPassThrough_data();
    void clicksPassThrough();
    void reducedTransparencyIsSolid_data();
    void reducedTransparencyIsSolid();
    void schemeFollowsThePaletteUntilSet();
    void gallery();
};

// Together the rows fix an order of precedence: network down, then restart, then a daemon known to
// be unreachable, then a reconnecting feed, and hidden if none applies.
void SurfaceConnectionPillTest::choosesTheStatus_data()
{
    QTest::addColumn<std::optional<bool>>("daemonReachable");
    QTest::addColumn<bool>("network");
    QTest::addColumn<bool>("restart");
    QTest::addColumn<bool>("reconnecting");
    QTest::addColumn<Status>("expected");
    // An empty optional means that reachability is not known. It must not count as unreachable:
    // with a reconnecting feed, false gives offline while unknown gives reconnecting.
    const std::optional<bool> unknown;
    QTest::newRow("all well, daemon reachable") << std::optional(true) << true << false << false
                                                << Status::hidden;
    QTest::newRow("all well, daemon unknown") << unknown << true << false << false
                                              << Status::hidden;
    QTest::newRow("network down with a restart") << std::optional(true) << false << true << true
                                                 << Status::offline;
    QTest::newRow("unreachable daemon while the feed reconnects")
        << std::optional(false) << true << false << true << Status::offline;
    QTest::newRow("unknown daemon while the feed reconnects")
        << unknown << true << false << true << Status::reconnecting;
    QTest::newRow("restart while the daemon is unreachable")
        << std::optional(false) << true << true << false << Status::daemonRestarting;
    QTest::newRow("reachable daemon, feed reconnecting")
        << std::optional(true) << true << false << true << Status::reconnecting;
}

void SurfaceConnectionPillTest::choosesTheStatus()
{
    QFETCH(std::optional<bool>, daemonReachable);
    QFETCH(bool, network);
    QFETCH(bool, restart);
    QFETCH(bool, reconnecting);
    QFETCH(Status, expected);
    // Filled by position: reachability, network, restart, reconnecting. The last three are all
    // bools, so a swapped pair would still compile.
    const Inputs inputs{daemonReachable, network, restart, reconnecting};
    // The rule is checked first as a plain function, then through a widget, so a failure shows
    // whether the choice or its application broke.
    QCOMPARE(SurfaceConnectionPill::statusFor(inputs), expected);
    SurfaceConnectionPill pill;
    pill.setInputs(inputs);
    QCOMPARE(pill.status(), expected);
    // isHidden() reads the widget's own flag and so does not depend on a parent being on screen.
    QCOMPARE(!pill.isHidden(), expected != Status::hidden);
    QCOMPARE(pill.text().isEmpty(), expected == Status::hidden);
}

void SurfaceConnectionPillTest::textsAndSymbols_data()
{
    QTest::addColumn<Inputs>("inputs");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("symbol");
    const Inputs restarting{std::nullopt, true, true, false};
    const Inputs reconnecting{std::nullopt, true, false, true};
    const Inputs offline{std::nullopt, false, false, false};
    QTest::newRow("restarting, English") << restarting << u"en_US"_s << u"Mac reconnecting\u2026"_s
                                         << u"arrow.clockwise"_s;
    QTest::newRow("reconnecting, English") << reconnecting << u"en_GB"_s << u"Reconnecting\u2026"_s
                                           << u"arrow.clockwise"_s;
    QTest::newRow("offline, English") << offline << u"en_US"_s << u"Offline"_s << u"wifi.slash"_s;
    // A language without its own texts falls back to the English one.
    QTest::newRow("offline, French has no table") << offline << u"fr_FR"_s << u"Offline"_s
                                                  << u"wifi.slash"_s;
    QTest::newRow("reconnecting, Japanese") << reconnecting << u"ja_JP"_s << u"再接続中\u2026"_s
                                            << u"arrow.clockwise"_s;
    QTest::newRow("offline, Simplified Chinese") << offline << u"zh_CN"_s << u"离线"_s
                                                 << u"wifi.slash"_s;
}

void SurfaceConnectionPillTest::textsAndSymbols()
{
    QFETCH(Inputs, inputs);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QFETCH(QString, symbol);
    QWidget host;
    // The locale is set on the host only; the pill picks it up as a child widget.
    host.setLocale(QLocale(locale));
    auto *pill = new SurfaceConnectionPill(&host);
    pill->setInputs(inputs);
    QCOMPARE(pill->text(), text);
    QCOMPARE(pill->accessibleName(), text);
    QCOMPARE(SurfaceConnectionPill::symbolName(pill->status()), symbol);
    // The ellipsis has to be the single character U+2026, not three full stops.
    QVERIFY(!SurfaceConnectionPill::defaultText(pill->status()).contains(u"..."_s));
    // The page's language changing relabels the pill.
    host.setLocale(QLocale(u"ko_KR"_s));
    QCOMPARE(pill->accessibleName(), pill->text());
    QVERIFY(pill->text() != text);
    QCOMPARE(pill->objectName(), u"surfaceConnectionPill"_s);
}

void SurfaceConnectionPillTest::clicksPassThrough_data()
{
    QTest::addColumn<Inputs>("inputs");
    QTest::newRow("hidden") << Inputs{};
    QTest::newRow("offline") << Inputs{std::nullopt, false, false, false};
}

// The pill lies over the exact point that is clicked, yet the button has to receive the click,
// whether the pill is hidden or showing.
void SurfaceConnectionPillTest::clicksPassThrough()
{
    QFETCH(Inputs, inputs);
    Page page;
    page.pill->setInputs(inputs);
    page.place();
    page.window.show();
    // The native window handle used below exists only once the window has been created by showing
    // it.
    QVERIFY(QTest::qWaitForWindowExposed(&page.window));
    QSignalSpy clicked(page.button, &QPushButton::clicked);
    // Sent to the native window rather than to the button, so that Qt's own hit testing picks the
    // receiver. A click aimed at the button widget would bypass the pill and prove nothing.
    QTest::mouseClick(page.window.windowHandle(), Qt::LeftButton, {},
                      page.window.rect().center());
    QCOMPARE(clicked.count(), 1);
    // The hit test itself has to skip the pill, not merely the delivery of the click.
    QCOMPARE(page.window.childAt(page.window.rect().center()), page.button);
}

void SurfaceConnectionPillTest::reducedTransparencyIsSolid_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("dark is black") << true << QColor(Qt::black);
    QTest::newRow("light is white") << false << QColor(Qt::white);
}

void SurfaceConnectionPillTest::reducedTransparencyIsSolid()
{
    QFETCH(bool, dark);
    QFETCH(QColor, expected);
    Page page;
    // Offline inputs make the pill visible, so there is something to sample.
    page.pill->setInputs({std::nullopt, false, false, false});
    page.pill->setDark(dark);
    page.pill->setReduceTransparency(true);
    page.place();
    QCOMPARE(page.pill->capsuleColor(), expected);
    const QImage image = page.window.grab().toImage();
    // Half the height in from the left the rounded end is over, and 2 below the top is still above
    // the symbol and text. For a pill 24 high at (110, 48) this is (122, 50).
    const QPoint nearLeftEnd = page.pill->geometry().topLeft()
                               + QPoint(page.pill->height() / 2, 2);
    QCOMPARE(image.pixelColor(nearLeftEnd).rgb(), expected.rgb());
    // The switch has to work in both directions: the capsule becomes translucent again.
    page.pill->setReduceTransparency(false);
    QVERIFY(page.pill->capsuleColor().alphaF() < 1);
}

void SurfaceConnectionPillTest::schemeFollowsThePaletteUntilSet()
{
    QWidget host;
    QPalette palette = host.palette();
    // A dark window colour on the host is the only hint the pill gets, as setDark() has not been
    // called yet.
    palette.setColor(QPalette::Window, QColor(19, 24, 36));
    host.setPalette(palette);
    auto *pill = new SurfaceConnectionPill(&host);
    // Makes the capsule solid, so its colour can be compared exactly with black and white.
    pill->setReduceTransparency(true);
    QVERIFY(pill->isDark());
    QCOMPARE(pill->capsuleColor(), QColor(Qt::black));
    // An explicit choice wins although the host's palette is still dark.
    pill->setDark(false);
    QCOMPARE(pill->capsuleColor(), QColor(Qt::white));
}

void SurfaceConnectionPillTest::gallery()
{
    for (const bool dark : {false, true}) {
        QWidget sheet;
        sheet.setAutoFillBackground(true);
        QPalette palette = sheet.palette();
        palette.setColor(QPalette::Window, dark ? QColor(22, 28, 41) : QColor(240, 243, 250));
        palette.setColor(QPalette::WindowText, dark ? QColor(237, 241, 248) : QColor(31, 36, 51));
        sheet.setPalette(palette);
        auto *column = new QVBoxLayout(&sheet);
        // Three statuses, each with and without reduced transparency, give six pills per sheet.
        for (const Inputs &inputs : {Inputs{std::nullopt, true, true, false},
                                     Inputs{std::nullopt, true, false, true},
                                     Inputs{std::nullopt, false, false, false}}) {
            for (const bool reduce : {false, true}) {
                auto *pill = new SurfaceConnectionPill;
                pill->setInputs(inputs);
                pill->setDark(dark);
                pill->setReduceTransparency(reduce);
                // Adding the pill to the layout hands it to the sheet, which deletes it at the end
                // of each round. The alignment keeps it at its own width instead of stretching it
                // across the column.
                column->addWidget(pill, 0, Qt::AlignLeft);
            }
        }
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        saveShot(&sheet, dark ? u"dark"_s : u"light"_s);
    }
}

QTEST_MAIN(SurfaceConnectionPillTest)

#include "SurfaceConnectionPillTest.moc"
