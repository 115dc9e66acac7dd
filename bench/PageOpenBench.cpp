// Opening a page of the main window (router selection → page built, laid out and painted)
// against showing an already built empty widget in the same window, as a ratio. See README.md.

#include <Account/AccountSession.h>
#include <App/AppLifecycleGate.h>
#include <Machines/ActiveMachineStore.h>
#include <MainWindow/LocalServersFeatureFlag.h>
#include <MainWindow/MainWindowRouter.h>
#include <MainWindow/MainWindowView.h>
#include <MainWindow/SidebarBadgeCounts.h>

#include <DesktopIsolationCore/Defaults.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

// Runs two timed switches per round in one window and reports the ratio of their medians. The
// router drives the view to a page, then the stack swaps the view for a blank widget, and both end
// with the same forced layout and paint into an image. Each timed part follows an untimed one that
// puts the window back into its starting state, so the order inside a round matters.
constexpr int kRounds = 200;

// Sorts its own copy, so the caller's order survives. For an even count it takes the upper middle
// value, index 100 of 200; the list must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// Lays out what is pending and paints `window` once, as a frame would.
void layOutAndPaint(QWidget *window, QImage &frame)
{
    // No event loop runs here, so posted layout requests are delivered by hand; otherwise the
    // paint could show stale geometry.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (window->layout())
        window->layout()->activate();
    window->render(&frame);
}

} // namespace

int main(int argc, char **argv)
{
    // The platform plugin is chosen when QApplication is constructed, so the default must be set
    // before it. A value from the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;

    LocalServersFeatureFlag flag;
    ActiveMachineStore machines;
    MainWindowRouter router(&flag, &machines);
    SidebarBadgeCounts badges;
    AccountSession session;
    AppLifecycleGate lifecycle(false);
    MainWindowView::Objects objects;
    objects.router = &router;
    objects.flag = &flag;
    objects.badges = &badges;
    objects.session = &session;
    objects.machines = &machines;
    objects.lifecycle = &lifecycle;
    objects.defaults =
        std::make_shared<DesktopIsolationCore::Defaults>(folder.filePath(u"defaults.ini"_s));

    // Declared after the objects the view points to, so it is destroyed first and takes the view,
    // its child through the layout, with it.
    QWidget window;
    auto *stack = new QStackedLayout(&window);
    auto *view = new MainWindowView(objects);
    auto *empty = new QWidget;
    stack->addWidget(view);
    stack->addWidget(empty);
    window.resize(1040, 660);
    window.show();
    QImage frame(window.size(), QImage::Format_ARGB32_Premultiplied);
    layOutAndPaint(&window, frame);

    const QStringList pages{u"inbox"_s, u"settings"_s, u"crew-control"_s, u"devices"_s,
                            u"account-board"_s};
    std::vector<double> selects;
    std::vector<double> empties;
    QElapsedTimer timer;
    for (int round = 0; round < kRounds; ++round) {
        stack->setCurrentWidget(view);
        // Leaves the previous page untimed, so the timed selection below is a real change. None of
        // the measured pages is this one.
        router.select(u"terminal-viewer"_s);
        layOutAndPaint(&window, frame);
        timer.start();
        // Cycles through the five pages, so 200 rounds open each of them 40 times.
        router.select(pages[round % pages.size()]);
        layOutAndPaint(&window, frame);
        selects.push_back(timer.nsecsElapsed() / 1e6);

        // Brings the view back and paints it untimed, so the baseline also starts from a settled
        // window.
        stack->setCurrentWidget(view);
        layOutAndPaint(&window, frame);
        timer.start();
        stack->setCurrentWidget(empty);
        layOutAndPaint(&window, frame);
        empties.push_back(timer.nsecsElapsed() / 1e6);
    }

    const double select = median(selects);
    const double baseline = median(empties);
    QTextStream out(stdout);
    out << "page open (select, lay out, paint)  median " << QString::number(select, 'f', 3)
        << " ms\n"
        << "built empty widget shown            median " << QString::number(baseline, 'f', 3)
        << " ms\n"
        << "ratio                               " << QString::number(select / baseline, 'f', 2)
        << "\n";
    return 0;
}
