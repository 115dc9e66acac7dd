/*
 * Checks how sources of pane text answer a capture: what text or error comes back, how long they
 * wait and how they end when stopped. Each coroutine is driven from a plain test function by
 * `finishWithin`, so a result has two layers, the task having ended in time and the capture's own
 * outcome, which is why tests check `text && *text`. The daemon tests vary the reply, the time-out
 * and the stop token against a fake daemon. The last test covers the stoppable sleep by itself.
 */
#include <ControlPlaneCore/tests/FakeDaemon.h>
#include <ControlPlaneCore/tests/WireTestSupport.h>

#include <TerminalViewerCore/CancellableSleep.h>
#include <TerminalViewerCore/PaneContentSource.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <stop_token>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace ControlPlaneCore;
using namespace ControlPlaneCore::Testing;
using namespace TerminalViewerCore;

namespace {

/// A source that keeps the interface default for the bounded form and counts its calls.
class CountingSource : public PaneContentSource
{
public:
    using PaneContentSource::captureContent;
    // Only the two-argument form is overridden. Without the using-declaration above, this override
    // would hide the inherited three-argument form.
    QCoro::Task<PaneSourceResult<QString>> captureContent(QString paneId,
                                                          std::stop_token) override
    {
        ++calls;
        co_return u"text of "_s + paneId;
    }
    int calls = 0;
};

// Holds the source by reference, so the source must outlive the task; the id and the stop token
// are copied or moved into the coroutine.
QCoro::Task<PaneSourceResult<QString>> capture(PaneContentSource &source, QString paneId,
                                               std::optional<double> timeout,
                                               std::stop_token stop = {})
{
    auto task = source.captureContent(std::move(paneId), timeout, std::move(stop));
    co_return co_await std::move(task);
}

} // namespace

class PaneContentSourceTest : public QObject
{
    Q_OBJECT

private slots:
    void defaultBoundedFormCallsTheFirst()
    {
        CountingSource source;
        // The three-argument call runs the interface default. The returned text and the single
        // count show that it reached the override once with the id intact.
        const auto text = finishWithin(capture(source, u"%3"_s, 2.0));
        QVERIFY(text && *text);
        QCOMPARE(**text, u"text of %3"_s);
        QCOMPARE(source.calls, 1);
    }

    void localSourceSendsCaptureAndReturnsContent_data()
    {
        QTest::addColumn<QString>("replyPaneId");
        QTest::addColumn<QString>("content");
        QTest::newRow("same pane") << u"%1"_s << u"line one\nline two"_s;
        // A null QString compares equal to an empty one, so this row does not depend on which of
        // the two comes back.
        QTest::newRow("empty pane is text, not an error") << u"%1"_s << QString();
        // The request names %1 and the reply %9, yet the content is still expected: a differing id
        // in the reply is not an error.
        QTest::newRow("other pane id in the reply") << u"%9"_s << u"kept"_s;
    }
    void localSourceSendsCaptureAndReturnsContent()
    {
        QFETCH(QString, replyPaneId);
        QFETCH(QString, content);
        FakeDaemon daemon;
        QVERIFY(daemon.isListening());
        daemon.setHandler([&](FakeDaemon::Peer &peer, const QJsonObject &request) {
            peer.send(FakeDaemon::okReply(
                request, QJsonObject{{u"paneId"_s, replyPaneId}, {u"content"_s, content}}));
        });
        ControlPlanePaneContentSource source(
            ControlPlaneClient(daemon.socketPath(), std::nullopt, 5s));
        const auto text = finishWithin(capture(source, u"%1"_s, std::nullopt));
        QVERIFY(text && *text);
        QCOMPARE(**text, content);
        const QList<QJsonObject> lines = daemon.receivedLines();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].value(u"cmd"_s).toString(), u"capture"_s);
        // The whole object is compared, so an extra argument in the request fails the test as
        // well.
        const QJsonObject expectedArgs{{u"paneId"_s, u"%1"_s}};
        QCOMPARE(lines[0].value(u"args"_s).toObject(), expectedArgs);
    }

    void localSourceTimeOut_data()
    {
        QTest::addColumn<std::optional<double>>("timeout");
        QTest::addColumn<int>("atLeastMs");
        QTest::addColumn<int>("atMostMs");
        // 0.2 s is 200 ms. The upper limit of 1200 ms lies below the client's own 1500 ms, so
        // falling back to that default would fail this row.
        QTest::newRow("given time-out bounds the wait") << std::optional<double>(0.2) << 180
                                                         << 1200;
        QTest::newRow("no time-out waits for the client's default")
            << std::optional<double>() << 1400 << 3000;
    }
    void localSourceTimeOut()
    {
        QFETCH(std::optional<double>, timeout);
        QFETCH(int, atLeastMs);
        QFETCH(int, atMostMs);
        FakeDaemon daemon; // never answers
        QVERIFY(daemon.isListening());
        ControlPlanePaneContentSource source(
            ControlPlaneClient(daemon.socketPath(), std::nullopt, 1500ms));
        QElapsedTimer clock;
        clock.start();
        // The 6 s limit is above the largest `atMostMs`, so a slow capture still returns and is
        // judged by the clock checks below.
        const auto result = finishWithin(capture(source, u"%1"_s, timeout), 6s);
        QVERIFY(result);
        QVERIFY(!*result);
        // The error is a variant inside a variant. `get_if` yields null for another kind of source
        // error, which the next check reports.
        const auto *control = std::get_if<ControlError>(&result->error());
        QVERIFY(control);
        QCOMPARE(std::get<ControlPlaneError>(*control), ControlPlaneError::timeout(u"capture"_s));
        QVERIFY2(clock.elapsed() >= atLeastMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(clock.elapsed() <= atMostMs, qPrintable(QString::number(clock.elapsed())));
    }

    void cancellingEndsTheCaptureAsCancellation()
    {
        FakeDaemon daemon;
        QVERIFY(daemon.isListening());
        ControlPlanePaneContentSource source(
            ControlPlaneClient(daemon.socketPath(), std::nullopt, 5s));
        std::stop_source stop;
        // The daemon never answers and the client would wait 5 s, so within the 2 s limit only
        // this stop can end the capture.
        QTimer::singleShot(50ms, [&] { stop.request_stop(); });
        const auto result =
            finishWithin(capture(source, u"%1"_s, std::nullopt, stop.get_token()), 2s);
        QVERIFY(result && !*result);
        QVERIFY(isCancellation(result->error()));
    }

    void sleepRunsOutOrStops()
    {
        std::stop_source stop;
        QElapsedTimer clock;
        clock.start();
        // True means the full time passed, false means the stop came first. The check for 55 ms
        // leaves room for a timer that fires slightly early.
        const auto ranOut = finishWithin(sleepFor(60ms, stop.get_token()));
        QVERIFY(ranOut && *ranOut);
        QVERIFY(clock.elapsed() >= 55);

        QTimer::singleShot(20ms, [&] { stop.request_stop(); });
        clock.restart();
        const auto stopped = finishWithin(sleepFor(10s, stop.get_token()));
        QVERIFY(stopped && !*stopped);
        QVERIFY(clock.elapsed() < 2000);

        // A stop source cannot be reset, so this token is stopped before the sleep begins and the
        // 10 s must not be waited out.
        const auto already = finishWithin(sleepFor(10s, stop.get_token()));
        QVERIFY(already && !*already);
    }
};

QTEST_GUILESS_MAIN(PaneContentSourceTest)
#include "PaneContentSourceTest.moc"
