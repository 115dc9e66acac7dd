/*
 * Tests how UrlSchemeHandler turns an entry into desktop file text, which entries it refuses, and
 * how installing one registers the scheme through xdg-mime. Each test that installs gets its own
 * home path from homeEnvironment and passes that environment to the handler, so the user's real
 * settings are not the target. One test runs the real xdg-mime and reads the result back. The
 * registration rows put a small shell script, or nothing, in its place to fix the exit status and
 * output.
 */
#include <HostPlatform/UrlSchemeHandler.h>

#include <TestSupport/FileContents.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

using namespace HostPlatform;

namespace {

// Valid in every field, so a refusal row can spoil one field and be sure that this field caused
// the refusal.
UrlSchemeHandler::Entry entry(const QString &program = u"/opt/nelvar/bin/vaskel-desktop"_s)
{
    return {u"dev.nelvar.desktop"_s, u"Nelvar Desktop"_s, u"Console"_s, program, u"brivane"_s};
}

bool writeScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body) < 0)
        return false;
    // Closed before the script can run: the buffered bytes must reach the disk, and Linux refuses
    // to execute a file still open for writing.
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

} // namespace

// QTest::addColumn and QFETCH need the type known to the meta-type system, and the macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(HostPlatform::UrlSchemeHandler::Entry)

class UrlSchemeHandlerTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Numbers the home and bin folders. All rows share one temporary folder, so a repeated number
    // would let one row see another's files.
    int m_counter = 0;

    /// A fresh HOME with its XDG folders, and the environment a child gets there.
    QProcessEnvironment homeEnvironment(const QString &path)
    {
        const QString home = m_dir.filePath(u"home-"_s + QString::number(++m_counter));
        // Starts empty instead of copying the test's own environment, so the user's XDG variables
        // don't leak in. The paths are just strings here; no folder is created, which lets a test
        // take an existing data folder as proof of a write.
        QProcessEnvironment environment;
        environment.insert(u"HOME"_s, home);
        environment.insert(u"XDG_DATA_HOME"_s, home + u"/data"_s);
        environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/config"_s);
        environment.insert(u"PATH"_s, path);
        return environment;
    }

private slots:
    void entryText_data()
    {
        QTest::addColumn<UrlSchemeHandler::Entry>("entry");
        QTest::addColumn<QString>("execLine");
        QTest::newRow("plain path") << entry() << u"Exec=/opt/nelvar/bin/vaskel-desktop %u"_s;
        // The space makes the whole path quoted, and the percent sign is doubled because a single
        // one starts a field code such as %u. So 100% becomes 100%% while the trailing %u stays
        // outside the quotes.
        QTest::newRow("path with a space and a percent sign")
            << entry(u"/home/a b/100%/vaskel-desktop"_s)
            << u"Exec=\"/home/a b/100%%/vaskel-desktop\" %u"_s;
    }

    void entryText()
    {
        QFETCH(UrlSchemeHandler::Entry, entry);
        QFETCH(QString, execLine);
        const auto text = UrlSchemeHandler::entryText(entry);
        QVERIFY(text);
        // The text ends with a line break, so the split yields an empty last element. Comparing
        // the full list also fixes the order of the lines and rules out extra ones.
        QCOMPARE(text->split(u'\n'),
                 (QStringList{u"[Desktop Entry]"_s, u"Type=Application"_s, u"Name=Nelvar Desktop"_s,
                              u"Comment=Console"_s, execLine, u"Terminal=false"_s,
                              u"MimeType=x-scheme-handler/brivane;"_s, u"StartupNotify=true"_s,
                              QString()}));
    }

    void entriesThatCannotBeWritten_data()
    {
        QTest::addColumn<UrlSchemeHandler::Entry>("entry");
        auto withProgram = entry(u"relative/vaskel-desktop"_s);
        // The path is absolute, so the line break alone must cause the refusal. Written as is, it
        // would add a second Exec line.
        auto withNewline = entry(u"/opt/x\nExec=/bin/sh"_s);
        auto withName = entry();
        withName.name = u"A\nMimeType=text/html;"_s;
        auto withAppId = entry();
        // The app id becomes the file name under applications, so this one would resolve to a file
        // one folder higher.
        withAppId.appId = u"../evil"_s;
        auto withScheme = entry();
        // MimeType is a list split at semicolons, so this scheme would also claim text/html.
        withScheme.scheme = u"brivane;text/html"_s;
        QTest::newRow("relative program") << withProgram;
        QTest::newRow("program with a line break") << withNewline;
        QTest::newRow("name with a line break") << withName;
        QTest::newRow("file name leaving its folder") << withAppId;
        QTest::newRow("scheme naming another type") << withScheme;
    }

    void entriesThatCannotBeWritten()
    {
        QFETCH(UrlSchemeHandler::Entry, entry);
        QVERIFY(!UrlSchemeHandler::entryText(entry));
        const QProcessEnvironment environment = homeEnvironment(QString());
        const UrlSchemeHandler handler(entry, environment.value(u"XDG_DATA_HOME"_s), environment);
        const auto outcome = handler.install();
        QVERIFY(!outcome.failure.isEmpty());
        QVERIFY(!outcome.written);
        // The data folder was never created by the test, so its absence shows that the refusal
        // came before any folder or file was made.
        QVERIFY(!QFileInfo::exists(environment.value(u"XDG_DATA_HOME"_s)));
    }

    /// The real xdg-mime records the entry as the default where desktops look for it.
    void installsAndRegistersWithXdgMime()
    {
        const QString xdgMime = QStandardPaths::findExecutable(u"xdg-mime"_s);
        if (xdgMime.isEmpty())
            QSKIP("xdg-mime is not installed (Debian xdg-utils)");
        // xdg-mime is itself a shell script that calls other tools, so it needs the system folders
        // on PATH.
        const QProcessEnvironment environment = homeEnvironment(u"/usr/bin:/bin"_s);
        const QString dataHome = environment.value(u"XDG_DATA_HOME"_s);
        const UrlSchemeHandler handler(entry(), dataHome, environment);
        // The suffix is added to the app id even though the id already ends in "desktop", hence
        // the doubled ending.
        QCOMPARE(handler.filePath(), dataHome + u"/applications/dev.nelvar.desktop.desktop"_s);

        const auto first = handler.install();
        QCOMPARE(first.failure, QString());
        QCOMPARE(first.filePath, handler.filePath());
        QVERIFY(first.written);
        QVERIFY(first.registered);
        QCOMPARE(TestSupport::fileContents(handler.filePath()), UrlSchemeHandler::entryText(entry())->toUtf8());
        QVERIFY(TestSupport::fileContents(environment.value(u"XDG_CONFIG_HOME"_s) + u"/mimeapps.list"_s)
                    .contains("x-scheme-handler/brivane=dev.nelvar.desktop.desktop"));

        // Runs in the same environment as the install, since the answer depends on the XDG folders
        // it looks in.
        QProcess query;
        query.setProcessEnvironment(environment);
        query.start(xdgMime, {u"query"_s, u"default"_s, u"x-scheme-handler/brivane"_s});
        QVERIFY(query.waitForFinished(10'000));
        QCOMPARE(query.readAllStandardOutput().trimmed(), QByteArray("dev.nelvar.desktop.desktop"));

        // A later start with the same executable leaves the file alone.
        const auto again = handler.install();
        QVERIFY(!again.written);
        // Registration is reported as done on the second run too, even though nothing was written.
        QVERIFY(again.registered);
    }

    void registration_data()
    {
        QTest::addColumn<QByteArray>("script"); // empty: no xdg-mime on PATH
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QString>("failure");
        // A missing tool is no failure: the outcome has written set, registered unset and an empty
        // failure text.
        QTest::newRow("no xdg-mime: written, nothing to register")
            << QByteArray() << false << QString();
        // Both the exit status 3 and the printed word must turn up in the failure text.
        QTest::newRow("xdg-mime fails")
            << QByteArray("echo refused; exit 3\n") << false << u"xdg-mime failed (3): refused"_s;
        // The script joins its arguments with spaces and exits 9 unless they match exactly, so
        // registered is true only when the right command line arrived.
        QTest::newRow("xdg-mime gets the entry and the scheme")
            << QByteArray("[ \"$*\" = \"default dev.nelvar.desktop.desktop "
                          "x-scheme-handler/brivane\" ] || exit 9\n")
            << true << QString();
    }

    void registration()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, registered);
        QFETCH(QString, failure);
        // Must be read before homeEnvironment raises the counter. Each row raises it once, so the
        // next row gets a new bin folder without the previous row's script.
        const QString bin = m_dir.filePath(u"bin-"_s + QString::number(m_counter));
        QVERIFY(QDir().mkpath(bin));
        if (!script.isEmpty())
            QVERIFY(writeScript(bin + u"/xdg-mime"_s, script));
        // PATH holds just the bin folder, which hides a system xdg-mime. The scripts still run
        // because /bin/sh is named in full and they use shell built-ins.
        const QProcessEnvironment environment = homeEnvironment(bin);
        const UrlSchemeHandler handler(entry(), environment.value(u"XDG_DATA_HOME"_s), environment);
        const auto outcome = handler.install();
        QVERIFY(outcome.written);
        QCOMPARE(outcome.registered, registered);
        QCOMPARE(outcome.failure, failure);
        // The desktop file stays in place even when registration failed or had no tool to run.
        QVERIFY(QFileInfo(handler.filePath()).isFile());
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(UrlSchemeHandlerTest)
#include "UrlSchemeHandlerTest.moc"
