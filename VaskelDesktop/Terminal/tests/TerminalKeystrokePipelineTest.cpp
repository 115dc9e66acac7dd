#include "Terminal/TerminalKeystrokePipeline.h"
#include "Terminal/TerminalDiagLog.h"
#include "Terminal/TerminalKeyRoute.h"

#include <QVariantMap>

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;

namespace {

/// A clock for the fence: scheduled actions run only when the test fires them.
struct ManualTimers
{
    struct Pending
    {
        std::chrono::milliseconds delay;
        std::function<void()> action;
        bool cancelled = false;
    };
    std::vector<std::shared_ptr<Pending>> pending;

    CompositionOrderingFence::ScheduleAfter schedule()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> action) {
            auto entry = std::make_shared<Pending>(Pending{delay, std::move(action)});
            pending.push_back(entry);
            return std::function<void()>([entry] { entry->cancelled = true; });
        };
    }

    /// Runs the live actions scheduled with `delay`.
    void fire(std::chrono::milliseconds delay)
    {
        const auto due = pending;
        for (const auto &entry : due) {
            if (entry->delay == delay && !entry->cancelled) {
                entry->cancelled = true;
                entry->action();
            }
        }
    }
};

RawTerminalKeyEncoder::KeyPress key(const QString &name, qint64 atMs, bool repeat)
{
    RawTerminalKeyEncoder::KeyPress press;
    press.timestampMs = atMs;
    press.autoRepeat = repeat;
    if (name == u"left"_s) {
        press.key = Qt::Key_Left;
    } else if (name == u"return"_s) {
        press.key = Qt::Key_Return;
        press.text = u"\r"_s;
    } else if (name == u"super+c"_s) {
        press.key = Qt::Key_C;
        press.modifiers = Qt::MetaModifier;
        press.text = u"c"_s;
    } else {
        press.key = Qt::Key_unknown;
        press.text = name;
        press.textIgnoringModifiers = name;
    }
    return press;
}

/// Runs the table's steps: "key:<text>@<ms>", "repeat:<text>@<ms>", "begin", "end",
/// "commit:<text>@<ms>", "fire:<ms>" (the fence's timers of that delay), "reset", "disarm",
/// "gate:on" / "gate:off".
void runSteps(TerminalKeystrokePipeline &pipeline, ManualTimers &timers, bool &gate,
              const QStringList &steps)
{
    for (const QString &step : steps) {
        const QString verb = step.section(u':', 0, 0);
        const QString argument = step.section(u':', 1);
        const QString text = argument.section(u'@', 0, 0);
        const qint64 at = argument.section(u'@', 1).toLongLong();
        if (verb == u"key"_s || verb == u"repeat"_s)
            (void)pipeline.handleKeyDown(key(text, at, verb == u"repeat"_s));
        else if (verb == u"commit"_s)
            pipeline.handleImeCommit(text, double(at));
        else if (verb == u"begin"_s)
            pipeline.beginComposition();
        else if (verb == u"end"_s)
            pipeline.observeCompositionEnd();
        else if (verb == u"fire"_s)
            timers.fire(std::chrono::milliseconds(argument.toInt()));
        else if (verb == u"reset"_s)
            pipeline.resetComposition();
        else if (verb == u"disarm"_s)
            pipeline.disarmInputMethod();
        else if (verb == u"gate"_s)
            gate = argument == u"on"_s;
        else
            QFAIL(qPrintable(u"unknown step "_s + step));
    }
}

/// A trace line reduced to its event, input and reason: "INPUT_DROP 2 rawEncoder
/// duplicate-filter".
QString traceSummary(const QString &line)
{
    const QString event = line.section(u"] "_s, 1).section(u' ', 0, 0);
    const auto field = [&](const QString &name) {
        const qsizetype at = line.indexOf(u' ' + name + u'=');
        return at < 0 ? QString() : line.mid(at + name.size() + 2).section(u' ', 0, 0);
    };
    QString summary = event + u' ' + field(u"inputSeq"_s) + u' ' + field(u"source"_s);
    if (const QString reason = field(u"reason"_s); !reason.isEmpty())
        summary += u' ' + reason;
    return summary;
}

} // namespace

class TerminalKeystrokePipelineTest : public QObject
{
    Q_OBJECT

private slots:
    void duplicateThreshold_data();
    void duplicateThreshold();
    void heldKeyInterval_data();
    void heldKeyInterval();
    void typedInputReachesThePane_data();
    void typedInputReachesThePane();
    void tracedInputs_data();
    void tracedInputs();
    void typingLatencyIsSampled();
    void keyRoute_data();
    void keyRoute();
    /// The logs' background writers finish before the process ends.
    void cleanupTestCase()
    {
        flushTerminalDiagLog();
        flushFenceDiagLog();
    }
};

void TerminalKeystrokePipelineTest::duplicateThreshold_data()
{
    QTest::addColumn<double>("repeatSeconds");
    QTest::addColumn<double>("thresholdMs");
    QTest::newRow("83 ms repeat clamps to 20") << 0.083 << 20.0;
    QTest::newRow("30 ms repeat halves to 15") << 0.03 << 15.0;
    QTest::newRow("10 ms repeat clamps to 8") << 0.01 << 8.0;
}

void TerminalKeystrokePipelineTest::duplicateThreshold()
{
    QFETCH(double, repeatSeconds);
    QFETCH(double, thresholdMs);
    QCOMPARE(DuplicateKeyPressFilter(repeatSeconds).thresholdMs(), thresholdMs);
}

void TerminalKeystrokePipelineTest::heldKeyInterval_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<double>("intervalMs");
    QTest::newRow("absent") << QVariant() << 80.0;
    QTest::newRow("zero") << QVariant(0) << 80.0;
    QTest::newRow("half a millisecond") << QVariant(0.5) << 1.0;
    QTest::newRow("a second") << QVariant(1000) << 500.0;
    QTest::newRow("negative") << QVariant(-20) << 80.0;
    QTest::newRow("stored as text") << QVariant(u"45"_s) << 45.0;
    QTest::newRow("not a number") << QVariant(u"fast"_s) << 80.0;
}

void TerminalKeystrokePipelineTest::heldKeyInterval()
{
    QFETCH(QVariant, stored);
    QFETCH(double, intervalMs);
    QCOMPARE(HeldKeyRepeatThrottle::intervalFor(stored), intervalMs);
}

void TerminalKeystrokePipelineTest::typedInputReachesThePane_data()
{
    // Steps: "key:<text>@<ms>", "repeat:<text>@<ms>", "begin", "end", "commit:<text>@<ms>",
    // "fire:<ms>" (the fence's timers of that delay), "reset", "disarm", "gate:off".
    // Duplicate threshold 15 ms, held-key interval 80 ms.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<bool>("compositionOpen");

    QTest::newRow("typing writes each key")
        << QStringList{u"key:l@100"_s, u"key:l@130"_s, u"key:return@160"_s}
        << QStringList{u"l"_s, u"l"_s, u"\r"_s} << false;
    QTest::newRow("the same key twice within the threshold is written once")
        << QStringList{u"key:a@100"_s, u"key:a@114"_s} << QStringList{u"a"_s} << false;
    QTest::newRow("at exactly the threshold it is written")
        << QStringList{u"key:a@100"_s, u"key:a@115"_s} << QStringList{u"a"_s, u"a"_s} << false;
    QTest::newRow("a different key within the threshold is written")
        << QStringList{u"key:a@100"_s, u"key:b@101"_s} << QStringList{u"a"_s, u"b"_s} << false;
    QTest::newRow("an older timestamp passes both filters")
        << QStringList{u"key:a@100"_s, u"key:a@90"_s} << QStringList{u"a"_s, u"a"_s} << false;
    QTest::newRow("held key throttled, first repeat passes")
        << QStringList{u"key:x@0"_s,     u"repeat:x@5"_s,   u"repeat:x@35"_s,  u"repeat:x@65"_s,
                       u"repeat:x@95"_s, u"repeat:x@125"_s, u"repeat:x@155"_s, u"repeat:x@185"_s,
                       u"key:y@190"_s,   u"repeat:y@195"_s}
        << QStringList{u"x"_s, u"x"_s, u"x"_s, u"x"_s, u"y"_s, u"y"_s} << false;
    QTest::newRow("a key equal to the text just committed is dropped")
        << QStringList{u"commit:a@100"_s, u"key:a@110"_s} << QStringList{u"a"_s} << false;
    QTest::newRow("a commit equal to the key just typed is dropped")
        << QStringList{u"key:a@100"_s, u"commit:a@110"_s} << QStringList{u"a"_s} << false;
    QTest::newRow("an arrow during composition follows the commit")
        << QStringList{u"begin"_s, u"key:left@100"_s, u"commit:你好@200"_s}
        << QStringList{u"你好"_s, u"\x1b[D"_s} << false;
    QTest::newRow("without a commit, the arrow goes 50 ms after the end")
        << QStringList{u"begin"_s, u"key:left@100"_s, u"end"_s, u"fire:50"_s}
        << QStringList{u"\x1b[D"_s} << false;
    QTest::newRow("the end alone does not release before its grace")
        << QStringList{u"begin"_s, u"key:left@100"_s, u"end"_s} << QStringList{} << false;
    QTest::newRow("neither commit nor end: released 2 s after the begin")
        << QStringList{u"begin"_s, u"key:left@100"_s, u"fire:2000"_s} << QStringList{u"\x1b[D"_s}
        << true;
    QTest::newRow("a second begin drops what the first held")
        << QStringList{u"begin"_s, u"key:left@100"_s, u"begin"_s, u"key:return@300"_s,
                       u"commit:字@400"_s}
        << QStringList{u"字"_s, u"\r"_s} << false;
    QTest::newRow("a duplicate commit is dropped and ends the hold at once")
        << QStringList{u"begin"_s, u"key:left@100"_s,  u"commit:字@105"_s,
                       u"begin"_s, u"commit:字@110"_s, u"key:return@300"_s}
        << QStringList{u"字"_s, u"\x1b[D"_s, u"\r"_s} << false;
    QTest::newRow("an empty commit writes nothing and releases")
        << QStringList{u"begin"_s, u"key:left@100"_s, u"commit:@200"_s} << QStringList{u"\x1b[D"_s}
        << false;
    QTest::newRow("disarming keeps the held keys waiting")
        << QStringList{u"begin"_s, u"key:left@100"_s, u"disarm"_s} << QStringList{} << false;
    QTest::newRow("a reset drops the held keys and its timers")
        << QStringList{u"begin"_s, u"key:left@100"_s, u"reset"_s, u"fire:2000"_s} << QStringList{}
        << false;
    QTest::newRow("a closed gate writes neither keys nor commits")
        << QStringList{u"gate:off"_s, u"key:a@100"_s, u"commit:字@200"_s} << QStringList{} << false;
    QTest::newRow("super chord writes nothing")
        << QStringList{u"key:super+c@100"_s} << QStringList{} << false;
}

void TerminalKeystrokePipelineTest::typedInputReachesThePane()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, written);
    QFETCH(bool, compositionOpen);

    QStringList sent;
    bool gate = true;
    ManualTimers timers;
    TerminalKeystrokePipeline::Hooks hooks;
    hooks.inputGate = [&] { return gate; };
    hooks.send = [&](const QByteArray &bytes) { sent.append(QString::fromUtf8(bytes)); };
    hooks.applicationCursorKeys = [] { return false; };
    TerminalKeystrokePipeline pipeline(hooks, 0.03, 80, timers.schedule());

    runSteps(pipeline, timers, gate, steps);
    QCOMPARE(sent, written);
    // "2 s after the begin" leaves the page's composition open: only the page ends it.
    QCOMPARE(pipeline.compositionOpen(), compositionOpen);
}

void TerminalKeystrokePipelineTest::tracedInputs_data()
{
    // Steps as in typedInputReachesThePane; duplicate threshold 15 ms, held-key interval 80 ms.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<int>("ownerInputs");

    QTest::newRow("a key is named, then sent")
        << QStringList{u"key:a@100"_s}
        << QStringList{u"INPUT_INGRESS 1 rawEncoder"_s, u"INPUT_SEND 1 rawEncoder"_s} << 1;
    QTest::newRow("each drop names its reason")
        << QStringList{u"key:a@100"_s, u"key:a@105"_s, u"key:super+c@120"_s, u"key:x@200"_s,
                       u"repeat:x@210"_s, u"repeat:x@220"_s, u"gate:off"_s, u"key:b@400"_s}
        << QStringList{u"INPUT_INGRESS 1 rawEncoder"_s,
                       u"INPUT_SEND 1 rawEncoder"_s,
                       u"INPUT_INGRESS 2 rawEncoder"_s,
                       u"INPUT_DROP 2 rawEncoder duplicate-filter"_s,
                       u"INPUT_INGRESS 3 rawEncoder"_s,
                       u"INPUT_DROP 3 rawEncoder encoder-nil"_s,
                       u"INPUT_INGRESS 4 rawEncoder"_s,
                       u"INPUT_SEND 4 rawEncoder"_s,
                       u"INPUT_INGRESS 5 rawEncoder"_s,
                       u"INPUT_SEND 5 rawEncoder"_s,
                       u"INPUT_INGRESS 6 rawEncoder"_s,
                       u"INPUT_DROP 6 rawEncoder repeat-throttle"_s,
                       u"INPUT_INGRESS 7 rawEncoder"_s,
                       u"INPUT_DROP 7 rawEncoder not-attached"_s}
        << 3;
    QTest::newRow("a held key is sent with its own name after the commit")
        << QStringList{u"begin"_s, u"key:left@100"_s, u"commit:你好@200"_s, u"commit:@300"_s}
        << QStringList{u"INPUT_INGRESS 1 rawEncoder"_s,
                       u"INPUT_INGRESS 2 domComposition"_s,
                       u"INPUT_SEND 2 domComposition"_s,
                       u"INPUT_SEND 1 rawEncoder"_s,
                       u"INPUT_INGRESS 3 domComposition"_s,
                       u"INPUT_DROP 3 domComposition empty-commit"_s}
        << 1;
}

void TerminalKeystrokePipelineTest::tracedInputs()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, trace);
    QFETCH(int, ownerInputs);

    QStringList lines;
    MacTerminalTraceRecorder recorder(u"page-1"_s, u"%3"_s, [] { return true; },
                                      [&](const QString &line) { lines.append(line); });
    bool gate = true;
    int owner = 0;
    QList<qint64> traced;
    ManualTimers timers;
    TerminalKeystrokePipeline::Hooks hooks;
    hooks.inputGate = [&] { return gate; };
    hooks.send = [](const QByteArray &) {};
    hooks.applicationCursorKeys = [] { return false; };
    hooks.trace = &recorder;
    hooks.generation = [] { return qint64(4); };
    hooks.attached = [&] { return gate; };
    hooks.clientPresent = [] { return true; };
    hooks.ownerInput = [&] { ++owner; };
    hooks.traced = [&](const MacTerminalTraceRecorder::InputToken &token) {
        traced.append(token.sequence);
    };
    TerminalKeystrokePipeline pipeline(hooks, 0.03, 80, timers.schedule());
    runSteps(pipeline, timers, gate, steps);

    QStringList summaries;
    for (const QString &line : std::as_const(lines)) {
        QVERIFY2(line.contains(u" currentGeneration=4 "_s), qPrintable(line));
        summaries.append(traceSummary(line));
    }
    QCOMPARE(summaries, trace);
    QCOMPARE(owner, ownerInputs);
    QCOMPARE(traced.size(), qsizetype(trace.filter(u"INPUT_SEND"_s).size()));
    // Traces carry byte counts and hashes, never the typed characters.
    for (const QString &line : std::as_const(lines))
        QVERIFY2(!line.contains(u"你好"_s) && !line.contains(u"text="_s), qPrintable(line));
}

void TerminalKeystrokePipelineTest::typingLatencyIsSampled()
{
    QList<QVariantMap> events;
    double clock = 10;
    TerminalKeystrokePipeline::Hooks hooks;
    hooks.inputGate = [] { return true; };
    hooks.send = [&](const QByteArray &) { clock += 0.004; };
    hooks.applicationCursorKeys = [] { return false; };
    hooks.perfEnabled = [] { return true; };
    hooks.perfEvent = [&](const QVariantMap &event) { events.append(event); };
    hooks.uptime = [&] { return clock; };
    ManualTimers timers;
    TerminalKeystrokePipeline pipeline(hooks, 0.03, 80, timers.schedule());
    const auto type = [&](int count) {
        for (int i = 0; i < count; ++i) {
            clock += 0.05;
            (void)pipeline.handleKeyDown(key(i % 2 ? u"a"_s : u"b"_s, qint64(clock * 1000), false));
        }
    };
    type(20);
    // One key in ten: its key-down and its hand-over to the transport, named by a negative id.
    QCOMPARE(events.size(), 4);
    QCOMPARE(events[0].value(u"phase"_s).toString(), u"key-down"_s);
    QCOMPARE(events[0].value(u"id"_s).toLongLong(), -10);
    QCOMPARE(events[0].value(u"condition"_s).toString(), u"steady"_s);
    QCOMPARE(events[1].value(u"phase"_s).toString(), u"socket-enqueue"_s);
    QCOMPARE(events[1].value(u"id"_s).toLongLong(), -10);
    QVERIFY(qAbs(events[1].value(u"ms"_s).toDouble() - 0.0) < 1e-6);
    QCOMPARE(events[3].value(u"id"_s).toLongLong(), -20);
    // After a pause of two minutes the next samples are marked as after the idle period.
    clock += 121;
    events.clear();
    type(10);
    QCOMPARE(events.size(), 2);
    QCOMPARE(events[0].value(u"condition"_s).toString(), u"after-input-idle-120s"_s);
    QVERIFY(events[0].value(u"idleMs"_s).toDouble() > 0);
}

void TerminalKeystrokePipelineTest::keyRoute_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("mods");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("armed");
    QTest::addColumn<bool>("composing");
    QTest::addColumn<bool>("toPage");

    const Qt::KeyboardModifiers none;
    QTest::newRow("letter without input method")
        << int(Qt::Key_A) << none << u"a"_s << false << false << false;
    QTest::newRow("letter with input method")
        << int(Qt::Key_A) << none << u"a"_s << true << false << true;
    QTest::newRow("shifted letter with input method")
        << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::ShiftModifier) << u"A"_s << true << false
        << true;
    QTest::newRow("arrow during composition is encoded")
        << int(Qt::Key_Left) << none << QString() << true << true << false;
    QTest::newRow("return during composition commits in the page")
        << int(Qt::Key_Return) << none << u"\r"_s << true << true << true;
    QTest::newRow("return without composition is encoded")
        << int(Qt::Key_Return) << none << u"\r"_s << true << false << false;
    QTest::newRow("backspace during composition edits in the page")
        << int(Qt::Key_Backspace) << none << u"\b"_s << true << true << true;
    QTest::newRow("ctrl chord with input method is encoded")
        << int(Qt::Key_C) << Qt::KeyboardModifiers(Qt::ControlModifier) << u"\x03"_s << true << true
        << false;
    QTest::newRow("keypad digit with input method goes to the page")
        << int(Qt::Key_1) << Qt::KeyboardModifiers(Qt::KeypadModifier) << u"1"_s << true << false
        << true;
}

void TerminalKeystrokePipelineTest::keyRoute()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, mods);
    QFETCH(QString, text);
    QFETCH(bool, armed);
    QFETCH(bool, composing);
    QFETCH(bool, toPage);
    QCOMPARE(terminalKeyRoute(key, mods, text, armed, composing) ==
                 TerminalKeyRoute::DomComposition,
             toPage);
}

QTEST_GUILESS_MAIN(TerminalKeystrokePipelineTest)
#include "TerminalKeystrokePipelineTest.moc"
