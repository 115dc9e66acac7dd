/*
 * Drives LiveTmuxSourceSettings against a fake daemon and checks the source, candidates, error and
 * busy flags it shows after a listing or a switch. A test queues its replies in m_replies and
 * builds the settings with settingsOn(), whose handler notes the busy flags and sends the next
 * reply; the test then turns the event loop until the coroutine ends. init() gives each run a new
 * daemon and empty queues, so settingsOn() can rely on m_daemon. Tests that need other timing
 * install a handler of their own after settingsOn().
 */
#include "Terminal/LiveTmuxSourceSettings.h"

#include <ControlPlaneCore/tests/FakeDaemon.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using ControlPlaneCore::FakeDaemon;

namespace {

// Milliseconds, and longer than the two seconds handed to the client in settingsOn().
constexpr int kWaitMs = 3000;
// Expected for a refused request, a malformed listing and a refused connection alike, so the
// daemon's own text, such as "boom", must not show through in these cases.
const QString kUnreachable = u"Couldn't reach Nelvar."_s;

QJsonObject object(const char *json)
{
    // Text that does not parse as a JSON object gives an empty object without any error, so a typo
    // in a literal only shows up as a wrong result later.
    return QJsonDocument::fromJson(json).object();
}

/// One reply of the fake daemon: the data of an ok envelope, or the error of a failed one.
struct Reply
{
    QJsonObject data;
    // Empty selects the ok envelope, so a failed reply needs some text here; `data` is then
    // ignored.
    QString error;
};

// Both arguments are taken by value and so live in the coroutine's frame. The shared flag can
// therefore still be written after a caller has given up waiting and returned.
template <typename T> QCoro::Task<> watch(QCoro::Task<T> task, std::shared_ptr<bool> done)
{
    // The result is dropped. If the task threw, the flag would stay false and the wait would run
    // out.
    co_await task;
    *done = true;
}

/// Turns the event loop until `task` ends or the wait runs out; true when it ended.
template <typename T> bool finishes(QCoro::Task<T> task)
{
    const auto done = std::make_shared<bool>(false);
    const QCoro::Task<> watcher = watch(std::move(task), done);
    return QTest::qWaitFor([&] { return *done; }, kWaitMs);
}

// Like watch(), but hands the result over. The optional stays empty until the task has ended, so a
// result of false can be told from no result yet.
template <typename T>
QCoro::Task<> keep(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> into)
{
    into->emplace(co_await task);
}

} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(QList<TmuxSourceCandidate>)

class LiveTmuxSourceSettingsTest : public QObject
{
    Q_OBJECT

private:
    // Made anew by init() and released by cleanup(), so a test always has a daemon of its own.
    std::unique_ptr<FakeDaemon> m_daemon;
    // Used up from the front, one per request, by the handler that settingsOn() installs.
    QList<Reply> m_replies;
    /// The flags the settings showed while each request was under way.
    QList<std::pair<bool, bool>> m_busy;

    /// Settings on the fake daemon, which answers each request with the next reply.
    std::unique_ptr<LiveTmuxSourceSettings> settingsOn(const QString &socket)
    {
        auto settings = std::make_unique<LiveTmuxSourceSettings>(
            ControlPlaneCore::ControlPlaneClient(socket, std::nullopt, std::chrono::seconds(2)));
        // Ownership goes to the caller, so the handler keeps a plain pointer. It is valid only
        // while the settings live; a test that destroys them before the answer must replace the
        // handler first.
        LiveTmuxSourceSettings *observed = settings.get();
        m_daemon->setHandler([this, observed](FakeDaemon::Peer &peer,
                                              const QJsonObject &request) {
            // Noted before anything is sent, so the pair (refreshing, switching) shows the state
            // in flight. A request without a queued reply is noted too, but gets no answer and its
            // connection is not closed here.
            m_busy.append({observed->isRefreshing(), observed->isSwitching()});
            if (m_replies.isEmpty())
                return;
            const Reply reply = m_replies.takeFirst();
            peer.send(reply.error.isEmpty() ? FakeDaemon::okReply(request, reply.data)
                                            : FakeDaemon::errorReply(request, reply.error));
            peer.close();
        });
        return settings;
    }

private slots:
    void init()
    {
        m_daemon = std::make_unique<FakeDaemon>();
        QVERIFY(m_daemon->isListening());
        m_replies.clear();
        m_busy.clear();
    }

    void cleanup() { m_daemon.reset(); }

    void startsOnTheOwnServer()
    {
        // No refresh or switch is started, so these are the values held before the daemon has been
        // asked anything.
        const auto settings = settingsOn(m_daemon->socketPath());
        QCOMPARE(settings->currentSource(), u"vaskel"_s);
        QVERIFY(settings->candidates().isEmpty());
        QVERIFY(!settings->isRefreshing());
        QVERIFY(!settings->isSwitching());
        QCOMPARE(settings->lastError(), std::nullopt);
    }

    void refreshReadsTheDaemonsList_data()
    {
        QTest::addColumn<QList<Reply>>("replies");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QList<TmuxSourceCandidate>>("candidates");
        QTest::addColumn<std::optional<QString>>("error");

        // The expected list is built from value and session count alone, so the labels are not
        // checked. A candidate with no sessions stays in the list.
        const Reply listing{object(R"({"current":"default","candidates":[
            {"value":"vaskel","label":"Nelvar","sessionCount":2},
            {"value":"default","label":"Mine","sessionCount":0},
            {"value":"named:work","label":"work","sessionCount":5}]})"), {}};
        const QList<TmuxSourceCandidate> listed{
            {u"vaskel"_s, 2}, {u"default"_s, 0}, {u"named:work"_s, 5}};
        const Reply refused{{}, u"boom"_s};

        QTest::newRow("listing in the daemon's order")
            << QList<Reply>{listing} << u"default"_s << listed << std::optional<QString>();
        QTest::newRow("daemon refuses the request")
            << QList<Reply>{refused} << u"vaskel"_s << QList<TmuxSourceCandidate>()
            << std::optional(kUnreachable);
        // The reply names "a" as current, but one bad candidate rejects it as a whole: the source
        // stays "vaskel" and no candidate is taken over.
        QTest::newRow("malformed candidate")
            << QList<Reply>{{object(R"({"current":"a","candidates":[{"value":1}]})"), {}}}
            << u"vaskel"_s << QList<TmuxSourceCandidate>() << std::optional(kUnreachable);
        // Two replies make the test refresh twice: the first sets the error, the second must
        // remove it.
        QTest::newRow("a later listing clears the error")
            << QList<Reply>{refused, listing} << u"default"_s << listed
            << std::optional<QString>();
    }

    void refreshReadsTheDaemonsList()
    {
        QFETCH(QList<Reply>, replies);
        QFETCH(QString, current);
        QFETCH(QList<TmuxSourceCandidate>, candidates);
        QFETCH(std::optional<QString>, error);
        m_replies = replies;
        const auto settings = settingsOn(m_daemon->socketPath());
        QSignalSpy changed(settings.get(), &TmuxSourceSettingsModel::changed);

        // Each refresh ends before the next begins, so the replies are used in order and m_busy
        // gains one entry per refresh.
        for (qsizetype i = 0; i < replies.size(); ++i)
            QVERIFY(finishes(settings->refreshSources({})));

        QCOMPARE(settings->currentSource(), current);
        QCOMPARE(settings->candidates(), candidates);
        QCOMPARE(settings->lastError(), error);
        QVERIFY(!settings->isRefreshing());
        QCOMPARE(m_busy.size(), replies.size());
        QCOMPARE(m_busy.first(), std::pair(true, false));
        QCOMPARE(m_daemon->receivedLines().first().value(u"cmd"_s).toString(),
                 u"tmux-source-list"_s);
        // A lower bound of two notifications per refresh, so two refreshes need at least four;
        // extra ones are allowed.
        QVERIFY(changed.size() >= 2 * replies.size());
    }

    void unreachableDaemonReportsIt()
    {
        // The socket path is one that refuses connections, so the failure comes from connecting
        // and not from a reply. The busy flag must be cleared on this path as well.
        const auto settings = settingsOn(m_daemon->refusingSocketPath());
        QVERIFY(finishes(settings->refreshSources({})));
        QCOMPARE(settings->lastError(), std::optional(kUnreachable));
        QVERIFY(!settings->isRefreshing());
    }

    void stoppedRefreshChangesNothing()
    {
        // A valid listing with another source and one candidate: if it were applied, both checks
        // below would fail, so unchanged values show that the stop took effect.
        m_replies = {{object(R"({"current":"default","candidates":[
            {"value":"default","label":"Mine","sessionCount":1}]})"), {}}};
        const auto settings = settingsOn(m_daemon->socketPath());
        std::stop_source stop;
        // Takes the place of the handler from settingsOn(), so no busy flags are noted. The stop
        // is requested before the reply is sent, so the token is already stopped when the answer
        // arrives.
        m_daemon->setHandler([this, &stop](FakeDaemon::Peer &peer, const QJsonObject &request) {
            // The section leaves the screen while the daemon is answering.
            stop.request_stop();
            peer.send(FakeDaemon::okReply(request, m_replies.first().data));
            peer.close();
        });
        // A stopped refresh must still run to its end and clear the busy flag, or a later view
        // would show it as refreshing.
        QVERIFY(finishes(settings->refreshSources(stop.get_token())));
        QCOMPARE(settings->currentSource(), u"vaskel"_s);
        QVERIFY(settings->candidates().isEmpty());
        QVERIFY(!settings->isRefreshing());
    }

    void settingsGoneBeforeTheAnswer_data()
    {
        QTest::addColumn<bool>("switching");
        QTest::newRow("listing") << false;
        QTest::newRow("switching") << true;
    }

    void settingsGoneBeforeTheAnswer()
    {
        QFETCH(bool, switching);
        auto settings = settingsOn(m_daemon->socketPath());
        // The answer comes once the settings are gone; the handler never looks at them.
        m_daemon->setHandler([](FakeDaemon::Peer &peer, const QJsonObject &request) {
            peer.send(FakeDaemon::errorReply(request, u"late"_s));
            peer.close();
        });
        const auto done = std::make_shared<bool>(false);
        // Both branches yield the same task type, as watch() drops the result of either call.
        const QCoro::Task<> watcher = switching
                                          ? watch(settings->switchSource(u"default"_s), done)
                                          : watch(settings->refreshSources({}), done);
        // QCoro tasks start at once, so the request is already under way here. The event loop has
        // not turned since, so the answer cannot have been handled before the settings go.
        settings.reset();
        QVERIFY(QTest::qWaitFor([&] { return *done; }, kWaitMs));
        // Exactly one request went out: losing the settings neither held it back nor caused
        // another.
        QCOMPARE(m_daemon->receivedLines().size(), 1);
    }

    void switchAppliesTheDaemonsAnswer_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("current");
        QTest::addColumn<std::optional<QString>>("error");

        QTest::newRow("accepted")
            << u"default"_s << Reply{object(R"({"ok":true,"current":"default"})"), {}} << true
            << u"default"_s << std::optional<QString>();
        // With no "current" in the answer, the requested source is taken as the new one.
        QTest::newRow("accepted without naming the source")
            << u"named:work"_s << Reply{object(R"({"ok":true})"), {}} << true
            << u"named:work"_s << std::optional<QString>();
        // A fallback counts as accepted although it leaves a message: the result is true, the
        // source is the one the daemon names, and the message quotes the one that was asked for.
        QTest::newRow("daemon fell back to its own server")
            << u"default"_s
            << Reply{object(R"({"ok":true,"current":"vaskel","fellBack":true})"), {}} << true
            << u"vaskel"_s
            << std::optional(u"\"default\" has no live tmux server \u2014 reverted to Nelvar's "
                             "isolated socket."_s);
        // The envelope is ok and only its data says no. The daemon's reason is then shown word for
        // word, unlike the text of a failed envelope in the last row.
        QTest::newRow("declined with a reason")
            << u"default"_s << Reply{object(R"({"ok":false,"error":"no such server"})"), {}}
            << false << u"vaskel"_s << std::optional(u"no such server"_s);
        QTest::newRow("declined without a reason")
            << u"default"_s << Reply{object(R"({"ok":false})"), {}} << false << u"vaskel"_s
            << std::optional(u"Couldn't switch tmux source."_s);
        QTest::newRow("request failed")
            << u"default"_s << Reply{{}, u"boom"_s} << false << u"vaskel"_s
            << std::optional(kUnreachable);
    }

    void switchAppliesTheDaemonsAnswer()
    {
        QFETCH(QString, source);
        QFETCH(Reply, reply);
        QFETCH(bool, accepted);
        QFETCH(QString, current);
        QFETCH(std::optional<QString>, error);
        // A failed listing first, so a clean switch visibly clears the error.
        m_replies = {{{}, u"down"_s}, reply};
        const auto settings = settingsOn(m_daemon->socketPath());
        QVERIFY(finishes(settings->refreshSources({})));
        QCOMPARE(settings->lastError(), std::optional(kUnreachable));

        const auto result = std::make_shared<std::optional<bool>>();
        const QCoro::Task<> keeper = keep(settings->switchSource(source), result);
        QVERIFY(QTest::qWaitFor([&] { return result->has_value(); }, kWaitMs));

        // The outer `*` opens the optional and the inner one the shared pointer; the wait above
        // has made sure a value is there.
        QCOMPARE(**result, accepted);
        QCOMPARE(settings->currentSource(), current);
        QCOMPARE(settings->lastError(), error);
        QVERIFY(!settings->isSwitching());
        // The last entry belongs to the switch; the one before it came from the failed listing.
        QCOMPARE(m_busy.last(), std::pair(false, true));
        const QJsonObject sent = m_daemon->receivedLines().last();
        QCOMPARE(sent.value(u"cmd"_s).toString(), u"tmux-source-set"_s);
        // Compares the whole object, so an additional argument would fail too. The extra
        // parentheses keep the macro from splitting at the comma inside the braces.
        QCOMPARE(sent.value(u"args"_s).toObject(), (QJsonObject{{u"value"_s, source}}));
    }
};

QTEST_GUILESS_MAIN(LiveTmuxSourceSettingsTest)
#include "LiveTmuxSourceSettingsTest.moc"
