#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/DesktopCardSurface.h"
#include "GlassChrome/DesktopFailureHelpCard.h"
#include "GlassChrome/DesktopPageSurface.h"
#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassFormControls.h"
#include "GlassChrome/GlassMaterialView.h"
#include "GlassChrome/PageReadingColumn.h"
#include "GlassChrome/StatusBanner.h"
#include "GlassChrome/VaskelToast.h"
#include "SharedUI/GlassControlPalette.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using namespace std::chrono_literals;
using Kind = GlassButton::Kind;
using Env = GlassEnvironment::Key;
namespace G = GlassControlPalette;
namespace Palette = BrivaneUI::DesignTokens::Palette;

namespace {

// The accessibility update handler is a plain function without a context argument, so it can reach
// a test's lists only through globals. Null means that nothing is recorded.
QList<QAccessible::Event> *g_events = nullptr;
QStringList *g_alerts = nullptr;

void recordAccessibility(QAccessibleEvent *event)
{
    if (g_events)
        g_events->append(event->type());
    // The name is copied while the event is being delivered, because the toast may be gone by the
    // time the test looks at the list.
    if (g_alerts && event->type() == QAccessible::Alert && event->object())
        g_alerts->append(event->object()->property("accessibleName").toString());
}

// The widget itself is grabbed, so the point is in its own coordinates wherever it sits in the
// window.
QRgb pixelAt(QWidget *widget, QPoint point)
{
    return widget->grab().toImage().pixel(point);
}

/// Stands in for the desktop's accessibility bus service with a screen reader running, so the
/// platform's accessibility bridge turns active and delivers events to the update handler.
class FakeA11yStatus : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
    Q_PROPERTY(bool IsEnabled READ enabled)
    Q_PROPERTY(bool ScreenReaderEnabled READ enabled)

public:
    explicit FakeA11yStatus(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    bool enabled() const { return true; }
};

class FakeA11yBus : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Bus")

public:
    explicit FakeA11yBus(QObject *parent) : QDBusAbstractAdaptor(parent) {}

public slots:
    // Returns the session bus itself as the accessibility bus, so the bridge connects to the bus
    // the test process already uses and no second one has to run.
    QString GetAddress() { return qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"); }
};

/// Registers the stand-in before the platform bridge is first asked for.
bool standInForTheAccessibilityBus(QObject *owner)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    auto *object = new QObject(owner);
    // The adaptors attach themselves by being children of the object, and ExportAdaptors publishes
    // them from there. The owner deletes all three.
    new FakeA11yStatus(object);
    new FakeA11yBus(object);
    // The object is registered before the name is taken, so whoever sees the name finds the object
    // behind it. If another process already owns the name, the result is false.
    return bus.registerObject(u"/org/a11y/bus"_s, object, QDBusConnection::ExportAdaptors)
           && bus.registerService(u"org.a11y.Bus"_s);
}

// The label function for choices whose option keys serve as their own labels.
QString identity(const QString &key)
{
    return key;
}

} // namespace

class GlassControlsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void buttonColours_data();
    void buttonColours();
    void buttonShapes();
    void groupHeaderLooks_data();
    void groupHeaderLooks();
    void groupHeaderClicks();
    void hoverAndPressChangeThePaintedFill();
    void stepperStopsAtItsBounds();
    void segmentedChoiceWritesTheSelection();
    void menuChoiceWritesTheSelection();
    void bannerButtons_data();
    void bannerButtons();
    void bannerWrapsAndGrows();
    void toastIsAnnouncedAndTimed();
    void toastWithAnActionStays();
    void replacingAToastRestartsItsTimer();
    void failureCardConfirmsOnlyACopy();
    void failureCardStacksWhenNarrowAndFollowsChecking();
    void environmentNearestAncestorWins();
    void materialViewHidesForStaticRender();
    void readingColumnAndBars();

private:
    // Puts the widget into a fresh window and returns it once exposed, or null when the window
    // never appeared.
    QWidget *shown(QWidget *widget);
    // Owns the current window and, as its children, the controls under test. init() drops it
    // before each test and data row.
    std::unique_ptr<QWidget> m_window;
};

void GlassControlsTest::initTestCase()
{
    // The result is not needed here: the toast test looks for itself whether accessibility became
    // active.
    standInForTheAccessibilityBus(this);
}

void GlassControlsTest::init()
{
    DesignPreferences::shared().setValue(DesignPreferences::kGlassEnabledKey, true);
    m_window.reset();
}

QWidget *GlassControlsTest::shown(QWidget *widget)
{
    // Replacing the window deletes the previous one with its children, so a second call within one
    // test ends the life of the first widget. Further widgets go into the existing layout instead.
    m_window = std::make_unique<QWidget>();
    // Fixes the light appearance, so the expected colours do not depend on the desktop's theme.
    GlassEnvironment::set(m_window.get(), Env::dark, false);
    auto *column = new QVBoxLayout(m_window.get());
    column->addWidget(widget);
    m_window->resize(360, 120);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        return nullptr;
    return widget;
}

void GlassControlsTest::buttonColours_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hovering");
    QTest::addColumn<bool>("pressed");
    QTest::addColumn<bool>("glass");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("border");
    QTest::addColumn<QColor>("ink");

    const bool l = false; // light appearance throughout
    const QColor clear = Qt::transparent;
    const QColor accent22 = G::withOpacity(Palette::accent.light, 0.22);
    const QColor accent28 = G::withOpacity(Palette::accent.light, 0.28);
    const QColor accent45 = G::withOpacity(Palette::accent.light, 0.45);
    // Hovering is on in this row, yet the resting glass fill is expected: being disabled wins over
    // hover.
    QTest::newRow("disabled prominent, glass") << Kind::prominent << false << true << false << true
        << G::glassFill().resolved(l) << clear << G::mutedInk().resolved(l);
    QTest::newRow("disabled prominent, no glass") << Kind::prominent << false << false << false << false
        << G::neutralFill().resolved(l) << clear << G::mutedInk().resolved(l);
    QTest::newRow("prominent hot") << Kind::prominent << true << true << false << true
        << Palette::accentStrong.light << clear << QColor(0xFFFFFF);
    // The same state with and without glass: glass uses the hover fill and the rim, its absence
    // the neutral fill and the soft border. The ink stays the same.
    QTest::newRow("quiet hovered, glass") << Kind::quiet << true << true << false << true
        << G::glassHoverFill().resolved(l) << G::glassRim().resolved(l) << G::primaryInk().resolved(l);
    QTest::newRow("quiet hovered, no glass") << Kind::quiet << true << true << false << false
        << G::neutralFill().resolved(l) << G::softBorder().resolved(l) << G::primaryInk().resolved(l);
    // Pressing wins over hovering, so the accent wash replaces the hover fill.
    QTest::newRow("quiet pressed while hovered") << Kind::quiet << true << true << true << true
        << accent22 << accent45 << G::primaryInk().resolved(l);
    // A selected button already carries the 0.22 wash that a press would bring. Hovering raises it
    // to 0.28, but only while the button is enabled; disabling otherwise changes just the ink.
    QTest::newRow("selected ignores pressing") << Kind::selected << true << false << true << true
        << accent22 << accent45 << G::primaryInk().resolved(l);
    QTest::newRow("selected hovered") << Kind::selected << true << true << false << true
        << accent28 << accent45 << G::primaryInk().resolved(l);
    QTest::newRow("selected hovered but disabled") << Kind::selected << false << true << false << true
        << accent22 << accent45 << G::mutedInk().resolved(l);
    QTest::newRow("outline at rest") << Kind::outline << true << false << false << true
        << clear << G::strongBorder().resolved(l) << G::primaryInk().resolved(l);
    // The pressed fill is the same accent wash as for a quiet button; only the border and the ink
    // take the danger colour.
    QTest::newRow("destructive outline pressed") << Kind::destructiveOutline << true << false << true << true
        << accent22 << G::withOpacity(G::dangerInk().resolved(l), 0.45) << G::dangerInk().resolved(l);
    QTest::newRow("destructive prominent") << Kind::destructiveProminent << true << false << false << true
        << G::dangerFill().resolved(l) << clear << G::raisedFill().resolved(l);
    // Glass is on here, yet the fill is the neutral one, whereas a disabled prominent button takes
    // the glass fill. The two kinds differ on purpose in this table, so do not merge their
    // disabled branches.
    QTest::newRow("destructive prominent disabled") << Kind::destructiveProminent << false << false << false << true
        << G::neutralFill().resolved(l) << clear << G::mutedInk().resolved(l);
}

void GlassControlsTest::buttonColours()
{
    QFETCH(Kind, kind);
    QFETCH(bool, enabled);
    QFETCH(bool, hovering);
    QFETCH(bool, pressed);
    QFETCH(bool, glass);
    QFETCH(QColor, fill);
    QFETCH(QColor, border);
    QFETCH(QColor, ink);

    const GlassControlColors colors = GlassButton::colors(kind, enabled, hovering, pressed, glass, false);
    // Compared as 8-bit RGBA because QColor's own equality also looks at the colour model and at
    // 16-bit channels, where two colours that paint alike may differ.
    QCOMPARE(colors.fill.rgba(), fill.rgba());
    QCOMPARE(colors.border.rgba(), border.rgba());
    QCOMPARE(colors.ink.rgba(), ink.rgba());
}

void GlassControlsTest::buttonShapes()
{
    using RC = GlassButton::RowControl;
    // The radius depends on the style alone, so it is checked without building a button.
    QCOMPARE(GlassButton::cornerRadius({Kind::quiet, false, RC::circularIcon, false, false, false}), 14.0);
    QCOMPARE(GlassButton::cornerRadius({Kind::quiet, false, RC::icon, false, false, false}), 12.0);
    QCOMPARE(GlassButton::cornerRadius({Kind::quiet, false, std::nullopt, false, false, true}), 14.0);

    GlassButton icon(QString(), {Kind::quiet, false, RC::icon, false, false, false});
    QCOMPARE(icon.sizeHint(), QSize(28, 28));
    GlassButton row(u"Open"_s, {Kind::quiet, true, RC::text, false, false, false});
    QCOMPARE(row.sizeHint().height(), 28);

    // The design-accent switch picks another source of the same colours.
    GlassButton plain(u"Go"_s, {Kind::prominent, false, std::nullopt, false, false, false});
    GlassButton accent(u"Go"_s, {Kind::prominent, false, std::nullopt, true, false, false});
    QVERIFY(shown(&plain));
    QCOMPARE(plain.shownColors(), accent.shownColors());
    // This button lives on the stack, but shown() made it a child of m_window. It is detached so
    // that the window can never be the one to delete it.
    m_window->layout()->removeWidget(&plain);
    plain.setParent(nullptr);
}

void GlassControlsTest::groupHeaderLooks_data()
{
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("pressed");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<bool>("reduce");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<bool>("stroke");
    QTest::addColumn<bool>("shadow");

    // Read together, the rows give an order of precedence. A press, real or forced, decides the
    // fill first, then hover or active, and otherwise it is clear. The stroke needs active, or
    // hover without a press; the shadow needs hover without a press.
    const QColor clear = Qt::transparent;
    const QColor wash = G::withOpacity(Palette::accent.light, 0.16);
    QTest::newRow("at rest") << false << false << false << false << false << clear << false << false;
    QTest::newRow("active, not hovered") << false << true << false << false << false << wash << true << false;
    QTest::newRow("hovered") << true << false << false << false << false << wash << true << true;
    // Reduced transparency swaps the see-through wash for the soft accent colour, while stroke and
    // shadow stay as they were.
    QTest::newRow("hovered, reduced transparency") << true << false << false << false << true
                                                   << Palette::accentSoft.light << true << true;
    QTest::newRow("forced pressed while hovered") << true << false << false << true << false
                                                  << G::softBorder().light << false << false;
    // Compared with the row before, only active is added, and it brings the stroke back but not
    // the shadow.
    QTest::newRow("forced pressed but active keeps the stroke") << true << true << false << true << false
                                                                << G::softBorder().light << true << false;
    QTest::newRow("pressed") << true << false << true << false << false << G::softBorder().light << false << false;
}

void GlassControlsTest::groupHeaderLooks()
{
    QFETCH(bool, hovered);
    QFETCH(bool, active);
    QFETCH(bool, pressed);
    QFETCH(bool, forced);
    QFETCH(bool, reduce);
    QFETCH(QColor, fill);
    QFETCH(bool, stroke);
    QFETCH(bool, shadow);
    const auto look = GroupHeaderButton::look(hovered, active, pressed, forced, reduce, false);
    QCOMPARE(look.fill.rgba(), fill.rgba());
    // The table only says whether stroke and shadow are visible at all. The stroke's colour is
    // checked below when there is one; the shadow's colour is left open.
    QCOMPARE(look.stroke.alpha() > 0, stroke);
    QCOMPARE(look.shadow.alpha() > 0, shadow);
    if (stroke)
        QCOMPARE(look.stroke.rgba(), G::withOpacity(Palette::accent.light, 0.45).rgba());
}

void GlassControlsTest::groupHeaderClicks()
{
    auto *header = new GroupHeaderButton(new QLabel(u"Payments"_s));
    QVERIFY(shown(header));
    header->setState(true, true, false, false);
    QCOMPARE(header->currentLook().fill.rgba(), G::withOpacity(Palette::accent.light, 0.16).rgba());
    QSignalSpy clicks(header, &QAbstractButton::clicked);
    // Press and release are sent separately so that the pressed look can be read in between.
    // Together they must still make exactly one click.
    QTest::mousePress(header, Qt::LeftButton);
    QCOMPARE(header->currentLook().fill.rgba(), G::softBorder().light.rgba());
    QTest::mouseRelease(header, Qt::LeftButton);
    QCOMPARE(clicks.size(), 1);
}

void GlassControlsTest::hoverAndPressChangeThePaintedFill()
{
    auto *button = new GlassButton(u"Refresh"_s, {Kind::quiet, false, std::nullopt, false, false, true});
    button->setFixedSize(120, 32);
    QVERIFY(shown(button));
    const QPoint sample(10, 16); // inside the shape, clear of the text
    const QRgb rest = pixelAt(button, sample);

    QTest::mouseMove(button, QPoint(60, 16));
    QTRY_VERIFY_WITH_TIMEOUT(button->isHovering(), 1000);
    // Polled, since the shown colours need not reach their target as soon as the pointer arrives.
    // The pixel is sampled only after that, so it shows the settled fill.
    QTRY_COMPARE_WITH_TIMEOUT(button->shownColors().fill.rgba(),
                              G::glassHoverFill().resolved(false).rgba(), 1000);
    const QRgb hovered = pixelAt(button, sample);
    // The reported colours alone would not prove that anything was repainted; the differing pixels
    // do.
    QVERIFY(hovered != rest);

    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(60, 16));
    // The pointer is still over the button, so this also checks on a live control that the press
    // wins over the hover.
    QTRY_COMPARE_WITH_TIMEOUT(button->shownColors().fill.rgba(),
                              G::withOpacity(Palette::accent.light, 0.22).rgba(), 1000);
    const QRgb pressed = pixelAt(button, sample);
    QVERIFY(pressed != hovered);
    QVERIFY(qBlue(pressed) > qRed(pressed)); // the accent wash is blue
    // Created after the press, so the one click it counts comes from the release.
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(60, 16));
    QCOMPARE(clicks.size(), 1);
}

void GlassControlsTest::stepperStopsAtItsBounds()
{
    // Value 96, range 2 to 100, step 5: one step up would make 101, which the upper bound cuts to
    // 100.
    auto *stepper = new GlassStepper(96, 2, 100, 5);
    QVERIFY(shown(stepper));
    QSignalSpy values(stepper, &GlassStepper::valueChanged);
    QTest::mouseClick(stepper->increaseButton(), Qt::LeftButton);
    QCOMPARE(stepper->value(), 100); // a step larger than what is left lands on the bound
    QVERIFY(!stepper->increaseButton()->isEnabled());
    // A click on the disabled button must change nothing and report nothing, which is why one
    // signal in total is expected below.
    QTest::mouseClick(stepper->increaseButton(), Qt::LeftButton);
    QCOMPARE(stepper->value(), 100);
    QCOMPARE(values.size(), 1);

    stepper->setValue(2);
    QVERIFY(!stepper->decreaseButton()->isEnabled());
    QVERIFY(stepper->increaseButton()->isEnabled());

    // A value below the range: decrease is disabled, increase may stay below the bound.
    stepper->setValue(-10);
    QVERIFY(!stepper->decreaseButton()->isEnabled());
    // From -10 a step of 5 gives -5. The value was stored as given, and increasing is limited only
    // at the upper bound, so it is not lifted to 2.
    QTest::mouseClick(stepper->increaseButton(), Qt::LeftButton);
    QCOMPARE(stepper->value(), -5);
    // Above the range: increase is disabled, decrease floors at the lower bound.
    auto *narrow = new GlassStepper(150, 2, 100, 200);
    m_window->layout()->addWidget(narrow);
    QVERIFY(!narrow->increaseButton()->isEnabled());
    // 150 minus 200 is -50, which the lower bound turns into 2. The starting value of 150 was
    // likewise kept although it lies above the range.
    QTest::mouseClick(narrow->decreaseButton(), Qt::LeftButton);
    QCOMPARE(narrow->value(), 2);
    QCOMPARE(stepper->decreaseButton()->accessibleName(), u"Decrease"_s);
}

void GlassControlsTest::segmentedChoiceWritesTheSelection()
{
    auto *control = new GlassSegmentedControl({u"light"_s, u"dark"_s, u"system"_s}, u"light"_s, identity);
    QVERIFY(shown(control));
    QSignalSpy changes(control, &GlassSegmentedControl::selectionChanged);
    QTest::mouseClick(control->segments()[2], Qt::LeftButton);
    QCOMPARE(control->selection(), u"system"_s);
    QCOMPARE(changes.size(), 1);
    // The choice shows in the button kind as well as in the checked state: the chosen segment is
    // prominent, the others quiet.
    QCOMPARE(control->segments()[2]->glassStyle().kind, Kind::prominent);
    QCOMPARE(control->segments()[0]->glassStyle().kind, Kind::quiet);
    QVERIFY(control->segments()[2]->isChecked());
    // A plain checkable button would switch off on a second click. Here the segment must stay
    // checked, and no second change is reported.
    QTest::mouseClick(control->segments()[2], Qt::LeftButton); // tapping the chosen one again
    QVERIFY(control->segments()[2]->isChecked());
    QCOMPARE(changes.size(), 1);

    // A value that is not among the options is accepted and simply leaves no segment highlighted.
    control->setSelection(u"sepia"_s);
    for (GlassButton *segment : control->segments())
        QCOMPARE(segment->glassStyle().kind, Kind::quiet);

    // No options is valid input too, and gives a control without segments.
    GlassSegmentedControl empty({}, u"x"_s, identity);
    QVERIFY(empty.segments().isEmpty());
}

void GlassControlsTest::menuChoiceWritesTheSelection()
{
    auto *picker = new GlassMenuPicker({u"perTeam"_s, u"commandRoom"_s}, u"perTeam"_s,
                                       [](const QString &o) { return o == u"perTeam" ? u"Per-Team Windows"_s : u"Command Room"_s; },
                                       false);
    QVERIFY(shown(picker));
    QTest::mouseClick(picker, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(picker->menu()->isVisible(), 1000);
    // Read after the menu has opened, when the check marks reflect the current selection.
    const QList<QAction *> items = picker->menu()->actions();
    QCOMPARE(items.size(), 2);
    QVERIFY(items[0]->isChecked());
    QVERIFY(!items[1]->isChecked());
    QSignalSpy changes(picker, &GlassMenuPicker::selectionChanged);
    // Clicks at the item's place inside the open menu instead of triggering the action directly,
    // so the same path is tested that a user takes.
    QTest::mouseClick(picker->menu(), Qt::LeftButton, {},
                      picker->menu()->actionGeometry(items[1]).center());
    QCOMPARE(picker->selection(), u"commandRoom"_s);
    QCOMPARE(changes.size(), 1);

    // A selection that is no option keeps its label and checks no item.
    picker->setSelection(u"gone"_s);
    // Opened a second time because the check marks must follow a selection that was set from code
    // in the meantime.
    QTest::mouseClick(picker, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(picker->menu()->isVisible(), 1000);
    for (QAction *item : picker->menu()->actions())
        QVERIFY(!item->isChecked());
    // An open popup takes the mouse input, so it is closed before the pointer is moved over the
    // picker.
    picker->menu()->hide();

    picker->setEnabled(false);
    QTest::mouseMove(picker);
    // With the pointer sent over a disabled picker, the fill must remain the resting one and the
    // ink the muted one.
    QCOMPARE(picker->shownColors().fill, G::glassFill().resolved(false));
    QCOMPARE(picker->shownColors().ink, G::mutedInk().resolved(false));
}

void GlassControlsTest::bannerButtons_data()
{
    QTest::addColumn<bool>("title");
    QTest::addColumn<bool>("action");
    QTest::addColumn<bool>("secondary");
    QTest::addColumn<bool>("dismiss");
    QTest::addColumn<bool>("primaryShown");
    QTest::addColumn<bool>("spacer");

    // The primary button needs both a title and an action, but the title alone already brings the
    // spacer. A dismiss callback alone brings it as well, and with neither there is none.
    QTest::newRow("a title without an action") << true << false << false << false << false << true;
    QTest::newRow("only dismiss") << false << false << false << true << false << true;
    QTest::newRow("nothing") << false << false << false << false << false << false;
    QTest::newRow("all three") << true << true << true << true << true << true;
}

void GlassControlsTest::bannerButtons()
{
    QFETCH(bool, title);
    QFETCH(bool, action);
    QFETCH(bool, secondary);
    QFETCH(bool, dismiss);
    QFETCH(bool, primaryShown);
    QFETCH(bool, spacer);

    int primaryCalls = 0;
    int dismissCalls = 0;
    // Only tone, icon and message are given; the remaining members keep their empty defaults, and
    // each test column then fills in its own part.
    StatusBanner::Content content{StatusBanner::Tone::info, u"wifi.exclamationmark"_s, u"Offline"_s};
    if (title)
        content.actionTitle = u"Retry"_s;
    if (action)
        content.action = [&] { ++primaryCalls; };
    if (secondary) {
        content.secondaryActionTitle = u"Details"_s;
        content.secondaryAction = [] {};
    }
    // The callbacks refer to counters on this function's stack while the banner lives on in
    // m_window, so its buttons may be clicked only within this function.
    if (dismiss)
        content.onDismiss = [&] { ++dismissCalls; };
    auto *banner = new StatusBanner(content);
    QVERIFY(shown(banner));
    QCOMPARE(banner->primaryButton() != nullptr, primaryShown);
    QCOMPARE(banner->secondaryButton() != nullptr, secondary);
    QCOMPARE(banner->dismissButton() != nullptr, dismiss);
    QCOMPARE(banner->hasSpacer(), spacer);
    if (banner->primaryButton()) {
        QTest::mouseClick(banner->primaryButton(), Qt::LeftButton);
        QCOMPARE(primaryCalls, 1);
    }
    if (banner->dismissButton()) {
        QCOMPARE(banner->dismissButton()->objectName(), u"status-banner-dismiss"_s);
        QTest::mouseClick(banner->dismissButton(), Qt::LeftButton);
        QCOMPARE(dismissCalls, 1);
        QVERIFY(banner->isVisible()); // dismissal is the caller's
    }
}

void GlassControlsTest::bannerWrapsAndGrows()
{
    // The board connection treatment strengthens the light warning fill to 0.14, but in the dark
    // it stays at 0.1. It also raises the border from 0.35 to 0.4.
    QCOMPARE(StatusBanner::fillOpacity(StatusBanner::Tone::warning, true, false), 0.14);
    QCOMPARE(StatusBanner::fillOpacity(StatusBanner::Tone::warning, true, true), 0.1);
    QCOMPARE(StatusBanner::fillOpacity(StatusBanner::Tone::error, false, false), 0.1);
    QCOMPARE(StatusBanner::borderOpacity(true), 0.4);
    QCOMPARE(StatusBanner::borderOpacity(false), 0.35);

    auto *banner = new StatusBanner({StatusBanner::Tone::warning, u"exclamationmark.triangle"_s,
                                     u"Short"_s, u"Retry"_s, [] {}});
    QVERIFY(shown(banner));
    // heightForWidth() returns -1 for a widget whose height does not depend on its width, in which
    // case the size hint serves as the one-line height.
    const int oneLine = banner->heightForWidth(300) > 0 ? banner->heightForWidth(300) : banner->sizeHint().height();
    // Six repeats make 180 characters, too many for one line of a banner 300 wide that also holds
    // an icon and a button.
    auto *longBanner = new StatusBanner({StatusBanner::Tone::warning, u"exclamationmark.triangle"_s,
                                         QString(u"The daemon stopped answering. "_s).repeated(6),
                                         u"Retry"_s, [] {}});
    m_window->layout()->addWidget(longBanner);
    QCOMPARE(longBanner->messageLabel()->wordWrap(), true);
    QVERIFY(longBanner->heightForWidth(300) > oneLine);
}

void GlassControlsTest::toastIsAnnouncedAndTimed()
{
    QList<QAccessible::Event> events;
    QStringList alerts;
    g_events = &events;
    g_alerts = &alerts;
    QAccessible::installUpdateHandler(recordAccessibility);
    // The platform bridge turns active once it reaches the accessibility bus (tests/on-xvfb.sh).
    QTest::qWaitFor([] { return QAccessible::isActive(); }, 3000);
    if (!QAccessible::isActive())
        QSKIP(qPrintable(u"no platform accessibility on "_s + QGuiApplication::platformName()));
    auto cleanup = qScopeGuard([] {
        QAccessible::installUpdateHandler(nullptr);
        g_events = nullptr;
        g_alerts = nullptr;
    });

    auto *content = new QWidget;
    content->setMinimumSize(300, 100);
    QVERIFY(shown(content));
    // The real durations, read from the running timer.
    VaskelToastHost real(content);
    // Each message has a new id, so it replaces the toast before it and starts its own timer;
    // nothing has to expire in between.
    real.setMessage(VaskelToastMessage{QUuid::createUuid(), u"Saved"_s, VaskelToastMessage::Kind::success});
    QCOMPARE(real.timerDuration(), 3000ms);
    real.setMessage(VaskelToastMessage{QUuid::createUuid(), u"Failed"_s, VaskelToastMessage::Kind::error});
    QCOMPARE(real.timerDuration(), 5000ms);
    real.setMessage(VaskelToastMessage{QUuid::createUuid(), u"Note"_s, VaskelToastMessage::Kind::info});
    QCOMPARE(real.timerDuration(), 3000ms);
    // Leaves a second of slack for a slow machine. An empty optional compares less than any value,
    // so this also proves that a timer is running.
    QVERIFY(real.remainingTime() > 2000ms);
    // One entry per message, in order: each toast announces itself once, when it is first shown.
    QCOMPARE(alerts, (QStringList{u"Saved"_s, u"Failed"_s, u"Note"_s}));
    // Clears the first host, so its toast and timer do not run on beside those of the second host
    // on the same content.
    real.setMessage(std::nullopt);

    // Short durations, so the leaving is seen and timed: the error stays longer.
    VaskelToastHost host(content, {150ms, 400ms});
    QElapsedTimer clock;
    clock.start();
    host.setMessage(VaskelToastMessage{QUuid::createUuid(), u"Copied"_s, VaskelToastMessage::Kind::success});
    QCOMPARE(host.toast()->objectName(), u"vaskel-toast"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!host.message(), 1000);
    // Only a lower bound is checked, 10 ms below the duration, because polling may notice the end
    // late.
    QVERIFY(clock.elapsed() >= 140);
    clock.restart();
    host.setMessage(VaskelToastMessage{QUuid::createUuid(), u"Lost"_s, VaskelToastMessage::Kind::error});
    QTRY_VERIFY_WITH_TIMEOUT(!host.message(), 1500);
    QVERIFY(clock.elapsed() >= 390);
}

void GlassControlsTest::toastWithAnActionStays()
{
    auto *content = new QWidget;
    content->setMinimumSize(300, 100);
    QVERIFY(shown(content));
    // The durations are for success and error, in this order; info shares the first.
    VaskelToastHost host(content, {50ms, 50ms});
    int undone = 0;
    host.setMessage(VaskelToastMessage{QUuid::createUuid(), u"Removed"_s,
                                       VaskelToastMessage::Kind::info, u"Undo"_s, [&] { ++undone; }});
    // Even with durations of 50 ms no timer may run, because the message carries both a title and
    // an action.
    QVERIFY(!host.remainingTime());
    QVERIFY(host.toast()->actionButton());
    // The click only runs the callback. Neither the toast nor the host clears the message on its
    // own, as the last check shows.
    QTest::mouseClick(host.toast()->actionButton(), Qt::LeftButton);
    QCOMPARE(undone, 1);
    QVERIFY(host.message()); // the caller clears it
}

void GlassControlsTest::replacingAToastRestartsItsTimer()
{
    auto *content = new QWidget;
    content->setMinimumSize(300, 100);
    QVERIFY(shown(content));
    VaskelToastHost host(content, {300ms, 300ms});
    const VaskelToastMessage first{QUuid::createUuid(), u"One"_s, VaskelToastMessage::Kind::success};
    host.setMessage(first);
    // Waits until less than half of the time is left, so that a restart would clearly show as a
    // jump back towards 300 ms.
    QTRY_VERIFY_WITH_TIMEOUT(host.remainingTime() < 150ms, 1000);
    // Equality looks at the id alone, so this copy counts as the same message although its text
    // differs.
    VaskelToastMessage sameId = first;
    sameId.text = u"Changed"_s;
    host.setMessage(sameId); // the same id changes nothing and does not restart
    QVERIFY(host.remainingTime() < 150ms);
    const VaskelToastMessage second{QUuid::createUuid(), u"Two"_s, VaskelToastMessage::Kind::success};
    host.setMessage(second);
    // A new id starts the full 300 ms again; 50 ms are allowed for the work in between. Without a
    // running timer the comparison would fail too.
    QVERIFY(host.remainingTime() > 250ms);
    QCOMPARE(host.message()->text, u"Two"_s);
    host.setMessage(std::nullopt); // cleared by the caller before the timer ends
    QVERIFY(!host.remainingTime()); // so no timer is left to touch it again
}

void GlassControlsTest::failureCardConfirmsOnlyACopy()
{
    const QString catalogue = QStringLiteral(VASKEL_BRIVANEUI_TEST_DATA "/failure-help.json");
    auto *card = new DesktopFailureHelpCard(BrivaneUI::FailureHelpCode::daemonUnreachable, false,
                                            [] {}, nullptr, catalogue);
    QVERIFY(shown(card));
    QCOMPARE(card->objectName(), u"failure-help-daemon_unreachable"_s);
    QStringList written;
    // The writer's return value decides about the confirmation. This one records the text but
    // reports a failure, so the label must stay hidden although the click did reach the writer.
    card->setClipboardWriter([&](const QString &text) {
        written.append(text);
        return false; // the clipboard refused it
    });
    QTest::mouseClick(card->supportButton(), Qt::LeftButton);
    QCOMPARE(written, QStringList{u"support@example.invalid · daemon_unreachable"_s});
    QVERIFY(!card->copiedLabel()->isVisible());

    // Now the real clipboard function, with its effect read back from the clipboard itself. This
    // also replaces the writer that refers to the local list.
    card->setClipboardWriter(&DesktopFailureHelpCard::writeToClipboard);
    QTest::mouseClick(card->supportButton(), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             u"support@example.invalid · daemon_unreachable"_s);
    QVERIFY(card->copiedLabel()->isVisible());
    QCOMPARE(card->copiedLabel()->text(), u"Copied"_s);

    // The catalogue has no entry for this code. The card is still built, but reports that and
    // stays hidden instead of showing an empty frame.
    DesktopFailureHelpCard missing(BrivaneUI::FailureHelpCode::paneUnresponsive, false, [] {}, nullptr,
                                   catalogue);
    QVERIFY(!missing.hasEntry());
    QVERIFY(missing.isHidden());
}

void GlassControlsTest::failureCardStacksWhenNarrowAndFollowsChecking()
{
    const QString catalogue = QStringLiteral(VASKEL_BRIVANEUI_TEST_DATA "/failure-help.json");
    int rechecks = 0;
    // The second argument picks the language: true gives the Chinese button title checked below,
    // while the test above passes false and gets English.
    auto *card = new DesktopFailureHelpCard(BrivaneUI::FailureHelpCode::daemonUnreachable, true,
                                            [&] { ++rechecks; }, nullptr, catalogue);
    QVERIFY(shown(card));
    QCOMPARE(card->recheckButton()->text(), u"重新检查"_s);
    QVERIFY(!card->buttonsStacked());
    // The arrangement follows the width in both directions: side by side at 360, stacked at 160
    // and side by side again at 500. It is polled because the resize reaches the card through the
    // event loop.
    m_window->resize(160, 400);
    QTRY_VERIFY_WITH_TIMEOUT(card->buttonsStacked(), 1000);
    m_window->resize(500, 300);
    QTRY_VERIFY_WITH_TIMEOUT(!card->buttonsStacked(), 1000);

    // While checking, the button is disabled, so a click does not start a second check. Ending the
    // check makes it usable again.
    card->setChecking(true);
    QVERIFY(!card->recheckButton()->isEnabled());
    QTest::mouseClick(card->recheckButton(), Qt::LeftButton);
    QCOMPARE(rechecks, 0);
    card->setChecking(false);
    QTest::mouseClick(card->recheckButton(), Qt::LeftButton);
    QCOMPARE(rechecks, 1);
}

void GlassControlsTest::environmentNearestAncestorWins()
{
    QWidget outer;
    GlassEnvironment::set(&outer, Env::glassContainer, true);
    // The tree is outer, page, inside, card, nested card. Lookups walk up from a widget and stop
    // at the first ancestor that holds the key.
    auto *page = new DesktopPageSurface(false, &outer);
    auto *inside = new QWidget(page);
    auto *card = new DesktopCardSurface(DesktopCardSurface::Role::content, inside);
    auto *nestedCard = new DesktopCardSurface(DesktopCardSurface::Role::content, card);
    QVERIFY(GlassEnvironment::flag(&outer, Env::glassContainer));
    QVERIFY(!GlassEnvironment::flag(inside, Env::glassContainer)); // the page resets it
    QVERIFY(GlassEnvironment::flag(inside, Env::semanticSurfaces));
    QVERIFY(GlassEnvironment::flag(inside, Env::controlledBackdrop));
    QVERIFY(card->castsShadow()); // cards inside a page surface cast their shadow
    QCOMPARE(card->backing().fillOpacity, 0.28);
    // A card changes the surroundings of what it contains: the same role gets a fainter fill of
    // 0.12 and no material when it lies inside another card.
    QCOMPARE(nestedCard->backing().fillOpacity, 0.12);
    QVERIFY(!nestedCard->backing().material);
    QWidget alone;
    // The counterpart to the card above: without a page surface among its ancestors a card casts
    // no shadow.
    DesktopCardSurface outside(DesktopCardSurface::Role::content, &alone);
    QVERIFY(!outside.castsShadow());

    // Optional keys: none is a value of its own; clearing hands the choice back to the ancestor.
    GlassEnvironment::set(&outer, Env::pageGlassTint, 0.3);
    QCOMPARE(GlassEnvironment::number(inside, Env::pageGlassTint), 0.3);
    GlassEnvironment::set(page, Env::pageGlassTint, QVariant());
    QCOMPARE(GlassEnvironment::number(inside, Env::pageGlassTint), std::nullopt);
    GlassEnvironment::clear(page, Env::pageGlassTint);
    QCOMPARE(GlassEnvironment::number(inside, Env::pageGlassTint), 0.3);
}

void GlassControlsTest::materialViewHidesForStaticRender()
{
    QWidget host;
    GlassEnvironment::set(&host, Env::dark, true);
    auto *material = new GlassMaterialView(std::nullopt, &host);
    // The host is never shown, so the test asks for each update itself after changing the
    // environment.
    material->refresh();
    // No material was requested, so the view picks one by appearance: hudWindow in the dark and
    // headerView in the light, as checked further down.
    QCOMPARE(material->effectiveMaterial(), GlassPainting::Material::hudWindow);
    QVERIFY(!material->effectHidden());
    // The write counter makes skipped work visible: a refresh with unchanged surroundings must not
    // touch the effect again.
    const int writes = material->writes();
    material->refresh();
    QCOMPARE(material->writes(), writes); // nothing changed, nothing written

    GlassEnvironment::set(&host, Env::staticRender, true);
    material->refresh();
    QVERIFY(material->effectHidden());
    QCOMPARE(material->alpha(), 0.0);
    // Both flags change before one refresh, which must bring the effect back and switch the
    // material together.
    GlassEnvironment::set(&host, Env::staticRender, false);
    GlassEnvironment::set(&host, Env::dark, false);
    material->refresh();
    QVERIFY(!material->effectHidden());
    QCOMPARE(material->alpha(), 1.0);
    QCOMPARE(material->effectiveMaterial(), GlassPainting::Material::headerView);
    // The view is only a backdrop, so the mouse must reach what lies beneath it.
    QVERIFY(material->testAttribute(Qt::WA_TransparentForMouseEvents));
}

void GlassControlsTest::readingColumnAndBars()
{
    QCOMPARE(PageReadingColumn::columnWidth(660.5, 860), 613); // 612.5 rounds away from zero
    QCOMPARE(PageReadingColumn::columnWidth(660.4, 860), 612);
    // The column is the page width less 48, held between 0 and the maximum: 660.4 gives 612.4 and
    // so 612, 2000 is cut to 860, and 30 would be negative and becomes 0.
    QCOMPARE(PageReadingColumn::columnWidth(2000, 860), 860);
    QCOMPARE(PageReadingColumn::columnWidth(30, 860), 0);

    QWidget page;
    auto *row = new QVBoxLayout(&page);
    auto *narrow = new PageReadingColumn(new QLabel(u"a"_s), 300);
    auto *wide = new PageReadingColumn(new QLabel(u"b"_s), 860);
    row->addWidget(narrow);
    row->addWidget(wide);
    QSignalSpy widths(wide, &PageReadingColumn::measuredWidthChanged);
    page.resize(700, 200);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // With two columns on the page, the reported width is that of the wide one; the narrow one
    // stays at its limit of 300.
    QCOMPARE(PageReadingColumn::reportedWidth(&page), wide->measuredWidth());
    QCOMPARE(narrow->measuredWidth(), 300);
    const int before = widths.size();
    // Only the height changes. Events are processed before counting, so a late signal would still
    // be noticed.
    page.resize(700, 260); // the same width writes nothing
    QCoreApplication::processEvents();
    QCOMPARE(widths.size(), before);

    QWidget track;
    track.resize(200, 6);
    auto *bars = new ProportionalBarLayout(0.25, &track);
    auto *trackFill = new QWidget;
    auto *bar = new QWidget;
    bars->addWidget(trackFill);
    bars->addWidget(bar);
    // The track is never shown, so the layout is run by hand. The first item covers the whole
    // track, the second gets the fraction: 0.25 of 200 is 50.
    bars->setGeometry(QRect(0, 0, 200, 6));
    QCOMPARE(bar->geometry(), QRect(0, 0, 50, 6));
    QCOMPARE(trackFill->geometry(), QRect(0, 0, 200, 6));
    // Fractions outside 0 to 1 are held to that range: 1.7 fills the track at 200 and -0.2 leaves
    // a width of 0, not a negative one.
    bars->setFraction(1.7);
    bars->setGeometry(QRect(0, 0, 200, 6));
    QCOMPARE(bar->width(), 200);
    bars->setFraction(-0.2);
    bars->setGeometry(QRect(0, 0, 200, 6));
    QCOMPARE(bar->width(), 0);
    QCOMPARE(bars->sizeHint(), QSize(0, 4));
}

QTEST_MAIN(GlassControlsTest)

#include "GlassControlsTest.moc"
