#include <HostPlatform/LoginItemService.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace HostPlatform;

Q_DECLARE_METATYPE(HostPlatform::LoginItemStatus)

namespace {

AutostartLoginItemService::Entry entry(const QString &program = u"/opt/nelvar/bin/vaskel-desktop"_s)
{
    return {u"dev.nelvar.desktop"_s, u"Nelvar"_s, program};
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QString execLine(const QString &text)
{
    for (const QString &line : text.split(u'\n')) {
        if (line.startsWith(u"Exec="_s))
            return line.mid(5);
    }
    return {};
}

} // namespace

class LoginItemServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void programIsWrittenAsOneExecArgument_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");

        QTest::newRow("plain path")
            << u"/opt/nelvar/bin/vaskel-desktop"_s << u"/opt/nelvar/bin/vaskel-desktop"_s;
        QTest::newRow("space is quoted")
            << u"/home/a b/vaskel-desktop"_s << u"\"/home/a b/vaskel-desktop\""_s;
        QTest::newRow("shell characters are quoted and escaped")
            << u"/x/$HOME`id`/\"q\"/run"_s << u"\"/x/\\\\$HOME\\\\`id\\\\`/\\\\\"q\\\\\"/run\""_s;
        QTest::newRow("backslash is escaped twice") << u"/x/a\\b"_s << u"\"/x/a\\\\\\\\b\""_s;
        QTest::newRow("percent is not a field code") << u"/x/100%/run"_s << u"/x/100%%/run"_s;
    }

    void programIsWrittenAsOneExecArgument()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);

        const auto text = AutostartLoginItemService::entryText(entry(program));
        QVERIFY(text.has_value());
        QCOMPARE(execLine(*text), exec);
        QVERIFY(text->startsWith(u"[Desktop Entry]\nType=Application\nName=Nelvar\n"_s));
    }

    void unsafeEntriesAreRefused_data()
    {
        QTest::addColumn<QString>("appId");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("program");

        const QString program = u"/opt/nelvar/bin/vaskel-desktop"_s;
        QTest::newRow("relative program")
            << u"dev.nelvar.desktop"_s << u"Nelvar"_s << u"bin/vaskel-desktop"_s;
        QTest::newRow("line break in the program would add keys")
            << u"dev.nelvar.desktop"_s << u"Nelvar"_s << u"/x\nHidden=true"_s;
        QTest::newRow("line break in the name")
            << u"dev.nelvar.desktop"_s << u"A\nExec=/bin/sh"_s << program;
        QTest::newRow("id leaves the folder") << u"../evil"_s << u"Nelvar"_s << program;
        QTest::newRow("id with a separator") << u"a/b"_s << u"Nelvar"_s << program;
        QTest::newRow("empty id") << QString() << u"Nelvar"_s << program;
    }

    void unsafeEntriesAreRefused()
    {
        QFETCH(QString, appId);
        QFETCH(QString, name);
        QFETCH(QString, program);

        QTemporaryDir config;
        AutostartLoginItemService service({appId, name, program}, config.path());
        const LoginItemResult result = service.registerItem();
        QVERIFY(!result.has_value());
        QCOMPARE(result.error().code, LoginItemError::Code::InvalidEntry);
        QVERIFY(!result.error().description.isEmpty());
        QCOMPARE(QDir(config.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
    }

    void registerAndUnregisterFollowTheFile()
    {
        QTemporaryDir config;
        AutostartLoginItemService service(entry(), config.path());
        const QString path = config.path() + u"/autostart/dev.nelvar.desktop.desktop"_s;
        QCOMPARE(service.filePath(), path);
        QCOMPARE(service.status(), LoginItemStatus::NotRegistered);

        QVERIFY(service.registerItem().has_value());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), *AutostartLoginItemService::entryText(entry()));
        QCOMPARE(service.status(), LoginItemStatus::Enabled);

        // A second registration rewrites the entry for the program it now names.
        AutostartLoginItemService moved(entry(u"/opt/nelvar/bin/vaskel-desktop-2"_s),
                                        config.path());
        QVERIFY(moved.registerItem().has_value());
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(execLine(QString::fromUtf8(file.readAll())),
                 u"/opt/nelvar/bin/vaskel-desktop-2"_s);

        QVERIFY(service.unregisterItem().has_value());
        QVERIFY(!QFile::exists(path));
        QCOMPARE(service.status(), LoginItemStatus::NotRegistered);
        QVERIFY(service.unregisterItem().has_value());
    }

    void statusReadsWhetherTheSessionStartsTheEntry_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<LoginItemStatus>("status");

        QTest::newRow("plain entry") << QByteArray("[Desktop Entry]\nType=Application\nExec=/x\n")
                                     << LoginItemStatus::Enabled;
        QTest::newRow("hidden by the session settings")
            << QByteArray("[Desktop Entry]\nExec=/x\nHidden=true\n")
            << LoginItemStatus::NotRegistered;
        QTest::newRow("switched off by desktop settings")
            << QByteArray("[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled = false\n")
            << LoginItemStatus::NotRegistered;
        QTest::newRow("hidden only in an action group")
            << QByteArray("[Desktop Entry]\nExec=/x\n[Desktop Action a]\nHidden=true\n")
            << LoginItemStatus::Enabled;
    }

    void statusReadsWhetherTheSessionStartsTheEntry()
    {
        QFETCH(QByteArray, text);
        QFETCH(LoginItemStatus, status);

        QTemporaryDir config;
        AutostartLoginItemService service(entry(), config.path());
        QVERIFY(writeFile(service.filePath(), text));
        QCOMPARE(service.status(), status);
    }

    void unwritableFolderFailsWithItsPath()
    {
        QTemporaryDir config;
        // The autostart folder cannot be created where a file holds its name.
        QVERIFY(writeFile(config.path() + u"/autostart"_s, "x"));
        AutostartLoginItemService service(entry(), config.path());

        const LoginItemResult result = service.registerItem();
        QVERIFY(!result.has_value());
        QCOMPARE(result.error().code, LoginItemError::Code::WriteFailed);
        QVERIFY2(result.error().description.contains(service.filePath()),
                 qPrintable(result.error().description));
        QCOMPARE(service.status(), LoginItemStatus::NotRegistered);
    }

    void defaultFolderIsTheUserConfigHome()
    {
        QCOMPARE(AutostartLoginItemService::defaultConfigHome(),
                 qEnvironmentVariable("XDG_CONFIG_HOME"));
        AutostartLoginItemService service(entry());
        QCOMPARE(service.filePath(), qEnvironmentVariable("XDG_CONFIG_HOME") +
                                         u"/autostart/dev.nelvar.desktop.desktop"_s);
    }

    void memoryServiceFollowsItsScript()
    {
        MemoryLoginItemService service;
        QVERIFY(service.registerItem().has_value());
        QCOMPARE(service.status(), LoginItemStatus::Enabled);
        service.setUnregisterFailure(u"denied"_s);
        const LoginItemResult failed = service.unregisterItem();
        QVERIFY(!failed.has_value());
        QCOMPARE(failed.error().description, u"denied"_s);
        QCOMPARE(service.status(), LoginItemStatus::Enabled);
        QCOMPARE(service.registerCalls(), 1);
        QCOMPARE(service.unregisterCalls(), 1);
        QCOMPARE(service.statusCalls(), 2);
    }
};

QTEST_GUILESS_MAIN(LoginItemServiceTest)

#include "LoginItemServiceTest.moc"
