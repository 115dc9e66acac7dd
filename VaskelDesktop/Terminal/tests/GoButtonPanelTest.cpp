/*
 * Exercises the floating go button and the parts of the viewer window around it: the window probe,
 * the performance monitor, the phone banner and the sidebar width. Placement and drag tests attach
 * a controller directly to a bare host window and a model with nothing behind it. The others build
 * the whole viewer on a scripted relay, which serves the pane list, reads a flag to mark a pane as
 * busy, and records what a press sends. Much of the work arrives through the event loop, so QTRY
 * checks wait for it, while a plain QCOMPARE or QVERIFY right after a call also asserts that the
 * effect was immediate.
 */
#include "Account/AccountSession.h"
#include "App/FirstLaunchPresentationCoordinator.h"
#include "App/StartupPresentationGate.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/SidebarBadgeCounts.h"
#include "SharedUI/PerfMonitor.h"
#include "Terminal/ComposerDeliveryHistory.h"
#include "Terminal/GoButtonPanel.h"
#include "GlassChrome/GlassEnvironment.h"
#include "Terminal/TerminalFocusBus.h"
#include "Terminal/TeamsSidebarPreferences.h"
#include "Terminal/TerminalSidebarDivider.h"
#include "Terminal/TerminalTeamsSidebar.h"
#include "Terminal/TerminalViewerModel.h"
#include "Terminal/TerminalViewerWindow.h"
#include "Terminal/TerminalViewerWindowProbe.h"
#include "DiagLogMessages.h"
#include "RemoteViewerFixture.h"

#include <DesktopIsolationCore/Defaults.h>
#include <TerminalViewerCore/CancellableSleep.h>
#include <TerminalViewerCore/PaneListStore.h>
#include <TerminalViewerCore/tests/FakeRelay.h>

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QAbstractButton>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using TerminalViewerCore::Testing::FakeRelay;

namespace {

// Pictures are written only when the environment names a folder, so an ordinary run leaves no
// files. A failed QVERIFY returns from this helper alone; the calling test goes on, already marked
// as failed.
void saveImage(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QVERIFY(image.save(QDir(folder).filePath(name + u".png"_s)));
}

/// The button enlarged on a dark card, as it sits over the terminal.
void saveButton(MacGoButtonView *button, const QString &name)
{
    // The face is painted in a 24 by 24 square under a scale of 4, which fills the 96 by 96 image
    // exactly.
    QImage image(QSize(96, 96), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(18, 22, 30));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(4, 4);
    button->face().paint(painter, QRectF(0, 0, 24, 24));
    painter.end();
    saveImage(image, name);
}

/// The host window with the floating panel drawn where it floats.
void saveHostWithPanel(QWidget *host, QWidget *panel, const QString &name)
{
    // Pending moves and repaints are handled first, so that the grab shows the settled state. The
    // panel is placed by the difference of the two positions, since both are in screen
    // coordinates.
    QCoreApplication::processEvents();
    QImage image = host->grab().toImage();
    QPainter painter(&image);
    painter.drawPixmap(panel->pos() - host->pos(), panel->grab());
    painter.end();
    saveImage(image, name);
}

// One pane entry as the relay's pane list carries it. Only the id, the label and the load differ
// between panes; the load "heavy" is what makes the viewer count an agent as working.
QJsonObject wirePane(const QString &id, bool running)
{
    return QJsonObject{{"paneId"_L1, id},
                       {"label"_L1, u"pane "_s + id},
                       {"registeredAt"_L1, 1765000000000.0},
                       {"sessionName"_L1, "main"_L1},
                       {"windowIndex"_L1, 0},
                       {"windowId"_L1, "@1"_L1},
                       {"windowName"_L1, "main"_L1},
                       {"paneIndex"_L1, 0},
                       {"paneTitle"_L1, ""_L1},
                       {"cwdBasename"_L1, ""_L1},
                       {"cmd"_L1, ""_L1},
                       {"topicPreview"_L1, ""_L1},
                       {"paneWidth"_L1, 160},
                       {"load"_L1, running ? "heavy"_L1 : "idle"_L1},
                       {"tmuxSocket"_L1, "/tmp/t.sock"_L1},
                       {"tmuxEpoch"_L1, "100-1"_L1}};
}

/// A mouse event `offset` away from where the gesture began, as the pointer moved on screen.
void sendMouse(QWidget *widget, QEvent::Type type, QPointF start, QPoint offset,
               Qt::MouseButtons buttons)
{
    // The global position is built from the gesture's start, not from the widget's present place,
    // because a drag moves the button under the pointer. The local position is then worked out
    // anew for wherever the widget is now.
    const QPointF global = start + QPointF(offset);
    QMouseEvent event(type, widget->mapFromGlobal(global), global, Qt::LeftButton, buttons,
                      Qt::NoModifier);
    // sendEvent() delivers before it returns, so callers can check the result on the next line.
    QCoreApplication::sendEvent(widget, &event);
}

/// A top-level host window of its own.
struct Host
{
    // The position and width are repeated as plain numbers in the placement test, so changing them
    // here means changing the expected coordinates there.
    explicit Host(QRect geometry = QRect(100, 80, 800, 600))
    {
        window.setObjectName(u"go-button-host"_s);
        window.setGeometry(geometry);
        window.show();
    }
    QWidget window;
};

/// The viewer window on a remote machine served by a scripted relay, with a controller and a
/// performance monitor of its own.
struct ViewerFixture : RemoteViewerFixture
{
    explicit ViewerFixture(bool demoPreset = false)
        : controller(defaults), phoneCenter(defaults), coordinator(&account)
    {
        // The handler reads the running flag at each request, so a test can flip it at any time
        // and the next fetch of the pane list reports the change.
        relay.setHandler([this](const FakeRelay::Request &request)
                             -> std::optional<FakeRelay::Reply> {
            const QByteArray path = request.path();
            if (path == "/api/panes")
                return FakeRelay::Reply{200,
                                        QJsonDocument(QJsonArray{wirePane(u"%1"_s, running),
                                                                 wirePane(u"%2"_s, false)})
                                            .toJson(QJsonDocument::Compact),
                                        {{"X-Resolved-Daemon-Id", "7"}},
                                        {}};
            if (path == "/api/send") {
                // The body of a send is kept for the tests to count and compare, and the reply
                // reports success so that the press can settle.
                sends.append(QJsonDocument::fromJson(request.body).object());
                return FakeRelay::Reply{200, R"({"ok":true})", {}, {}};
            }
            if (path == "/api/pane-status")
                return FakeRelay::Reply{200, {}, {{"Content-Type", "text/event-stream"}}, {}};
            if (path == "/api/agent-asks/pending")
                return FakeRelay::Reply{200, R"({"asks":[],"answered":[]})", {}, {}};
            // Any other path gets a plain prompt as pane content, so the viewer has something to
            // show for a selected pane.
            return FakeRelay::Reply{200, R"({"content":"$ "})", {}, {}};
        });
        TerminalViewerWindow::Objects objects = windowObjects();
        objects.goButton = &controller;
        objects.perfMonitor = &monitor;
        objects.phoneBanner = {&phoneCenter, &account, &router, &coordinator, 10ms};
        // Captured by value, because the window calls this after the constructor's parameter is
        // gone.
        objects.demoPreset = [demoPreset] { return demoPreset; };
        show(std::move(objects), QRect(60, 40, 1000, 640));
    }

    // The window uses this fixture's controller, monitor and banner objects.
    ~ViewerFixture() { closeWindow(); }

    bool running = false;
    QList<QJsonObject> sends;
    // These members are destroyed before the base class, whose window still points at them. That
    // is why the destructor closes the window first.
    GoButtonPanelController controller;
    PerfMonitor monitor;
    PhoneDiscoveryAhaCenter phoneCenter;
    FirstLaunchPresentationCoordinator coordinator;
};

/// A model with nothing behind it, for the panel's own tests.
struct LoneModel
{
    // The client is given a socket path in a fresh temporary folder where nothing listens, so the
    // model exists without ever receiving panes.
    LoneModel()
        : model(ControlPlaneCore::ControlPlaneClient(dir.filePath(u"none.sock"_s), std::nullopt,
                                                     1s),
                &session)
    {
    }
    // The order of these members matters: the model's initialiser uses both the folder and the
    // network session, so they must be constructed before it and destroyed after it.
    QTemporaryDir dir;
    QNetworkAccessManager session;
    TerminalViewerModel model;
};

} // namespace

class GoButtonPanelTest : public QObject
{
    Q_OBJECT

private slots:
    void theProbeReportsEachNewWindow();
    void aProbeGoneBeforeItsReportSaysNothing();
    void thePanelSitsInItsBand_data();
    void thePanelSitsInItsBand();
    void aDragMovesThePanelWithinItsBand();
    void thePanelShowsOnlyOverTheViewer();
    void attachingAgainKeepsOrReplacesThePanel();
    void theFaceFollowsItsState_data();
    void theFaceFollowsItsState();
    void theWindowAttachesTheButtonAndAPressSends();
    void aPressWithoutAPaneIsRefused();
    void aSmallMovementStillPressesALargerOneDrags();
    void runningPanesReachThePerformanceMonitor();
    void thePhoneBannerShowsOnlyOverTheViewer();
    void theDemoPresetNeverShowsThePhoneBanner();
    void theSidebarWidthEasesUnlessDraggedOrReduced();
    void theViewersWindowHidesWithItsPanel();
};

void GoButtonPanelTest::theProbeReportsEachNewWindow()
{
    QList<QWidget *> reports;
    // Created without a parent, because the test moves it between parents and deletes it by hand.
    auto *probe = new TerminalViewerWindowProbe([&reports](QWidget *w) { reports.append(w); });
    // The first report comes even without a window.
    QTRY_COMPARE(reports.size(), 1);
    QCOMPARE(reports.last(), nullptr);

    QWidget a;
    QWidget b;
    auto *holder = new QWidget(&a);
    probe->setParent(holder);
    // Checked without waiting: once the first report is out, a change of parent is reported within
    // setParent() itself. The widget reported is the top-level window, not the direct parent.
    QCOMPARE(reports, (QList<QWidget *>{nullptr, &a}));
    // The same window again, or updates while it stays, call nothing.
    probe->setParent(holder);
    // Counts calls to the new callback only. It has to stay 0 here, since swapping the callback
    // must not repeat the current window.
    int replaced = 0;
    probe->setOnWindow([&reports, &replaced](QWidget *w) {
        ++replaced;
        reports.append(w);
    });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(reports.size(), 2);
    QCOMPARE(replaced, 0);

    // An ancestor moved into another window takes the probe along.
    holder->setParent(&b);
    QCOMPARE(reports.last(), &b);
    QCOMPARE(replaced, 1);
    // Without a parent the holder is a window in its own right, so it is the one reported. The
    // probe without a parent reports null and not itself.
    holder->setParent(nullptr);
    QCOMPARE(reports.last(), holder);
    probe->setParent(nullptr);
    QCOMPARE(reports.last(), nullptr);
    // The five are null, a, b, the holder and null again; nothing was reported twice in a row.
    QCOMPARE(reports.size(), 5);
    delete probe;
    delete holder;
}

void GoButtonPanelTest::aProbeGoneBeforeItsReportSaysNothing()
{
    int calls = 0;
    QWidget window;
    auto *probe = new TerminalViewerWindowProbe([&calls](QWidget *) { ++calls; }, &window);
    // Deleted before the event loop runs, while the first report is still waiting. The two rounds
    // of event processing below would deliver it if it had outlived the probe.
    delete probe;
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(calls, 0);
}

void GoButtonPanelTest::thePanelSitsInItsBand_data()
{
    // An invalid QVariant stands for a key that is not written at all, which is different from a
    // stored value of the wrong type.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("legacy");
    QTest::addColumn<int>("hostHeight");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<bool>("pinned");
    QTest::newRow("nothing stored") << QVariant() << QVariant() << 600 << 0.35 << false;
    // Out of range values are clamped, not replaced by the default. A fraction of 1 means the top
    // of the band and 0 the bottom.
    QTest::newRow("above 1") << QVariant(1.7) << QVariant() << 600 << 1.0 << false;
    QTest::newRow("below 0") << QVariant(-0.2) << QVariant() << 600 << 0.0 << false;
    // When both keys are present the newer one wins: 0.5 is used and the 0.8 of the pair is
    // ignored.
    QTest::newRow("stored") << QVariant(0.5) << QVariant(QVariantList{0.1, 0.8}) << 600 << 0.5
                            << false;
    // The second number of the legacy pair is the vertical one, so 0.8 is taken and 0.1 dropped.
    QTest::newRow("legacy pair") << QVariant() << QVariant(QVariantList{0.1, 0.8}) << 600 << 0.8
                                 << false;
    // A list that does not have exactly two entries is no pair, so the default of 0.35 applies.
    QTest::newRow("legacy of three") << QVariant() << QVariant(QVariantList{0.1, 0.8, 0.2}) << 600
                                     << 0.35 << false;
    QTest::newRow("not a number") << QVariant(u"high"_s) << QVariant() << 600 << 0.35 << false;
    // A height of 100 leaves no room for the band: the top limit would be 80 + 52 = 132 and the
    // bottom limit 80 + 100 - 44 - 24 = 112. The stored fraction is kept in the table but has no
    // effect on the place.
    QTest::newRow("short host") << QVariant(0.9) << QVariant() << 100 << 0.9 << true;
}

void GoButtonPanelTest::thePanelSitsInItsBand()
{
    QFETCH(QVariant, stored);
    QFETCH(QVariant, legacy);
    QFETCH(int, hostHeight);
    QFETCH(double, fraction);
    QFETCH(bool, pinned);
    QTemporaryDir dir;
    auto defaults = std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"d.ini"_s));
    if (stored.isValid())
        defaults->setValue(u"VaskelGoButtonVerticalFraction.VaskelGoButton"_s, stored);
    if (legacy.isValid())
        defaults->setValue(u"VaskelGoButtonRelativePosition.VaskelGoButton"_s, legacy);
    LoneModel lone;
    GoButtonPanelController controller(defaults);
    Host host(QRect(100, 80, 800, hostHeight));
    controller.attach(&lone.model, &host.window);
    QWidget *panel = controller.panel();
    QVERIFY(panel);
    QTRY_VERIFY(panel->isVisible());
    // The right edge sits 4 points inside the window's.
    QCOMPARE(panel->x(), 100 + 800 - 24 - 4);
    const auto [highest, lowest] = controller.band();
    // With the limits crossed, both collapse to the position that centres the panel in the window:
    // (80 + 80 + 100 - 24) / 2 = 118.
    if (pinned) {
        QCOMPARE(highest, lowest);
        QCOMPARE(highest, (80 + 80 + 100 - 24) / 2);
    } else {
        // For the host of 600 the band runs from 132 to 612, a span of 480. The 24 is the panel's
        // own height, taken off because the band limits its top edge.
        QCOMPARE(highest, 80 + 52);
        QCOMPARE(lowest, 80 + 600 - 44 - 24);
    }
    // The fraction counts upwards from the lowest place. The default 0.35 gives 612 - 0.35 * 480 =
    // 444, and 0.8 gives 228. In a collapsed band the span is 0 and the fraction drops out.
    QCOMPARE(panel->y(), int(std::lround(lowest - fraction * (lowest - highest))));
    // The legacy key is only read.
    QCOMPARE(defaults->value(u"VaskelGoButtonRelativePosition.VaskelGoButton"_s), legacy);
    if (QTest::currentDataTag() == QLatin1String("nothing stored"))
        saveHostWithPanel(&host.window, panel, u"go-button-panel-placed"_s);
}

void GoButtonPanelTest::aDragMovesThePanelWithinItsBand()
{
    QTemporaryDir dir;
    auto defaults = std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"d.ini"_s));
    LoneModel lone;
    GoButtonPanelController controller(defaults);
    Host host;
    controller.attach(&lone.model, &host.window);
    QWidget *panel = controller.panel();
    const auto [highest, lowest] = controller.band();
    const int x = panel->x();

    controller.dragBegan();
    // Far beyond the band, so the panel stops at its top limit. The column does not change, as a
    // drag is vertical only.
    controller.dragChanged(-5000);
    QCOMPARE(panel->pos(), QPoint(x, highest));
    controller.dragEnded();
    // The stored fraction is the inverse of the placement formula: at the top of the band (612 -
    // 132) / 480 = 1.
    QCOMPARE(defaults->value(u"VaskelGoButtonVerticalFraction.VaskelGoButton"_s).toDouble(), 1.0);

    controller.dragBegan();
    controller.dragChanged(100);
    // The offset is measured from where this drag began, here the top limit.
    QCOMPARE(panel->y(), highest + 100);
    controller.dragChanged(5000);
    QCOMPARE(panel->y(), lowest);
    controller.dragEnded();
    QCOMPARE(defaults->value(u"VaskelGoButtonVerticalFraction.VaskelGoButton"_s).toDouble(), 0.0);
    // Without a drag begun, a change moves nothing.
    controller.dragChanged(-100);
    QCOMPARE(panel->y(), lowest);

    // A short host pins the panel: a drag cannot move it and 0.35 is saved.
    host.window.setGeometry(100, 80, 800, 100);
    // The resize reaches the controller as an event, so the new place is waited for.
    QTRY_COMPARE(panel->y(), controller.band().first);
    const int pinned = panel->y();
    controller.dragBegan();
    controller.dragChanged(-30);
    QCOMPARE(panel->y(), pinned);
    controller.dragEnded();
    // The collapsed band has a span of 0, which the usual quotient cannot divide by. The default
    // is stored in its place, replacing the 0.0 saved by the drag before.
    QCOMPARE(defaults->value(u"VaskelGoButtonVerticalFraction.VaskelGoButton"_s).toDouble(), 0.35);
}

void GoButtonPanelTest::thePanelShowsOnlyOverTheViewer()
{
    QTemporaryDir dir;
    auto defaults = std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"d.ini"_s));
    LoneModel lone;
    GoButtonPanelController controller(defaults);
    Host host;
    controller.attach(&lone.model, &host.window);
    QWidget *panel = controller.panel();
    QVERIFY(panel->isVisible());

    controller.setSurfaceActive(false);
    QVERIFY(!panel->isVisible());
    // While inactive the panel also lets mouse events through, so it cannot take clicks meant for
    // the page that covers the viewer.
    QVERIFY(panel->testAttribute(Qt::WA_TransparentForMouseEvents));
    controller.setSurfaceActive(true);
    QVERIFY(panel->isVisible());
    QVERIFY(!panel->testAttribute(Qt::WA_TransparentForMouseEvents));

    // The window moving takes the panel along.
    host.window.move(300, 200);
    QTRY_COMPARE(panel->x(), controller.columnX());
    // QRect::right() is the last column inside the rectangle, hence the + 1. At x 300 and a width
    // of 800 that gives 1099 + 1 - 24 - 4 = 1072.
    QCOMPARE(controller.columnX(), host.window.geometry().right() + 1 - 24 - 4);

    // Minimising, restoring, hiding and showing the host must each carry over to the panel without
    // another attach().
    host.window.showMinimized();
    QTRY_VERIFY(!panel->isVisible());
    host.window.showNormal();
    QTRY_VERIFY(panel->isVisible());
    host.window.hide();
    QTRY_VERIFY(!panel->isVisible());
    host.window.show();
    QTRY_VERIFY(panel->isVisible());

    // Closing the window detaches the controller.
    host.window.close();
    QTRY_VERIFY(!controller.panel());
    QVERIFY(!controller.model());
    QVERIFY(!controller.hostWindow());
}

void GoButtonPanelTest::attachingAgainKeepsOrReplacesThePanel()
{
    QTemporaryDir dir;
    auto defaults = std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"d.ini"_s));
    LoneModel lone;
    LoneModel other;
    GoButtonPanelController controller(defaults);
    Host host;
    controller.attach(&lone.model, &host.window);
    // A QPointer turns null when its widget is deleted, so it can show later that the old panel is
    // really gone.
    const QPointer<QWidget> first = controller.panel();
    controller.attach(&lone.model, &host.window);
    // Attaching the same model and window again is harmless: the very same panel stays.
    QCOMPARE(controller.panel(), first.data());

    Host second(QRect(50, 50, 600, 500));
    controller.attach(&lone.model, &second.window);
    // The old panel may be deleted a little later, but its replacement must already exist once the
    // wait is over.
    QTRY_VERIFY(!first);
    QVERIFY(controller.panel());
    QCOMPARE(controller.hostWindow(), &second.window);
    controller.attach(&other.model, &second.window);
    QCOMPARE(controller.model(), &other.model);

    // A window that goes away takes the panel with it.
    {
        // The host is destroyed while still attached. The controller has to notice this by itself,
        // as nobody calls detach() before the checks below.
        Host brief;
        controller.attach(&other.model, &brief.window);
        QVERIFY(controller.panel());
    }
    QVERIFY(!controller.panel());
    QVERIFY(!controller.hostWindow());
    // Detaching after the window has already gone must still work, and clears the model too.
    controller.detach();
    QVERIFY(!controller.model());
}

void GoButtonPanelTest::theFaceFollowsItsState_data()
{
    using BrivaneCore::GoButtonFeedback;
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("active");
    QTest::addColumn<GoButtonFeedback>("feedback");
    QTest::addColumn<bool>("reduceTransparency");
    QTest::addColumn<double>("opacity");
    QTest::newRow("disabled") << false << false << GoButtonFeedback::Idle << false << 0.4;
    QTest::newRow("resting") << true << false << GoButtonFeedback::Idle << false << 0.8;
    QTest::newRow("hovered") << true << true << GoButtonFeedback::Idle << false << 0.95;
    QTest::newRow("pressed") << true << true << GoButtonFeedback::Pressed << false << 1.0;
    // A press without the active state stays just below full opacity, 0.96 against 1.0, so the two
    // flags act together and neither simply overrides the other.
    QTest::newRow("pressed resting") << true << false << GoButtonFeedback::Pressed << false << 0.96;
    // The face here is disabled, which alone would give 0.4. Reduced transparency takes precedence
    // and makes the disc fully opaque.
    QTest::newRow("reduced transparency") << false << false << GoButtonFeedback::Idle << true
                                          << 1.0;
}

void GoButtonPanelTest::theFaceFollowsItsState()
{
    QFETCH(bool, enabled);
    QFETCH(bool, active);
    QFETCH(BrivaneCore::GoButtonFeedback, feedback);
    QFETCH(bool, reduceTransparency);
    QFETCH(double, opacity);
    MacGoButtonFace face;
    face.enabled = enabled;
    face.active = active;
    face.feedback = feedback;
    face.reduceTransparency = reduceTransparency;
    // qFuzzyCompare() compares relative to the size of the values and is of no use around zero, so
    // a new row needs an opacity above 0.
    QVERIFY(qFuzzyCompare(face.discOpacity(), opacity));
}

void GoButtonPanelTest::theWindowAttachesTheButtonAndAPressSends()
{
    ViewerFixture f;
    // The probe hands the controller the window the page sits in.
    QTRY_VERIFY(f.controller.panel());
    QCOMPARE(f.controller.model(), &f.model());
    QCOMPARE(f.controller.hostWindow(), &f.top);
    QTRY_VERIFY(!f.model().paneList().orderedPaneIds().isEmpty());
    f.window->selectPaneFromSidebar(u"%1"_s);
    QTRY_COMPARE(f.model().selectedPaneId(), std::optional(u"%1"_s));

    MacGoButtonView *button = f.controller.button();
    QVERIFY(button);
    QTRY_VERIFY(button->isButtonEnabled());
    QCOMPARE(button->accessibleName(), u"Tell the agent to continue: yes, go ahead"_s);
    saveHostWithPanel(&f.top, f.controller.panel(), u"viewer-go-button"_s);
    saveButton(button, u"go-button-enabled"_s);

    QTest::mouseClick(button, Qt::LeftButton);
    // The button shows Accepted as soon as the click is handled. The request reaches the relay
    // later, so the count of sends is waited for.
    QCOMPARE(button->feedback(), BrivaneCore::GoButtonFeedback::Accepted);
    saveButton(button, u"go-button-accepted"_s);
    QTRY_COMPARE(f.sends.size(), 1);
    QCOMPARE(f.sends.first().value("text"_L1).toString(), u"yes, go ahead"_s);
    // Settled and cooling down: a second press sends nothing. (A machine too busy to get here
    // within the cooldown skips this step; the gate's own test covers it.)
    QTRY_VERIFY(!button->gate().hold() || !button->gate().hold()->inFlightUntil);
    // The margin of half a second gives the checks below time to finish before the cooldown runs
    // out.
    if (button->gate().hold() &&
        QDateTime::currentDateTimeUtc().addMSecs(500) < button->gate().hold()->cooldownUntil) {
        QCOMPARE(button->accessibilityValue(), u"Already sending"_s);
        QVERIFY(!button->isButtonEnabled());
        saveButton(button, u"go-button-locked"_s);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(f.sends.size(), 1);
    }
    QTRY_COMPARE(button->feedback(), BrivaneCore::GoButtonFeedback::Idle);
    // Whether the window was in front depends on the desktop running the test, so both wordings
    // pass. The %1 is the literal pane id, since arg() is never called on these strings.
    QTRY_VERIFY(Testing::loggedMessages().contains(
                    u"go-button press pane=%1 frontmost=yes outcome=sent"_s) ||
                Testing::loggedMessages().contains(
                    u"go-button press pane=%1 frontmost=no outcome=sent after bringing the "
                    "window forward"_s));
    QVERIFY(Testing::loggedMessages().contains(
        u"go-button press pane=%1 frontmost=yes outcome=tap action=send(\"yes, go ahead\")"_s) ||
            Testing::loggedMessages().contains(
                u"go-button press pane=%1 frontmost=no outcome=tap action=send(\"yes, go ahead\")"_s));
    QCOMPARE(f.sends.size(), 1);
    // The face returns to rest; the cooldown passes and the next phrase goes.
    QTRY_VERIFY_WITH_TIMEOUT(button->isButtonEnabled(), 10000);
    // Which phrase comes next is left open; it only has to be one of the known phrases.
    QVERIFY(BrivaneCore::GoButtonPhrases::continues().front() != QString() &&
            std::find(BrivaneCore::GoButtonPhrases::continues().cbegin(),
                      BrivaneCore::GoButtonPhrases::continues().cend(),
                      button->nextPhrase()) != BrivaneCore::GoButtonPhrases::continues().cend());
    // Read before the click, because the press may move the button on to a further phrase.
    const QString next = button->nextPhrase();
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE(f.sends.size(), 2);
    QCOMPARE(f.sends.last().value("text"_L1).toString(), next);

    // Another page hides the panel; coming back shows it.
    f.router.select(u"crew-control"_s);
    QVERIFY(!f.controller.panel()->isVisible());
    f.router.select(u"terminal-viewer"_s);
    QVERIFY(f.controller.panel()->isVisible());
    // Switching panes drops the hold.
    f.window->selectPaneFromSidebar(u"%2"_s);
    // The hold belongs to the pane that was pressed, so it must not lock the button for the pane
    // selected now.
    QTRY_VERIFY(!button->gate().hold());

    // The window going away detaches the button.
    f.top.hide();
    // Hiding the top window goes further than switching pages: the controller lets go of its panel
    // and a new one is made on show.
    QTRY_VERIFY(!f.controller.panel());
    f.top.show();
    QTRY_VERIFY(f.controller.panel());
}

void GoButtonPanelTest::aPressWithoutAPaneIsRefused()
{
    ViewerFixture f;
    QTRY_VERIFY(f.controller.panel());
    MacGoButtonView *button = f.controller.button();
    QTRY_VERIFY(!f.model().paneList().orderedPaneIds().isEmpty());
    // Clears the selection although panes exist, so that the refusal comes from the missing
    // selection and not from an empty list.
    f.model().selectPane(std::nullopt, PaneSelectionReason::SurfaceCreated);
    QTRY_VERIFY(!f.model().selectedPaneId());
    QCOMPARE(button->accessibleName(), u"No agent selected \u2014 the go button is disabled"_s);
    QVERIFY(!button->isButtonEnabled());
    saveButton(button, u"go-button-disabled"_s);
    // The view handles the click even though it counts as disabled. That is how the press can be
    // answered with Refused and logged.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->feedback(), BrivaneCore::GoButtonFeedback::Refused);
    saveButton(button, u"go-button-refused"_s);
    // The value of frontmost varies with the desktop, so the search stops before it and runs over
    // the joined text, not whole lines.
    QTRY_VERIFY(Testing::loggedMessages().join(u'\n').contains(
        u"go-button press pane=none frontmost="_s));
    QVERIFY(Testing::loggedMessages().join(u'\n').contains(
        u"outcome=tap action=disabled(BrivaneCore.GoButtonDisabledReason.noPane)"_s));
    QTRY_COMPARE(button->feedback(), BrivaneCore::GoButtonFeedback::Idle);
    // A refused press leaves no trace in the gate: nothing is sent and no cooldown begins.
    QVERIFY(f.sends.isEmpty());
    QVERIFY(!button->gate().hold());
}

void GoButtonPanelTest::aSmallMovementStillPressesALargerOneDrags()
{
    ViewerFixture f;
    QTRY_VERIFY(f.controller.panel());
    QTRY_VERIFY(!f.model().paneList().orderedPaneIds().isEmpty());
    f.window->selectPaneFromSidebar(u"%1"_s);
    MacGoButtonView *button = f.controller.button();
    QTRY_VERIFY(button->isButtonEnabled());
    QWidget *panel = f.controller.panel();

    // Two points is still a press.
    QPointF start = button->mapToGlobal(QPointF(12, 12));
    sendMouse(button, QEvent::MouseButtonPress, start, {}, Qt::LeftButton);
    QCOMPARE(button->feedback(), BrivaneCore::GoButtonFeedback::Pressed);
    sendMouse(button, QEvent::MouseMove, start, QPoint(0, 2), Qt::LeftButton);
    sendMouse(button, QEvent::MouseButtonRelease, start, QPoint(0, 2), Qt::NoButton);
    QTRY_COMPARE(f.sends.size(), 1);

    // Three points or more moves the panel and sends nothing.
    QTRY_VERIFY_WITH_TIMEOUT(button->isButtonEnabled(), 10000);
    const int before = panel->y();
    start = button->mapToGlobal(QPointF(12, 12));
    sendMouse(button, QEvent::MouseButtonPress, start, {}, Qt::LeftButton);
    sendMouse(button, QEvent::MouseMove, start, QPoint(0, -3), Qt::LeftButton);
    // Crossing the threshold ends the press at once, so the later release can no longer send.
    QCOMPARE(button->feedback(), BrivaneCore::GoButtonFeedback::Idle);
    // The panel moves by the full 3 points; the distance used up by the threshold is not taken
    // off.
    QCOMPARE(panel->y(), before - 3);
    sendMouse(button, QEvent::MouseMove, start, QPoint(0, -40), Qt::LeftButton);
    sendMouse(button, QEvent::MouseButtonRelease, start, QPoint(0, -40), Qt::NoButton);
    // Offsets count from the start of the gesture and do not add up: after -3 and -40 the panel is
    // 40 higher, not 43.
    QCOMPARE(panel->y(), before - 40);
    const auto [highest, lowest] = f.controller.band();
    // With the window at y 40 and 640 high the band runs from 92 to 612. A panel that starts at
    // 430, the place for 0.35, ends at 390 and stores (612 - 390) / 520, about 0.427.
    QCOMPARE(f.defaults->value(u"VaskelGoButtonVerticalFraction.VaskelGoButton"_s).toDouble(),
             double(lowest - panel->y()) / double(lowest - highest));
    // Gives a send wrongly queued by the release the chance to start before the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(f.sends.size(), 1);
}

void GoButtonPanelTest::runningPanesReachThePerformanceMonitor()
{
    ViewerFixture f;
    f.monitor.start();
    QCOMPARE(f.monitor.timerGeneration(), 1);
    QCOMPARE(f.monitor.samplingInterval(), std::optional(500ms));
    QTRY_VERIFY(!f.model().paneList().orderedPaneIds().isEmpty());
    QVERIFY(!f.window->anyAgentWorking());
    QVERIFY(!f.monitor.turnRunning());

    // Takes effect with the next fetch of the pane list, hence the longer wait.
    f.running = true;
    QTRY_VERIFY_WITH_TIMEOUT(f.window->anyAgentWorking(), 10000);
    QVERIFY(f.monitor.turnRunning());
    // A change of turn while visible rebuilds no timer.
    QCOMPARE(f.monitor.timerGeneration(), 1);
    QTRY_VERIFY(f.monitor.samplingWakeupCount() > 0);

    f.running = false;
    QTRY_VERIFY_WITH_TIMEOUT(!f.window->anyAgentWorking(), 10000);
    QVERIFY(!f.monitor.turnRunning());

    // Hidden, the timer goes; visible again, a new one starts.
    f.monitor.setWindowVisible(false);
    QCOMPARE(f.monitor.samplingInterval(), std::nullopt);
    // Taking the timer away counts as a generation too, so hiding gives 2 and showing again gives
    // 3. Repeating the same visibility in between changes nothing.
    QCOMPARE(f.monitor.timerGeneration(), 2);
    const quint64 count = f.monitor.samplingWakeupCount();
    f.monitor.setWindowVisible(false);
    QCOMPARE(f.monitor.timerGeneration(), 2);
    f.monitor.setWindowVisible(true);
    QCOMPARE(f.monitor.timerGeneration(), 3);
    // The count is compared with the one saved while hidden, which shows that the new timer really
    // fires.
    QTRY_VERIFY(f.monitor.samplingWakeupCount() > count);
    // Started once only.
    f.monitor.start();
    QCOMPARE(f.monitor.timerGeneration(), 3);
}

void GoButtonPanelTest::thePhoneBannerShowsOnlyOverTheViewer()
{
    ViewerFixture f;
    QTRY_VERIFY(!f.model().paneList().orderedPaneIds().isEmpty());
    PhoneDiscoveryAhaBanner *banner = f.window->phoneBanner();
    QVERIFY(banner);
    // Panes alone do not start the banner's count; an agent has to be working.
    QVERIFY(!banner->isCounting());
    f.running = true;
    QTRY_VERIFY_WITH_TIMEOUT(f.window->anyAgentWorking(), 10000);
    QTRY_VERIFY(f.phoneCenter.isPresented());
    // The presence is eased in, so the banner is fully there only some time after the centre
    // presents it.
    QTRY_COMPARE(banner->presence(), 1.0);
    QVERIFY(banner->isVisible());
    // At the bottom trailing corner of the page, above the composer of the live pane.
    QCOMPARE(banner->geometry().right(), f.window->width() - 1);
    f.window->selectPaneFromSidebar(u"%1"_s);
    QTRY_VERIFY(f.window->composerField()->isVisible());
    // QRect::bottom() is the last row inside, so + 1 gives the first row below the banner. It must
    // equal the composer's top edge, mapped into the window's coordinates: the two touch without
    // overlapping.
    QTRY_COMPARE(banner->geometry().bottom() + 1,
                 f.window->composerField()->mapTo(f.window, QPoint(0, 0)).y());
    saveImage(f.window->grab().toImage(), u"viewer-phone-banner"_s);

    // Another page takes it away at once; coming back brings it again.
    f.router.select(u"crew-control"_s);
    QTRY_VERIFY(!banner->isVisible());
    f.router.select(u"terminal-viewer"_s);
    QTRY_VERIFY(banner->isVisible());
    QTest::mouseClick(banner->findChild<QAbstractButton *>(u"phone-discovery-dismiss"_s),
                      Qt::LeftButton);
    QTRY_VERIFY(!banner->isVisible());
    // Dismissing ends the presentation itself, whereas switching pages only hid the banner.
    QVERIFY(!f.phoneCenter.isPresented());
}

void GoButtonPanelTest::theDemoPresetNeverShowsThePhoneBanner()
{
    ViewerFixture f(true);
    f.running = true;
    // Waiting for a working agent first matters: it is the condition that brings up the banner in
    // the test before, so its absence here is down to the preset.
    QTRY_VERIFY_WITH_TIMEOUT(f.window->anyAgentWorking(), 10000);
    QVERIFY(!f.window->phoneBanner()->isCounting());
    QCOMPARE(f.phoneCenter.streak(), 0.0);
    QVERIFY(!f.phoneCenter.isPresented());
}

void GoButtonPanelTest::theSidebarWidthEasesUnlessDraggedOrReduced()
{
    ViewerFixture f;
    QTRY_COMPARE(f.window->sidebar()->width(), 188);
    // A committed change eases to its width.
    const int narrow = qRound(TeamsSidebarPreferences::kNarrowWidth);
    f.window->toggleSidebarWidth();
    // The committed width is the target from the start, while the widget is still wider and on its
    // way there. Code that needs the final value should read sidebarWidth().
    QCOMPARE(f.window->sidebarWidth(), TeamsSidebarPreferences::kNarrowWidth);
    QVERIFY(f.window->sidebarWidthAnimating());
    QVERIFY(f.window->sidebar()->width() > narrow);
    QTRY_COMPARE(f.window->sidebar()->width(), narrow);
    QTRY_VERIFY(!f.window->sidebarWidthAnimating());
    f.window->toggleSidebarWidth();
    QTRY_COMPARE(f.window->sidebar()->width(), 188);

    // A drag follows the pointer at once.
    TerminalSidebarDivider *divider = f.window->divider();
    const QPoint start(divider->width() / 2, divider->height() / 2);
    QTest::mousePress(divider, Qt::LeftButton, {}, start);
    // Built by hand so that the left button counts as held during the move, with NoButton as the
    // cause, as Qt reports real moves.
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(-30, 0)),
                     divider->mapToGlobal(QPointF(start + QPoint(-30, 0))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(divider, &move);
    QVERIFY(!f.window->sidebarWidthAnimating());
    // Mid-drag the widget already has the rounded committed width, so no easing lags behind the
    // pointer.
    QCOMPARE(f.window->sidebar()->width(), qRound(f.window->sidebarWidth()));
    QVERIFY(f.window->sidebar()->width() < 188);
    QTest::mouseRelease(divider, Qt::LeftButton, {}, start + QPoint(-30, 0));
    QTRY_COMPARE(f.window->sidebar()->width(), qRound(f.window->sidebarWidth()));

    // With reduced motion the width changes at once.
    GlassEnvironment::set(f.window, GlassEnvironment::Key::reduceMotion, true);
    f.window->toggleSidebarWidth();
    QVERIFY(!f.window->sidebarWidthAnimating());
    QCOMPARE(f.window->sidebar()->width(), qRound(f.window->sidebarWidth()));
}

void GoButtonPanelTest::theViewersWindowHidesWithItsPanel()
{
    ViewerFixture f;
    QTRY_VERIFY(f.controller.panel());
    // Watches the widget itself, since the controller's own pointer is cleared before the widget
    // is deleted.
    const QPointer<QWidget> panel = f.controller.panel();
    // The viewer lets the panel go while its window hides its children, from a list that still
    // names the panel (a panel deleted then crashed the hide): it goes once the hide is over.
    f.top.hide();
    QVERIFY(!f.controller.panel());
    // Still alive right after the hide, though the controller has already let go of it. Only the
    // return to the event loop below lets it be deleted.
    QVERIFY(panel);
    QVERIFY(!panel->isVisible());
    QTRY_VERIFY(!panel);
    // Shown again, the viewer hosts a new panel.
    f.top.show();
    QTRY_VERIFY(f.controller.panel());
    QTRY_VERIFY(f.controller.panel()->isVisible());
    QTRY_VERIFY(!f.model().paneList().orderedPaneIds().isEmpty());
    saveHostWithPanel(&f.top, f.controller.panel(), u"viewer-go-button-shown-again"_s);
}

QTEST_MAIN(GoButtonPanelTest)
#include "GoButtonPanelTest.moc"
