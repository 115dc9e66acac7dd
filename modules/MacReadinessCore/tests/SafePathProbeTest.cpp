#include <MacReadinessCore/SafePathProbe.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace SafePathProbe = MacReadinessCore::SafePathProbe;

namespace {

constexpr auto kToolName = "vk-probe-tool";

/// Creates `relativePath` under `home`: a folder when it ends in "/", else a file.
void plant(const QString &home, const QString &relativePath, bool executable)
{
    const QString path = home + u'/' + relativePath;
    if (relativePath.endsWith(u'/')) {
        QVERIFY(QDir().mkpath(path));
        return;
    }
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    auto permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    QVERIFY(file.setPermissions(permissions));
}

} // namespace

class SafePathProbeTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_home;

    QString home() const { return m_home->path(); }

private slots:
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
    }

    void existsInCandidateDirs_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("expected");

        const QString tool = QString::fromLatin1(kToolName);
        QTest::newRow("executable in .local/bin")
            << u".local/bin/"_s + tool << true << tool << true;
        QTest::newRow("executable in .cargo/bin")
            << u".cargo/bin/"_s + tool << true << tool << true;
        QTest::newRow("executable in mise shims")
            << u".local/share/mise/shims/"_s + tool << true << tool << true;
        QTest::newRow("executable in an nvm node version")
            << u".nvm/versions/node/v20.11.0/bin/"_s + tool << true << tool << true;
        QTest::newRow("executable in the home's Linuxbrew")
            << u".linuxbrew/bin/"_s + tool << true << tool << true;
        QTest::newRow("plain file that is not executable")
            << u".local/bin/"_s + tool << false << tool << false;
        QTest::newRow("folder named like the tool")
            << u".local/bin/"_s + tool + u'/' << false << tool << false;
        QTest::newRow("executable outside the candidate folders")
            << u"tools/"_s + tool << true << tool << false;
        QTest::newRow("absent everywhere") << QString() << false << tool << false;
        QTest::newRow("system tool in /bin") << QString() << false << u"sh"_s << true;
        QTest::newRow("absolute path to an executable")
            << u"tools/"_s + tool << true << u"<home>/tools/"_s + tool << true;
        QTest::newRow("absolute path to a plain file")
            << u"tools/"_s + tool << false << u"<home>/tools/"_s + tool << false;
    }

    void existsInCandidateDirs()
    {
        QFETCH(QString, planted);
        QFETCH(bool, executable);
        QFETCH(QString, name);
        QFETCH(bool, expected);

        if (!planted.isEmpty())
            plant(home(), planted, executable);
        name.replace(u"<home>"_s, home());
        QCOMPARE(SafePathProbe::existsInCandidateDirs(name, home()), expected);
    }

    void onPathViaWhich_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("expected");

        const QString tool = QString::fromLatin1(kToolName);
        QTest::newRow("only in a home tool folder, found through the extended PATH")
            << u".bun/bin/"_s + tool << true << tool << true;
        QTest::newRow("on the inherited PATH") << QString() << false << u"sh"_s << true;
        QTest::newRow("present but not executable")
            << u".bun/bin/"_s + tool << false << tool << false;
        QTest::newRow("absent everywhere") << QString() << false << tool << false;
    }

    void onPathViaWhich()
    {
        QFETCH(QString, planted);
        QFETCH(bool, executable);
        QFETCH(QString, name);
        QFETCH(bool, expected);

        if (!planted.isEmpty())
            plant(home(), planted, executable);
        QCOMPARE(SafePathProbe::onPathViaWhich(name, home(), 2s), expected);
    }

    void exitsWithSuccess_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("expected");

        QTest::newRow("exits with status 0") << u"/bin/sh"_s << u"exit 0"_s << true;
        QTest::newRow("exits with another status") << u"/bin/sh"_s << u"exit 3"_s << false;
        QTest::newRow("killed by a signal") << u"/bin/sh"_s << u"kill -KILL $$"_s << false;
        QTest::newRow("cannot start") << u"/nonexistent/program"_s << u"exit 0"_s << false;
        QTest::newRow("outlives the time-out")
            << u"/bin/sh"_s << u"echo $$ > \"$0\"; exec sleep 30"_s << false;
    }

    void exitsWithSuccess()
    {
        QFETCH(QString, program);
        QFETCH(QString, script);
        QFETCH(bool, expected);

        const QString pidFile = home() + u"/child.pid"_s;
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(SafePathProbe::detail::exitsWithSuccess(program, {u"-c"_s, script, pidFile},
                                                         QProcessEnvironment::systemEnvironment(),
                                                         300ms),
                 expected);
        QVERIFY2(elapsed.elapsed() < 3000, "the time-out must bound the wait");

        // A child that outlived the time-out has been killed and reaped.
        QFile file(pidFile);
        if (file.open(QIODevice::ReadOnly)) {
            const pid_t pid = file.readAll().trimmed().toInt();
            QVERIFY(pid > 0);
            QCOMPARE(::kill(pid, 0), -1);
        }
    }
};

QTEST_GUILESS_MAIN(SafePathProbeTest)

#include "SafePathProbeTest.moc"
