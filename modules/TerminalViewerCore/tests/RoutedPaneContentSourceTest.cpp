/*
 * Checks that a routed pane source asks its provider at every call which source to use, and falls
 * back to the local one when the provider returns null. Recording sources stand at both ends: they
 * log each call, then answer with their name or a set failure, and can be held to keep a call
 * under way. The tests start calls through small coroutines, run them to the end with
 * finishWithin, and then compare both the answer and the logs.
 */
#include <ControlPlaneCore/ResumeOnce.h>
#include <ControlPlaneCore/tests/WireTestSupport.h>

#include <TerminalViewerCore/RoutedPaneContentSource.h>

#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;
using ControlPlaneCore::Testing::finishWithin;

Q_DECLARE_METATYPE(std::optional<double>)

namespace {

/// A source that records what reached it and answers with its name, or with `failure`; with
/// `hold` set, a call waits until the test releases it.
class RecordingSource : public PaneContentSource
{
public:
    // The flag tells which overload was called. Without it, a bounded call with an empty time-out
    // would look the same as an unbounded one.
    struct Call
    {
        QString paneId;
        bool bounded = false;
        std::optional<double> timeout;
    };

    explicit RecordingSource(QString name) : m_name(std::move(name)) {}

    // Not a coroutine itself: it logs the call and then hands back the task from answer(), so the
    // entry is there even while the answer is held. The stop token is ignored.
    QCoro::Task<PaneSourceResult<QString>> captureContent(QString paneId,
                                                          std::stop_token) override
    {
        calls.append({paneId, false, std::nullopt});
        return answer();
    }
    QCoro::Task<PaneSourceResult<QString>>
    captureContent(QString paneId, std::optional<double> timeout, std::stop_token) override
    {
        calls.append({paneId, true, timeout});
        return answer();
    }

    void release() { m_gate->resume(true); }

    QList<Call> calls;
    // Read after the wait, unlike `hold`, which is read once when the answer starts; setting
    // `hold` later does not stop a call already past that point.
    std::optional<PaneSourceError> failure;
    bool hold = false;

private:
    QCoro::Task<PaneSourceResult<QString>> answer()
    {
        // The copy keeps the gate alive across the wait. `failure` and the name are still read
        // through `this` afterwards, so the source itself must outlive the call.
        const auto gate = m_gate;
        if (hold)
            co_await gate->wait();
        if (failure)
            co_return std::unexpected(*failure);
        co_return QString(m_name); // a copy: GCC 12 moves from a member named in co_return
    }

    QString m_name;
    std::shared_ptr<ControlPlaneCore::ResumeOnce<bool>> m_gate =
        std::make_shared<ControlPlaneCore::ResumeOnce<bool>>();
};

// Calling through the base class lets the stop token be left out, since the overrides above
// declare no default for it. The source is held by reference and must outlive the task, while the
// pane id is moved along.
QCoro::Task<PaneSourceResult<QString>> capture(PaneContentSource &source, QString paneId)
{
    auto task = source.captureContent(std::move(paneId));
    co_return co_await std::move(task);
}

QCoro::Task<PaneSourceResult<QString>> captureBounded(PaneContentSource &source, QString paneId,
                                                      std::optional<double> timeout)
{
    auto task = source.captureContent(std::move(paneId), timeout);
    co_return co_await std::move(task);
}

} // namespace

class RoutedPaneContentSourceTest : public QObject
{
    Q_OBJECT

private slots:
    void callsGoWhereTheProviderPoints_data()
    {
        QTest::addColumn<bool>("remoteShown");
        QTest::addColumn<std::optional<double>>("timeout");
        QTest::newRow("this machine, no time-out") << false << std::optional<double>();
        QTest::newRow("this machine, 2 s") << false << std::optional<double>(2.0);
        QTest::newRow("other machine, no time-out") << true << std::optional<double>();
        QTest::newRow("other machine, 2 s") << true << std::optional<double>(2.0);
    }
    void callsGoWhereTheProviderPoints()
    {
        QFETCH(bool, remoteShown);
        QFETCH(std::optional<double>, timeout);
        auto local = std::make_shared<RecordingSource>(u"local"_s);
        auto remote = std::make_shared<RecordingSource>(u"remote"_s);
        int providerCalls = 0;
        // The return type is spelled out because the two branches return different types, a
        // RecordingSource pointer and nullptr, from which none could be deduced.
        RoutedPaneContentSource routed(local, [&]() -> std::shared_ptr<PaneContentSource> {
            ++providerCalls;
            if (remoteShown)
                return remote;
            return nullptr;
        });

        const auto plain = finishWithin(capture(routed, u"%1"_s));
        const auto bounded = finishWithin(captureBounded(routed, u"%2"_s, timeout));
        const QString expected = remoteShown ? u"remote"_s : u"local"_s;
        // Two layers are checked before the text is read: the outer one says the task finished in
        // time, the inner one that the call succeeded.
        QVERIFY(plain && *plain && bounded && *bounded);
        QCOMPARE(**plain, expected);
        QCOMPARE(**bounded, expected);
        // One question per call: a provider answer cached after the first call would leave this at
        // 1.
        QCOMPARE(providerCalls, 2);

        const RecordingSource &asked = remoteShown ? *remote : *local;
        const RecordingSource &other = remoteShown ? *local : *remote;
        QCOMPARE(other.calls.size(), 0);
        QCOMPARE(asked.calls.size(), 2);
        QCOMPARE(asked.calls[0].paneId, u"%1"_s);
        QCOMPARE(asked.calls[0].bounded, false);
        QCOMPARE(asked.calls[1].paneId, u"%2"_s);
        // The overload must survive routing even when the time-out is empty, as in the two "no
        // time-out" rows.
        QCOMPARE(asked.calls[1].bounded, true);
        QCOMPARE(asked.calls[1].timeout, timeout);
    }

    void switchingMachinesTakesEffectAtTheNextCall()
    {
        auto local = std::make_shared<RecordingSource>(u"local"_s);
        auto remote = std::make_shared<RecordingSource>(u"remote"_s);
        std::shared_ptr<PaneContentSource> shown;
        RoutedPaneContentSource routed(local, [&] { return shown; });

        // Must be set before the call starts, or the first capture would finish before the switch
        // and prove nothing.
        local->hold = true;
        auto underWay = capture(routed, u"%1"_s); // started on the local source
        shown = remote;
        // Finishes while the first call is still waiting, so a held local source doesn't block the
        // remote one.
        const auto next = finishWithin(capture(routed, u"%2"_s));
        QVERIFY(next && *next);
        QCOMPARE(**next, u"remote"_s);

        local->release();
        const auto first = finishWithin(std::move(underWay));
        QVERIFY(first && *first);
        // The first call keeps the source it started on, although the provider has pointed
        // elsewhere since.
        QCOMPARE(**first, u"local"_s);
        QCOMPARE(local->calls.size(), 1);
        QCOMPARE(remote->calls.size(), 1);
    }

    void callUnderWayKeepsItsSourceAlive()
    {
        auto local = std::make_shared<RecordingSource>(u"local"_s);
        auto remote = std::make_shared<RecordingSource>(u"remote"_s);
        remote->hold = true;
        std::shared_ptr<PaneContentSource> shown = remote;
        RoutedPaneContentSource routed(local, [&] { return shown; });
        const std::weak_ptr<RecordingSource> watched = remote;
        // A plain pointer, because another shared_ptr would itself keep the source alive and
        // defeat the check.
        RecordingSource *raw = remote.get();
        auto underWay = capture(routed, u"%1"_s);
        // The provider's lambda captures `shown` by reference, so these two resets drop every
        // owner the test has. If the source still exists, the call under way is holding it.
        shown.reset();
        remote.reset();
        // Must come before raw is used: on failure it leaves the test, so a destroyed source is
        // never touched.
        QVERIFY(!watched.expired());
        raw->release();
        const auto text = finishWithin(std::move(underWay));
        QVERIFY(text && *text);
        QCOMPARE(**text, u"remote"_s);
    }

    void remoteFailureIsNotRetriedLocally()
    {
        auto local = std::make_shared<RecordingSource>(u"local"_s);
        auto remote = std::make_shared<RecordingSource>(u"remote"_s);
        remote->failure = RemoteError::daemonUnavailable(u"offline"_s);
        RoutedPaneContentSource routed(local, [&] { return remote; });
        const auto text = finishWithin(captureBounded(routed, u"%1"_s, 2.0));
        QVERIFY(text && !*text);
        QCOMPARE(text->error(), PaneSourceError(RemoteError::daemonUnavailable(u"offline"_s)));
        // The local source must not even be asked: it could answer for a pane of its own with the
        // same id and hide that the remote is offline.
        QCOMPARE(local->calls.size(), 0);
    }

    void localFailureIsPassedOn()
    {
        auto local = std::make_shared<RecordingSource>(u"local"_s);
        // A different error type from the remote test's, so that both kinds are seen to arrive
        // with their contents unchanged.
        local->failure = TransportError{QNetworkReply::TimeoutError, u"late"_s};
        RoutedPaneContentSource routed(local, [] { return std::shared_ptr<PaneContentSource>(); });
        const auto text = finishWithin(capture(routed, u"%1"_s));
        QVERIFY(text && !*text);
        QCOMPARE(text->error(),
                 PaneSourceError(TransportError{QNetworkReply::TimeoutError, u"late"_s}));
    }
};

QTEST_GUILESS_MAIN(RoutedPaneContentSourceTest)
#include "RoutedPaneContentSourceTest.moc"
