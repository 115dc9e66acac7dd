/*
 * Exercises stacked window modals from the presenting view down to the store that holds the
 * layers. Each presenter owns an optional sheet; setting it and calling update() makes its
 * presentation build the content and put a layer on the root, and a dismissal travels back through
 * the binding's setter, which empties the sheet. The fixture nests three presenters, each living
 * inside the modal of the one before, so they have to be presented in order. The last tests use
 * the store or a presentation without the main window, to cover size caps, a missing parent and a
 * missing root.
 */
#include "SharedUI/VaskelItemModal.h"
#include "SharedUI/VaskelWindowModalHost.h"

#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/MainWindowView.h"

#include <BrivaneUI/DesignTokens.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

struct Sheet
{
    QString id;
};

void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"window-modal-"_s + name + u".png"_s));
}

// One presenter: a bound sheet, a text field on the presenting view and, inside the modal it
// shows, the next presenter's view.
struct Presenter
{
    // The source of truth for whether the modal is wanted. Changing it has no effect until the
    // presentation's update() runs.
    std::optional<Sheet> sheet;
    // Stays null until attach() has run for this level, which for levels 1 and 2 happens while the
    // modal below is being built.
    VaskelItemModalPresentation *presentation = nullptr;
    QPointer<QLineEdit> field; ///< in the modal, while shown
    std::function<void(QWidget *)> fillModal;
};

// A real main window whose content is the main window view (the window modal root), with a
// text field on the page that opens modal A; A's content opens B, B's opens C.
struct Fixture
{
    // Both dismissal flags are stored by the initialiser list, before the body calls attach(),
    // which passes them on to the presentation.
    explicit Fixture(bool dark = false, bool dismissOnOutsideTap = true,
                     bool dismissalEnabled = true)
        : outside(dismissOnOutsideTap), enabled(dismissalEnabled)
    {
        view = new MainWindowView(&router);
        pageField = new QLineEdit(view);
        pageField->setGeometry(8, 8, 160, 28);
        window.setCentralWidget(view);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, BrivaneUI::DesignTokens::Palette::bgBase.resolved(dark));
        window.setPalette(palette);
        window.resize(800, 600);
        attach(0, pageField);
    }

    // Presenter `level` lives on `host`; its modal holds a field and, below it, the next level.
    void attach(int level, QWidget *host)
    {
        // The lambdas below keep this reference. It stays valid because presenters is a fixed
        // array inside the fixture.
        Presenter &p = presenters[level];
        VaskelItemBinding<Sheet> binding{
            [&p] { return p.sheet; },
            [this, &p, level](std::optional<Sheet> value) {
                // Dismissals arrive here with an empty value. Only those are logged in resets; a
                // test that empties the sheet itself bypasses this setter and leaves no trace in
                // the list.
                p.sheet = std::move(value);
                if (!p.sheet)
                    resets << level;
                p.presentation->update();
            },
        };
        p.presentation = vaskelItemModal(
            host, binding, VaskelModalHost::Window, std::nullopt, outside, enabled,
            [this, &p, level](const Sheet &shown) -> QWidget * {
                auto *content = new QWidget;
                content->setAutoFillBackground(true);
                // Gives 160, 130 and 100 for levels 0, 1 and 2, so stacked modals differ in
                // minimum height.
                content->setMinimumHeight(160 - 30 * level);
                auto *layout = new QVBoxLayout(content);
                p.field = new QLineEdit(shown.id);
                layout->addWidget(p.field);
                // Hosting the next presenter on this content is what makes its modal a descendant
                // of this one. The bound ends the chain at the last array element.
                if (level + 1 < int(std::size(presenters)))
                    attach(level + 1, content);
                return content;
            });
    }

    // Needs the level below to be shown already: the presentation is used without a null check,
    // and it exists only after that level's content has been built.
    void present(int level)
    {
        Presenter &p = presenters[level];
        p.sheet = Sheet{u"sheet-%1"_s.arg(level)};
        p.presentation->update();
    }

    // Safe to ask about a level that was never attached, which counts as not shown.
    bool shown(int level) const
    {
        return presenters[level].presentation && presenters[level].presentation->isShown();
    }

    VaskelWindowModalStore *store() const { return VaskelWindowModalStore::of(view); }

    // Declared ahead of the window so that it is destroyed after it. The view was given its
    // address and is deleted with the window as its central widget.
    MainWindowRouter router;
    QMainWindow window;
    MainWindowView *view;
    QLineEdit *pageField;
    Presenter presenters[3];
    QList<int> resets; ///< levels whose binding was reset, in order
    bool outside;
    bool enabled;
};

// Asks for more room than any window has, the way a long sheet does.
class TallSheet : public QWidget
{
public:
    // The height is far above the 720 cap, so the sheet's final height comes from the store and
    // not from the hint.
    QSize sizeHint() const override { return {300, 2000}; }
};

// With a null widget the key follows the focus, so callers need an active window and a focused
// widget for it to reach the right layer.
void pressEscape()
{
    QTest::keyClick(static_cast<QWidget *>(nullptr), Qt::Key_Escape); // to the focus widget
}

} // namespace

class VaskelWindowModalHostTest : public QObject
{
    Q_OBJECT

private slots:
    void stacksModalsWithOnlyTheTopmostActive_data();
    void stacksModalsWithOnlyTheTopmostActive();
    void escapeClosesTheTopmostAndFocusReturns();
    void dismissingTheFirstClosesItsDescendantsTopmostFirst();
    void dismissal_data();
    void dismissal();
    void contentIsCappedAndCentred_data();
    void contentIsCappedAndCentred();
    void storeRefusesAChildOfAGoneModal();
    void belowNoRootNothingIsShown();
};

void VaskelWindowModalHostTest::stacksModalsWithOnlyTheTopmostActive_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void VaskelWindowModalHostTest::stacksModalsWithOnlyTheTopmostActive()
{
    QFETCH(bool, dark);
    Fixture app(dark);
    app.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&app.window));

    // Opening a modal is synchronous: the layer is there, covers the whole view and has disabled
    // the page as soon as update() returns, so nothing here waits.
    app.present(0);
    QVERIFY(app.shown(0));
    QWidget *layerA = app.presenters[0].presentation->overlay();
    QCOMPARE(layerA->parentWidget(), app.view);
    QCOMPARE(layerA->geometry(), app.view->rect());
    QCOMPARE(layerA->objectName(), u"vaskel-window-modal-host"_s);
    QVERIFY(!app.pageField->isEnabled());
    saveShot(&app.window, dark ? u"one-dark"_s : u"one-light"_s);

    app.present(1);
    app.present(2);
    QWidget *layerB = app.presenters[1].presentation->overlay();
    QWidget *layerC = app.presenters[2].presentation->overlay();
    QVERIFY(layerB && layerC);
    // The ids run from the lowest layer to the topmost, so the last one must map to C's layer.
    const QList<QUuid> ids = app.store()->requestIds();
    QCOMPARE(ids.size(), 3);
    QCOMPARE(app.store()->layer(ids.last()), layerC);
    QVERIFY(!layerA->isEnabled() && !layerB->isEnabled() && layerC->isEnabled());
    // A click lands on the topmost layer, whatever lies beneath.
    QCOMPARE(app.view->childAt(QPoint(2, 2)), layerC);
    saveShot(&app.window, dark ? u"three-dark"_s : u"three-light"_s);

    // Updating the lowest in place keeps it below.
    app.presenters[0].presentation->setContentRevision(2);
    // The same ids in the same order show that A was neither removed nor added again; a fresh
    // request would have landed on top of C.
    QCOMPARE(app.store()->requestIds(), ids);
    QVERIFY(layerC->isEnabled());
}

void VaskelWindowModalHostTest::escapeClosesTheTopmostAndFocusReturns()
{
    Fixture app;
    app.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&app.window));
    // The page field must hold the focus before A opens, because it is the widget the focus has to
    // come back to at the end.
    app.pageField->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(app.pageField->hasFocus(), 1000);

    app.present(0);
    app.presenters[0].field->setFocus(); // the user types in modal A, then opens B
    QTRY_VERIFY_WITH_TIMEOUT(app.presenters[0].field->hasFocus(), 1000);
    app.present(1);
    QVERIFY(!app.presenters[0].field->hasFocus()); // B took the keys

    // One key press closes one layer. B is reset, A stays, and the focus goes back to the field
    // that had it when B opened.
    pressEscape();
    QVERIFY(!app.shown(1));
    QVERIFY(app.shown(0));
    QCOMPARE(app.resets, QList<int>{1});
    QVERIFY(app.presenters[0].field->hasFocus());

    pressEscape(); // reaches A's layer from its text field
    QVERIFY(!app.shown(0));
    QCOMPARE(app.resets, (QList<int>{1, 0}));
    QVERIFY(app.pageField->isEnabled());
    QVERIFY(app.pageField->hasFocus());
}

void VaskelWindowModalHostTest::dismissingTheFirstClosesItsDescendantsTopmostFirst()
{
    Fixture app;
    app.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app.window));
    app.present(0);
    app.present(1);
    app.present(2);
    // Created after the three presentations, so the spy counts just the changes caused by closing.
    QSignalSpy changes(app.store(), &VaskelWindowModalStore::requestsChanged);

    app.presenters[0].sheet.reset(); // the page resets A itself
    app.presenters[0].presentation->update();

    // Three layers go in one step, so listeners get a single signal and never see a half-closed
    // stack.
    QCOMPARE(changes.count(), 1);
    QVERIFY(app.store()->requestIds().isEmpty());
    // C is reset before B. Level 0 is absent because its sheet was emptied directly above, without
    // going through the binding.
    QCOMPARE(app.resets, (QList<int>{2, 1}));
    QVERIFY(!app.presenters[1].sheet && !app.presenters[2].sheet);
    QVERIFY(app.pageField->isEnabled());
}

void VaskelWindowModalHostTest::dismissal_data()
{
    QTest::addColumn<bool>("outside");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("action"); // "scrim", "escape", "lower scrim" or "modal"
    QTest::addColumn<bool>("topClosed");

    // A scrim click needs both flags, while Escape depends on enabled alone. That is why Escape
    // closes with outside set to false, yet does nothing when outside is true and enabled is
    // false.
    QTest::newRow("scrim click with both flags") << true << true << u"scrim"_s << true;
    QTest::newRow("scrim click without outside tap") << false << true << u"scrim"_s << false;
    QTest::newRow("scrim click with dismissal disabled") << true << false << u"scrim"_s << false;
    QTest::newRow("escape with dismissal enabled") << false << true << u"escape"_s << true;
    QTest::newRow("escape with dismissal disabled") << true << false << u"escape"_s << false;
    QTest::newRow("click on the modal") << true << true << u"modal"_s << false;
    QTest::newRow("click aimed at a lower scrim") << true << true << u"lower scrim"_s << true;
}

void VaskelWindowModalHostTest::dismissal()
{
    QFETCH(bool, outside);
    QFETCH(bool, enabled);
    QFETCH(QString, action);
    QFETCH(bool, topClosed);

    Fixture app(false, outside, enabled);
    app.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&app.window));
    app.present(0);
    app.present(1);
    QWidget *top = app.presenters[1].presentation->overlay();
    QWidget *lower = app.presenters[0].presentation->overlay();

    // The first click goes straight to the widget found at that point. The last branch goes
    // through the native window instead, so Qt does its own hit testing; clicking the lower widget
    // directly would skip that and prove nothing about what covers it. mapTo() is needed because
    // the window handle expects window coordinates.
    if (action == u"scrim"_s)
        QTest::mouseClick(app.view->childAt(QPoint(4, 4)), Qt::LeftButton, {}, QPoint(4, 4));
    else if (action == u"escape"_s)
        pressEscape();
    else if (action == u"modal"_s)
        QTest::mouseClick(app.presenters[1].presentation->modal(), Qt::LeftButton, {},
                          QPoint(2, 2));
    else // the lower layer is covered: the click reaches the top one, which closes alone
        QTest::mouseClick(app.window.windowHandle(), Qt::LeftButton, {},
                          app.view->mapTo(&app.window, lower->rect().topLeft() + QPoint(4, 4)));

    QCOMPARE(!app.presenters[1].sheet.has_value(), topClosed);
    QCOMPARE(!app.shown(1), topClosed);
    QVERIFY(app.shown(0)); // never more than the topmost
    QVERIFY(app.presenters[0].sheet.has_value());
    // Checks that a refused dismissal leaves the same layer on screen. After a successful one the
    // pointer may no longer be valid, so it is not touched.
    if (!topClosed)
        QVERIFY(top->isVisible());
}

void VaskelWindowModalHostTest::contentIsCappedAndCentred_data()
{
    QTest::addColumn<QSize>("root");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("maxHeight");

    // The rows fit one rule: the root less 48, at most 600 wide and 720 high. So 400 gives 352 and
    // 300 gives 252, while 40 and 30 would go negative and become 0. A root of size 0 counts as
    // unknown and gets the full caps.
    QTest::newRow("large window") << QSize(1400, 1000) << 600 << 720;
    QTest::newRow("small window") << QSize(400, 300) << 352 << 252;
    QTest::newRow("narrower than the margins") << QSize(40, 30) << 0 << 0;
    QTest::newRow("not sized yet") << QSize(0, 0) << 600 << 720;
}

void VaskelWindowModalHostTest::contentIsCappedAndCentred()
{
    QFETCH(QSize, root);
    QFETCH(int, width);
    QFETCH(int, maxHeight);
    QCOMPARE(VaskelWindowModalStore::contentWidth(root.width()), width);
    QCOMPARE(VaskelWindowModalStore::contentMaxHeight(root.height()), maxHeight);

    if (root.isEmpty())
        return;
    // A tall sheet in a real root is clipped to the cap and centred.
    QWidget page;
    page.resize(root);
    VaskelWindowModalStore *store = VaskelWindowModalStore::install(&page);
    auto *tall = new TallSheet;
    const QUuid id = QUuid::createUuid();
    store->present({id, std::nullopt, u"tall"_s, tall, true, true, [] {}});
    // The page is never shown, so present() itself must have laid the sheet out. The width is the
    // full allowance even though the sheet's hint asks for just 300.
    QCOMPARE(tall->size(), QSize(width, maxHeight));
    QCOMPARE(tall->geometry().center(), store->layer(id)->rect().center());
}

void VaskelWindowModalHostTest::storeRefusesAChildOfAGoneModal()
{
    QWidget page;
    VaskelWindowModalStore *store = VaskelWindowModalStore::install(&page);
    int refused = 0;
    QPointer<QWidget> content = new QWidget;
    // The second id is the parent, and it is a fresh one the store has never seen. The request is
    // refused at once: its callback runs a single time, nothing is listed, and the content is
    // deleted, which the QPointer reveals.
    store->present({QUuid::createUuid(), QUuid::createUuid(), u"orphan"_s, content, true, true,
                    [&refused] { ++refused; }});
    QCOMPARE(refused, 1);
    QVERIFY(store->requestIds().isEmpty());
    QVERIFY(content.isNull());
}

void VaskelWindowModalHostTest::belowNoRootNothingIsShown()
{
    QWidget page; // no window modal root
    std::optional<Sheet> sheet = Sheet{u"a"_s};
    VaskelItemBinding<Sheet> binding{[&sheet] { return sheet; },
                                     [&sheet](std::optional<Sheet> value) { sheet = value; }};
    int builds = 0;
    auto *presentation =
        vaskelItemModal(&page, binding, VaskelModalHost::Window, std::nullopt, true, true,
                        [&builds](const Sheet &) -> QWidget * { return ++builds, new QWidget; });
    // Without a root the presentation stays idle: the builder is not called, so no widget is
    // created, and the binding keeps its value instead of being reset.
    QVERIFY(!presentation->isShown());
    QCOMPARE(builds, 0);
    QVERIFY(sheet.has_value());
}

QTEST_MAIN(VaskelWindowModalHostTest)

#include "VaskelWindowModalHostTest.moc"
