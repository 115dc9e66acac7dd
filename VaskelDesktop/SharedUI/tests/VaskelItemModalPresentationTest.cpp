/*
 * Tests a modal whose visibility follows an optional item: a value shows it, and an empty optional
 * takes it away. The fixture holds that item and calls update() on the presentation after each
 * change, which then builds, keeps or removes an overlay and its content. A Local host covers one
 * view, while a Window host covers the whole window. The tests check that covered widgets are
 * disabled, hidden from accessibility and later restored, which user actions clear the item, and
 * when content is rebuilt.
 */
#include "SharedUI/VaskelItemModal.h"
#include "SharedUI/VaskelWindowModalHost.h"

#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

// The id serves as the item's identity, and the title is mere content. Under the window host, a
// new title with the same id does not count as another item.
struct Sheet
{
    QString id;
    QString title;
};

// A page with a modal bound to an optional sheet, the way a store property would be bound:
// every write tells the presentation, as a NOTIFY signal would.
struct Fixture
{
    explicit Fixture(VaskelModalHost host, bool dismissOnOutsideTap = true,
                     bool dismissalEnabled = true)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(sibling);
        layout->addWidget(view);
        auto *viewLayout = new QVBoxLayout(view);
        viewLayout->addWidget(button);
        viewLayout->addWidget(disabledEdit);
        // Disabled before anything covers it, so the tests can tell restoring the earlier state
        // from simply enabling every widget again.
        disabledEdit->setEnabled(false);
        window.resize(480, 360);
        // Installed for both hosts, before the presentation is created. Window-hosted overlays are
        // expected to become children of this window.
        VaskelWindowModalStore::install(&window);

        VaskelItemBinding<Sheet> binding{
            [this] { return sheet; },
            [this](std::optional<Sheet> value) {
                // The value is stored before update() runs, because update() reads it back through
                // the getter. The presentation pointer is still null until vaskelItemModal()
                // returns, so nothing may write through the binding during that call.
                sheet = std::move(value);
                presentation->update();
            },
        };
        presentation = vaskelItemModal(view, binding, host, std::nullopt, dismissOnOutsideTap,
                                       dismissalEnabled, [this](const Sheet &shown) -> QWidget * {
                                           // Counting the calls lets a test tell a rebuilt modal
                                           // from a reused one even when both show the same title.
                                           ++builds;
                                           auto *label = new QLabel(shown.title);
                                           // Gives the label a definite area, so that a click at
                                           // (2, 2) in its own coordinates lands on the modal.
                                           label->setMinimumSize(120, 60);
                                           return label;
                                       });
    }

    void present(const QString &id, const QString &title)
    {
        // Sets the item directly and not through the binding's setter, so the presentation has to
        // be told by hand.
        sheet = Sheet{id, title};
        presentation->update();
    }

    QString shownTitle() const
    {
        // The cast also accepts a null modal, so the title is empty when nothing is shown.
        auto *label = qobject_cast<QLabel *>(presentation->modal());
        return label ? label->text() : QString();
    }

    // The layouts set up in the constructor make this window the owner of the widgets below, so
    // none of them is deleted separately. They are created by member initialisers because the
    // constructor body already needs them.
    QWidget window;
    QPushButton *sibling = new QPushButton(u"Elsewhere"_s);
    QWidget *view = new QWidget;
    QPushButton *button = new QPushButton(u"Beneath"_s);
    QLineEdit *disabledEdit = new QLineEdit;
    std::optional<Sheet> sheet;
    VaskelItemModalPresentation *presentation = nullptr;
    int builds = 0;
};

bool hiddenFromAccessibility(QWidget *widget)
{
    // A widget without an accessible interface counts as not hidden. Qt also reports widgets that
    // are not on screen as invisible, so the window has to be shown before this result says
    // anything about the overlay.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible && accessible->state().invisible;
}

} // namespace

class VaskelItemModalPresentationTest : public QObject
{
    Q_OBJECT

private slots:
    void localHostCoversTheViewWhileAnItemIsPresent();
    void replacingTheItemShowsTheModalForTheNewItem();
    void fadesIn();
    void dismissal_data();
    void dismissal();
    void windowHostRebuildsOnlyForAnotherIdentityOrRevision();
    void presentationGoingAwayRestoresWhatItCovered();
};

void VaskelItemModalPresentationTest::localHostCoversTheViewWhileAnItemIsPresent()
{
    Fixture page(VaskelModalHost::Local);
    page.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page.window));
    QVERIFY(!page.presentation->isShown());

    page.present(u"a"_s, u"Delete team?"_s);
    QVERIFY(page.presentation->isShown());
    QCOMPARE(page.shownTitle(), u"Delete team?"_s);
    QWidget *overlay = page.presentation->overlay();
    QCOMPARE(overlay->parentWidget(), page.view);
    QCOMPARE(overlay->geometry(), page.view->rect());
    // childAt() returns the topmost child at that point. Getting the overlay where the button lies
    // proves that clicks no longer reach the button.
    QCOMPARE(page.view->childAt(page.button->geometry().center()), overlay);
    QVERIFY(!page.button->isEnabled());
    QVERIFY(hiddenFromAccessibility(page.button));
    QVERIFY(page.sibling->isEnabled()); // only the view is covered
    QVERIFY(!hiddenFromAccessibility(page.sibling));

    page.window.resize(600, 500);
    // The overlay has to follow the view when the window's layout resizes it, which may take some
    // event processing, hence the retry.
    QTRY_COMPARE_WITH_TIMEOUT(overlay->geometry(), page.view->rect(), 1000);

    page.sheet.reset(); // the page clears its item
    page.presentation->update();
    QVERIFY(!page.presentation->isShown());
    QVERIFY(page.button->isEnabled());
    QVERIFY(!hiddenFromAccessibility(page.button));
    QVERIFY(!page.disabledEdit->isEnabled()); // was disabled before, stays so
    QCOMPARE(page.view->childAt(page.button->geometry().center()), page.button);
}

// Works without showing the window, since only the content, the overlay's identity and the build
// count matter here.
void VaskelItemModalPresentationTest::replacingTheItemShowsTheModalForTheNewItem()
{
    Fixture page(VaskelModalHost::Local);
    page.present(u"a"_s, u"First"_s);
    QWidget *overlay = page.presentation->overlay();

    page.present(u"b"_s, u"Second"_s);
    QCOMPARE(page.shownTitle(), u"Second"_s);
    QCOMPARE(page.presentation->overlay(), overlay); // the same layer, new content
    // The local host builds its content anew on every change of the item.
    page.present(u"b"_s, u"Second, renamed"_s);
    QCOMPARE(page.shownTitle(), u"Second, renamed"_s);
    // One build each for item a, item b and the renamed b. The last one keeps its id, so the local
    // host does not compare identities before rebuilding.
    QCOMPARE(page.builds, 3);
}

void VaskelItemModalPresentationTest::fadesIn()
{
    Fixture page(VaskelModalHost::Local);
    page.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page.window));
    page.present(u"a"_s, u"Fading"_s);

    // Read straight after presenting, before the event loop can advance the fade, so the opacity
    // is still below 1. The effect is expected to be removed at the end, not left in place at full
    // opacity.
    auto *fade =
        qobject_cast<QGraphicsOpacityEffect *>(page.presentation->overlay()->graphicsEffect());
    QVERIFY(fade);
    QVERIFY(fade->opacity() < 1);
    QTRY_VERIFY_WITH_TIMEOUT(!page.presentation->overlay()->graphicsEffect(), 2000);
}

// A click on the scrim needs both flags. Escape depends on dismissalEnabled alone, and a direct
// call of dismiss() works with both flags off, so content such as a Cancel button can still close
// a modal that the user may not dismiss otherwise.
void VaskelItemModalPresentationTest::dismissal_data()
{
    QTest::addColumn<bool>("dismissOnOutsideTap");
    QTest::addColumn<bool>("dismissalEnabled");
    QTest::addColumn<QString>("action"); // "scrim", "escape", "modal" or "dismiss"
    QTest::addColumn<bool>("dismissed");

    QTest::newRow("scrim click with both flags") << true << true << u"scrim"_s << true;
    QTest::newRow("scrim click without outside tap") << false << true << u"scrim"_s << false;
    QTest::newRow("scrim click with dismissal disabled") << true << false << u"scrim"_s << false;
    QTest::newRow("escape with dismissal enabled") << false << true << u"escape"_s << true;
    QTest::newRow("escape with dismissal disabled") << true << false << u"escape"_s << false;
    QTest::newRow("click on the modal") << true << true << u"modal"_s << false;
    QTest::newRow("dismissal action") << false << false << u"dismiss"_s << true;
}

void VaskelItemModalPresentationTest::dismissal()
{
    QFETCH(bool, dismissOnOutsideTap);
    QFETCH(bool, dismissalEnabled);
    QFETCH(QString, action);
    QFETCH(bool, dismissed);

    Fixture page(VaskelModalHost::Local, dismissOnOutsideTap, dismissalEnabled);
    page.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page.window));
    page.present(u"a"_s, u"Sure?"_s);
    QWidget *overlay = page.presentation->overlay();

    // The point (2, 2) is relative to the widget that is clicked: on the overlay it is scrim near
    // the corner, on the modal it is inside the content.
    if (action == u"scrim"_s)
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(2, 2));
    else if (action == u"escape"_s)
        QTest::keyClick(overlay, Qt::Key_Escape);
    else if (action == u"modal"_s)
        QTest::mouseClick(page.presentation->modal(), Qt::LeftButton, {}, QPoint(2, 2));
    else
        page.presentation->dismiss();

    // The same outcome is checked in three places: the page's own item was cleared through the
    // binding, the modal is gone, and the button beneath can be used again.
    QCOMPARE(!page.sheet.has_value(), dismissed);
    QCOMPARE(!page.presentation->isShown(), dismissed);
    QCOMPARE(page.button->isEnabled(), dismissed);
}

// Traces the build count of a window host: item a makes 1, its new title adds none, the new
// revision makes 2, the changed dismissal flag makes 3, and item b makes 4.
void VaskelItemModalPresentationTest::windowHostRebuildsOnlyForAnotherIdentityOrRevision()
{
    Fixture page(VaskelModalHost::Window);
    page.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page.window));
    page.present(u"a"_s, u"First"_s);
    QCOMPARE(page.presentation->overlay()->parentWidget(), &page.window);
    QVERIFY(!page.sibling->isEnabled()); // the whole window is covered
    QVERIFY(hiddenFromAccessibility(page.sibling));

    page.present(u"a"_s, u"First, renamed"_s);
    // The old title stays on screen because the id is unchanged. Content that changes within one
    // item needs a new revision to become visible.
    QCOMPARE(page.shownTitle(), u"First"_s);
    page.presentation->setContentRevision(2);
    QCOMPARE(page.shownTitle(), u"First, renamed"_s);
    page.presentation->setDismissalEnabled(false);
    QCOMPARE(page.builds, 3);
    page.present(u"b"_s, u"Second"_s);
    QCOMPARE(page.shownTitle(), u"Second"_s);
    QCOMPARE(page.builds, 4);

    page.sheet.reset();
    page.presentation->update();
    QVERIFY(page.sibling->isEnabled());
    QVERIFY(!hiddenFromAccessibility(page.sibling));
}

// Covers the case where the view disappears while its modal is up and the item is still set. The
// window outlives the view, so its other widgets must not stay disabled.
void VaskelItemModalPresentationTest::presentationGoingAwayRestoresWhatItCovered()
{
    Fixture page(VaskelModalHost::Window);
    page.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page.window));
    page.present(u"a"_s, u"Covering"_s);
    // A QPointer becomes null when its widget is destroyed, so it can be checked safely after the
    // deletion below.
    QPointer<QWidget> overlay = page.presentation->overlay();
    QVERIFY(hiddenFromAccessibility(page.sibling));

    // From here on the fixture's button, disabledEdit and presentation pointers dangle, so only
    // the sibling and the overlay pointer may be used. The sibling must be restored immediately,
    // while the overlay may be deleted a little later.
    delete page.view; // takes its presentation along
    QVERIFY(page.sibling->isEnabled());
    QVERIFY(!hiddenFromAccessibility(page.sibling));
    QTRY_VERIFY_WITH_TIMEOUT(overlay.isNull(), 1000);
}

QTEST_MAIN(VaskelItemModalPresentationTest)

#include "VaskelItemModalPresentationTest.moc"
