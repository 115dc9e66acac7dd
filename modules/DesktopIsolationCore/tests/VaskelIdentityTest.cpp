#include <DesktopIsolationCore/VaskelIdentity.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace DesktopIsolationCore;
using namespace DesktopIsolationCore::VaskelIdentity;

namespace {

qint64 deadPid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

/// Captures what this process writes to standard error while it lives.
class StderrCapture
{
public:
    explicit StderrCapture(const QString &path) : m_path(path)
    {
        fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        const int fd = ::open(path.toLocal8Bit().constData(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }

    QString text()
    {
        restore();
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QString m_path;
    int m_saved = -1;
};

} // namespace

class VaskelIdentityTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QString m_home;       // the platform home of the simulated process
    QString m_daemonLink; // the daemon's published home: a link to m_daemonReal
    QString m_daemonReal;
    int m_counter = 0;

    ProcessFacts facts(const Environment &extra = {}, bool testHost = false) const
    {
        Environment environment{{"HOME", m_home}};
        environment.insert(extra);
        return {environment, m_home, testHost};
    }

    QByteArray identity(const QString &home, std::optional<qint64> pid) const
    {
        QJsonObject object{{"home", home}, {"installId", "i-1"}, {"startedAtMs", 1.5}};
        if (pid)
            object.insert(u"pid"_s, *pid);
        return QJsonDocument(object).toJson();
    }

private slots:
    void init()
    {
        QVERIFY(m_root.isValid());
        m_home = m_root.path() + u"/home-"_s + QString::number(++m_counter);
        m_daemonReal = m_root.path() + u"/daemon-real"_s;
        m_daemonLink = m_root.path() + u"/daemon-link"_s;
        QVERIFY(QDir().mkpath(m_home));
        QVERIFY(QDir().mkpath(m_daemonReal));
        QFile::link(m_daemonReal, m_daemonLink);
    }

    void resolvedDataHome_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("pidKind"); // live, dead, none, zero, negative
        QTest::addColumn<Environment>("extra");
        QTest::addColumn<bool>("testHost");
        QTest::addColumn<bool>("followsDaemon");

        QTest::newRow("no identity file")
            << "" << QByteArray() << "live" << Environment{} << false << false;
        QTest::newRow("live daemon that disagrees is followed")
            << ".nelvar-daemon-identity.json" << QByteArray() << "live" << Environment{} << false
            << true;
        QTest::newRow("an older file name is read too")
            << ".vaskel-daemon-identity.json" << QByteArray() << "live" << Environment{} << false
            << true;
        QTest::newRow("dead daemon") << ".nelvar-daemon-identity.json" << QByteArray() << "dead"
                                     << Environment{} << false << false;
        QTest::newRow("record without pid") << ".nelvar-daemon-identity.json" << QByteArray()
                                            << "none" << Environment{} << false << false;
        QTest::newRow("pid zero") << ".nelvar-daemon-identity.json" << QByteArray() << "zero"
                                  << Environment{} << false << false;
        QTest::newRow("negative pid") << ".nelvar-daemon-identity.json" << QByteArray()
                                      << "negative" << Environment{} << false << false;
        QTest::newRow("pid of the wrong type")
            << ".nelvar-daemon-identity.json" << QByteArray(R"({"home":"/x","pid":"12"})") << "live"
            << Environment{} << false << false;
        QTest::newRow("isolated instance ignores the daemon")
            << ".nelvar-daemon-identity.json" << QByteArray() << "live"
            << Environment{{"VASKEL_DESKTOP_ISOLATED", "1"}} << false << false;
        QTest::newRow("test host ignores the daemon")
            << ".nelvar-daemon-identity.json" << QByteArray() << "live" << Environment{} << true
            << false;
    }

    void resolvedDataHome()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, pidKind);
        QFETCH(Environment, extra);
        QFETCH(bool, testHost);
        QFETCH(bool, followsDaemon);

        std::optional<qint64> pid;
        if (pidKind == u"live"_s)
            pid = getpid();
        else if (pidKind == u"dead"_s)
            pid = deadPid();
        else if (pidKind == u"zero"_s)
            pid = 0;
        else if (pidKind == u"negative"_s)
            pid = -4;
        if (!fileName.isEmpty())
            writeFile(m_home + u'/' + fileName,
                      content.isEmpty() ? identity(m_daemonLink, pid) : content);

        StderrCapture capture(m_root.path() + u"/stderr"_s);
        const QString result = VaskelIdentity::resolvedDataHome(facts(extra, testHost));
        QCOMPARE(result, followsDaemon ? m_daemonReal : m_home + u"/.nelvar"_s);
        QCOMPARE(capture.text().contains(u"WARNING"_s), followsDaemon);
    }

    void pidIsRangeChecked_data()
    {
        QTest::addColumn<QByteArray>("pidText");
        QTest::addColumn<std::optional<qint64>>("pid");
        QTest::newRow("ordinary") << QByteArray("4242") << std::optional<qint64>(4242);
        QTest::newRow("largest process id")
            << QByteArray("2147483647") << std::optional<qint64>(2147483647);
        QTest::newRow("one past the largest")
            << QByteArray("2147483648") << std::optional<qint64>();
        QTest::newRow("past a 64-bit integer") << QByteArray("1e300") << std::optional<qint64>();
        QTest::newRow("just past a 64-bit integer")
            << QByteArray("9.3e18") << std::optional<qint64>();
        QTest::newRow("negative") << QByteArray("-4") << std::optional<qint64>();
        QTest::newRow("far negative") << QByteArray("-1e300") << std::optional<qint64>();
        QTest::newRow("zero") << QByteArray("0") << std::optional<qint64>();
        QTest::newRow("fractional") << QByteArray("12.5") << std::optional<qint64>();
        QTest::newRow("below one") << QByteArray("0.5") << std::optional<qint64>();
    }

    void pidIsRangeChecked()
    {
        QFETCH(QByteArray, pidText);
        QFETCH(std::optional<qint64>, pid);
        const auto record = Record::fromJson(R"({"home":"/x","pid":)" + pidText + '}');
        QVERIFY(record);
        QCOMPARE(record->home, u"/x"_s);
        QCOMPARE(record->pid, pid);
    }

    void emptyHomeSkipsToTheNextFile()
    {
        writeFile(m_home + u"/.nelvar-daemon-identity.json"_s, identity(QString(), getpid()));
        writeFile(m_home + u"/.brivane-daemon-identity.json"_s, identity(m_daemonLink, getpid()));
        QCOMPARE(readDaemonIdentity(m_home)->home, m_daemonLink);
    }

    void realVaskelHomeIgnoresTheDaemon()
    {
        QVERIFY(QDir().mkpath(m_home + u"/.vaskel"_s));
        writeFile(m_home + u"/.nelvar-daemon-identity.json"_s, identity(m_daemonLink, getpid()));
        QCOMPARE(VaskelIdentity::resolvedDataHome(facts()), m_home + u"/.vaskel"_s);
    }

    void foreignProcessDoesNotRedirect()
    {
        if (getuid() == 0)
            QSKIP("running as root: every process accepts signal 0");
        QVERIFY(!isDaemonAlive(1));
        writeFile(m_home + u"/.nelvar-daemon-identity.json"_s, identity(m_daemonLink, 1));
        QCOMPARE(VaskelIdentity::resolvedDataHome(facts()), m_home + u"/.nelvar"_s);
    }

    void warnsOncePerDisagreement()
    {
        writeFile(m_home + u"/.vaskel-daemon-identity.json"_s, identity(m_daemonLink, getpid()));
        StderrCapture capture(m_root.path() + u"/stderr"_s);
        VaskelIdentity::resolvedDataHome(facts());
        VaskelIdentity::resolvedDataHome(facts());
        VaskelIdentity::resolvedDataHome(facts({{"NELVAR_HOME", m_root.path() + u"/other"_s}}));
        VaskelIdentity::resolvedDataHome(facts());
        const QString text = capture.text();

        const QString first = u"[vaskel] WARNING: this app's own env-derived Vaskel home ('"_s +
                              m_home +
                              u"/.nelvar') disagrees with the running daemon's published "_s
                              u"home ('"_s +
                              m_daemonLink + u"', from "_s + m_home +
                              u"/.nelvar-daemon-identity.json) \u2014 preferring the daemon's "_s
                              u"published value.\n"_s;
        QVERIFY2(text.startsWith(first), qPrintable(text));
        QCOMPARE(text.count(u"WARNING"_s), 3);
    }

    void permitsProvisioning_data()
    {
        QTest::addColumn<QString>("explicitHome");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("defaultHome");
        QTest::addColumn<bool>("testHost");
        QTest::addColumn<bool>("permitted");

        QTest::newRow("no explicit home, not isolated") << ""
                                                        << "/a"
                                                        << "/d" << false << true;
        QTest::newRow("no explicit home in a test host") << ""
                                                         << "/a"
                                                         << "/d" << true << false;
        QTest::newRow("redirected away from the explicit home") << "/e"
                                                                << "/a"
                                                                << "/d" << false << false;
        QTest::newRow("explicit home equals the home") << "/a"
                                                       << "/a/"
                                                       << "/d" << false << true;
        QTest::newRow("test host writing its own explicit home") << "/a"
                                                                 << "/a"
                                                                 << "/d" << true << true;
        QTest::newRow("test host pointed at the real default home") << "/d"
                                                                    << "/d"
                                                                    << "/d" << true << false;
    }

    void permitsProvisioning()
    {
        QFETCH(QString, explicitHome);
        QFETCH(QString, home);
        QFETCH(QString, defaultHome);
        QFETCH(bool, testHost);
        QFETCH(bool, permitted);
        const Environment extra =
            explicitHome.isEmpty() ? Environment{} : Environment{{"NELVAR_HOME", explicitHome}};
        QCOMPARE(VaskelIdentity::permitsProvisioning(home, defaultHome, facts(extra, testHost)),
                 permitted);
    }

    void explicitHomeWasRedirected()
    {
        QVERIFY(!VaskelIdentity::explicitHomeWasRedirected(m_daemonReal, facts()));
        const ProcessFacts pointed = facts({{"VASKEL_HOME", m_daemonLink}});
        QVERIFY(!VaskelIdentity::explicitHomeWasRedirected(m_daemonReal, pointed));
        QVERIFY(VaskelIdentity::explicitHomeWasRedirected(m_home, pointed));
    }

    void thisProcessIsATestHost()
    {
        QVERIFY(isRunningUnderXCTest());
        QVERIFY(isIsolatedProcess());
    }
};

QTEST_GUILESS_MAIN(VaskelIdentityTest)
#include "VaskelIdentityTest.moc"
