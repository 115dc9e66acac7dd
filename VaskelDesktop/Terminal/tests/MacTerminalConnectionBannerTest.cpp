/*
 * Checks the state machine behind the connection banner: connected, reconnecting and offline, with
 * a grace delay before a first failed attempt is shown. The table test hands the banner a clock, a
 * scheduler, a cancel function and a log sink, drives it with small text steps, and compares the
 * written log lines and the moments at which reconnecting was shown. Two further tests use the
 * default constructor with real timers and point XDG_STATE_HOME at a temporary folder, so that the
 * log lands there.
 */
#include "Terminal/MacTerminalConnectionBanner.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using Banner = MacTerminalConnectionBanner;

namespace {

// Time zero of the manual clock, in UTC. Log stamps are this moment plus the step's milliseconds,
// cut to whole seconds.
const QDateTime kStart = QDateTime::fromString(u"2025-03-01T08:05:00Z"_s, Qt::ISODate);

/// A clock and scheduled callbacks the test moves by hand.
struct ManualTime
{
    qint64 nowMs = 0;
    int next = 0;
    // Maps a token to its due time and callback. Tokens count upwards from 1, so the map's order
    // is the order of scheduling.
    std::map<int, std::pair<qint64, std::function<void()>>> due;

    QDateTime now() const { return kStart.addMSecs(nowMs); }

    void advance(qint64 to)
    {
        // Runs the callbacks due by `to`, earliest first. The search starts afresh each round,
        // because a callback may schedule or cancel others. The strict comparison lets the lower
        // token win a tie, so equal times run in the order they were scheduled.
        for (;;) {
            auto first = due.end();
            for (auto it = due.begin(); it != due.end(); ++it)
                if (it->second.first <= to &&
                    (first == due.end() || it->second.first < first->second.first))
                    first = it;
            if (first == due.end())
                break;
            // The clock stands at the callback's own due time while it runs. Going from 0 to 5000
            // with a callback due at 3000, the callback reads 3000, which is the downMs the rows
            // expect.
            nowMs = first->second.first;
            // Moved out and erased before the call, so that the callback may change the map
            // without pulling its own function or the iterator away.
            const std::function<void()> callback = std::move(first->second.second);
            due.erase(first);
            callback();
        }
        nowMs = to;
    }
};

} // namespace

class MacTerminalConnectionBannerTest : public QObject
{
    Q_OBJECT

private slots:
    void transitions_data()
    {
        // Steps "<ms> <operation>": r<n> a reconnect attempt, up the stream delivers, off the
        // session ended ("pane_exited"), "-" only time passing. `lines` are the log's lines,
        // `shows` "<ms>:<attempt>" for each time the reconnecting state was shown.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("shows");

        // The last step goes past 3000 ms on purpose: a grace callback that was not cancelled by
        // the recovery would show up there.
        QTest::newRow("first attempt recovered within the grace: nothing")
            << QStringList{u"0 r1"_s, u"2000 up"_s, u"5000 -"_s} << QStringList{} << QStringList{};
        QTest::newRow("first attempt not recovered: reconnecting after the grace")
            << QStringList{u"0 r1"_s, u"5000 -"_s}
            << QStringList{uR"({"ts":"2025-03-01T08:05:03Z","from":"connected","to":"reconnecting","downMs":3000})"_s}
            << QStringList{u"3000:1"_s};
        // The outage began with the first attempt at 0, so the switch at 1000 logs 1000 ms down.
        // Passing 3000 afterwards must not add a second line or a second show.
        QTest::newRow("second attempt switches at once and the grace comes to nothing")
            << QStringList{u"0 r1"_s, u"1000 r2"_s, u"5000 -"_s}
            << QStringList{uR"({"ts":"2025-03-01T08:05:01Z","from":"connected","to":"reconnecting","downMs":1000})"_s}
            << QStringList{u"1000:2"_s};
        // A restarted grace would end at 4000. The row stops at 3500, so it would then have no
        // line at all.
        QTest::newRow("a second first attempt does not restart the grace")
            << QStringList{u"0 r1"_s, u"1000 r1"_s, u"3500 -"_s}
            << QStringList{uR"({"ts":"2025-03-01T08:05:03Z","from":"connected","to":"reconnecting","downMs":3000})"_s}
            << QStringList{u"3000:1"_s};
        // With no outage under way there is no time down to report, so the line carries a reason
        // and leaves out downMs.
        QTest::newRow("offline without an outage; offline again writes nothing")
            << QStringList{u"0 off"_s, u"100 off"_s}
            << QStringList{uR"({"ts":"2025-03-01T08:05:00Z","from":"connected","to":"offline","reason":"pane_exited"})"_s}
            << QStringList{};
        // The stamp drops the half second, 12500 ms becoming 08:05:12, while downMs keeps the
        // exact value.
        QTest::newRow("recovery after 12.5 seconds down")
            << QStringList{u"0 r2"_s, u"12500 up"_s}
            << QStringList{uR"({"ts":"2025-03-01T08:05:00Z","from":"connected","to":"reconnecting","downMs":0})"_s,
                           uR"({"ts":"2025-03-01T08:05:12Z","from":"reconnecting","to":"connected","downMs":12500})"_s}
            << QStringList{u"0:2"_s};
        // 5000 - 10000 would be -5000 and is held at 0. The stamp still follows the clock back to
        // 08:05:05.
        QTest::newRow("a clock going backwards gives no negative time down")
            << QStringList{u"10000 r2"_s, u"5000 up"_s}
            << QStringList{uR"({"ts":"2025-03-01T08:05:10Z","from":"connected","to":"reconnecting","downMs":0})"_s,
                           uR"({"ts":"2025-03-01T08:05:05Z","from":"reconnecting","to":"connected","downMs":0})"_s}
            << QStringList{u"10000:2"_s};
    }

    void transitions()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, shows);

        ManualTime time;
        QStringList written;
        QStringList shown;
        Banner banner(
            [&time] { return time.now(); },
            [&time](std::chrono::milliseconds delay, std::function<void()> callback) {
                // The token is handed back to the banner, which passes it to the cancel function
                // below; erasing a token that has already run does nothing.
                time.due.emplace(++time.next, std::pair{time.nowMs + delay.count(), std::move(callback)});
                return time.next;
            },
            [&time](int token) { time.due.erase(token); },
            [&written](const MacTerminalConnectionTransition &transition) {
                // The line ends in a newline, which is cut off so that the rows can hold the bare
                // JSON.
                written.append(QString::fromUtf8(transition.toJsonLine()).chopped(1));
            });
        for (const QString &step : std::as_const(steps)) {
            const QStringList words = step.split(u' ');
            const qint64 at = words.at(0).toLongLong();
            // A step earlier than the current time sets the clock directly and runs no callbacks.
            if (at >= time.nowMs)
                time.advance(at);
            else
                time.nowMs = at; // the clock went back
            const QString &operation = words.at(1);
            if (operation.startsWith(u'r'))
                banner.noteReconnecting(operation.mid(1).toInt(), [&time, &shown](int attempt) {
                    shown.append(QString::number(time.nowMs) + u':' + QString::number(attempt));
                });
            else if (operation == u"up"_s)
                banner.markConnected();
            else if (operation == u"off"_s)
                banner.markOffline(u"pane_exited"_s);
        }
        QCOMPARE(written, lines);
        QCOMPARE(shown, shows);
        // For rows that end in a recovery, the outage's start and attempt count must be cleared
        // too, or the next outage would begin with old values.
        if (steps.last().endsWith(u"up"_s)) {
            QVERIFY(!banner.downSince());
            QCOMPARE(banner.attempt(), 0);
        }
    }

    void defaultLogGoesToTheUsersLogFolder()
    {
        QTemporaryDir state;
        qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
        QCOMPARE(Banner::defaultLogPath(), state.path() + u"/Nelvar/logs/client-perf.jsonl"_s);
        QObject context;
        {
            // The inner scope destroys the banner before its log file is read.
            Banner banner(&context);
            banner.markOffline(u"session ended"_s);
        }
        QFile log(Banner::defaultLogPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray line = log.readAll();
        // The real clock supplies the stamp at the start of the line, so only the rest is
        // compared.
        QVERIFY2(line.endsWith(R"(,"from":"connected","to":"offline","reason":"session ended"})"
                               "\n"),
                 line.constData());
        QCOMPARE(log.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        qunsetenv("XDG_STATE_HOME");
    }

    // Runs against a real timer. Qt's coarse timers may fire up to 5 percent early, which would be
    // 150 ms of a 3000 ms grace.
    void theGraceIsNeverCutShort()
    {
        QTemporaryDir state;
        qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
        QObject context;
        Banner banner(&context);
        QElapsedTimer elapsed;
        // Started before the banner is told of the attempt, so the measured time cannot come out
        // shorter than the banner's own wait.
        elapsed.start();
        // -1 stands for not shown yet; the polling below waits for it to change.
        int shownAt = -1;
        banner.noteReconnecting(1, [&](int) { shownAt = int(elapsed.elapsed()); });
        QTRY_VERIFY_WITH_TIMEOUT(shownAt >= 0, 6000);
        QVERIFY2(shownAt >= int(Banner::kGraceDelay.count()), qPrintable(QString::number(shownAt)));
        QCOMPARE(banner.phase(), MacTerminalConnectionPhase::Reconnecting);
        qunsetenv("XDG_STATE_HOME");
    }
};

// No GUI is needed: a core application is enough for the event loop that drives the timers.
QTEST_GUILESS_MAIN(MacTerminalConnectionBannerTest)
#include "MacTerminalConnectionBannerTest.moc"
