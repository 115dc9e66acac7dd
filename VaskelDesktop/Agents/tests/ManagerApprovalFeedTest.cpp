// The approval feed against scripted streams: lists become the snapshot, a dropped stream
// clears it and reopens after 1, 2, 4 … 30 s, a list resets the delay, a 401 ends the feed.
#include "Agents/ManagerApprovalFeed.h"

#include <QCoro/QCoroSignal>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

/// Fires once the test says so.
class Gate : public QObject
{
    Q_OBJECT

public:
    void open() { emit opened(); }

signals:
    void opened();
};

/// A stream the test drives.
class ScriptedStream : public AgentAskStream
{
public:
    ScriptedStream() = default;
    void send(const QList<ManagerApproval> &list) { emit approvals(list); }
    void finish(End how) { emit ended(how); }
};

} // namespace

class ManagerApprovalFeedTest : public QObject
{
    Q_OBJECT

private:
    QList<QPointer<ScriptedStream>> m_streams;
    QList<int> m_sleeps;
    QList<std::function<void()>> m_wakeups;
    int m_daemonLookups = 0;

    ManagerApprovalFeed::Services services()
    {
        ManagerApprovalFeed::Services s;
        s.open = [this]() -> std::unique_ptr<AgentAskStream> {
            auto stream = std::make_unique<ScriptedStream>();
            m_streams.append(stream.get());
            return stream;
        };
        s.sleep = [this](std::chrono::seconds delay, QObject *, std::function<void()> then) {
            m_sleeps.append(int(delay.count()));
            m_wakeups.append(std::move(then));
        };
        s.localDaemonId = [this]() -> QCoro::Task<std::optional<qint64>> {
            ++m_daemonLookups;
            co_return std::optional<qint64>(7);
        };
        return s;
    }

    void wake()
    {
        QVERIFY(!m_wakeups.isEmpty());
        m_wakeups.takeFirst()();
    }

private slots:
    void init()
    {
        m_streams.clear();
        m_sleeps.clear();
        m_wakeups.clear();
        m_daemonLookups = 0;
    }

    void followsDropsAndBacksOff()
    {
        ManagerApprovalFeed feed(services());
        QSignalSpy changed(&feed, &ManagerApprovalFeed::snapshotChanged);
        feed.start();
        QCOMPARE(m_streams.size(), 1);
        m_streams.last()->send({});
        QCOMPARE(m_daemonLookups, 0); // an empty list does not look for this machine's id
        const ManagerApproval ask{u"a-1"_s, u"%1"_s, 7, std::nullopt, std::nullopt};
        m_streams.last()->send({ask});
        QCOMPARE(feed.snapshot(), QList<ManagerApproval>{ask});
        QCOMPARE(feed.localDaemonId(), 7);
        QCOMPARE(m_daemonLookups, 1);

        // Six drops in a row: the snapshot empties at once, the delays grow to 30 and stay.
        for (int drop = 0; drop < 7; ++drop) {
            m_streams.last()->finish(drop % 2 ? AgentAskStream::End::failed
                                              : AgentAskStream::End::finished);
            QVERIFY(feed.snapshot().isEmpty());
            QCOMPARE(m_streams.size(), drop + 1);
            wake();
            QCOMPARE(m_streams.size(), drop + 2);
        }
        QCOMPARE(m_sleeps, (QList<int>{1, 2, 4, 8, 16, 30, 30}));

        // A list brings the delay back to 1 s.
        m_streams.last()->send({ask});
        m_streams.last()->finish(AgentAskStream::End::failed);
        QCOMPARE(m_sleeps.last(), 1);
        QVERIFY(changed.count() >= 3);
    }

    void notAuthenticatedEndsTheFeed()
    {
        ManagerApprovalFeed feed(services());
        feed.start();
        const ManagerApproval ask{u"a-1"_s, u"%1"_s, 7, std::nullopt, std::nullopt};
        m_streams.last()->send({ask});
        m_streams.last()->finish(AgentAskStream::End::notAuthenticated);
        QVERIFY(m_sleeps.isEmpty());
        QVERIFY(!feed.isRunning());
        QCOMPARE(feed.snapshot(), QList<ManagerApproval>{ask}); // the last list stays
        QCOMPARE(m_streams.size(), 1);
    }

    void stoppingCancelsAPendingReconnect()
    {
        ManagerApprovalFeed feed(services());
        feed.start();
        m_streams.last()->finish(AgentAskStream::End::failed);
        feed.stop();
        wake();
        QCOMPARE(m_streams.size(), 1);
        feed.start(); // a new start opens at once and begins again at 1 s
        QCOMPARE(m_streams.size(), 2);
        m_streams.last()->finish(AgentAskStream::End::failed);
        QCOMPARE(m_sleeps, (QList<int>{1, 1}));
    }

    /// Each stream opens only after the preparation (the device enrolment) has finished.
    void preparesBeforeEveryOpen()
    {
        Gate gate;
        QStringList order;
        ManagerApprovalFeed::Services s = services();
        const auto open = s.open;
        s.open = [&order, open] {
            order.append(u"open"_s);
            return open();
        };
        s.prepare = [&gate, &order]() -> QCoro::Task<> {
            order.append(u"enrol"_s);
            co_await qCoro(&gate, &Gate::opened);
            order.append(u"enrolled"_s);
        };
        ManagerApprovalFeed feed(s);
        feed.start();
        QCOMPARE(order, (QStringList{u"enrol"_s}));
        QVERIFY(m_streams.isEmpty());
        gate.open();
        QTRY_COMPARE(order, (QStringList{u"enrol"_s, u"enrolled"_s, u"open"_s}));
        m_streams.last()->finish(AgentAskStream::End::failed);
        wake();
        QCOMPARE(order.size(), 4);
        gate.open();
        QTRY_COMPARE(order.mid(3), (QStringList{u"enrol"_s, u"enrolled"_s, u"open"_s}));

        // Stopped while enrolling: nothing opens afterwards.
        m_streams.last()->finish(AgentAskStream::End::failed);
        wake();
        feed.stop();
        gate.open();
        QTRY_COMPARE(order.size(), 8);
        QCOMPARE(order.last(), u"enrolled"_s);
        QCOMPARE(m_streams.size(), 2);
    }

    /// The daemon id arrives after the list; a read that gave nothing is tried again with the
    /// next list, and a stop drops a read still out.
    void daemonIdReadInTheBackground()
    {
        Gate gate;
        QList<std::optional<qint64>> answers{std::nullopt, 9};
        ManagerApprovalFeed::Services s = services();
        s.localDaemonId = [this, &gate, &answers]() -> QCoro::Task<std::optional<qint64>> {
            ++m_daemonLookups;
            co_await qCoro(&gate, &Gate::opened);
            co_return answers.takeFirst();
        };
        ManagerApprovalFeed feed(s);
        QSignalSpy changed(&feed, &ManagerApprovalFeed::snapshotChanged);
        feed.start();
        const ManagerApproval ask{u"a-1"_s, u"%1"_s, 9, std::nullopt, std::nullopt};
        m_streams.last()->send({ask});
        m_streams.last()->send({ask, ask});
        QCOMPARE(m_daemonLookups, 1); // one read at a time
        gate.open();
        QTRY_COMPARE(answers.size(), 1);
        QCOMPARE(feed.localDaemonId(), std::nullopt);
        m_streams.last()->send({ask});
        QCOMPARE(m_daemonLookups, 2);
        const int before = int(changed.count());
        gate.open();
        QTRY_COMPARE(feed.localDaemonId(), 9);
        QCOMPARE(changed.count(), before + 1); // the page redraws with the id
        m_streams.last()->send({ask, ask});
        QCOMPARE(m_daemonLookups, 2); // kept once known

        answers = {5};
        feed.start();
        m_streams.last()->send({ask});
        QCOMPARE(m_daemonLookups, 3);
        feed.stop();
        gate.open();
        QTRY_VERIFY(answers.isEmpty());
        QCOMPARE(feed.localDaemonId(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(ManagerApprovalFeedTest)
#include "ManagerApprovalFeedTest.moc"
