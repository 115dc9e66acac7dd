/*
 * Tests the offline feature from its rules up to the widget. Table rows check which reason is
 * reported for each mix of reachability facts, then come the text keys and icons, the network
 * observation, and finally the retry button in banner and page form. The retry test holds its
 * coroutine open on a signal, so it can inspect the state during a retry for as long as it needs
 * and then end it at a chosen moment.
 */
#include "MainWindow/DesktopOfflineState.h"

#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassEnvironment.h"
#include "MainWindow/DesktopNetworkObservation.h"
#include "MainWindow/SurfaceEmptyState.h"
#include "SharedUI/SharedIcon.h"
#include "SharedUI/ThemeManager.h"
#include "SharedUI/VisibleProgressIndicator.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroSignal>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

// QTest stores column values through QMetaType; the declaration has to be at global scope and
// precede the first use of the type there.
Q_DECLARE_METATYPE(std::optional<DesktopOfflineReason>)

namespace {

// Saves a picture only when the environment variable names a folder, so ordinary runs write
// nothing. A failed QVERIFY in here marks the test as failed but returns from this helper only;
// the caller carries on.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + u".png"_s)));
}

/// A retry the test finishes by emitting `release`.
class Gate : public QObject
{
    Q_OBJECT
public:
    // Counts the retries that started, not those that finished.
    int runs = 0;
signals:
    void release();
};

} // namespace

class DesktopOfflineStateTest : public QObject
{
    Q_OBJECT

private slots:
    void offlineRule_data();
    void offlineRule();
    void keysFollowTheCasePrefix();
    void onlyAnOnlinePathIsUsable();
    void retryRunsOnceAtATime_data();
    void retryRunsOnceAtATime();
};

void DesktopOfflineStateTest::offlineRule_data()
{
    using R = DesktopOfflineReason;
    QTest::addColumn<bool>("local");
    QTest::addColumn<std::optional<bool>>("localDaemon");
    QTest::addColumn<bool>("network");
    QTest::addColumn<std::optional<bool>>("relay");
    QTest::addColumn<std::optional<bool>>("remote");
    QTest::addColumn<std::optional<DesktopOfflineReason>>("reason");
    // An empty optional stands for "not measured yet", which the rule treats differently from a
    // measured false; an empty reason means online.
    const std::optional<bool> unknown;
    const std::optional<DesktopOfflineReason> online;

    QTest::newRow("this machine, daemon down")
        << true << std::optional(false) << true << unknown << unknown << std::optional(R::Daemon);
    // For this machine an unknown daemon is not reported as down, and the network, relay and
    // remote values, all false here, have no influence.
    QTest::newRow("this machine, daemon unknown is online")
        << true << unknown << false << std::optional(false) << std::optional(false) << online;
    QTest::newRow("this machine, network ignored")
        << true << std::optional(true) << false << unknown << unknown << online;
    // The network is judged first: even with relay and remote daemon both reported as true, the
    // answer is Network.
    QTest::newRow("remote, network down beats known relay")
        << false << unknown << false << std::optional(true) << std::optional(true)
        << std::optional(R::Network);
    QTest::newRow("remote, nothing measured")
        << false << unknown << true << unknown << unknown << std::optional(R::Reconnecting);
    // A relay known to be down gives Relay although the remote daemon is unknown, so the relay is
    // judged before the daemon.
    QTest::newRow("remote, relay down")
        << false << unknown << true << std::optional(false) << unknown << std::optional(R::Relay);
    QTest::newRow("remote, daemon not known yet") << false << unknown << true << std::optional(true)
                                                  << unknown << std::optional(R::Reconnecting);
    // The local daemon is up here, yet the answer is Daemon: for a remote machine only the remote
    // value counts.
    QTest::newRow("remote, daemon absent from presence")
        << false << std::optional(true) << true << std::optional(true) << std::optional(false)
        << std::optional(R::Daemon);
    QTest::newRow("remote, all reachable")
        << false << unknown << true << std::optional(true) << std::optional(true) << online;
}

void DesktopOfflineStateTest::offlineRule()
{
    QFETCH(bool, local);
    QFETCH(std::optional<bool>, localDaemon);
    QFETCH(bool, network);
    QFETCH(std::optional<bool>, relay);
    QFETCH(std::optional<bool>, remote);
    QFETCH(std::optional<DesktopOfflineReason>, reason);
    // The braces fill the argument's members by position, so the order has to match that type's
    // declaration.
    QCOMPARE(DesktopOfflineReasons::offlineReason({local, localDaemon, network, relay, remote}),
             reason);
}

void DesktopOfflineStateTest::keysFollowTheCasePrefix()
{
    using namespace DesktopOfflineReasons;
    // The Daemon reason is spelled "mac" in its keys, unlike the other reasons checked here, whose
    // keys use their own names.
    QCOMPARE(localizationKey(DesktopOfflineReason::Daemon, u".title"_s), u"offline.mac.title"_s);
    QCOMPARE(localizationKey(DesktopOfflineReason::Reconnecting, u".saved"_s),
             u"offline.reconnecting.saved"_s);
    QCOMPARE(bodyKey(DesktopOfflineReason::Network), u"offline.network.body"_s);
    QCOMPARE(bodyKey(DesktopOfflineReason::Relay), u"offline.relay.body"_s);
    // Every reason's symbol has a drawing, so the banner never shows an empty gap.
    for (const DesktopOfflineReason reason :
         {DesktopOfflineReason::Network, DesktopOfflineReason::Daemon, DesktopOfflineReason::Relay,
          DesktopOfflineReason::Reconnecting})
        QVERIFY2(SharedIcon::contains(iconName(reason)), qPrintable(iconName(reason)));
}

void DesktopOfflineStateTest::onlyAnOnlinePathIsUsable()
{
    using Reach = QNetworkInformation::Reachability;
    DesktopNetworkObservation observation;
    QVERIFY(observation.isConnected()); // before any report
    QSignalSpy reports(&observation, &DesktopNetworkObservation::isConnectedChanged);
    // Local, and Site below, are networks without confirmed internet access; Local has to switch
    // the observation from its initial connected state to disconnected.
    observation.apply(Reach::Local);
    QVERIFY(!observation.isConnected());
    observation.apply(Reach::Site);
    observation.apply(Reach::Online);
    QVERIFY(observation.isConnected());
    observation.apply(Reach::Online);
    // Four reports were applied since the spy was attached: Local, Site and Online twice.
    // Announcing changes only would give fewer signals than that.
    QCOMPARE(reports.count() >= 4, true); // every report is announced, also an unchanged one
    QVERIFY(!DesktopNetworkObservation::isUsable(Reach::Disconnected));
    QVERIFY(!DesktopNetworkObservation::isUsable(Reach::Unknown));
}

// The two flags are crossed into four rows, because banner and page treat the button differently
// during a retry and each is also drawn in both appearances.
void DesktopOfflineStateTest::retryRunsOnceAtATime_data()
{
    QTest::addColumn<bool>("hasContent");
    QTest::addColumn<bool>("dark");
    QTest::newRow("banner, light") << true << false;
    QTest::newRow("banner, dark") << true << true;
    QTest::newRow("page, light") << false << false;
    QTest::newRow("page, dark") << false << true;
}

void DesktopOfflineStateTest::retryRunsOnceAtATime()
{
    QFETCH(bool, hasContent);
    QFETCH(bool, dark);
    // The palette belongs to the whole application and outlives a row, so each row sets its own
    // before building widgets.
    qApp->setPalette(ThemeManager::palette(dark));

    // Declared before the host so that it is destroyed after it; the retry callback of the host's
    // child holds a reference to this object.
    Gate gate;
    QWidget host;
    GlassEnvironment::set(&host, GlassEnvironment::Key::dark, dark);
    host.resize(hasContent ? 560 : 560, hasContent ? 60 : 360);
    auto *state = new DesktopOfflineState(
        DesktopOfflineReason::Daemon, hasContent,
        [&gate]() -> QCoro::Task<> {
            // Counted before the wait, so a retry is visible in the count while it is still
            // suspended.
            ++gate.runs;
            co_await qCoro(&gate, &Gate::release);
        },
        &host);
    state->resize(host.size());
    host.show();
    // The click and the visibility checks below need a window that is really on screen, since
    // isVisible() is false for a child whose window is not shown.
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(state->objectName(),
             hasContent ? u"desktop-offline-banner"_s : u"desktop-offline-empty"_s);
    const QString name = (hasContent ? u"offline-banner-daemon-"_s : u"offline-page-daemon-"_s) +
                         (dark ? u"dark"_s : u"light"_s);
    saveShot(&host, name);

    QTest::mouseClick(state->retryButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(state->isRetrying(), 1000);
    QCOMPARE(gate.runs, 1);
    if (hasContent) {
        QVERIFY(!state->retryButton()->isEnabled());
        QVERIFY(state->findChild<VisibleProgressIndicator *>()->isVisible());
    } else {
        QVERIFY(!state->retryButton()); // the page-filling state hides its button
        // Polled rather than checked once, and the indicator is looked up again on each attempt,
        // because it may not exist yet when the retry begins.
        QTRY_VERIFY_WITH_TIMEOUT(state->findChild<VisibleProgressIndicator *>() &&
                                     state->findChild<VisibleProgressIndicator *>()->isVisible(),
                                 1000);
    }
    saveShot(&host, name + u"-retrying"_s);
    // Called directly because the button is disabled or gone at this point, so a click could not
    // reach the guard against a second run. The count staying at 1 shows that the call was
    // ignored.
    state->retryTapped(); // a second press during the retry
    QCOMPARE(gate.runs, 1);

    emit gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(!state->isRetrying(), 1000);
    // The button is asked for afresh: in the page form it was null during the retry and has to be
    // back now.
    QVERIFY(state->retryButton() && state->retryButton()->isEnabled());
    // A further press after the release has to start a new run, taking the count from 1 to 2; a
    // guard left set would keep it at 1.
    state->retryTapped();
    QCOMPARE(gate.runs, 2);
    // Ends the second run too, so that no coroutine is still waiting on the gate when the locals
    // are destroyed.
    emit gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(!state->isRetrying(), 1000);
}

QTEST_MAIN(DesktopOfflineStateTest)

#include "DesktopOfflineStateTest.moc"
