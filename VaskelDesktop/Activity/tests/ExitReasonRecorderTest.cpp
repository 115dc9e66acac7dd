/*
 * Runs its own executable again as child processes, to check what the recorder writes when a
 * process exits or a signal ends it. `main` picks the role from the first argument: two child
 * modes arm the recorder and then exit or wait, and without either argument the Qt test runs. The
 * tests hand each child a temporary home directory through its environment, wait for it to end,
 * then read the log left there. Separate processes are needed because the signals really do end
 * them.
 */
#include "Activity/ExitReasonRecorder.h"

#include "Terminal/TerminalDiagLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

constexpr auto kArmTwiceArgument = "--arm-twice";
constexpr auto kArmAndWaitArgument = "--arm-and-wait";
constexpr auto kRaiseArgument = "raise";
// Limit on each single wait for a child, so that a stuck child fails the test instead of hanging
// it.
constexpr int kProcessWaitMs = 10000;

/// Child: arms twice, then exits normally.
int armTwice(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ExitReasonRecorder::arm();
    // The second call must add nothing: the parent counts the armed lines and expects one, not
    // two.
    ExitReasonRecorder::arm();
    flushTerminalDiagLog();
    return 0;
}

/// Child: arms, says so on standard output, then waits for a signal or aborts.
int armAndWait(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The default action of SIGQUIT dumps core; a limit of zero keeps the test from leaving core
    // files behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ExitReasonRecorder::arm();
    flushTerminalDiagLog();
    // The parent sends its signal only after reading this line, so it must follow `arm()`: a
    // signal that came earlier would end the child with nothing recorded.
    std::fputs("ready\n", stdout);
    // Standard output is a pipe here and so fully buffered; without the flush the line would stay
    // in this process while both sides wait.
    std::fflush(stdout);
    if (argc > 2 && qstrcmp(argv[2], kRaiseArgument) == 0)
        ::raise(SIGQUIT);
    // `pause` returns once a signal handler has run, so the loop goes back to waiting; only a
    // signal that ends the process leads out of it.
    for (;;)
        ::pause();
}

// Follows the /proc link of the process. The link can't be read for a process that is gone or
// belongs to another user, and the expected line then holds "?" in place of a path.
QString executableOf(qint64 pid)
{
    const QString path = QFileInfo(u"/proc/"_s + QString::number(pid) + u"/exe"_s).symLinkTarget();
    return path.isEmpty() ? u"?"_s : path;
}

// A log that can't be opened reads as empty text, so a child that wrote no log counts as one with
// no lines.
QString logIn(const QTemporaryDir &home)
{
    QFile log(home.filePath(u"logs/cmd-diag.log"_s));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll());
}

// Starts from the test's own environment but drops the disable key, so a value set in the shell
// that runs the tests can't change the outcome. A test that wants the key inserts it afterwards.
QProcessEnvironment childEnvironment(const QTemporaryDir &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"NELVAR_HOME"_s, home.path());
    environment.remove(QString::fromLatin1(ExitReasonRecorder::kDisableKey));
    return environment;
}

} // namespace

class ExitReasonRecorderTest : public QObject
{
    Q_OBJECT

private slots:
    void armsOnceUnlessDisabled_data()
    {
        // The optional tells an unset variable (no value) from one that is set to empty text.
        QTest::addColumn<std::optional<QString>>("setting");
        QTest::addColumn<int>("armedLines");

        QTest::newRow("unset") << std::optional<QString>() << 1;
        QTest::newRow("zero disables") << std::optional<QString>(u"0"_s) << 0;
        QTest::newRow("one") << std::optional<QString>(u"1"_s) << 1;
        QTest::newRow("false is not zero") << std::optional<QString>(u"false"_s) << 1;
        QTest::newRow("empty") << std::optional<QString>(QString()) << 1;
    }

    void armsOnceUnlessDisabled()
    {
        QFETCH(std::optional<QString>, setting);
        QFETCH(int, armedLines);

        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = childEnvironment(home);
        if (setting)
            environment.insert(QString::fromLatin1(ExitReasonRecorder::kDisableKey), *setting);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(kArmTwiceArgument)});
        QVERIFY(child.waitForFinished(kProcessWaitMs));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        // The minus sign is optional in the pattern so that a line with fd=-1 still matches; it
        // then fails as a log that was not opened, not as a missing line.
        const QRegularExpression armed(
            u"\\] EXIT-REASON recorder armed "
            u"signals=SIGTERM,SIGINT,SIGHUP,SIGQUIT fd=(-?\\d+)\\n"_s);
        const QString log = logIn(home);
        int found = 0;
        for (auto it = armed.globalMatch(log); it.hasNext();) {
            QVERIFY2(it.next().captured(1).toInt() >= 0, "the log was not opened");
            ++found;
        }
        QCOMPARE(found, armedLines);
        // An armed child that exits normally must also leave its atexit line, and a disabled one
        // must not: one armed line expects true, none expects false.
        QCOMPARE(log.contains(u"EXIT-REASON kind=atexit pid="_s), armedLines > 0);
    }

    void signalWritesItsLine_data()
    {
        QTest::addColumn<int>("signo");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fromInside"); // the child signals itself

        QTest::newRow("terminated by another process") << SIGTERM << u"SIGTERM"_s << false;
        QTest::newRow("hung up by another process") << SIGHUP << u"SIGHUP"_s << false;
        QTest::newRow("quit raised inside the process") << SIGQUIT << u"SIGQUIT"_s << true;
    }

    void signalWritesItsLine()
    {
        QFETCH(int, signo);
        QFETCH(QString, name);
        QFETCH(bool, fromInside);

        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess child;
        child.setProcessEnvironment(childEnvironment(home));
        QStringList arguments{QString::fromLatin1(kArmAndWaitArgument)};
        if (fromInside)
            arguments << QString::fromLatin1(kRaiseArgument);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY(child.waitForStarted(kProcessWaitMs));
        // Output may arrive in pieces, so this waits until a whole line is there. A child that
        // dies first makes the wait fail, which ends the loop.
        while (!child.canReadLine())
            QVERIFY(child.waitForReadyRead(kProcessWaitMs));
        QCOMPARE(child.readLine(), QByteArray("ready\n"));
        // Kept now because `processId` returns 0 once the child has finished.
        const qint64 childPid = child.processId();
        if (!fromInside)
            QCOMPARE(::kill(pid_t(childPid), signo), 0);
        QVERIFY(child.waitForFinished(kProcessWaitMs));
        // On Unix, QProcess reports death by signal as a crash with the signal number as exit
        // code, 15 for SIGTERM. The recorder must therefore let the signal end the process and not
        // turn it into an ordinary exit.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), signo);

        // The child runs this test's executable, so either sender has the same one.
        const qint64 self = QCoreApplication::applicationPid();
        const qint64 sender = fromInside ? childPid : self;
        // From outside, the sender is this test and its parent is whatever started the test; from
        // inside, the sender is the child and its parent is this test.
        const qint64 senderParent = fromInside ? self : qint64(::getppid());
        const QString line = u"EXIT-REASON kind=signal signo="_s + QString::number(signo) +
                             u" name="_s + name + u" pid="_s + QString::number(childPid) +
                             u" sender_pid="_s + QString::number(sender) + u" sender="_s +
                             executableOf(self) + u" sender_ppid="_s +
                             QString::number(senderParent) + u" sender_parent="_s +
                             executableOf(senderParent) + u'\n';
        const QString log = logIn(home);
        // The leading newline demands that the entry start its own line, without the prefix ending
        // in "]" that the armed line carries.
        QVERIFY2(log.contains(u'\n' + line), qPrintable(log));
        const QString errors = QString::fromUtf8(child.readAllStandardError());
        QVERIFY2(errors.contains(line), qPrintable(errors));
        // Death by signal skips the atexit handlers, so the log must name one reason and not two.
        QVERIFY(!log.contains(u"EXIT-REASON kind=atexit"_s));
    }
};

int main(int argc, char **argv)
{
    // The child modes come before the test's own application object, since each makes its own and
    // a process may hold only one at a time.
    if (argc > 1 && qstrcmp(argv[1], kArmTwiceArgument) == 0)
        return armTwice(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], kArmAndWaitArgument) == 0)
        return armAndWait(argc, argv);
    QCoreApplication app(argc, argv);
    ExitReasonRecorderTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ExitReasonRecorderTest.moc"
