/*
 * Checks which folders a link handler registration goes to and what a start really writes there.
 * The target test is a plain mapping from a variable map and an optional isolation context to
 * folders, with no files involved. The registration test uses the real environment of the process
 * and a context that holds for the whole process, starts the work in the background, waits for the
 * thread pool and then reads the desktop entry and mimeapps.list. It needs XDG_DATA_HOME and
 * XDG_CONFIG_HOME set to absolute paths that it may write to.
 */
#include "App/LinkHandlerRegistration.h"

#include <TestSupport/FileContents.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace Qt::StringLiterals;

using namespace VaskelDesktop;
using DesktopIsolationCore::Environment;
using DesktopIsolationCore::DesktopIsolation::Context;

Q_DECLARE_METATYPE(std::optional<DesktopIsolationCore::DesktopIsolation::Context>)

namespace {

// Starts with a slash because it is appended directly to a data home. The file name has to match
// the one that mimeapps.list is expected to name.
constexpr auto kEntryFile = "/applications/dev.nelvar.desktop.desktop";

} // namespace

class LinkHandlerRegistrationTest : public QObject
{
    Q_OBJECT

private slots:
    // With a context, an XDG folder counts only if it lies inside the account home; otherwise the
    // default below that home is used. Without a context, each absolute folder is taken as it is
    // and a relative one gives way to the default below HOME.
    void target_data()
    {
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<std::optional<Context>>("context");
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("configHome");

        Context isolated;
        isolated.accountHome = u"/iso/account-home"_s;
        const Environment realFolders{{u"HOME"_s, u"/iso/account-home"_s},
                                      {u"XDG_DATA_HOME"_s, u"/home/u/.local/share"_s},
                                      {u"XDG_CONFIG_HOME"_s, u"/home/u/.config"_s}};
        QTest::newRow("isolated with the user's folders: its own, under its private home")
            << realFolders << std::optional(isolated) << u"/iso/account-home/.local/share"_s
            << u"/iso/account-home/.config"_s;
        QTest::newRow("isolated with a HOME of the user's: still its private home")
            << Environment{{u"HOME"_s, u"/home/u"_s}} << std::optional(isolated)
            << u"/iso/account-home/.local/share"_s << u"/iso/account-home/.config"_s;
        // The data folder is given with a slash at its end and expected without one, so the path
        // has to be cleaned before it is used.
        QTest::newRow("isolated with private folders: those")
            << Environment{{u"HOME"_s, u"/iso/account-home"_s},
                           {u"XDG_DATA_HOME"_s, u"/iso/account-home/xdg/data/"_s},
                           {u"XDG_CONFIG_HOME"_s, u"/iso/account-home/xdg/config"_s}}
            << std::optional(isolated) << u"/iso/account-home/xdg/data"_s
            << u"/iso/account-home/xdg/config"_s;
        // "/iso/account-home-2/data" begins with the text "/iso/account-home" but lies outside
        // that folder. Comparing prefixes without the separator would let it through.
        QTest::newRow("isolated with a folder that only starts like its home")
            << Environment{{u"XDG_DATA_HOME"_s, u"/iso/account-home-2/data"_s}}
            << std::optional(isolated) << u"/iso/account-home/.local/share"_s
            << u"/iso/account-home/.config"_s;
        QTest::newRow("user install: the user's folders")
            << realFolders << std::optional<Context>() << u"/home/u/.local/share"_s
            << u"/home/u/.config"_s;
        QTest::newRow("user install without XDG folders: the defaults under HOME")
            << Environment{{u"HOME"_s, u"/home/u"_s}} << std::optional<Context>()
            << u"/home/u/.local/share"_s << u"/home/u/.config"_s;
        QTest::newRow("relative XDG folders are ignored")
            << Environment{{u"HOME"_s, u"/home/u"_s},
                           {u"XDG_DATA_HOME"_s, u"share"_s},
                           {u"XDG_CONFIG_HOME"_s, u"config"_s}}
            << std::optional<Context>() << u"/home/u/.local/share"_s << u"/home/u/.config"_s;
    }

    // The data home is returned twice, as a field and inside the environment, and both must agree.
    // HOME follows the context as well: given /home/u, an isolated instance gets
    // /iso/account-home, while a user install keeps its own.
    void target()
    {
        QFETCH(Environment, environment);
        QFETCH(std::optional<Context>, context);
        QFETCH(QString, dataHome);
        QFETCH(QString, configHome);
        const auto target = LinkHandlerRegistration::target(environment, context);
        QCOMPARE(target.dataHome, dataHome);
        QCOMPARE(target.environment.value(u"XDG_DATA_HOME"_s), dataHome);
        QCOMPARE(target.environment.value(u"XDG_CONFIG_HOME"_s), configHome);
        QCOMPARE(target.environment.value(u"HOME"_s),
                 context ? context->accountHome : environment.value(u"HOME"_s));
    }

    void registrationAtStart_data()
    {
        QTest::addColumn<bool>("isolated");
        QTest::newRow("isolated instance: inside its private home only") << true;
        QTest::newRow("user install: the user's data home") << false;
    }

    /// What a start does, in the process's real environment (the test's temporary XDG folders).
    void registrationAtStart()
    {
        QFETCH(bool, isolated);
        QTemporaryDir root;
        // The account home is only named here and not created, so the registration has to make the
        // missing folders itself.
        Context context;
        context.accountHome = root.filePath(u"account-home"_s);
        const QString userData = qEnvironmentVariable("XDG_DATA_HOME");
        const QString userConfig = qEnvironmentVariable("XDG_CONFIG_HOME");
        // An unset variable reads as an empty string, which is not absolute, so the test stops
        // here before it removes or writes any file.
        QVERIFY(QDir::isAbsolutePath(userData) && QDir::isAbsolutePath(userConfig));
        // Files left by an earlier run in the same folders would make the isolated row fail, as it
        // demands that they do not exist.
        QFile::remove(userData + QLatin1String(kEntryFile));
        QFile::remove(userConfig + u"/mimeapps.list"_s);
        // The outer optional tells whether the test overrides the context at all, the inner one
        // whether the process is isolated. A user install is thus an override that holds no
        // context, and the plain nullopt further down takes the override away.
        DesktopIsolationCore::DesktopIsolation::setContextForTesting(
            isolated ? std::optional<std::optional<Context>>(context)
                     : std::optional<std::optional<Context>>(std::optional<Context>()));

        LinkHandlerRegistration::startInBackground(u"/opt/nelvar/bin/vaskel-desktop"_s);
        // The start returns before its work is done. The context may be taken back only once the
        // pool is idle, because a running task could still read it. The limit is 10,000 ms, and
        // running out of time fails the test.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10'000));
        DesktopIsolationCore::DesktopIsolation::setContextForTesting(std::nullopt);

        const QString data = isolated ? context.accountHome + u"/.local/share"_s : userData;
        const QString config = isolated ? context.accountHome + u"/.config"_s : userConfig;
        const QByteArray entry = TestSupport::fileContents(data + QLatin1String(kEntryFile));
        // The line breaks on both sides make this match a whole line and not a part of a longer
        // one. In a desktop entry, %u stands for the single link to open.
        QVERIFY(entry.contains("\nExec=/opt/nelvar/bin/vaskel-desktop %u\n"));
        QVERIFY(entry.contains("\nMimeType=x-scheme-handler/brivane;\n"));
        // The entry exists in the user's folder exactly when the process is not isolated.
        QCOMPARE(QFileInfo::exists(userData + QLatin1String(kEntryFile)), !isolated);
        // The mimeapps.list checks only make sense where xdg-mime is installed. Without it the
        // test ends here, with the desktop entry already checked.
        if (QStandardPaths::findExecutable(u"xdg-mime"_s).isEmpty())
            return;
        QVERIFY(TestSupport::fileContents(config + u"/mimeapps.list"_s)
                    .contains("x-scheme-handler/brivane=dev.nelvar.desktop.desktop"));
        QCOMPARE(QFileInfo::exists(userConfig + u"/mimeapps.list"_s), !isolated);
    }
};

QTEST_GUILESS_MAIN(LinkHandlerRegistrationTest)
#include "LinkHandlerRegistrationTest.moc"
