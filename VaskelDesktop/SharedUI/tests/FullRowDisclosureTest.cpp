/*
 * Checks how a FullRowDisclosure opens, closes, turns and colours its chevron, and how an
 * InactiveSurfaceCursorShield changes the pointer while clicks still get through. The disclosure
 * tests mostly build a Page, show it, click its header far from the label and read the section's
 * state back. The page's content builder counts its calls, so a test can tell a rebuild from a
 * reuse. State that settles through an animation or through delivered mouse moves is polled with a
 * timeout, while state that must change at once is read straight after the click. The last test
 * draws both themes and saves pictures when an environment variable names a folder.
 */
#include "GlassChrome/GlassEnvironment.h"
#include "SharedUI/FullRowDisclosure.h"
#include "SharedUI/InactiveSurfaceCursorShield.h"

#include <BrivaneUI/DesignTokens.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Look = FullRowDisclosure::Look;
namespace Palette = BrivaneUI::DesignTokens::Palette;

namespace {

// Upper bound for the polling macros. They go on as soon as their condition holds, so a passing
// run does not wait this long.
constexpr int kTimeoutMs = 2000;

/// A page holding one section whose content builder counts its calls.
struct Page
{
    // With a null `expanded` the section keeps its own state. A caller that passes a property
    // declares it before the page, so that it is destroyed after the section bound to it.
    explicit Page(QProperty<bool> *expanded = nullptr, Look look = Look::standalone)
    {
        window.resize(360, 200);
        auto *column = new QVBoxLayout(&window);
        // The builder captures `this`. The QWidget member makes Page impossible to copy or move,
        // so that pointer stays good for as long as the page lives.
        section = new FullRowDisclosure(new QLabel(u"More features"_s),
                                        [this] {
                                            ++builds;
                                            return new QLabel(u"Pair a phone"_s);
                                        },
                                        expanded, look);
        column->addWidget(section);
        // The stretch takes the spare height, which keeps the section at the top and leaves free
        // space below it where a test can park the pointer.
        column->addStretch();
    }

    // False means the window was not exposed in time, so callers wrap this in QVERIFY before they
    // rely on geometry or mouse events.
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    /// A click in the empty right-hand part of the header.
    void clickEmptyPart()
    {
        QAbstractButton *header = section->header();
        // Six pixels in from the right edge at half height: a header 340 wide and 28 high is
        // clicked at (334, 14), well away from its label.
        QTest::mouseClick(header, Qt::LeftButton, {},
                          QPoint(header->width() - 6, header->height() / 2));
    }

    QWidget window;
    // Adding the section to the layout makes it a child of `window`, which deletes it. This
    // pointer does not own it.
    FullRowDisclosure *section;
    int builds = 0;
};

// Without the environment variable nothing is written. The result of save() is not checked, so a
// picture that cannot be written does not fail a test.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    // Creates missing parent folders too, which save() would not do, and succeeds when the folder
    // already exists.
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"disclosure-"_s + name + u".png"_s));
}

} // namespace

class FullRowDisclosureTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the function ending in _data first and then runs its partner once for each row
    // it added.
    void wholeRowToggles_data();
    void wholeRowToggles();
    void callerOwnsTheState();
    void chevronTurnsWithTheEase();
    void hoverBrightensOnlyTheStandaloneChevron_data();
    void hoverBrightensOnlyTheStandaloneChevron();
    void shieldPassesClicksAndShowsTheArrow();
    void gallery();
};

void FullRowDisclosureTest::wholeRowToggles_data()
{
    // QFETCH finds a column by this string and needs the same type, so the name and the variable
    // in the test must change together.
    QTest::addColumn<Look>("look");
    QTest::newRow("standalone") << Look::standalone;
    QTest::newRow("group style") << Look::group;
}

void FullRowDisclosureTest::wholeRowToggles()
{
    QFETCH(Look, look);
    Page page(nullptr, look);
    QVERIFY(page.show());
    QVERIFY(!page.section->isExpanded());
    // Content is built lazily: until the first opening the builder has not run and content() is
    // null.
    QCOMPARE(page.builds, 0);
    QVERIFY(!page.section->content());
    QVERIFY(page.section->header()->height() >= 28);
    QCOMPARE(page.section->header()->width(), page.section->width());
    // Attached before the first click, so the count at the end covers both the opening and the
    // closing.
    QSignalSpy changed(page.section, &FullRowDisclosure::expandedChanged);
    page.clickEmptyPart();
    // mouseClick returns after the press and release were handled, so the state, the single build
    // and the checked header are read without polling.
    QVERIFY(page.section->isExpanded());
    QCOMPARE(page.builds, 1);
    QVERIFY(page.section->content());
    QVERIFY(page.section->header()->isChecked());
    // The content sits 12 points in from the header's leading edge.
    QTRY_COMPARE_WITH_TIMEOUT(page.section->content()->mapTo(page.section, QPoint()).x(), 12,
                              kTimeoutMs);
    page.clickEmptyPart();
    QVERIFY(!page.section->isExpanded());
    // Closing drops the content at once and does not call the builder, so `builds` stays at 1.
    QVERIFY(!page.section->content());
    QVERIFY(!page.section->header()->isChecked());
    QCOMPARE(page.builds, 1);
    QCOMPARE(changed.count(), 2);
}

void FullRowDisclosureTest::callerOwnsTheState()
{
    QProperty<bool> expanded(false);
    Page page(&expanded);
    QVERIFY(page.show());
    page.clickEmptyPart();
    // The click is written through to the caller's property, not kept in a copy inside the
    // section.
    QCOMPARE(expanded.value(), true);
    QVERIFY(page.section->content());
    // No event loop turn lies between this assignment and the checks, so the section has to follow
    // the property immediately.
    expanded = false;
    QVERIFY(!page.section->isExpanded());
    QVERIFY(!page.section->content());
    expanded = true;
    QVERIFY(page.section->content());
    // One build for the click and one for the reopening: the content is made anew after each
    // closing, not kept hidden.
    QCOMPARE(page.builds, 2);
    // A section of its own starts collapsed; one bound to a true property starts expanded.
    QProperty<bool> open(true);
    // This page is never shown, so the content and the fully turned chevron must be in place after
    // construction, with no animation to wait for.
    Page already(&open);
    QVERIFY(already.section->content());
    QCOMPARE(already.section->chevronAngle(), 90.0);
}

void FullRowDisclosureTest::chevronTurnsWithTheEase()
{
    Page page;
    QVERIFY(page.show());
    QCOMPARE(page.section->chevronAngle(), 0.0);
    const auto *turn = page.section->findChild<QVariantAnimation *>();
    QVERIFY(!turn); // the animation is a member, not a child
    page.clickEmptyPart();
    // Read before the event loop runs again: a chevron that jumped straight to 90 would fail here.
    // The closing turn below is checked the same way from the other end.
    QVERIFY(page.section->chevronAngle() < 90.0);
    QTRY_COMPARE_WITH_TIMEOUT(page.section->chevronAngle(), 90.0, kTimeoutMs);
    page.clickEmptyPart();
    QVERIFY(page.section->chevronAngle() > 0.0);
    QTRY_COMPARE_WITH_TIMEOUT(page.section->chevronAngle(), 0.0, kTimeoutMs);
}

void FullRowDisclosureTest::hoverBrightensOnlyTheStandaloneChevron_data()
{
    QTest::addColumn<Look>("look");
    QTest::addColumn<bool>("dark");
    QTest::newRow("standalone, light") << Look::standalone << false;
    QTest::newRow("standalone, dark") << Look::standalone << true;
    QTest::newRow("group style has no hover") << Look::group << false;
}

void FullRowDisclosureTest::hoverBrightensOnlyTheStandaloneChevron()
{
    QFETCH(Look, look);
    QFETCH(bool, dark);
    Page page(nullptr, look);
    // Set on the window, not on the section, so the colours below also show that the section takes
    // the value from an ancestor. It is in place before the first show.
    GlassEnvironment::set(&page.window, GlassEnvironment::Key::dark, dark);
    QVERIFY(page.show());
    QAbstractButton *header = page.section->header();
    // Start with the pointer below the header.
    QTest::mouseMove(page.window.windowHandle(), QPoint(10, page.window.height() - 10));
    // Gives each row the same starting point, wherever an earlier test left the pointer.
    QTRY_VERIFY_WITH_TIMEOUT(!page.section->isHovered(), kTimeoutMs);
    const QColor secondary = BrivaneUI::DesignTokens::secondaryContentInk(dark);
    QCOMPARE(page.section->chevronColor(), secondary);
    // Mouse moves sent to a window handle need window coordinates, hence the mapping of the
    // header's centre.
    QTest::mouseMove(page.window.windowHandle(),
                     header->mapTo(&page.window, QPoint(header->width() / 2, header->height() / 2)));
    if (look == Look::standalone) {
        QTRY_VERIFY_WITH_TIMEOUT(page.section->isHovered(), kTimeoutMs);
        QCOMPARE(page.section->chevronColor(), Palette::fgPrimary.resolved(dark));
    } else {
        // Polling cannot show that something does not happen. One pass of the event loop delivers
        // the move, and then the hover state and colour must be unchanged.
        QTest::qWait(0);
        QVERIFY(!page.section->isHovered());
        QCOMPARE(page.section->chevronColor(), secondary);
    }
}

void FullRowDisclosureTest::shieldPassesClicksAndShowsTheArrow()
{
    QWidget window;
    window.resize(300, 120);
    auto *column = new QVBoxLayout(&window);
    auto *field = new QLineEdit;
    auto *button = new QPushButton(u"Open"_s);
    button->setCursor(Qt::PointingHandCursor);
    column->addWidget(field);
    column->addWidget(button);
    auto *outside = new QLineEdit;
    column->addWidget(outside);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *shield = new InactiveSurfaceCursorShield(&window);
    // QRect::bottom() is the last row inside the button, so one is added to turn it into a height.
    // With a button at y 40 and 24 high, bottom() is 63 and a height of 64 covers rows 0 to 63.
    // The second line edit stays below the shield.
    shield->setGeometry(0, 0, window.width(), button->geometry().bottom() + 1);
    // A child created after its window was shown stays hidden until it is shown itself.
    shield->show();
    shield->raise();
    QSignalSpy clicked(button, &QPushButton::clicked);
    // Sent to the window and not to the button, so the click is routed by position and meets the
    // raised shield first. A click on the button widget itself would bypass the shield.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
    QCOMPARE(clicked.count(), 1);
    QTest::mouseMove(window.windowHandle(), field->geometry().center());
    QTRY_VERIFY_WITH_TIMEOUT(shield->isShielding(), kTimeoutMs);
    // The override cursor belongs to the whole application and is null when none is set, so it is
    // checked before it is dereferenced.
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::ArrowCursor);
    QCOMPARE(field->cursor().shape(), Qt::IBeamCursor); // the field's own wish stays as it is
    QTest::mouseMove(window.windowHandle(), outside->geometry().center());
    QTRY_VERIFY_WITH_TIMEOUT(!shield->isShielding(), kTimeoutMs);
    QVERIFY(!QGuiApplication::overrideCursor());
    QTest::mouseMove(window.windowHandle(), button->geometry().center());
    QTRY_VERIFY_WITH_TIMEOUT(shield->isShielding(), kTimeoutMs);
    // Deleted while it is shielding: the override has to go with it, or the arrow would stay on
    // for the whole application.
    delete shield;
    QVERIFY(!QGuiApplication::overrideCursor());
}

void FullRowDisclosureTest::gallery()
{
    for (const bool dark : {false, true}) {
        QWidget sheet;
        sheet.setAutoFillBackground(true);
        QPalette palette = sheet.palette();
        palette.setColor(QPalette::Window, dark ? QColor(19, 24, 36) : QColor(244, 246, 251));
        palette.setColor(QPalette::WindowText, dark ? QColor(237, 241, 248) : QColor(31, 36, 51));
        sheet.setPalette(palette);
        GlassEnvironment::set(&sheet, GlassEnvironment::Key::dark, dark);
        auto *column = new QVBoxLayout(&sheet);
        // This section is not opened, so the text from its builder should not appear in the
        // picture.
        auto *closed = new FullRowDisclosure(new QLabel(u"Advanced"_s),
                                             [] { return new QLabel(u"hidden"_s); });
        auto *open = new FullRowDisclosure(new QLabel(u"More features"_s), [] {
            return new QLabel(u"Pair a phone\nChoose a relay"_s);
        });
        column->addWidget(closed);
        column->addWidget(open);
        sheet.resize(320, 160);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        open->toggle();
        // Waits for the end of the turn, so the picture does not catch the chevron halfway.
        QTRY_COMPARE_WITH_TIMEOUT(open->chevronAngle(), 90.0, kTimeoutMs);
        saveShot(&sheet, dark ? u"dark"_s : u"light"_s);
    }
}

QTEST_MAIN(FullRowDisclosureTest)

#include "FullRowDisclosureTest.moc"
