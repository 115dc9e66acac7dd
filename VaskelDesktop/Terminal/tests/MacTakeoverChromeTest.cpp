/*
 * Drives the takeover chrome at three levels: the state rules, the countdown button and the
 * overlay widget. State tests replay short text events through Harness, which supplies the clock
 * and the scheduler, so waits of several seconds pass without real time. Button tests inject a
 * clock and a foreground check, then read label, enabled state and ticking. The overlay test joins
 * both: clicks go through signals into the state, and the state's model and cooldown reach the
 * widgets when the test pushes them across. That push must follow each state change, before the
 * widgets are checked.
 */
#include "Terminal/MacTakeoverChrome.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Model = MacTakeoverChromeModel;

// Lets QTest::addColumn and QFETCH carry the model inside a QVariant. The macro specialises a Qt
// template, so it has to stay at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(MacTakeoverChromeModel)

namespace {

// Writes nothing unless the environment variable names a folder, so ordinary runs leave no files.
// A failed QVERIFY here marks the test as failed but returns only from this helper; the calling
// test carries on.
void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + u".png"_s)));
}

// A fixed UTC instant: offsets added to it are exact, whatever the time zone or date of the
// machine running the tests.
const QDateTime kStart = QDateTime(QDate(2026, 12, 27), QTime(20, 0), Qt::UTC);

/// The chrome's state over a hand-moved clock and a list of scheduled steps run on demand.
struct Harness
{
    QDateTime now = kStart;
    struct Step
    {
        QDateTime due;
        std::function<void()> run;
    };
    std::vector<Step> steps;
    int changes = 0;
    int requests = 0;
    // Declared last so that the clock, step list and counters used by its callbacks are
    // constructed first and destroyed after it. The callbacks capture this, so a copied or moved
    // Harness would still act on the old object.
    MacTakeoverChromeState state{
        [this] { return now; },
        [this](std::chrono::milliseconds delay, std::function<void()> run) {
            steps.push_back({now.addMSecs(delay.count()), std::move(run)});
        },
        [this] { ++changes; }};

    /// Moves the clock and runs every step that came due, in order.
    void advance(qint64 ms)
    {
        // The clock jumps to its final value before a step runs. Steps therefore see the end time,
        // and one they schedule counts its delay from there; with zero delay it still runs within
        // this call.
        now = now.addMSecs(ms);
        for (;;) {
            // The search restarts from the front after each step, because a step may append to the
            // list and invalidate iterators.
            auto due = std::find_if(steps.begin(), steps.end(),
                                    [&](const Step &step) { return step.due <= now; });
            if (due == steps.end())
                return;
            // The callback is moved out and its entry erased before the call, since a push_back
            // from inside it could reallocate the vector that holds it.
            auto run = std::move(due->run);
            steps.erase(due);
            run();
        }
    }
    void apply(const QString &event)
    {
        // An event is a name followed by space-separated arguments. "displaced opened 5000" has
        // three parts and sets a cooldown ending 5000 ms from now; "displaced opened" has two and
        // passes no cooldown. value() yields an empty string for an absent argument, and an
        // unknown name does nothing, so a misspelt event passes silently.
        const QStringList parts = event.split(u' ');
        const QString &name = parts.first();
        if (name == u"displaced"_s)
            state.displaced(parts.value(1) == u"elsewhere"_s,
                            parts.size() > 2
                                ? std::optional(now.addMSecs(parts.value(2).toLongLong()))
                                : std::nullopt);
        else if (name == u"takeover"_s)
            state.takeOver([this] { ++requests; });
        else if (name == u"keep"_s)
            state.keepWatching();
        else if (name == u"mode"_s)
            state.authoritativeMode(parts.value(1));
        else if (name == u"wait"_s)
            advance(parts.value(1).toLongLong());
        else if (name == u"reset"_s)
            state.reset();
    }
};

/// A stand-in terminal behind the chrome: dark, with a few lines of text.
class FakeTerminal : public QWidget
{
public:
    FakeTerminal() { resize(720, 420); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        Q_UNUSED(event);
        QPainter painter(this);
        painter.fillRect(rect(), QColor(11, 13, 18));
        QFont font(u"monospace"_s);
        font.setPointSize(11);
        painter.setFont(font);
        painter.setPen(QColor(200, 210, 220));
        const QStringList lines{u"$ cargo test --workspace"_s,
                                u"   Compiling core v0.4.1"_s,
                                u"   Compiling relay v0.4.1"_s,
                                u"    Finished test in 12.3s"_s,
                                u"running 42 tests"_s,
                                u"test result: ok. 42 passed"_s,
                                u"$ _"_s};
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(16, 28 + i * 20, lines.at(i));
    }
};

} // namespace

class MacTakeoverChromeTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row holds the events, the model expected after the last one, and how many takeover
    // requests went out. The model values read in order: taken over while away (nullopt when not
    // displaced), lock bar instead of dialog, request pending, toast showing.
    void transitions_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<Model>("model");
        QTest::addColumn<int>("requests");

        QTest::newRow("displaced opens the dialog")
            << QStringList{u"displaced opened"_s} << Model{false, false, false, false} << 0;
        QTest::newRow("displaced while away")
            << QStringList{u"displaced elsewhere"_s} << Model{true, false, false, false} << 0;
        QTest::newRow("keep watching: lock bar, nothing sent")
            << QStringList{u"displaced elsewhere"_s, u"keep"_s} << Model{true, true, false, false}
            << 0;
        QTest::newRow("take over: pending lock bar")
            << QStringList{u"displaced opened"_s, u"takeover"_s} << Model{false, true, true, false}
            << 1;
        // 4000 ms of cooldown remain at the attempt, so neither the model nor the request count
        // moves.
        QTest::newRow("take over during the cooldown does nothing")
            << QStringList{u"displaced opened 5000"_s, u"wait 1000"_s, u"takeover"_s}
            << Model{false, false, false, false} << 0;
        // The clock stands exactly on the cooldown's end here, which fixes the boundary: the
        // attempt is accepted at that moment, not only after it.
        QTest::newRow("take over once the cooldown ran out")
            << QStringList{u"displaced opened 5000"_s, u"keep"_s, u"wait 5000"_s, u"takeover"_s}
            << Model{false, true, true, false} << 1;
        // Pairs with the next row to pin the limit: still pending at 4999 ms, given up at 5000 ms,
        // with the lock bar left in place.
        QTest::newRow("pending times out after 5 s")
            << QStringList{u"displaced opened"_s, u"takeover"_s, u"wait 4999"_s}
            << Model{false, true, true, false} << 1;
        QTest::newRow("pending timed out")
            << QStringList{u"displaced opened"_s, u"takeover"_s, u"wait 5000"_s}
            << Model{false, true, false, false} << 1;
        QTest::newRow("owned while pending shows the toast")
            << QStringList{u"displaced opened"_s, u"takeover"_s, u"wait 1000"_s, u"mode owned"_s}
            << Model{std::nullopt, false, false, true} << 1;
        QTest::newRow("toast leaves after 3 s")
            << QStringList{u"displaced opened"_s, u"takeover"_s, u"mode takeover"_s, u"wait 3000"_s}
            << Model{std::nullopt, false, false, false} << 1;
        // Ownership arriving at 6000 ms finds the request already timed out at 5000 ms. It still
        // clears the displacement, but the toast is reserved for an answer to a pending request.
        QTest::newRow("owned after the time-out: no toast")
            << QStringList{u"displaced opened"_s, u"takeover"_s, u"wait 6000"_s, u"mode owned"_s}
            << Model{std::nullopt, false, false, false} << 1;
        QTest::newRow("mirror leaves the lock bar")
            << QStringList{u"displaced elsewhere"_s, u"keep"_s, u"mode mirror"_s}
            << Model{true, true, false, false} << 0;
        QTest::newRow("follower leaves the dialog")
            << QStringList{u"displaced elsewhere"_s, u"mode follower"_s}
            << Model{true, false, false, false} << 0;
        QTest::newRow("a second displacement brings the dialog back")
            << QStringList{u"displaced elsewhere"_s, u"keep"_s, u"displaced opened"_s}
            << Model{false, false, false, false} << 0;
        // The scheduler has no way to cancel, so the time-out queued by the takeover still runs at
        // 5000 ms. It must leave the newer displacement alone, and the request already sent stays
        // counted.
        QTest::newRow("a late time-out after a new displacement changes nothing")
            << QStringList{u"displaced opened"_s, u"takeover"_s, u"displaced elsewhere"_s,
                           u"wait 5000"_s}
            << Model{true, false, false, false} << 1;
        QTest::newRow("pane change resets")
            << QStringList{u"displaced opened 5000"_s, u"keep"_s, u"reset"_s} << Model{} << 0;
    }
    // A fresh Harness per row keeps steps and counters from leaking between rows. Only the final
    // state is compared, so an intermediate state needs a row of its own.
    void transitions()
    {
        QFETCH(QStringList, events);
        QFETCH(Model, model);
        QFETCH(int, requests);
        Harness harness;
        for (const QString &event : events)
            harness.apply(event);
        QCOMPARE(harness.state.model(), model);
        QCOMPARE(harness.requests, requests);
    }

    void resetClearsTheCooldown()
    {
        Harness harness;
        harness.apply(u"displaced opened 5000"_s);
        // The cooldown is not part of model(), so the reset row of the table cannot see it; it is
        // checked here through its own getter.
        QVERIFY(harness.state.cooldownUntil());
        harness.apply(u"reset"_s);
        QVERIFY(!harness.state.cooldownUntil());
        // One notification for the displacement and one for the reset; the lower bound leaves room
        // for extra ones.
        QVERIFY(harness.changes >= 2);
    }

    // Seconds are rounded up, so 3100 ms reads 4s and 200 ms reads 1s. The label therefore shows
    // no 0s while the button is still disabled; at zero or below it drops the count and the button
    // is enabled.
    void countdown_data()
    {
        QTest::addColumn<std::optional<qint64>>("cooldownMs");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("no cooldown") << std::optional<qint64>() << u"Take Over"_s << true;
        QTest::newRow("4 s left") << std::optional<qint64>(4000) << u"Take Over \u00B7 4s"_s
                                  << false;
        QTest::newRow("3.1 s left")
            << std::optional<qint64>(3100) << u"Take Over \u00B7 4s"_s << false;
        QTest::newRow("0.2 s left")
            << std::optional<qint64>(200) << u"Take Over \u00B7 1s"_s << false;
        QTest::newRow("at the moment") << std::optional<qint64>(0) << u"Take Over"_s << true;
        QTest::newRow("past") << std::optional<qint64>(-2000) << u"Take Over"_s << true;
    }
    void countdown()
    {
        QFETCH(std::optional<qint64>, cooldownMs);
        QFETCH(QString, label);
        QFETCH(bool, enabled);
        MacTakeOverButton button(u"Take Over"_s);
        button.setForeground([] { return true; });
        button.setClock([] { return kStart; });
        // The clock is frozen at the start instant, so the offset is exactly the time left. Clock
        // and foreground are set beforehand because the label is checked right after this call,
        // with no refresh between.
        button.setCooldownUntil(cooldownMs ? std::optional(kStart.addMSecs(*cooldownMs))
                                           : std::nullopt);
        QCOMPARE(button.button()->text(), label);
        QCOMPARE(button.button()->isEnabled(), enabled);
        QCOMPARE(button.ticking(), !enabled);
    }

    void countdownTicksOnlyInFront()
    {
        QDateTime now = kStart;
        bool front = false;
        MacTakeOverButton button(u"Take Over"_s);
        button.setClock([&] { return now; });
        button.setForeground([&] { return front; });
        button.setCooldownUntil(kStart.addSecs(4));
        QVERIFY(!button.ticking());
        now = now.addSecs(2);
        QCOMPARE(button.button()->text(), u"Take Over \u00B7 4s"_s); // drawn once, not ticking
        front = true;
        // Moving the clock or the foreground flag alone changes nothing on the button; refresh()
        // reads both again. Two of the four seconds have gone, hence 2s, and a later refresh at
        // four seconds stops the ticking.
        button.refresh();
        QVERIFY(button.ticking());
        QCOMPARE(button.button()->text(), u"Take Over \u00B7 2s"_s);
        now = now.addSecs(2);
        button.refresh();
        QVERIFY(!button.ticking());
        QVERIFY(button.button()->isEnabled());
    }

    void overlayFollowsTheChrome()
    {
        FakeTerminal terminal;
        // The terminal owns the overlay as its parent, so it needs no delete. Its geometry is set
        // by hand because FakeTerminal has no layout to do it.
        auto *overlay = new MacTakeoverChromeOverlay(&terminal);
        overlay->setGeometry(terminal.rect());
        // Reported as not in front, so the countdown does not tick by itself; the test refreshes
        // the button after moving the clock.
        overlay->setForeground([] { return false; });
        Harness harness;
        overlay->setClock([&] { return harness.now; });
        int takeOvers = 0;
        QObject::connect(overlay, &MacTakeoverChromeOverlay::takeOverRequested, overlay,
                         [&] { harness.state.takeOver([&] { ++takeOvers; }); });
        QObject::connect(overlay, &MacTakeoverChromeOverlay::keepWatchingRequested, overlay,
                         [&] { harness.state.keepWatching(); });
        // Harness only counts change notifications, so nothing reaches the overlay until this
        // runs. A click alters the state, and the widgets follow at the next sync().
        const auto sync = [&] {
            overlay->setModel(harness.state.model(), harness.state.cooldownUntil());
        };
        terminal.show();
        QVERIFY(QTest::qWaitForWindowExposed(&terminal));
        QVERIFY(!overlay->isVisible());

        harness.apply(u"displaced opened 5000"_s);
        sync();
        QVERIFY(overlay->dialog()->isVisible());
        QVERIFY(!overlay->lockBar()->isVisible());
        QCOMPARE(overlay->dialogTitle()->text(), u"Another device took over"_s);
        QVERIFY(!overlay->dialogTakeOver()->button()->isEnabled());
        saveScreenshot(&terminal, u"takeover-dialog-opened"_s);

        // The clock has not moved since the first displacement, so the new cooldown again has its
        // full five seconds, which the lock bar shows further down.
        harness.apply(u"displaced elsewhere 5000"_s);
        sync();
        QCOMPARE(overlay->dialogTitle()->text(), u"Taken over while you were away"_s);
        saveScreenshot(&terminal, u"takeover-dialog-elsewhere"_s);

        QTest::mouseClick(overlay->keepWatchingButton(), Qt::LeftButton);
        sync();
        QVERIFY(!overlay->dialog()->isVisible());
        QVERIFY(overlay->lockBar()->isVisible());
        QVERIFY(!overlay->lockBarTakeOver()->button()->isEnabled());
        QCOMPARE(overlay->lockBarTakeOver()->button()->text(), u"Take Over \u00B7 5s"_s);
        QCOMPARE(takeOvers, 0);
        // Only the bar takes the mouse: the terminal keeps it elsewhere.
        QVERIFY(overlay->mask().contains(overlay->lockBar()->geometry().center()));
        // With a 720 by 420 terminal this is the point (360, 400), near the bottom and outside the
        // bar.
        QVERIFY(!overlay->mask().contains(QPoint(overlay->width() / 2, overlay->height() - 20)));
        saveScreenshot(&terminal, u"takeover-lockbar-cooldown"_s);

        // A click during the cooldown is refused by the disabled button and by the rule.
        QTest::mouseClick(overlay->lockBarTakeOver()->button(), Qt::LeftButton);
        QCOMPARE(takeOvers, 0);

        harness.advance(5000);
        // Advancing the harness clock does not redraw the button, so without this it would stay
        // disabled and the click below would do nothing.
        overlay->lockBarTakeOver()->refresh();
        QVERIFY(overlay->lockBarTakeOver()->button()->isEnabled());
        QCOMPARE(overlay->lockBarTakeOver()->button()->text(), u"Take Over"_s);
        saveScreenshot(&terminal, u"takeover-lockbar"_s);
        QTest::mouseClick(overlay->lockBarTakeOver()->button(), Qt::LeftButton);
        sync();
        QCOMPARE(takeOvers, 1);
        QVERIFY(overlay->pendingIndicator()->isVisible());
        QVERIFY(!overlay->lockBarTakeOver()->isVisible());
        saveScreenshot(&terminal, u"takeover-lockbar-pending"_s);

        harness.apply(u"mode owned"_s);
        sync();
        // The overlay is hidden while the toast shows, so the toast must not depend on the
        // overlay's visibility. Once its 3 s are over, toast() has to return null, not just a
        // hidden widget.
        QVERIFY(!overlay->isVisible());
        QVERIFY(overlay->toast());
        QVERIFY(overlay->toast()->isVisible());
        saveScreenshot(&terminal, u"takeover-holder-toast"_s);
        harness.advance(3000);
        sync();
        QVERIFY(!overlay->toast());
    }
};

// Creates the application object that widgets need. The .moc include after it is required because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(MacTakeoverChromeTest)
#include "MacTakeoverChromeTest.moc"
