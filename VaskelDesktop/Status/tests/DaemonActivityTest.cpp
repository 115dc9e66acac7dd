/*
 * Table-driven checks of the log reading and quit verdict in DaemonActivity. Each slot whose name
 * ends in _data fills rows, and Qt Test runs the slot of the same base name once per row, with
 * QFETCH reading the columns by name and type. Tests that touch the disk create their own
 * temporary folder, so rows share no files. Log bytes come from logLines and reach the disk
 * through writeLog, which stamps a fixed modification time; a test then states an age by adding
 * seconds to that stamp, so no result depends on the clock.
 */
#include "Status/DaemonActivity.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {


/// `count` lines "line <n>" each ending in a line feed, with `marker` on the `fromEnd`-th line
/// counted from the end (1 = last); 0 puts it nowhere.
QByteArray logLines(int count, int fromEnd, QByteArrayView marker, bool finalLineFeed = true)
{
    QByteArray bytes;
    for (int n = count; n >= 1; --n) {
        bytes += "line " + QByteArray::number(n);
        if (n == fromEnd)
            bytes += " " + marker.toByteArray();
        if (n > 1 || finalLineFeed)
            bytes += '\n';
    }
    return bytes;
}

/// Writes `bytes` to `path` and stamps its modification time; returns that time in seconds.
double writeLog(const QString &path, const QByteArray &bytes)
{
    // The result of mkpath is not looked at: if the folder cannot be made, opening the file fails
    // and the caller gets -1.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // The flush has to come before the time stamp. Bytes still in Qt's buffer would otherwise be
    // written on close and move the modification time to the present.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return -1;
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // setFileTime works only on an open file, so the stamp is set before `file` goes out of scope.
    if (!file.setFileTime(stamp, QFileDevice::FileModificationTime))
        return -1;
    return double(stamp.toSecsSinceEpoch());
}

} // namespace

// Columns and QFETCH carry values through QVariant, which needs these types known to the meta-type
// system. The macro must stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(QuitActivity)
Q_DECLARE_METATYPE(std::optional<QString>)

class DaemonActivityTest : public QObject
{
    Q_OBJECT

private slots:
    void searchesLastLines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("expected");

        // With 50 lines asked for, a marker on the 49th line from the end is found and one on the
        // 50th is not. This fits the empty piece after the final line feed taking up one of the
        // 50.
        QTest::newRow("marker on the 49th line from the end")
            << logLines(80, 49, "STORE-READ") << 50 << true;
        QTest::newRow("marker on the 50th line from the end")
            << logLines(80, 50, "STORE-READ") << 50 << false;
        QTest::newRow("marker on the 51st line from the end")
            << logLines(80, 51, "STORE-READ") << 50 << false;
        QTest::newRow("focus marker on the last line")
            << logLines(80, 1, "focus-pane") << 50 << true;
        QTest::newRow("few lines without final line feed, marker on the first")
            << logLines(10, 10, "STORE-READ", false) << 50 << true;
        QTest::newRow("no marker") << logLines(10, 0, "") << 50 << false;
        // A marker has to lie within one line; the search must not join neighbouring lines.
        QTest::newRow("marker split across lines") << QByteArray("STORE-\nREAD\n") << 50 << false;
        QTest::newRow("empty bytes") << QByteArray() << 50 << false;
        QTest::newRow("no lines asked for") << logLines(3, 1, "STORE-READ") << 0 << false;
    }

    void searchesLastLines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, lines);
        QFETCH(bool, expected);
        QCOMPARE(DaemonActivity::tailShowsActivity(bytes, lines), expected);
    }

    void judgesRecentLog_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("expected");

        const QByteArray focus = logLines(20, 2, "focus-pane");
        // The age limit is exclusive: 59 s still counts as recent, 60 s no longer does. Age alone
        // is not enough, as the row without a marker shows.
        QTest::newRow("changed 59 s ago with a marker") << focus << 59.0 << true;
        QTest::newRow("changed 60 s ago with a marker") << focus << 60.0 << false;
        QTest::newRow("changed just now without a marker") << logLines(20, 0, "") << 0.0 << false;
        // A negative age, as after a clock change, counts as recent and is not rejected.
        QTest::newRow("dated in the future") << focus << -30.0 << true;

        // The only marker sits before the last 64 KiB, on a line that still counts as recent.
        QByteArray big = "STORE-READ\n" + QByteArray(DaemonActivity::kTailBytes, 'x') + '\n';
        // The file has kTailBytes + 12 bytes, so the tail starts at offset 12, one byte into the
        // run of x. The log has only two lines, so just the byte limit can hide the marker here.
        QTest::newRow("marker before the last 64 KiB") << big << 1.0 << false;
        // Here the tail begins in the middle of the long x line. A cut first line must not keep
        // the marker after it from being found.
        big = QByteArray(DaemonActivity::kTailBytes * 2, 'x') + "\nSTORE-READ\n";
        QTest::newRow("marker at the end of a large log") << big << 1.0 << true;
    }

    void judgesRecentLog()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(double, age);
        QFETCH(bool, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"daemon-stdout.log"_s);
        const double modified = writeLog(path, bytes);
        // writeLog reports failure as -1, which stops the row before a wrong time can be compared.
        QVERIFY(modified > 0);
        QCOMPARE(DaemonActivity::daemonLogShowsRecentActivity(path, modified + age), expected);
    }

    void missingLogShowsNothing()
    {
        QTemporaryDir dir;
        const QString path = DaemonActivity::daemonStdoutLogPath({}, dir.path());
        QCOMPARE(path, dir.filePath(u".local/state/Nelvar/logs/daemon-stdout.log"_s));
        // The result must be false for a file that does not exist, whatever time is passed as the
        // present.
        QCOMPARE(DaemonActivity::daemonLogShowsRecentActivity(path, 0), false);
        QCOMPARE(DaemonActivity::logTail(path, 10), std::nullopt);
    }

    void readsTail()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"log"_s);
        QVERIFY(writeLog(path, "0123456789") > 0);
        QCOMPARE(DaemonActivity::logTail(path, 4), QByteArray("6789"));
        QCOMPARE(DaemonActivity::logTail(path, 100), QByteArray("0123456789"));
        QCOMPARE(DaemonActivity::logTail(path, 0), QByteArray());
        // A folder cannot be read as a log and gives nullopt, while a request for zero bytes of a
        // readable file gives an empty array. Callers can thus tell "unreadable" from "nothing
        // there".
        QCOMPARE(DaemonActivity::logTail(dir.path(), 4), std::nullopt);
    }

    void picksLogPlace_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<bool>("stateVariable");
        QTest::addColumn<QString>("expected");

        // Together the rows fix the order of preference: Nelvar, then vaskel, then plimsor,
        // whatever the order in `existing`. With no log at all the path falls back to Nelvar.
        QTest::newRow("none exists") << QStringList() << false << u"Nelvar"_s;
        QTest::newRow("only the oldest exists")
            << QStringList{u"plimsor"_s} << false << u"plimsor"_s;
        QTest::newRow("current and earlier exist")
            << QStringList{u"vaskel"_s, u"Nelvar"_s} << false << u"Nelvar"_s;
        QTest::newRow("earlier ones exist")
            << QStringList{u"plimsor"_s, u"vaskel"_s} << false << u"vaskel"_s;
        QTest::newRow("under the state variable")
            << QStringList{u"vaskel"_s} << true << u"vaskel"_s;
    }

    void picksLogPlace()
    {
        QFETCH(QStringList, existing);
        QFETCH(bool, stateVariable);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString state =
            stateVariable ? dir.filePath(u"state"_s) : dir.filePath(u".local/state"_s);
        for (const QString &product : existing)
            QVERIFY(writeLog(state + u'/' + product + u"/logs/daemon-stdout.log"_s, "x") > 0);
        DesktopIsolationCore::Environment environment;
        // Rows without the state variable still set it, but to a relative path. The expected
        // result under .local/state shows that such a value is passed over.
        environment.insert(u"XDG_STATE_HOME"_s, stateVariable ? state : u"relative/state"_s);
        QCOMPARE(DaemonActivity::daemonStdoutLogPath(environment, dir.path()),
                 state + u'/' + expected + u"/logs/daemon-stdout.log"_s);
    }

    void assessesQuit_data()
    {
        QTest::addColumn<std::optional<QString>>("output");
        QTest::addColumn<bool>("otherActivity");
        QTest::addColumn<bool>("logActivity");
        QTest::addColumn<QuitActivity>("expected");

        const auto idle = QuitActivity::nothingActive();
        const auto other = QuitActivity::activeAgentOrRemote();
        const auto unverified = QuitActivity::activityUnknown();
        const std::optional<QString> none;
        // Only the objects at the top level count, whatever they hold: an object with an id, an
        // empty one and one with a nested array make three.
        const std::optional<QString> three = u"[{\"id\":\"p1\"},{},{\"a\":[1]}]"_s;

        QTest::newRow("no panes, nothing else")
            << std::optional(u" [] \n"_s) << false << false << idle;
        QTest::newRow("no panes, remote activity")
            << std::optional(u"[]"_s) << true << false << other;
        QTest::newRow("no panes, log activity") << std::optional(u"[]"_s) << false << true << other;
        QTest::newRow("three panes")
            << three << false << false << QuitActivity::openPanes(3);
        // A known pane count takes precedence over both activity flags.
        QTest::newRow("three panes and activity")
            << three << true << true << QuitActivity::openPanes(3);
        QTest::newRow("no output") << none << false << false << unverified;
        // A flag that reports activity settles the verdict even when the pane list could not be
        // had; only without one does the result stay unknown.
        QTest::newRow("no output, activity known") << none << true << false << other;
        QTest::newRow("an object")
            << std::optional(u"{\"panes\":[{}]}"_s) << false << false << unverified;
        QTest::newRow("an array of strings")
            << std::optional(u"[\"a\",\"b\"]"_s) << false << false << unverified;
        // One element that is not an object spoils the whole list, so the verdict comes from the
        // log flag and not from a count of one pane.
        QTest::newRow("objects mixed with a number")
            << std::optional(u"[{},1]"_s) << false << true << other;
        QTest::newRow("not JSON") << std::optional(u"panes: 2"_s) << false << false << unverified;
    }

    void assessesQuit()
    {
        QFETCH(std::optional<QString>, output);
        QFETCH(bool, otherActivity);
        QFETCH(bool, logActivity);
        QFETCH(QuitActivity, expected);
        QCOMPARE(DaemonActivity::assessQuitActivity(output, otherActivity, logActivity), expected);
    }

    void takesOutputOfSuccessfulRunOnly()
    {
        using ToolRunner::BoundedResult;
        // Output is taken only when the exit code is 0 and there is text. A failed run is dropped
        // even if it printed a valid list.
        QCOMPARE(DaemonActivity::panesOutput(BoundedResult{0, u"[]"_s}), std::optional(u"[]"_s));
        QCOMPARE(DaemonActivity::panesOutput(BoundedResult{1, u"[{}]"_s}), std::nullopt);
        QCOMPARE(DaemonActivity::panesOutput(BoundedResult{0, std::nullopt}), std::nullopt);
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        QCOMPARE(DaemonActivity::panesArguments(), (QStringList{u"panes"_s, u"--json"_s}));
    }
};

QTEST_GUILESS_MAIN(DaemonActivityTest)

#include "DaemonActivityTest.moc"
