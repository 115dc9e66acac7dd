/*
 * Drives TmuxControlClient against a real tmux server on a private socket and checks the replies,
 * signals and states that come back. init() gives each test a fresh server with a session named
 * main and keeps the id of its pane. Clients are built unstarted, so a test can connect its signal
 * spies before start(). Replies are collected by passing the task from command() to awaitResult(),
 * while send() is used where the effect shows up in signals. Calls to m_tmux->run() reach the same
 * server by a route that does not depend on the client under test.
 */
#include "ControlTestSupport.h"

#include <TmuxControlClient.h>

#include <TestSupport/ShortSocketFolder.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <signal.h>

#include <algorithm>
#include <memory>

using namespace Daemon;
using namespace ControlTestSupport;
using namespace Qt::StringLiterals;

class TmuxControlClientTest : public QObject
{
    Q_OBJECT

private:
    // Leaves start() to the caller, so signals can be connected before any of them fire. Reads
    // m_tmux, so init() must have run.
    std::unique_ptr<TmuxControlClient> attach(const QStringList &clientArguments)
    {
        TmuxControlClient::Options options;
        options.serverArguments = m_tmux->serverArguments();
        options.clientArguments = clientArguments;
        options.environment = tmuxEnvironment();
        return std::make_unique<TmuxControlClient>(options);
    }

    // Declared before m_tmux and so destroyed after it: the server's socket lives in this folder.
    // The folder is shared by all tests of the run.
    TestSupport::ShortSocketFolder m_dir;
    std::unique_ptr<PrivateTmux> m_tmux;
    QString m_pane;
    int m_serial = 0;

private slots:
    // Qt Test runs this before each data row as well as each plain test, so rows do not share a
    // server either.
    void init()
    {
        QVERIFY(m_dir.isValid());
        // A socket per test: a server that was just killed may still hold the last one.
        m_tmux = std::make_unique<PrivateTmux>(m_dir.filePath(u"tmux-%1.sock"_s.arg(++m_serial)));
        const std::optional<QString> pane = m_tmux->newSession(u"main"_s);
        QVERIFY(pane);
        m_pane = *pane;
    }

    // Also runs after a failed test, so the old server object is gone before init() makes the next
    // one.
    void cleanup() { m_tmux.reset(); }

    void quotesCommandWords_data()
    {
        QTest::addColumn<QString>("text");

        QTest::newRow("plain") << u"hello"_s;
        QTest::newRow("quotes, semicolon and spaces") << u"it's; a \"test\" "_s;
        // The \\n here is a backslash and an n, two characters that must come back as such, not a
        // line break.
        QTest::newRow("parser specials") << u"$HOME ~ #{pane_id} \\n {x} %if"_s;
        QTest::newRow("UTF-8") << u"caf\u00e9 \u2603"_s;
    }

    // The text goes in as a command word and comes back through a file, so the comparison does not
    // depend on how the client reads reply lines.
    void quotesCommandWords()
    {
        QFETCH(QString, text);
        const auto client = attach({u"attach-session"_s, u"-t"_s, u"main"_s});
        client->start();
        const auto set = awaitResult(client->command({u"set-buffer"_s, u"-b"_s, u"t"_s, text}));
        QVERIFY(set && set->ok());
        // The path is a quoting test of its own: with its quotes, semicolon or spaces mishandled,
        // the file would not turn up under this name.
        const QString path = m_dir.filePath(u"buffer 'saved'; here"_s);
        const auto saved = awaitResult(client->command({u"save-buffer"_s, u"-b"_s, u"t"_s, path}));
        QVERIFY(saved && saved->ok());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared untrimmed, because the trailing space of the second row has to survive too.
        QCOMPARE(QString::fromUtf8(file.readAll()), text);
    }

    void probeNeedsAnAnswer()
    {
        using namespace std::chrono_literals;
        const auto client = attach({u"attach-session"_s, u"-t"_s, u"main"_s});
        QSignalSpy attached(client.get(), &TmuxControlClient::attached);
        client->start();
        QVERIFY(attached.wait(5000));
        // Two results in one: the outer value says the probe finished, the inner one whether tmux
        // answered it in time.
        const auto answered = awaitResult(client->probe(2s));
        QVERIFY(answered);
        QVERIFY(*answered);

        // tmux serves a control client's pipes itself: a stopped server answers nothing, and
        // the client still takes the command.
        const std::optional<QString> pid =
            m_tmux->run({u"display-message"_s, u"-p"_s, u"#{pid}"_s});
        QVERIFY(pid);
        const qint64 serverPid = pid->trimmed().toLongLong();
        // toLongLong() gives 0 for text that is not a number, and kill() with pid 0 would stop
        // this test's own process group.
        QVERIFY(serverPid > 0);
        QCOMPARE(::kill(pid_t(serverPid), SIGSTOP), 0);
        QElapsedTimer clock;
        clock.start();
        const auto silent = awaitResult(client->probe(500ms));
        ::kill(pid_t(serverPid), SIGCONT);
        // Checked after SIGCONT on purpose: a failed QVERIFY returns at once and would leave the
        // server stopped when cleanup() runs.
        QVERIFY(silent);
        QVERIFY(!*silent);
        // The probe must use up its 500 ms, with 50 ms of slack for timer precision, and then give
        // up by itself well before 3 s.
        QVERIFY2(clock.elapsed() >= 450 && clock.elapsed() < 3000,
                 qPrintable(QString::number(clock.elapsed())));
    }

    // Four commands are queued before the first reply is awaited, so each task has to receive its
    // own answer and not a neighbour's.
    void answersCommandsInOrder()
    {
        const auto client = attach({u"attach-session"_s, u"-t"_s, u"main"_s});
        QSignalSpy attached(client.get(), &TmuxControlClient::attached);
        client->start();
        // Sent before tmux let the client in: they wait their turn.
        QCoro::Task<TmuxControlReply> first =
            client->command({u"display-message"_s, u"-p"_s, u"one"_s});
        // Fails in the middle of the queue: the error must use up exactly one reply, or the two
        // commands after it would get shifted answers.
        QCoro::Task<TmuxControlReply> bad = client->command({u"no-such-command"_s});
        // Needs the attached client, which tmux would not have yet.
        QCoro::Task<TmuxControlReply> size =
            client->command({u"refresh-client"_s, u"-C"_s, u"100,30"_s});
        QCoro::Task<TmuxControlReply> panes =
            client->command({u"list-panes"_s, u"-a"_s, u"-F"_s, u"#{pane_id}"_s});

        const auto one = awaitResult(std::move(first));
        QVERIFY(one);
        QCOMPARE(one->status, TmuxControlReply::Status::Ok);
        QCOMPARE(one->lines, QList<QByteArray>{"one"});
        const auto refused = awaitResult(std::move(bad));
        QVERIFY(refused);
        QCOMPARE(refused->status, TmuxControlReply::Status::Failed);
        QVERIFY2(refused->text().contains(u"unknown command"_s), qPrintable(refused->text()));
        const auto sized = awaitResult(std::move(size));
        QVERIFY(sized);
        QVERIFY2(sized->ok(), qPrintable(sized->text()));
        const auto listed = awaitResult(std::move(panes));
        QVERIFY(listed && listed->ok());
        QCOMPARE(listed->lines, QList<QByteArray>{m_pane.toUtf8()});
        // Counted at the end, when the whole queue has been answered, so a repeated signal during
        // the replies would show.
        QCOMPARE(attached.count(), 1);
        QCOMPARE(client->state(), TmuxControlClient::State::Attached);
    }

    void refusesLineBreaksWithoutSending()
    {
        const auto client = attach({u"attach-session"_s, u"-t"_s, u"main"_s});
        client->start();
        // tmux reads control commands line by line, so a break let through would make kill-server
        // a command of its own.
        const auto refused =
            awaitResult(client->command({u"display-message"_s, u"-p"_s, u"a\nkill-server"_s}));
        QVERIFY(refused);
        QCOMPARE(refused->status, TmuxControlReply::Status::Failed);
        // Shows that the server survived and that the refused command left no gap in the matching
        // of later replies.
        const auto alive = awaitResult(client->command({u"display-message"_s, u"-p"_s, u"x"_s}));
        QVERIFY(alive && alive->ok());
    }

    void deliversPaneOutputAndNotifications()
    {
        const auto client = attach({u"attach-session"_s, u"-t"_s, m_pane});
        QByteArray seen;
        connect(client.get(), &TmuxControlClient::output, this,
                [&](const QByteArray &pane, const QByteArray &bytes) {
                    // Output may arrive in several pieces, so the pane's bytes are gathered and
                    // searched as a whole.
                    if (pane == m_pane.toUtf8())
                        seen += bytes;
                });
        QSignalSpy notes(client.get(), &TmuxControlClient::notification);
        client->start();
        // Octal-escaped by tmux on the way (backslash, control bytes) and a two-byte character.
        client->send(
            {u"send-keys"_s, u"-t"_s, m_pane, u"-l"_s, u"printf '\\134\\033[1m%s\\n' caf\u00e9"_s});
        // Sent separately because -l types its words literally and would put the text "Enter" on
        // the command line.
        client->send({u"send-keys"_s, u"-t"_s, m_pane, u"Enter"_s});
        // The shell's echo of the typed command cannot match: it holds the characters \033, while
        // printf emits the escape byte itself. The pane's terminal turns the final \n into \r\n.
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains("\\\x1b[1mcaf\xc3\xa9\r\n"), 5000);

        client->send({u"new-window"_s, u"-d"_s, u"-t"_s, u"main"_s});
        // Other notifications may come first, so the whole list is searched. The name arrives
        // without its leading percent sign.
        QTRY_VERIFY_WITH_TIMEOUT(std::ranges::any_of(notes,
                                                     [](const QList<QVariant> &args) {
                                                         return args.at(0).toByteArray() ==
                                                                "window-add";
                                                     }),
                                 5000);
    }

    // Covers two endings: tmux turning the client away with a reason, and the server going away
    // under an attached client.
    void endsWhenTmuxRefusesOrGoes()
    {
        const auto refusedClient = attach({u"attach-session"_s, u"-t"_s, u"nosuch"_s});
        QSignalSpy refused(refusedClient.get(), &TmuxControlClient::finished);
        refusedClient->start();
        QVERIFY(refused.wait(5000));
        QVERIFY2(refused.at(0).at(0).toString().contains(u"nosuch"_s),
                 qPrintable(refused.at(0).at(0).toString()));

        const auto client = attach({u"attach-session"_s, u"-t"_s, u"main"_s});
        QSignalSpy attached(client.get(), &TmuxControlClient::attached);
        QSignalSpy finished(client.get(), &TmuxControlClient::finished);
        client->start();
        QVERIFY(attached.wait(5000));
        QVERIFY(m_tmux->run({u"kill-server"_s}));
        QVERIFY(finished.wait(5000));
        QCOMPARE(client->state(), TmuxControlClient::State::Finished);
        // A command given after the end must still resolve, as Lost, rather than leave its caller
        // waiting.
        const auto lost = awaitResult(client->command({u"list-panes"_s}));
        QVERIFY(lost);
        QCOMPARE(lost->status, TmuxControlReply::Status::Lost);
        // Checked last, so it also proves that the late command did not emit finished a second
        // time.
        QCOMPARE(finished.count(), 1);
    }

    void noServerEndsWithoutStartingOne()
    {
        TmuxControlClient::Options options;
        options.serverArguments = {u"-S"_s, m_dir.filePath(u"absent.sock"_s)};
        options.clientArguments = {u"attach-session"_s};
        options.environment = tmuxEnvironment();
        TmuxControlClient client(options);
        QSignalSpy finished(&client, &TmuxControlClient::finished);
        client.start();
        QVERIFY(finished.wait(5000));
        // A server started by the client would have created its socket at this path.
        QVERIFY(!QFileInfo::exists(m_dir.filePath(u"absent.sock"_s)));
    }

    void endingAClientDuringItsHelloLeavesTheServerRunning_data()
    {
        QTest::addColumn<bool>("stopFirst");
        QTest::newRow("deleted") << false;
        QTest::newRow("stopped, then deleted") << true;
    }

    void endingAClientDuringItsHelloLeavesTheServerRunning()
    {
        // A large environment makes the client's hello long enough to be ended inside it,
        // which crashes a tmux 3.3a server when the client is killed there.
        QFETCH(bool, stopFirst);
        TmuxControlClient::Options options;
        options.serverArguments = m_tmux->serverArguments();
        options.clientArguments = {u"attach-session"_s, u"-t"_s, u"main"_s};
        options.environment = tmuxEnvironment();
        // Each entry is about 58 bytes (name, equals sign, 40 characters), so the 3000 of them add
        // some 173 kB.
        for (int i = 0; i < 3000; ++i)
            options.environment.insert(u"HELLO_FILLER_%1"_s.arg(i), QString(40, u'x'));
        // Sweeps the ending over 0 to 39 ms, since the moment at which the hello is under way
        // varies with the machine.
        for (int delayMs = 0; delayMs < 40; ++delayMs) {
            auto client = std::make_unique<TmuxControlClient>(options);
            client->start();
            // Picks the moment the client is ended; nothing is awaited.
            QTest::qWait(delayMs);
            if (stopFirst)
                client->stop();
            client.reset();
            // The wait further down compares with a present but empty string: list-clients has to
            // succeed and print nothing, so a failed run does not pass for "no clients".
            QVERIFY2(m_tmux->run({u"has-session"_s, u"-t"_s, u"main"_s}),
                     qPrintable(u"server gone after ending a client at %1 ms"_s.arg(delayMs)));
            // One client at a time: the next starts once this one has left tmux.
            QTRY_COMPARE_WITH_TIMEOUT(m_tmux->run({u"list-clients"_s}), std::optional(QString()),
                                      20000);
        }
    }

    void stopDetachesAndLeavesTheSession()
    {
        const auto client = attach({u"attach-session"_s, u"-t"_s, u"main"_s});
        QSignalSpy attached(client.get(), &TmuxControlClient::attached);
        QSignalSpy finished(client.get(), &TmuxControlClient::finished);
        client->start();
        QVERIFY(attached.wait(5000));
        client->stop();
        // The session is looked up after the client has finished; asked earlier, the answer would
        // say nothing about what stopping does.
        QVERIFY(finished.wait(5000));
        QVERIFY(m_tmux->run({u"has-session"_s, u"-t"_s, u"main"_s}));
    }
};

QTEST_GUILESS_MAIN(TmuxControlClientTest)

#include "TmuxControlClientTest.moc"
