/*
 * Plays scripted sequences of begin, expire, painted and retry calls on a Recovery and checks
 * which target it finally reports as delayed and which as painted. The data rows hold the steps as
 * short strings; recovery() splits them, turns target names into identities, and remembers the two
 * latest attempts so that a row can expire the superseded one. Each row starts from a new
 * Recovery, so no state passes between rows. A separate test calls forceWindowDisplay() with no
 * window, with a hidden one and with an exposed one.
 */
#include "Terminal/LiveSurfaceFirstFrame.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using LiveSurfaceFirstFrame::Recovery;

namespace {

// T and T@7 share the first field and differ only in the second, so they are told apart only if
// the comparison looks beyond the pane. Every name other than these two yields the identity of U,
// so a misspelt name in a row is not caught here.
MacTerminalSurfaceIdentity identity(const QString &name)
{
    if (name == u"T@7"_s)
        return {u"%1"_s, 7, std::nullopt}; // T on another machine
    return {name == u"T"_s ? u"%1"_s : u"%2"_s, std::nullopt, std::nullopt};
}

} // namespace

class LiveSurfaceFirstFrameTest : public QObject
{
    Q_OBJECT

private slots:
    void recovery_data();
    void recovery();
    void forceWindowDisplayNeedsAVisibleWindow();
};

void LiveSurfaceFirstFrameTest::recovery_data()
{
    // Steps: "begin X -> attempt|none|same", "expire" (the last attempt begun),
    // "expire old" (the attempt before it), "painted X", "retry X -> 1|0"; then the expected
    // delayed and painted targets ("-" for none). X is T, U or T@7 (T on another daemon).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("delayed");
    QTest::addColumn<QString>("painted");

    QTest::newRow("a wait that runs out delays its target")
        << QStringList{u"begin T -> attempt"_s, u"expire"_s} << u"T"_s << u"-"_s;
    QTest::newRow("beginning the same target keeps the attempt")
        << QStringList{u"begin T -> attempt"_s, u"begin T -> same"_s, u"expire"_s} << u"T"_s
        << u"-"_s;
    // The expiry at the end belongs to the first attempt, which `last` still holds because a
    // "none" step leaves it alone. It arrives after the paint and must not mark T as delayed.
    QTest::newRow("painted first: nothing to wait for")
        << QStringList{u"begin T -> attempt"_s, u"painted T"_s, u"begin T -> none"_s, u"expire"_s}
        << u"-"_s << u"T"_s;
    QTest::newRow("painted without an attempt, then a begin waits for nothing")
        << QStringList{u"painted T"_s, u"begin T -> none"_s} << u"-"_s << u"T"_s;
    QTest::newRow("another target's paint changes nothing")
        << QStringList{u"begin T -> attempt"_s, u"painted U"_s, u"expire"_s} << u"T"_s << u"-"_s;
    QTest::newRow("a paint clears the delay")
        << QStringList{u"begin T -> attempt"_s, u"expire"_s, u"painted T"_s} << u"-"_s << u"T"_s;
    // Both attempts name T, yet expiring the first must not delay the second, so an attempt has to
    // be told apart by more than its target.
    QTest::newRow("a stale attempt of the same target is ignored")
        << QStringList{u"begin T -> attempt"_s, u"expire"_s, u"retry T -> 1"_s,
                       u"begin T -> attempt"_s, u"expire old"_s}
        << u"-"_s << u"-"_s;
    QTest::newRow("retry only while delayed, once")
        << QStringList{u"begin T -> attempt"_s, u"retry T -> 0"_s, u"expire"_s, u"retry T -> 1"_s,
                       u"retry T -> 0"_s}
        << u"-"_s << u"-"_s;
    // U's expiry would leave U delayed; beginning T drops that. T gets an attempt instead of
    // "none", which shows that its earlier painted mark was lost when U began.
    QTest::newRow("switching panes clears the delay and the painted mark")
        << QStringList{u"begin T -> attempt"_s, u"painted T"_s, u"begin U -> attempt"_s,
                       u"expire"_s, u"begin T -> attempt"_s}
        << u"-"_s << u"-"_s;
    QTest::newRow("another daemon's pane is another target")
        << QStringList{u"begin T -> attempt"_s, u"painted T"_s, u"begin T@7 -> attempt"_s,
                       u"expire"_s}
        << u"T@7"_s << u"-"_s;
}

void LiveSurfaceFirstFrameTest::recovery()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, delayed);
    QFETCH(QString, painted);

    Recovery recovery;
    std::optional<Recovery::Attempt> last;
    // Trails `last` by one new attempt; "same" and "none" steps move neither.
    std::optional<Recovery::Attempt> previous;
    for (const QString &step : steps) {
        const QStringList words = step.split(u' ');
        if (words.first() == u"begin"_s) {
            const std::optional<Recovery::Attempt> attempt = recovery.begin(identity(words.at(1)));
            if (words.last() == u"none"_s) {
                QVERIFY2(!attempt, qPrintable(step));
            } else if (words.last() == u"same"_s) {
                QVERIFY2(attempt && attempt == last, qPrintable(step));
            } else {
                // Also holds for the first begin of a row, since an attempt never equals an empty
                // optional.
                QVERIFY2(attempt && attempt != last, qPrintable(step));
                previous = std::exchange(last, attempt);
            }
        } else if (words.first() == u"expire"_s) {
            const std::optional<Recovery::Attempt> which = words.size() > 1 ? previous : last;
            // "expire old" needs two new attempts earlier in the row; otherwise `previous` is
            // still empty and the row fails here.
            QVERIFY(which);
            recovery.expire(*which);
        } else if (words.first() == u"painted"_s) {
            recovery.markPainted(identity(words.at(1)));
        } else {
            QCOMPARE(recovery.retry(identity(words.at(1))), words.last() == u"1"_s);
        }
    }
    // Translates an identity back to its row name, so that a mismatch prints readable names; "?"
    // marks an identity that none of the three names produces.
    const auto named = [](const std::optional<MacTerminalSurfaceIdentity> &id) -> QString {
        if (!id)
            return u"-"_s;
        for (const QString &name : {u"T"_s, u"U"_s, u"T@7"_s}) {
            if (identity(name) == *id)
                return name;
        }
        return u"?"_s;
    };
    QCOMPARE(named(recovery.delayedTarget()), delayed);
    QCOMPARE(named(recovery.painted()), painted);
}

void LiveSurfaceFirstFrameTest::forceWindowDisplayNeedsAVisibleWindow()
{
    LiveSurfaceFirstFrame::forceWindowDisplay(); // no windows at all: nothing happens
    QWidget hidden;
    LiveSurfaceFirstFrame::forceWindowDisplay();
    QWidget shown;
    shown.resize(80, 40);
    shown.show();
    // show() alone does not mean the window is on screen yet, so the last call waits for the
    // exposure.
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    LiveSurfaceFirstFrame::forceWindowDisplay();
}

QTEST_MAIN(LiveSurfaceFirstFrameTest)
#include "LiveSurfaceFirstFrameTest.moc"
