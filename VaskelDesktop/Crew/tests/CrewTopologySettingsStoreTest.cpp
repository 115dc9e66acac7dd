#include "Crew/CrewTopologySettingsStore.h"

#include <ControlPlaneCore/tests/FakeDaemon.h>

#include <QJsonDocument>
#include <QSignalSpy>
#include <QCoro/QCoroSignal>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using ControlPlaneCore::FakeDaemon;
using Mode = CrewTopologyStatus::Mode;

namespace {

QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

bool finish(QCoro::Task<> task)
{
    bool done = false;
    auto waiting = [](QCoro::Task<> task, bool &done) -> QCoro::Task<> {
        co_await task;
        done = true;
    }(std::move(task), done);
    return QTest::qWaitFor([&done] { return done; }, 5000);
}

/// A daemon answering the status read with `status` and a change or repair with `mutation`;
/// an answer that is a text is sent as the daemon's error.
struct TopologyDaemon
{
    TopologyDaemon(QJsonValue status, QJsonValue mutation)
    {
        daemon.setHandler([this, status, mutation](FakeDaemon::Peer &peer,
                                                    const QJsonObject &line) {
            const QJsonObject args = line.value(u"args"_s).toObject();
            received.append(args);
            const QJsonValue answer = args.contains(u"status"_s) ? status : mutation;
            peer.send(answer.isString() ? FakeDaemon::errorReply(line, answer.toString())
                                        : FakeDaemon::okReply(line, answer));
        });
    }

    ControlPlaneCore::ControlPlaneClient client() const
    {
        return ControlPlaneCore::ControlPlaneClient(daemon.socketPath(), std::nullopt, 5s);
    }

    FakeDaemon daemon;
    QList<QJsonObject> received;
};

/// Lets a held read go on when the test says so.
class Gate : public QObject
{
    Q_OBJECT

signals:
    void opened();
};

} // namespace

class CrewTopologySettingsStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void newStore()
    {
        TopologyDaemon daemon{QJsonValue(), QJsonValue()};
        CrewTopologySettingsStore store(daemon.client());
        QCOMPARE(store.status(), std::nullopt);
        QVERIFY(!store.working());
        QCOMPARE(store.error(), std::nullopt);
        QCOMPARE(store.mode(), Mode::PerTeam);
        QCOMPARE(store.windowCap(), 4);
        QVERIFY(!store.canApply());
        QVERIFY(!store.needsRepair());
        QVERIFY(daemon.received.isEmpty());
    }

    void requests_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QJsonValue>("mutation");
        QTest::addColumn<QJsonValue>("status");
        QTest::addColumn<std::optional<CrewTopologyStatus>>("published");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<bool>("needsRepair");
        const QJsonValue ok = object(R"({"ok":true})");
        const std::optional<QString> none;
        QTest::newRow("status read moves the selection, no message while moving")
            << u"status"_s << QJsonValue()
            << QJsonValue(object(R"({"mode":"command-room","windowCap":6,"transitioning":true})"))
            << std::optional(CrewTopologyStatus{Mode::CommandRoom, 6, true}) << none << true;
        QTest::newRow("change reported differently")
            << u"change command-room 6"_s << ok
            << QJsonValue(object(R"({"mode":"command-room","windowCap":4,"transitioning":false})"))
            << std::optional(CrewTopologyStatus{Mode::CommandRoom, 4, false})
            << std::optional(u"Daemon reports a different layout than requested. Refresh "
                             u"before retrying."_s)
            << false;
        QTest::newRow("change still moving")
            << u"change command-room 6"_s << ok
            << QJsonValue(object(R"({"mode":"command-room","windowCap":6,"transitioning":true})"))
            << std::optional(CrewTopologyStatus{Mode::CommandRoom, 6, true})
            << std::optional(u"Layout transition is incomplete. Repair the layout."_s) << true;
        QTest::newRow("refusal without reason or error; the follow-up read is shown")
            << u"change command-room 6"_s << QJsonValue(object(R"({"ok":false})"))
            << QJsonValue(object(R"({"mode":"per-team","windowCap":4,"transitioning":false})"))
            << std::optional(CrewTopologyStatus{Mode::PerTeam, 4, false})
            << std::optional(u"Layout change failed. Refresh or repair the layout."_s) << true;
        QTest::newRow("the reason goes before the error")
            << u"change command-room 6"_s
            << QJsonValue(object(R"({"ok":false,"reason":"panes are moving","error":"x"})"))
            << QJsonValue(object(R"({"mode":"per-team","windowCap":101,"transitioning":false})"))
            << std::optional<CrewTopologyStatus>() << std::optional(u"panes are moving"_s)
            << false;
        QTest::newRow("failed change, failed read")
            << u"change command-room 6"_s << QJsonValue(u"layout locked"_s)
            << QJsonValue(u"daemon busy"_s) << std::optional<CrewTopologyStatus>()
            << std::optional(u"layout locked"_s) << false;
        QTest::newRow("cap 1 is unusable")
            << u"status"_s << QJsonValue()
            << QJsonValue(object(R"({"mode":"per-team","windowCap":1,"transitioning":false})"))
            << std::optional<CrewTopologyStatus>()
            << std::optional(u"protocol error: Unsupported workspace window cap."_s) << false;
        QTest::newRow("cap 101 is unusable")
            << u"status"_s << QJsonValue()
            << QJsonValue(object(R"({"mode":"per-team","windowCap":101,"transitioning":false})"))
            << std::optional<CrewTopologyStatus>()
            << std::optional(u"protocol error: Unsupported workspace window cap."_s) << false;
        QTest::newRow("repair ends settled, whatever the selection")
            << u"repair"_s << ok
            << QJsonValue(object(R"({"mode":"per-team","windowCap":4,"transitioning":false})"))
            << std::optional(CrewTopologyStatus{Mode::PerTeam, 4, false}) << none << false;
    }

    void requests()
    {
        QFETCH(QString, request);
        QFETCH(QJsonValue, mutation);
        QFETCH(QJsonValue, status);
        QFETCH(std::optional<CrewTopologyStatus>, published);
        QFETCH(std::optional<QString>, error);
        QFETCH(bool, needsRepair);
        TopologyDaemon daemon(status, mutation);
        CrewTopologySettingsStore store(daemon.client());
        store.setWindowCap(9);
        CrewTopologyRequest sent = CrewTopologyRequest::status();
        if (request == u"repair"_s)
            sent = CrewTopologyRequest::repair();
        else if (request.startsWith(u"change"_s))
            sent = CrewTopologyRequest::change(Mode::CommandRoom, 6);
        QVERIFY(finish(store.send(sent)));
        QCOMPARE(store.status(), published);
        QCOMPARE(store.error(), error);
        QCOMPARE(store.needsRepair(), needsRepair);
        QVERIFY(!store.working());
        // The selection follows a report only when the request itself went through.
        const bool refused = mutation.isString() || (mutation.isObject() &&
                                                     !mutation.toObject().value(u"ok"_s).toBool());
        QCOMPARE(store.windowCap(), published && !refused ? published->windowCap : 9);
        QCOMPARE(daemon.received.last(), CrewTopologyRequest::status().arguments());
        if (sent.kind != CrewTopologyRequest::Kind::Status)
            QCOMPARE(daemon.received.first(), sent.arguments());
    }

    void requestArguments()
    {
        QCOMPARE(CrewTopologyRequest::repair().arguments(), object(R"({"action":"topology"})"));
        QCOMPARE(CrewTopologyRequest::status().arguments(),
                 object(R"({"action":"topology","status":true})"));
        QCOMPARE(CrewTopologyRequest::change(Mode::CommandRoom, 6).arguments(),
                 object(R"({"action":"topology","mode":"command-room","windowCap":6})"));
    }

    void unknownModeFailsTheReport()
    {
        TopologyDaemon daemon(object(R"({"mode":"grid","windowCap":4,"transitioning":false})"),
                              QJsonValue());
        CrewTopologySettingsStore store(daemon.client());
        QVERIFY(finish(store.send(CrewTopologyRequest::status())));
        QCOMPARE(store.status(), std::nullopt);
        QVERIFY2(store.error() && store.error()->startsWith(u"protocol error: "_s),
                 qPrintable(store.error().value_or(QString())));
    }

    void applyRules_data()
    {
        QTest::addColumn<bool>("transitioning");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<bool>("canApply");
        QTest::newRow("same as the status") << false << qint64(4) << false;
        QTest::newRow("another cap") << false << qint64(6) << true;
        QTest::newRow("cap 1") << false << qint64(1) << false;
        QTest::newRow("cap 101") << false << qint64(101) << false;
        QTest::newRow("status still moving") << true << qint64(6) << false;
    }

    void applyRules()
    {
        QFETCH(bool, transitioning);
        QFETCH(qint64, cap);
        QFETCH(bool, canApply);
        int mutations = 0;
        CrewTopologySettingsStore store(
            [transitioning]() -> QCoro::Task<ControlPlaneCore::ControlResult<CrewTopologyStatus>> {
                co_return CrewTopologyStatus{Mode::PerTeam, 4, transitioning};
            },
            [&mutations](CrewTopologyRequest) -> QCoro::Task<ControlPlaneCore::ControlResult<void>> {
                ++mutations;
                co_return {};
            });
        QVERIFY(finish(store.send(CrewTopologyRequest::status())));
        store.setWindowCap(cap);
        QCOMPARE(store.canApply(), canApply);
        QVERIFY(finish(store.apply()));
        QCOMPARE(mutations, canApply ? 1 : 0);
    }

    void oneRequestAtATime()
    {
        int reads = 0;
        const CrewTopologyStatus answer{Mode::PerTeam, 4, false};
        // The first read is held until the test lets the gate go.
        Gate gate;
        CrewTopologySettingsStore store(
            [&]() -> QCoro::Task<ControlPlaneCore::ControlResult<CrewTopologyStatus>> {
                ++reads;
                co_await qCoro(&gate, &Gate::opened);
                co_return answer;
            },
            [](CrewTopologyRequest) -> QCoro::Task<ControlPlaneCore::ControlResult<void>> {
                co_return {};
            });
        QCoro::Task<> first = store.send(CrewTopologyRequest::status());
        QVERIFY(store.working());
        QSignalSpy status(&store, &CrewTopologySettingsStore::statusChanged);
        QVERIFY(finish(store.send(CrewTopologyRequest::repair())));
        QCOMPARE(reads, 1);
        QCOMPARE(status.count(), 0);
        emit gate.opened();
        QVERIFY(finish(std::move(first)));
        QVERIFY(!store.working());
        QCOMPARE(store.status(), answer);
    }
};

QTEST_GUILESS_MAIN(CrewTopologySettingsStoreTest)
#include "CrewTopologySettingsStoreTest.moc"
