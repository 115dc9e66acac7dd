/*
 * Checks the text and numbering of terminal trace lines. The recorder gets its armed check, its
 * line sink and its clock as functions, so the tests switch tracing on and off, collect the lines
 * in a list and fix the time stamp. Native events and input tokens have separate counters; input
 * lines are built by a static function from a number, a source and optional bytes.
 */
#include "Terminal/MacTerminalTraceRecorder.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Recorder = MacTerminalTraceRecorder;

namespace {

// A fixed UTC time with milliseconds, which lets whole lines be compared, stamp included.
const QDateTime kAt = QDateTime::fromString(u"2026-12-16T20:44:44.123Z"_s, Qt::ISODateWithMs);

} // namespace

class MacTerminalTraceRecorderTest : public QObject
{
    Q_OBJECT

private slots:
    void nativeEvents_data()
    {
        QTest::addColumn<bool>("armed");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("pageId");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("not armed, not forced: nothing") << false << false << u"p1"_s
                                                        << QStringList{};
        QTest::newRow("forced while not armed")
            << false << true << u"p1"_s
            << QStringList{u"[2026-12-16T20:44:44.123Z] KEY_DOWN nativeEvent=1 page=p1 pane=%3 "
                           u"currentGeneration=7 key=a dup no"_s};
        // Only the page id is rewritten here: the detail "key=a dup no" keeps its spaces.
        QTest::newRow("armed; spaces and line feeds of the ids made underscores")
            << true << false << u"page one\ntwo"_s
            << QStringList{u"[2026-12-16T20:44:44.123Z] KEY_DOWN nativeEvent=1 page=page_one_two "
                           u"pane=%3 currentGeneration=7 key=a dup no"_s};
    }

    void nativeEvents()
    {
        QFETCH(bool, armed);
        QFETCH(bool, force);
        QFETCH(QString, pageId);
        QFETCH(QStringList, lines);

        QStringList written;
        Recorder recorder(pageId, u"%3"_s, [armed] { return armed; },
                          [&written](const QString &line) { written.append(line); },
                          [] { return kAt; });
        recorder.recordNativeEvent(u"KEY_DOWN"_s, 7, u"key=a dup no"_s, force);
        QCOMPARE(written, lines);
        // A dropped event takes no number, so the counter equals the lines written: 0 in the first
        // row, 1 in the others.
        QCOMPARE(recorder.nativeEventSequence(), qint64(lines.size()));
    }

    void sequencesCountOnlyWhileArmed()
    {
        // Captured by reference below, so the recorder sees each switch at its next call.
        bool armed = true;
        QStringList written;
        Recorder recorder(u"p"_s, u"%1"_s, [&armed] { return armed; },
                          [&written](const QString &line) { written.append(line); },
                          [] { return kAt; });
        QCOMPARE(recorder.nextInputToken(u"key down"_s), (Recorder::InputToken{1, u"key down"_s}));
        recorder.recordNativeEvent(u"A"_s, 1, u"x"_s);
        armed = false;
        QVERIFY(!recorder.nextInputToken(u"paste"_s));
        recorder.recordNativeEvent(u"B"_s, 1, u"x"_s);
        armed = true;
        // B was dropped without taking a number, so C follows A's 1 with 2. The refused paste
        // likewise leaves the input counter at 1.
        recorder.recordNativeEvent(u"C"_s, 1, u"x"_s);
        QCOMPARE(recorder.inputSequence(), qint64(1));
        QCOMPARE(written.size(), 2);
        QVERIFY(written.last().contains(u"] C nativeEvent=2 "_s));
    }

    void inputLines_data()
    {
        // Optional, because missing bytes and empty bytes both give len=0 and differ only in the
        // hash: n/a against the starting value.
        QTest::addColumn<std::optional<QByteArray>>("bytes");
        QTest::addColumn<QString>("line");

        QTest::newRow("no bytes") << std::optional<QByteArray>()
                                  << u"inputSeq=4 source=key_down len=0 hash=n/a"_s;
        QTest::newRow("empty bytes: the offset basis")
            << std::optional(QByteArray()) << u"inputSeq=4 source=key_down len=0 hash=811c9dc5"_s;
        QTest::newRow("one byte") << std::optional(QByteArray("a"))
                                  << u"inputSeq=4 source=key_down len=1 hash=e40c292c"_s;
        // The expected hashes are those of 32-bit FNV-1a, written as eight lower-case hex digits.
        QTest::newRow("a word")
            << std::optional(QByteArray("foobar"))
            << u"inputSeq=4 source=key_down len=6 hash=bf9cf968"_s;
    }

    void inputLines()
    {
        QFETCH(std::optional<QByteArray>, bytes);
        QFETCH(QString, line);
        QCOMPARE(Recorder::inputTraceLine(4, u"key down"_s, bytes), line);
    }
};

QTEST_GUILESS_MAIN(MacTerminalTraceRecorderTest)
#include "MacTerminalTraceRecorderTest.moc"
