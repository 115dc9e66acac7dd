#include "Terminal/TerminalFocusNavigation.h"
#include "Terminal/TerminalFocusBus.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

class TerminalFocusNavigationTest : public QObject
{
    Q_OBJECT

private slots:
    void appliesEachRequestOnceWhenTheViewerIsShown_data();
    void appliesEachRequestOnceWhenTheViewerIsShown();
    void aRequestReplacesTheOneBeforeAndClearingEmptiesTheBus();
};

void TerminalFocusNavigationTest::appliesEachRequestOnceWhenTheViewerIsShown_data()
{
    // Steps: "show" / "hide" (the viewer on and off screen), "select X" (the router's surface),
    // "request P" or "request P ask A" (a requester writes the bus). The log: "apply P[ ask A]"
    // for an applied request, "nothing" for an apply that found none, "restore", "clear mode".
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("log");

    QTest::newRow("waits while another surface is selected; the second request wins")
        << QStringList{u"select agents"_s, u"show"_s, u"request %1 ask q1"_s, u"request %2"_s,
                       u"select terminal-viewer"_s}
        << QStringList{u"clear mode"_s, u"apply %2"_s};
    QTest::newRow("active: applied at once; selecting the viewer again does nothing")
        << QStringList{u"select terminal-viewer"_s, u"show"_s, u"request %1"_s,
                       u"select terminal-viewer"_s}
        << QStringList{u"nothing"_s, u"restore"_s, u"nothing"_s, u"apply %1"_s};
    QTest::newRow("selecting the viewer with nothing pending restores")
        << QStringList{u"show"_s, u"select terminal-viewer"_s}
        << QStringList{u"nothing"_s, u"restore"_s};
    QTest::newRow("coming on screen with nothing pending restores nothing")
        << QStringList{u"select terminal-viewer"_s, u"hide"_s, u"show"_s}
        << QStringList{u"nothing"_s, u"restore"_s, u"nothing"_s};
    QTest::newRow("request before the surface: applied by the surface change only")
        << QStringList{u"show"_s, u"request %3 ask q2"_s, u"select terminal-viewer"_s, u"hide"_s,
                       u"show"_s}
        << QStringList{u"apply %3 ask q2"_s, u"nothing"_s};
    QTest::newRow("off screen: pending until the viewer comes back")
        << QStringList{u"select terminal-viewer"_s, u"show"_s, u"hide"_s, u"request %4"_s,
                       u"show"_s}
        << QStringList{u"nothing"_s, u"restore"_s, u"nothing"_s, u"apply %4"_s};
    QTest::newRow("leaving the viewer ends the navigation mode each time")
        << QStringList{u"show"_s, u"select terminal-viewer"_s, u"select inbox"_s, u"request %5"_s,
                       u"select agents"_s}
        << QStringList{u"nothing"_s, u"restore"_s, u"clear mode"_s, u"clear mode"_s};
}

void TerminalFocusNavigationTest::appliesEachRequestOnceWhenTheViewerIsShown()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, log);

    TerminalFocusBus bus;
    QString surface = u"inbox"_s;
    QStringList actions;
    TerminalFocusNavigation navigation(
        bus, [&surface] { return surface; },
        {.applyRequestedFocus =
             [&] {
                 if (!bus.requestedPaneId()) {
                     actions.append(u"nothing"_s);
                     return false;
                 }
                 actions.append(
                     u"apply "_s + *bus.requestedPaneId() +
                     (bus.requestedAskId() ? u" ask "_s + *bus.requestedAskId() : QString()));
                 bus.clear();
                 return true;
             },
         .clearNavigationMode = [&] { actions.append(u"clear mode"_s); },
         .restoreRememberedSelection = [&] { actions.append(u"restore"_s); }});

    for (const QString &step : steps) {
        const QStringList words = step.split(u' ');
        if (words[0] == u"show"_s) {
            navigation.viewerAppeared();
        } else if (words[0] == u"hide"_s) {
            navigation.viewerDisappeared();
            QVERIFY(!navigation.isTerminalSurfaceActive());
        } else if (words[0] == u"select"_s) {
            surface = words[1];
            navigation.selectedSurfaceChanged(surface);
        } else {
            TerminalFocusBus::Request request{.paneId = words[1]};
            if (words.size() == 4)
                request.askId = words[3];
            bus.request(request);
        }
    }
    QCOMPARE(actions, log);
}

void TerminalFocusNavigationTest::aRequestReplacesTheOneBeforeAndClearingEmptiesTheBus()
{
    TerminalFocusBus bus;
    bus.request({.paneId = u"%1"_s,
                 .askId = u"q1"_s,
                 .mode = TerminalFocusMode::Terminal,
                 .machine = MachineTarget::thisMac(),
                 .inboxManagerBinding = u"binding"_s,
                 .persist = true});
    bus.request({.paneId = u"%2"_s});
    QCOMPARE(bus.token(), 2);
    QCOMPARE(bus.requestedPaneId(), std::optional(u"%2"_s));
    QCOMPARE(bus.requestedAskId(), std::nullopt);
    QCOMPARE(bus.requestedMode(), std::nullopt);
    QVERIFY(!bus.requestedMachine());
    QCOMPARE(bus.inboxManagerBinding(), std::nullopt);
    QVERIFY(!bus.requestedPersist());

    bus.request({.paneId = u"%3"_s,
                 .askId = u"q3"_s,
                 .machine = MachineTarget::thisMac(),
                 .inboxManagerBinding = u"b"_s,
                 .persist = true});
    bus.clear();
    QCOMPARE(bus.requestedPaneId(), std::nullopt);
    QCOMPARE(bus.requestedAskId(), std::nullopt);
    QVERIFY(!bus.requestedMachine());
    QCOMPARE(bus.inboxManagerBinding(), std::nullopt);
    QVERIFY(!bus.requestedPersist());
    QCOMPARE(bus.token(), 3);
}

QTEST_GUILESS_MAIN(TerminalFocusNavigationTest)
#include "TerminalFocusNavigationTest.moc"
