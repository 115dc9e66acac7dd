// Typing into the live terminal against the real daemon on real tmux: key events on the page
// view's focus proxy, read back from the pane with capture-pane (a raw `cat -v` shows bytes).

#include "DaemonFixture.h"

#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/TerminalDiagLog.h"
#include "Terminal/TerminalPageWebView.h"
#include "Terminal/tests/WebEngineTestMain.h"

#include <TestSupport/EventLoopTry.h>
#include <TestSupport/WebViewScreenshot.h>

#include <HostPlatform/InputMethodSource.h>

#include <QClipboard>
#include <QCoro/QCoroSignal>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QWebEnginePage>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace DaemonFixture;
using namespace VaskelDesktop;

namespace {

// Drives a live terminal view with synthetic key, input method and clipboard events, then checks
// what reached a shell in tmux. Each test gets a fresh daemon, spawns a shell pane and builds a
// TypingView on it, then waits for the Ready state and for input readiness before typing. Keys go
// to the web view's focus proxy, and results are read back with tmux commands or from the page's
// own terminal buffer. Everything past the key events is asynchronous, so tests poll with
// timeouts, and each step waits for the effect of the one before.
constexpr int kLiveMs = 20000;
constexpr int kStepMs = 8000;
/// Far enough apart that no two presses look like one doubled press.
constexpr qint64 kKeyGapMs = 40;

// Steady rather than wall-clock time, so the starting value for key timestamps is not affected by
// clock changes.
qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// What `cat -v` prints for `bytes` (line feeds and tabs as they are).
QString catV(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes) {
        auto byte = quint8(c);
        // Tested before the high bit is stripped, so 0x8a does not count as a line feed and comes
        // out as `M-^J`.
        if (byte == '\n' || byte == '\t') {
            out += QChar(byte);
            continue;
        }
        // The high bit becomes an `M-` prefix and the remaining seven bits are printed by the
        // rules below. The UTF-8 bytes E4 BD A0 thus give `M-d`, `M-=` and `M-` followed by a
        // space.
        if (byte >= 0x80) {
            out += u"M-"_s;
            byte -= 0x80;
        }
        // Control bytes move up by 0x40 into the printable range: ESC, 0x1b, becomes 0x5b and
        // prints as `^[`.
        if (byte < 0x20)
            out += u'^' + QChar(byte + 0x40);
        else if (byte == 0x7f)
            out += u"^?"_s;
        else
            out += QChar(byte);
    }
    return out;
}

/// A host window with one live terminal view, typed into through its focus proxy.
struct TypingView
{
    // Members are destroyed in reverse order, and this one goes last. The web view sits in the
    // host's layout as its child, so it has to be deleted through its own pointer first, or the
    // host would delete it a second time.
    QWidget host;
    MacRealTermState state;
    MacRealTerminalWebView value;
    // Declared before the coordinator, which is handed a pointer to it, so it is destroyed after
    // the coordinator.
    HostPlatform::FakeInputMethodSource inputMethods;
    std::unique_ptr<MacRealTerminalCoordinator> coordinator;
    std::unique_ptr<RawTerminalCaptureWebView> webView;
    // Simulated event time in milliseconds. Presses advance it without sleeping, so a test sets
    // key spacing exactly, however fast it runs.
    qint64 clock = monotonicMs();

    // Each state reported since construction or the last clear(), in order. `state` holds just the
    // latest, which could hide a short Reconnecting phase between two polls.
    QList<MacRealTermState> states;

    TypingView(const VaskelDaemon &daemon, const QString &paneId,
               std::function<QCoro::Task<DaemonProvisionCore::DaemonReadinessOutcome>()>
                   ensureDaemonRunning = {})
    {
        value.paneId = paneId;
        value.expandWidth = true;
        value.ensureDaemonRunning = std::move(ensureDaemonRunning);
        // The callback captures `this`, so the view must stay at one address while states can
        // still be reported.
        value.onState = [this](const MacRealTermState &next) {
            state = next;
            states.append(next);
            if (next.as<MacRealTermState::Reconnecting>())
                WebEngineTest::saveScreenshot(&host, u"live-terminal-reconnecting"_s);
        };
        value.takeoverBridge = std::make_shared<MacTakeoverControlBridge>();
        host.resize(760, 420);
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        coordinator = std::make_unique<MacRealTerminalCoordinator>(value);
        // The transport factory and the input method source are set before makeView(), so the view
        // is created with the test's daemon client and the fake source in place.
        coordinator->setTransportFactory(
            MacRealTerminalCoordinator::localTransportFactory(daemon.client()));
        coordinator->setInputMethodSource(&inputMethods);
        webView = coordinator->makeView(value);
        layout->addWidget(webView.get());
        host.show();
        coordinator->updateView(value);
    }

    ~TypingView()
    {
        // Views are locals of the test functions, so this runs before cleanup() resets the daemon,
        // while there is still something to detach from.
        coordinator->dismantleView();
        // The page's detach reaches the daemon before the daemon goes.
        TestSupport::runEventLoopFor(std::chrono::milliseconds(50));
    }

    QWidget *proxy() const { return webView->focusProxy(); }

    // Sends a press and its release with the same timestamp, `gapMs` after the previous key.
    // `text` is what the key would produce under `mods`, and the caller must keep the two
    // consistent because nothing here derives one from the other.
    void press(int key, Qt::KeyboardModifiers mods, const QString &text, bool repeat = false,
               qint64 gapMs = kKeyGapMs)
    {
        clock += gapMs;
        QKeyEvent down(QEvent::KeyPress, key, mods, text, repeat);
        down.setTimestamp(ulong(clock));
        QApplication::sendEvent(proxy(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, mods, text, repeat);
        up.setTimestamp(ulong(clock));
        QApplication::sendEvent(proxy(), &up);
    }

    // Meant for ASCII, where Qt key codes equal the uppercase character: `a` gives Key_A and `$`
    // gives 0x24. Shift is set for uppercase letters alone; shifted symbols arrive with no
    // modifier and rely on their text.
    void type(const QString &text)
    {
        for (const QChar c : text) {
            const int key = c.isLetter() ? Qt::Key_A + (c.toLower().unicode() - u'a')
                                         : int(c.toUpper().unicode());
            press(key, c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
        }
    }

    void typeLine(const QString &text)
    {
        type(text);
        press(Qt::Key_Return, Qt::NoModifier, u"\r"_s);
    }

    /// The page's terminal buffer as text.
    QString pageText()
    {
        return run(u"(() => { const b = window.__term.buffer.active; const out = []; "
                   u"for (let y = 0; y < b.length; ++y) "
                   u"out.push(b.getLine(y).translateToString(true)); "
                   u"return out.join('\\n'); })()"_s)
            .toString();
    }

    // Makes the asynchronous runJavaScript() look like a plain call by running the event loop
    // until the callback has stored the result. Other pending events are handled during the wait.
    QVariant run(const QString &script)
    {
        QVariant result;
        bool done = false;
        webView->page()->runJavaScript(script, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        TestSupport::waitInEventLoop([&] { return done; }, std::chrono::milliseconds(kStepMs));
        return result;
    }
};

/// Opens once: what a coroutine waits on for an event of the test.
class Gate : public QObject
{
    Q_OBJECT

public:
    bool isOpen() const { return m_open; }
    void open()
    {
        // Set before the signal goes out, so a coroutine that checks isOpen() first cannot miss an
        // opening that has already happened.
        m_open = true;
        emit opened();
    }

signals:
    void opened();

private:
    bool m_open = false;
};

} // namespace

class LiveTerminalInputTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip here, before the first test, skips the whole class, so a machine without tmux
        // reports no failures.
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        QVERIFY2(QFile::exists(daemonProgram()), qPrintable(daemonProgram()));
    }

    void init()
    {
        m_daemon = std::make_unique<VaskelDaemon>();
        QVERIFY(m_daemon->isValid());
        // start() returns a failure text, so an empty optional means success.
        const std::optional<QString> failure = m_daemon->start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    }

    void cleanup()
    {
        // Both logs are written out before the daemon is torn down, so they cover the test that
        // just ended.
        flushTerminalDiagLog();
        flushFenceDiagLog();
        m_daemon.reset();
    }

    void typedLinesRunAndCtrlCStops()
    {
        const QString pane = spawnShell();
        QVERIFY(!pane.isEmpty());
        TypingView view(*m_daemon, pane);
        VASKEL_TRY_VERIFY(view.state.as<MacRealTermState::Ready>(), kLiveMs);
        VASKEL_TRY_VERIFY(view.coordinator->attachmentInputReady(), kStepMs);

        view.typeLine(u"echo hello"_s);
        // Matches a whole trimmed line, so the echoed command `echo hello` does not count, just
        // its output.
        VASKEL_TRY_VERIFY(paneLines(pane).contains(u"hello"_s), kStepMs);

        view.typeLine(u"sleep 100"_s);
        // Waits until sleep is in the foreground; an earlier Ctrl+C would reach the shell and
        // prove nothing about stopping a program.
        VASKEL_TRY_COMPARE(currentCommand(pane), u"sleep"_s, kStepMs);
        view.press(Qt::Key_C, Qt::ControlModifier, u"\x03"_s);
        VASKEL_TRY_VERIFY(currentCommand(pane) != u"sleep"_s, kStepMs);
        // The shell computes 42, so `after-42` can come from the command's output but not from the
        // echo of the typed text. That makes the substring search in the page text below reliable.
        view.typeLine(u"echo after-$((6*7))"_s);
        VASKEL_TRY_VERIFY(paneLines(pane).contains(u"after-42"_s), kStepMs);
        VASKEL_TRY_VERIFY(view.pageText().contains(u"after-42"_s), kStepMs);
        TestSupport::saveWebViewScreenshot(&view.host, u"live-terminal-typed"_s);
    }

    void keysArriveAsTheirBytes()
    {
        const QString pane = spawnShell();
        QVERIFY(!pane.isEmpty());
        TypingView view(*m_daemon, pane);
        VASKEL_TRY_VERIFY(view.state.as<MacRealTermState::Ready>(), kLiveMs);
        VASKEL_TRY_VERIFY(view.coordinator->attachmentInputReady(), kStepMs);
        // Application cursor mode is what makes Up arrive as ESC O A instead of ESC [ A.
        startRawCat(view, pane, true);

        view.press(Qt::Key_Up, Qt::NoModifier, {});
        view.press(Qt::Key_A, Qt::AltModifier, u"a"_s);
        view.press(Qt::Key_Q, Qt::GroupSwitchModifier, u"@"_s); // AltGr+Q on a German layout
        view.press(Qt::Key_C, Qt::ControlModifier, u"\x03"_s);
        // The Super key alone and Meta+C must send nothing; the expected bytes go straight from
        // Ctrl+C to the first z.
        view.press(Qt::Key_Super_L, Qt::MetaModifier, {});
        view.press(Qt::Key_C, Qt::MetaModifier, u"c"_s);
        // A held key: auto-repeats every 30 ms pass once per 80 ms held-key interval.
        view.press(Qt::Key_Z, Qt::NoModifier, u"z"_s);
        // Counting from the first press at 0, the repeats come at 30, 60, up to 270 ms. With the
        // 80 ms interval those at 90, 180 and 270 pass, which makes four z in total. The period
        // after them marks the end of the run, so a fifth z would break the match.
        for (int i = 0; i < 9; ++i)
            view.press(Qt::Key_Z, Qt::NoModifier, u"z"_s, true, 30);
        view.press(Qt::Key_Period, Qt::NoModifier, u"."_s);
        // The literal is split after `\x1b` because the following `a` would otherwise be read as
        // another hex digit.
        const QString expected = catV("\x1bOA\x1b"
                                      "a@\x03zzzz.");
        VASKEL_TRY_VERIFY(paneLines(pane).join(u'\n').contains(expected), kStepMs);
        // The stricter check: the bytes must directly follow the command line, so nothing stray
        // was sent ahead of them.
        QVERIFY2(paneLines(pane).join(u'\n').contains(u"cat -v\n"_s + expected),
                 qPrintable(paneLines(pane).join(u'\n')));
    }

    void composedTextGoesBeforeKeysPressedMeanwhile()
    {
        const QString pane = spawnShell();
        QVERIFY(!pane.isEmpty());
        TypingView view(*m_daemon, pane);
        VASKEL_TRY_VERIFY(view.state.as<MacRealTermState::Ready>(), kLiveMs);
        VASKEL_TRY_VERIFY(view.coordinator->attachmentInputReady(), kStepMs);
        startRawCat(view, pane, false);

        // Switching the source moves the page's focus to its `ime-input` element. The test waits
        // for that, so the preedit below lands there.
        view.inputMethods.set(HostPlatform::InputSource{u"pinyin"_s, true});
        VASKEL_TRY_COMPARE(view.run(u"document.activeElement.id"_s).toString(),
                                  u"ime-input"_s, kStepMs);
        QInputMethodEvent preedit(u"nihao"_s, {});
        QApplication::sendEvent(view.proxy(), &preedit);
        // The preedit travels through the page, so the composition opens some time after the event
        // is sent. Left must not be pressed before that, or it would not be held.
        VASKEL_TRY_VERIFY(view.coordinator->keystrokes().compositionOpen(), kStepMs);
        view.press(Qt::Key_Left, Qt::NoModifier, {});
        // Left is held back while the composition is open, so it cannot overtake the text still
        // being composed.
        QCOMPARE(view.coordinator->keystrokes().fence().heldCount(), 1);
        TestSupport::saveWebViewScreenshot(&view.host, u"live-terminal-composing"_s);

        QInputMethodEvent commit;
        commit.setCommitString(u"你好"_s);
        QApplication::sendEvent(view.proxy(), &commit);
        // The committed UTF-8 comes first, then the held Left as ESC [ D, the form used outside
        // application cursor mode.
        const QString expected = catV(u"你好"_s.toUtf8() + "\x1b[D");
        VASKEL_TRY_VERIFY(paneLines(pane).join(u'\n').contains(expected), kStepMs);
        QVERIFY(!view.coordinator->keystrokes().fence().isInFlight());
        // Typed once: the commit is neither doubled nor followed by its preedit.
        QCOMPARE(paneLines(pane).join(u'\n').count(catV(u"你好"_s.toUtf8())), 1);
        QVERIFY(!paneLines(pane).join(u'\n').contains(u"nihao"_s));
    }

    void clipboardCopiesAndPastesSafely()
    {
        const QString pane = spawnShell();
        QVERIFY(!pane.isEmpty());
        TypingView view(*m_daemon, pane);
        VASKEL_TRY_VERIFY(view.state.as<MacRealTermState::Ready>(), kLiveMs);
        VASKEL_TRY_VERIFY(view.coordinator->attachmentInputReady(), kStepMs);
        view.typeLine(u"echo copy-me"_s);
        // The leading line feed picks the output row; in the echoed command `copy-me` follows a
        // space.
        VASKEL_TRY_VERIFY(view.pageText().contains(u"\ncopy-me"_s), kStepMs);

        // Ctrl+Shift+C copies the page's selection.
        QClipboard *clipboard = QGuiApplication::clipboard();
        // A known old value, so the comparison below passes only if the shortcut really replaced
        // it.
        clipboard->setText(u"old"_s);
        // Looks for the row that is exactly `copy-me`, which rules out the command line, and
        // selects its 7 characters from column 0.
        view.run(u"(() => { const b = window.__term.buffer.active; "
                 u"for (let y = 0; y < b.length; ++y) if (b.getLine(y).translateToString(true) "
                 u"=== 'copy-me') { window.__term.select(0, y, 7); return y; } return -1; })()"_s);
        view.press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, u"C"_s);
        VASKEL_TRY_COMPARE(clipboard->text(), u"copy-me"_s, kStepMs);
        TestSupport::saveWebViewScreenshot(&view.host, u"live-terminal-selection-copied"_s);

        // With bracketed paste on, the clipboard cannot close the bracket.
        view.typeLine(u"printf '\\033[?2004h'; stty raw -echo; cat -v"_s);
        VASKEL_TRY_COMPARE(currentCommand(pane), u"cat"_s, kStepMs);
        // The mode switch has to come back through the terminal output before the paste, or the
        // text would go out without brackets.
        VASKEL_TRY_VERIFY(view.coordinator->bracketedPasteMode(), kStepMs);
        // Carries its own end marker. The marker is expected to be dropped, leaving `ab` and the
        // line feed inside a single pair of brackets.
        clipboard->setText(u"a\x1b[201~b\n"_s);
        view.press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, u"V"_s);
        const QString bracketed = catV("\x1b[200~ab\n\x1b[201~");
        VASKEL_TRY_VERIFY(paneLines(pane).join(u'\n').contains(bracketed), kStepMs);

        // An image goes to a private file whose path is typed.
        QImage image(6, 3, QImage::Format_RGB32);
        image.fill(Qt::blue);
        // The clipboard takes ownership in setMimeData(), so this is not deleted here.
        auto *data = new QMimeData;
        data->setImageData(image);
        clipboard->setMimeData(data);
        view.press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, u"V"_s);
        // Matches the opening bracket as `cat -v` shows it, followed by an absolute path. The
        // earlier paste has `ab` there and cannot match.
        const QRegularExpression typedPath(u"\\^\\[\\[200~(/\\S+/vaskel-paste-[0-9A-F-]+\\.png)"_s);
        QRegularExpressionMatch match;
        // Lines are joined without a separator, so a path wrapped at the pane's edge reads as one
        // piece again.
        VASKEL_TRY_VERIFY(
            (match = typedPath.match(paneLines(pane).join(QString()))).hasMatch(), kStepMs);
        const QString path = match.captured(1);
        QCOMPARE(QImage(path).size(), QSize(6, 3));
        // Owner read and write and nothing else. Qt also reports the current user's rights, hence
        // the User flags beside the Owner ones.
        QCOMPARE(QFile(path).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadUser | QFileDevice::WriteUser);
    }

    void daemonRestartReconnectsToTheSamePane()
    {
        const QString pane = spawnShell();
        QVERIFY(!pane.isEmpty());
        // The host brings the daemon back when the view asks, once the stop is through.
        int checks = 0;
        // The gate and the counter are declared before the view because its callback refers to
        // both; they are destroyed after it.
        Gate stopped;
        VaskelDaemon *daemon = m_daemon.get();
        TypingView view(*m_daemon, pane,
                        [daemon, &checks,
                         &stopped]() -> QCoro::Task<DaemonProvisionCore::DaemonReadinessOutcome> {
                            ++checks;
                            // Holds the restart until the test has seen Reconnecting. If the gate
                            // is already open, waiting for the signal would never end, so the wait
                            // is skipped.
                            if (!stopped.isOpen())
                                co_await qCoro(&stopped, &Gate::opened);
                            // start() returns a failure text, so a value means notRunning and an
                            // empty optional means ready.
                            co_return daemon->start()
                                ? DaemonProvisionCore::DaemonReadinessOutcome::notRunning
                                : DaemonProvisionCore::DaemonReadinessOutcome::ready;
                        });
        VASKEL_TRY_VERIFY(view.state.as<MacRealTermState::Ready>(), kLiveMs);
        VASKEL_TRY_VERIFY(view.coordinator->attachmentInputReady(), kStepMs);
        // Drops the states of the first connection, so the searches below look at what follows.
        view.states.clear();

        // The daemon goes; tmux and the pane stay.
        const std::optional<QString> stopFailure = m_daemon->stop();
        QVERIFY2(!stopFailure, qPrintable(stopFailure.value_or(QString())));
        // Down long enough for the reconnecting state to show (a first attempt waits out a
        // grace period), then back.
        VASKEL_TRY_VERIFY(std::any_of(view.states.cbegin(), view.states.cend(),
                                             [](const MacRealTermState &s) {
                                                 return s.as<MacRealTermState::Reconnecting>();
                                             }),
                                 kLiveMs);
        stopped.open();
        // Builds the failure message: the states seen, the number of checks and the last 3000
        // bytes of the diagnostic log, flushed first so recent entries are in the file. A log that
        // cannot be opened just adds nothing.
        const auto story = [&] {
            QStringList seen;
            for (const MacRealTermState &s : std::as_const(view.states))
                seen.append(s.description());
            flushTerminalDiagLog();
            QFile log(qEnvironmentVariable("NELVAR_HOME") + u"/logs/cmd-diag.log"_s);
            (void)log.open(QIODevice::ReadOnly);
            return seen.join(u", "_s) + u" checks="_s + QString::number(checks) + u"\n"_s +
                   QString::fromUtf8(log.readAll().right(3000));
        };
        // `checks > 0` shows that the view asked for the daemon through the callback and did not
        // come back some other way.
        VASKEL_TRY_VERIFY2(view.state.as<MacRealTermState::Ready>() && checks > 0,
                                  qPrintable(story()), kLiveMs);
        // Reconnecting shows on the way (a state published before the stop may still come
        // first under load).
        QVERIFY2(std::any_of(view.states.cbegin(), view.states.cend(),
                             [](const MacRealTermState &s) {
                                 return s.as<MacRealTermState::Reconnecting>();
                             }),
                 qPrintable(story()));
        VASKEL_TRY_VERIFY(view.coordinator->attachmentInputReady(), kStepMs);

        view.typeLine(u"echo once-$((2+3))"_s);
        VASKEL_TRY_VERIFY(paneLines(pane).contains(u"once-5"_s), kStepMs);
        const QString screen = paneLines(pane).join(u'\n');
        // One echo and one result: the line typed after the reconnect was neither sent twice nor
        // run twice. The arithmetic keeps the two counts apart, since the typed text does not
        // contain `once-5`.
        QCOMPARE(screen.count(u"echo once-$((2+3))"_s), 1);
        QCOMPARE(screen.count(u"once-5"_s), 1);
        VASKEL_TRY_VERIFY(view.pageText().contains(u"once-5"_s), kStepMs);
        TestSupport::saveWebViewScreenshot(&view.host, u"live-terminal-live-again"_s);
    }

private:
    /// Starts `cat -v` on a raw tty in the shell of `pane`, the page in application cursor mode
    /// when asked.
    void startRawCat(TypingView &view, const QString &pane, bool applicationCursor)
    {
        // Raw mode stops the tty from turning Ctrl+C into a signal, and `-echo` keeps it from
        // printing the input a second time beside cat's output.
        view.typeLine(applicationCursor ? u"printf '\\033[?1h'; stty raw -echo; cat -v"_s
                                        : u"stty raw -echo; cat -v"_s);
        // Keys sent before cat is in the foreground could still be read by the shell.
        VASKEL_TRY_COMPARE(currentCommand(pane), u"cat"_s, kStepMs);
        VASKEL_TRY_COMPARE(view.coordinator->applicationCursorKeys(), applicationCursor,
                                  kStepMs);
    }

    // The visible screen of the pane, trimmed on both sides. Raw mode does not return to column 0
    // on a line feed, so the next line starts indented, and trimming lets comparisons ignore that.
    QStringList paneLines(const QString &pane) const
    {
        QStringList lines = m_daemon->tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, pane})
                                .value_or(QString())
                                .split(u'\n');
        for (QString &line : lines)
            line = line.trimmed();
        return lines;
    }

    QString currentCommand(const QString &pane) const
    {
        return m_daemon
            ->tmux({u"display-message"_s, u"-p"_s, u"-t"_s, pane, u"#{pane_current_command}"_s})
            .value_or(QString())
            .trimmed();
    }

    // Returns the new pane's id, or an empty string if the call fails or yields no pane; callers
    // check for that before building a view.
    QString spawnShell()
    {
        const auto spawned = awaitResult(m_daemon->client().spawnShell());
        if (!spawned || !*spawned)
            return {};
        return **spawned;
    }

    std::unique_ptr<VaskelDaemon> m_daemon;
};

WEBENGINE_TEST_MAIN(LiveTerminalInputTest)
#include "LiveTerminalInputTest.moc"
