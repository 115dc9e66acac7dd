/*
 * Checks what a viewer sees when a terminal view ends. An exit payload is turned into a card with
 * title, symbol, body and two flags, and the overlay widget builds its buttons and context pill
 * from the payload, the callbacks and the context text it is given. A separate state object
 * remembers the last exit for each pane and decides whether a reopen may clear it. The widget
 * tests can also save pictures of the overlay.
 */
#include "Terminal/MacTerminalViewerExitOverlay.h"
#include "Terminal/MacDisplacedOverlayState.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
namespace Protocol = BrivaneCore::TerminalProtocol;

namespace {

// Builds a payload with just the parts a row needs; an empty reason leaves the field unset.
Protocol::ExitPayload exitOf(const QString &reason, std::optional<QString> label = std::nullopt,
                             std::optional<QString> platform = std::nullopt)
{
    Protocol::ExitPayload exit;
    if (!reason.isEmpty())
        exit.reason = reason;
    // Tests whether a value is present, not whether it has text: an empty label still makes a
    // viewer, which is what the "empty label is no name" row relies on.
    if (label || platform)
        exit.viewer = Protocol::ViewerIdentity{u"v1"_s, label, platform};
    return exit;
}

// Does nothing unless the environment variable names a folder, so ordinary runs write no files. A
// failed save marks the test as failed but returns only from this helper; the calling test goes
// on.
void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + u".png"_s)));
}

} // namespace

class MacTerminalViewerExitOverlayTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the rows of a test by the "_data" suffix, so both names of a pair must change
    // together.
    void cardText_data();
    void cardText();
    void deviceSymbol_data();
    void deviceSymbol();
    void buttonsFollowTheEnd();
    void buttonsStackWhenNarrow();
    void onlyReopenableExitsClear_data();
    void onlyReopenableExitsClear();
};

void MacTerminalViewerExitOverlayTest::cardText_data()
{
    QTest::addColumn<Protocol::ExitPayload>("exit");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<bool>("reopenable");
    QTest::addColumn<bool>("deleted");

    QTest::newRow("other device named, platform in capitals")
        << exitOf(u"displaced_by_other_device"_s, u"Ana's iPhone"_s, u"IOS"_s)
        << u"This terminal is being viewed on Ana's iPhone"_s << u"iphone"_s << true << false;
    QTest::newRow("opened here on linux without a label")
        << exitOf(u"displaced_by_open"_s, std::nullopt, u"linux"_s)
        << u"This terminal is being viewed on another device"_s << u"display"_s << true << false;
    QTest::newRow("busy without a viewer")
        << exitOf(u"viewer_session_busy"_s)
        << u"Another device is viewing another terminal in this session."_s << u"display"_s << true
        << false;
    // No platform is given, so the globe comes from the label alone. The braces must reach the
    // title unchanged.
    QTest::newRow("busy named") << exitOf(u"viewer_session_busy"_s, u"Web {x}"_s)
                                << u"Web {x} is viewing another terminal in this session."_s
                                << u"globe"_s << true << false;
    QTest::newRow("empty label is no name")
        << exitOf(u"displaced_by_open"_s, u""_s, u""_s)
        << u"This terminal is being viewed on another device"_s << u"display"_s << true << false;
    QTest::newRow("team deleted") << exitOf(u"team_deleted"_s)
                                  << u"This terminal's team was deleted"_s
                                  << u"rectangle.badge.xmark"_s << false << true;
    QTest::newRow("pane deleted") << exitOf(u"pane_deleted"_s) << u"This terminal was deleted"_s
                                  << u"rectangle.badge.xmark"_s << false << true;
    // The two flags are independent: this exit is neither reopenable nor deleted.
    QTest::newRow("pane exited: plain title, no take back")
        << exitOf(u"pane_exited"_s) << u"This terminal is being viewed on another device"_s
        << u"display"_s << false << false;
}

void MacTerminalViewerExitOverlayTest::cardText()
{
    QFETCH(Protocol::ExitPayload, exit);
    QFETCH(QString, title);
    QFETCH(QString, symbol);
    QFETCH(bool, reopenable);
    QFETCH(bool, deleted);
    const ViewerExitCard card = viewerExitCard(exit);
    QCOMPARE(card.title, title);
    QCOMPARE(card.symbol, symbol);
    QCOMPARE(card.reopenable, reopenable);
    QCOMPARE(card.deleted, deleted);
    // The body depends on the deleted flag alone, so an exited pane gets the second text although
    // it can't be taken back.
    QCOMPARE(card.body, deleted
                            ? u"Choose another terminal to keep working."_s
                            : u"The view will reopen when they leave. You can take it back now."_s);
}

void MacTerminalViewerExitOverlayTest::deviceSymbol_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("symbol");
    QTest::newRow("macbook in any case")
        << QString() << u"Work MacBook Pro"_s << u"laptopcomputer"_s;
    // "MacBook" contains "mac" too, so the longer word has to be matched first for the row above
    // to give a laptop.
    QTest::newRow("mac but not macbook") << QString() << u"Mac mini"_s << u"desktopcomputer"_s;
    QTest::newRow("pixel") << QString() << u"Pixel 8"_s << u"candybarphone"_s;
    // The label "studio" names no device, so the platform decides.
    QTest::newRow("macos, no device named") << u"macos"_s << u"studio"_s << u"desktopcomputer"_s;
    QTest::newRow("ipad wins over mac") << QString() << u"iPad for Mac"_s << u"ipad"_s;
    QTest::newRow("windows") << u"Windows"_s << QString() << u"pc"_s;
    QTest::newRow("browser") << QString() << u"Browser tab"_s << u"globe"_s;
    QTest::newRow("nothing known") << u"linux"_s << u"box"_s << u"display"_s;
}

void MacTerminalViewerExitOverlayTest::deviceSymbol()
{
    QFETCH(QString, platform);
    QFETCH(QString, label);
    QFETCH(QString, symbol);
    QCOMPARE(viewerDeviceSymbol(platform, label), symbol);
}

void MacTerminalViewerExitOverlayTest::buttonsFollowTheEnd()
{
    int reopened = 0;
    int closed = 0;
    // Both callbacks are set and the exit is reopenable, so both buttons exist. The callbacks
    // count into locals declared earlier, which therefore outlive the overlay.
    MacTerminalViewerExitOverlay displaced(
        exitOf(u"displaced_by_open"_s, std::nullopt, u"linux"_s), [&] { ++reopened; },
        [&] { ++closed; }, u"  build crew · %3 "_s, false);
    displaced.resize(640, 400);
    displaced.show();
    QVERIFY(displaced.reopenButton() && displaced.closeButton());
    QCOMPARE(displaced.reopenButton()->text(), u"Take back"_s);
    QCOMPARE(displaced.closeButton()->text(), u"Close"_s);
    // Only the end of the text is compared: the trailing space of the context must be gone, while
    // something may stand before it.
    QVERIFY(displaced.contextPill()->text().endsWith(u"build crew · %3"_s));
    saveScreenshot(&displaced, u"terminal-exit-displaced"_s);
    QTest::mouseClick(displaced.reopenButton(), Qt::LeftButton);
    QTest::mouseClick(displaced.closeButton(), Qt::LeftButton);
    QCOMPARE(reopened, 1);
    QCOMPARE(closed, 1);
    // The click after this must not reach the callback, so the count stays at 1.
    displaced.setReopenDisabled(true);
    QTest::mouseClick(displaced.reopenButton(), Qt::LeftButton);
    QCOMPARE(reopened, 1);

    // Each missing part has its own cause: a deleted team gives no take-back button although a
    // callback is passed, the empty second callback gives no close button, and a context of mere
    // white space gives no pill.
    MacTerminalViewerExitOverlay deleted(
        exitOf(u"team_deleted"_s), [] {}, {}, u" \n "_s, false);
    deleted.resize(640, 400);
    deleted.show();
    QVERIFY(!deleted.reopenButton());
    QVERIFY(!deleted.closeButton());
    QVERIFY(!deleted.contextPill());
    saveScreenshot(&deleted, u"terminal-exit-deleted"_s);
}

void MacTerminalViewerExitOverlayTest::buttonsStackWhenNarrow()
{
    QWidget host;
    host.resize(640, 400);
    // Owned by the host, which deletes it. The host has no layout, so the test sets the overlay's
    // geometry itself.
    auto *overlay = new MacTerminalViewerExitOverlay(
        exitOf(u"displaced_by_open"_s), [] {}, [] {}, std::nullopt, false, &host);
    overlay->setGeometry(0, 0, 640, 400);
    host.show();
    // Polled, since the arrangement may change only when a later event is handled. The wide state
    // is confirmed first, so the narrow check proves a change.
    QTRY_VERIFY_WITH_TIMEOUT(!overlay->buttonsStacked(), 2000);
    overlay->setGeometry(0, 0, 130, 400);
    QTRY_VERIFY_WITH_TIMEOUT(overlay->buttonsStacked(), 2000);
    saveScreenshot(&host, u"terminal-exit-narrow"_s);
}

void MacTerminalViewerExitOverlayTest::onlyReopenableExitsClear_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("opened elsewhere") << u"displaced_by_open"_s << true;
    QTest::newRow("other device") << u"displaced_by_other_device"_s << true;
    // A reason not known to the list counts as reopenable; the four rows below are the exceptions.
    QTest::newRow("session ended") << u"something_else"_s << true;
    QTest::newRow("pane exited") << u"pane_exited"_s << false;
    QTest::newRow("pane deleted") << u"pane_deleted"_s << false;
    QTest::newRow("team deleted") << u"team_deleted"_s << false;
    QTest::newRow("source changed") << u"tmux_source_changed"_s << false;
}

void MacTerminalViewerExitOverlayTest::onlyReopenableExitsClear()
{
    QFETCH(QString, reason);
    QFETCH(bool, cleared);
    const MacTerminalSurfaceIdentity pane{u"%1"_s, std::nullopt, std::nullopt};
    const MacTerminalSurfaceIdentity other{u"%2"_s, std::nullopt, std::nullopt};
    MacDisplacedOverlayState state;
    // An exited pane can't be cleared, so if this first record survived, the rows that expect a
    // clear would fail.
    state.record(pane, exitOf(u"pane_exited"_s));
    state.record(pane, exitOf(reason)); // the later exit replaces the earlier
    state.record(other, exitOf(u"displaced_by_open"_s));
    QCOMPARE(state.clearForReopen(pane), cleared);
    // A refused clear must leave the record in place, so the lookup is the exact opposite of the
    // answer.
    QCOMPARE(state.lookup(pane).has_value(), !cleared);
    // This pane's exit could be cleared as well, so its survival shows that a clear touches just
    // the pane asked for.
    QVERIFY(state.lookup(other));
    // A pane with no record answers false.
    QVERIFY(!state.clearForReopen({u"%3"_s, std::nullopt, std::nullopt}));
}

// Widgets need a full QApplication, which this main creates.
QTEST_MAIN(MacTerminalViewerExitOverlayTest)
#include "MacTerminalViewerExitOverlayTest.moc"
