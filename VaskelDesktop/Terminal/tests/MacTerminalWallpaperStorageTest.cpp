/*
 * Checks the functions that decide where wallpaper data lives and that store, remove and measure
 * the pictures. Most tests write to a temporary folder and inspect the resulting files directly.
 * The blocked start-up ends its process, so it cannot run inside the test process: the program
 * starts itself again with a special argument, and main() sends that child down a separate path.
 * The parent then compares the child's exit status, output and log with one expected refusal text.
 */
#include "Terminal/MacTerminalWallpaperStorage.h"

#include "Terminal/TerminalDiagLog.h"

#include <BuildIdentityValues.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QScopeGuard>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
namespace Storage = VaskelDesktop::MacTerminalWallpaperStorage;

using Environment = DesktopIsolationCore::Environment;

namespace {

// Shared by the test that starts the child and by main(), which recognises it.
constexpr auto kBlockedChildArgument = "--blocked-scope-child";
// A fixed process id makes the test scope's folder name predictable: it ends in 4242.
constexpr qint64 kPid = 4242;

/// Runs a blocked resolution the way start-up does, with an alert that prints what it shows.
int runBlockedChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The presenter has to be in place before enforce(), which shows the alert and then ends the
    // process.
    Storage::setBlockedAlertPresenter(
        [](const QString &title, const QString &message, const QString &button) {
            const QByteArray shown =
                (u"ALERT title="_s + title + u" button="_s + button + u"\n"_s + message).toUtf8();
            std::fwrite(shown.constData(), 1, size_t(shown.size()), stdout);
            // Flushed at once so the text reaches the parent's pipe however the process ends
            // afterwards.
            std::fflush(stdout);
        });
    // With no variables, no test run and no production flag, the scope resolves to blocked.
    // Passing an empty environment keeps variables set on the developer's machine from changing
    // that.
    Storage::enforce(Storage::resolve({}, false, QCoreApplication::applicationPid(), false));
    return 0; // not reached: a blocked scope ends the process
}

// The full text is spelled out again here, so a change of wording has to be made in both places.
// The tests use it for the resolution result, the alert, the error output and the log. The install
// prefix comes from the build values, so it follows the configured build.
QString expectedRefusal()
{
    return u"VaskelDesktop refuses to start: this is a non-production instance (DEBUG build or "
           u"not launched from "_s +
           QLatin1String(VASKEL_VALUE_INSTALL_PREFIX) +
           u") and no isolated state directory was set.\n\n"
           u"Set ONE of these environment variables to a scratch directory before launching, so "
           u"this instance never touches the owner's real data:\n"
           u"  VASKEL_DESKTOP_STATE_DIR (canonical — points directly at the state dir)\n"
           u"  BRIVANE_HOME, VASKEL_HOME, PLIMSOR_HOME, VASKEL_DEBUG_DIR, SMOKE_HOME "
           u"(aliases — get a desktop-state/ subdir appended)"_s;
}

// Encodes at one fixed quality with a plain QImageWriter. Comparing its bytes with those of the
// storage encoder reveals which quality that encoder settled on, as long as both use the same
// writer options.
QByteArray jpegAt(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

} // namespace

class MacTerminalWallpaperStorageTest : public QObject
{
    Q_OBJECT

private slots:
    // The rows pin the order of precedence: test host, state directory variable, aliases,
    // production, and blocked last. The state directory is used as given, while an alias gets
    // desktop-state appended.
    void resolvesTheScope_data()
    {
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<bool>("runningTests");
        QTest::addColumn<bool>("production");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("directory");

        const QString testFolder = QDir::tempPath() + u"/vaskel-desktop-test-4242"_s;
        const Environment stateDir{{u"VASKEL_DESKTOP_STATE_DIR"_s, u"/scratch/state"_s}};

        QTest::newRow("test host wins over everything")
            << stateDir << true << true << u"test"_s << testFolder;
        QTest::newRow("state dir names the folder itself")
            << stateDir << false << false << u"isolated"_s << u"/scratch/state"_s;
        QTest::newRow("state dir wins over an alias")
            << Environment{{u"VASKEL_DESKTOP_STATE_DIR"_s, u"/s"_s}, {u"BRIVANE_HOME"_s, u"/b"_s}}
            << false << false << u"isolated"_s << u"/s"_s;
        QTest::newRow("empty state dir falls through to an alias")
            << Environment{{u"VASKEL_DESKTOP_STATE_DIR"_s, QString()},
                           {u"SMOKE_HOME"_s, u"/smoke"_s}}
            << false << false << u"isolated"_s << u"/smoke/desktop-state"_s;
        // VASKEL_HOME wins although SMOKE_HOME is written first here, so the order is that of the
        // resolver and not of this list.
        QTest::newRow("aliases are tried in order")
            << Environment{{u"SMOKE_HOME"_s, u"/smoke"_s},
                           {u"VASKEL_HOME"_s, u"/v"_s},
                           {u"VASKEL_DEBUG_DIR"_s, u"/d"_s}}
            << false << false << u"isolated"_s << u"/v/desktop-state"_s;
        // The trailing slash in /p/ must not lead to a double slash in the result.
        QTest::newRow("empty alias is skipped")
            << Environment{{u"BRIVANE_HOME"_s, QString()}, {u"PLIMSOR_HOME"_s, u"/p/"_s}} << false
            << false << u"isolated"_s << u"/p/desktop-state"_s;
        QTest::newRow("alias wins over production")
            << Environment{{u"VASKEL_DEBUG_DIR"_s, u"/d"_s}} << false << true << u"isolated"_s
            << u"/d/desktop-state"_s;
        // A production scope carries no folder of its own; Storage::directory() works it out
        // later, as the removal test shows.
        QTest::newRow("production without variables")
            << Environment{} << false << true << u"production"_s << QString();
        QTest::newRow("non-production without variables is blocked")
            << Environment{} << false << false << u"blocked"_s << QString();
        // This variable moves the production folder, but setting it does not make an instance
        // isolated.
        QTest::newRow("the data home variable is no state folder")
            << Environment{{u"NELVAR_HOME"_s, u"/n"_s}} << false << false << u"blocked"_s
            << QString();
    }

    void resolvesTheScope()
    {
        QFETCH(Environment, environment);
        QFETCH(bool, runningTests);
        QFETCH(bool, production);
        QFETCH(QString, kind);
        QFETCH(QString, directory);

        const Storage::ScopeResolution resolution =
            Storage::resolve(environment, runningTests, kPid, production);
        // Returns early because a blocked resolution is checked by its message, and the code below
        // dereferences the scope.
        if (kind == u"blocked"_s) {
            QVERIFY(resolution.isBlocked());
            QCOMPARE(resolution.blockedMessage, expectedRefusal());
            return;
        }
        QVERIFY(!resolution.isBlocked());
        // Text that is neither "test" nor "isolated" maps to Production, so a misspelt kind in the
        // table would be compared as production.
        const Storage::Scope::Kind expectedKind = kind == u"test"_s ? Storage::Scope::Kind::Test
                                                  : kind == u"isolated"_s
                                                      ? Storage::Scope::Kind::Isolated
                                                      : Storage::Scope::Kind::Production;
        QCOMPARE(resolution.scope->kind, expectedKind);
        QCOMPARE(resolution.scope->directory, directory);
    }

    void savesADownscaledJpegAndRestoresIt()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The state folder does not exist yet, so save() has to create it.
        const Storage::Scope scope{Storage::Scope::Kind::Isolated, folder.filePath(u"state"_s)};
        QImage picture(6000, 4000, QImage::Format_RGB32);
        picture.fill(QColor(40, 90, 160));
        QVERIFY(Storage::save(picture, scope));
        const QString path = folder.filePath(u"state/terminal-wallpaper.jpg"_s);
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        // The longer side shrinks from 6000 to 2560, and 4000 × 2560 / 6000 = 1706.67 rounds to
        // 1707.
        QCOMPARE(reader.size(), QSize(2560, 1707));
        QCOMPARE(Storage::storedImage(scope).size(), QSize(2560, 1707));

        Storage::writeGallerySelection(u"canyon"_s, scope);
        QCOMPARE(Storage::storedGallerySelection(scope), u"canyon"_s);
        Storage::writeGallerySelection(u""_s, scope);
        QCOMPARE(Storage::storedGallerySelection(scope), std::nullopt);
        QVERIFY(!QFile::exists(folder.filePath(u"state/.wallpaper-gallery-selection"_s)));
    }

    void jpegQualityStepsDownToFit()
    {
        // Noise does not compress: a picture that stays over 2 MiB at every quality is still
        // saved, at the last one.
        QImage noise(4096, 4096, QImage::Format_RGB32);
        // A fixed seed gives the same noise on every run, which keeps the byte comparison below
        // repeatable.
        quint32 state = 12345;
        for (int y = 0; y < noise.height(); ++y) {
            // RGB32 stores one 32-bit value per pixel, which is what makes this cast of the row
            // valid.
            auto *row = reinterpret_cast<QRgb *>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x) {
                // Unsigned arithmetic wraps modulo 2^32, as the generator needs.
                state = state * 1664525u + 1013904223u;
                // The shift puts the upper 24 bits of the state into red, green and blue, the more
                // random part of such a generator. The top byte is set to opaque.
                row[x] = 0xFF000000u | (state >> 8);
            }
        }
        const QByteArray noisy = Storage::encodeWallpaperJpeg(noise);
        QVERIFY(noisy.size() > Storage::kTargetJpegBytes);
        // Matching bytes at quality 40 show that the encoder stopped at its last step. They also
        // show that it does not scale: the picture is still 4096 × 4096, so the limit of 2560 is
        // applied elsewhere in save().
        QCOMPARE(noisy, jpegAt(noise, 40));
        // A smooth picture fits at the first quality.
        QImage smooth(2560, 1707, QImage::Format_RGB32);
        smooth.fill(QColor(200, 120, 60));
        // Quality 85 is the first step, so a picture that fits straight away keeps it.
        QCOMPARE(Storage::encodeWallpaperJpeg(smooth), jpegAt(smooth, 85));
    }

    // The scope decides whether a removed picture is deleted or moved to the Trash. The last row
    // covers the fallback for when that move fails.
    void removal_data()
    {
        QTest::addColumn<bool>("production");
        QTest::addColumn<bool>("trashWorks");
        QTest::addColumn<QString>("leftBehind"); // a file name pattern in the folder, or empty
        QTest::addColumn<bool>("inTrash");
        QTest::newRow("test scope deletes") << false << true << QString() << false;
        QTest::newRow("production moves to the Trash") << true << true << QString() << true;
        QTest::newRow("production keeps a backup when the Trash fails")
            << true << false << u"terminal-wallpaper.bak-*.jpg"_s << false;
    }
    void removal()
    {
        QFETCH(bool, production);
        QFETCH(bool, trashWorks);
        QFETCH(QString, leftBehind);
        QFETCH(bool, inTrash);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Both variables point into the temporary folder: the first moves the production state
        // folder, the second the Trash of the desktop standard. They must be set before the
        // storage functions look up those paths.
        qputenv("NELVAR_HOME", QFile::encodeName(root.filePath(u"home"_s)));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(u"data"_s)));
        QVERIFY(QDir().mkpath(root.filePath(u"data"_s)));
        // A failing QVERIFY or QCOMPARE returns from the function, so the clean-up sits in a
        // guard. The variables and the mover are process-wide and would otherwise leak into later
        // rows and tests.
        const auto restore = qScopeGuard([] {
            qunsetenv("NELVAR_HOME");
            qunsetenv("XDG_DATA_HOME");
            Storage::setTrashMover({});
        });
        if (!trashWorks)
            Storage::setTrashMover([](const QString &) { return false; });
        const Storage::Scope scope =
            production ? Storage::Scope{Storage::Scope::Kind::Production, {}}
                       : Storage::Scope{Storage::Scope::Kind::Test, root.filePath(u"test"_s)};
        const QString folder = Storage::directory(scope);
        // Stops the test before anything is written or removed if the production folder is not the
        // temporary one.
        if (production)
            QCOMPARE(folder, root.filePath(u"home/desktop-state"_s));
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        QVERIFY(Storage::save(picture, scope));
        Storage::writeGallerySelection(u"lake"_s, scope);
        // Lower bound for the time stamp in the backup's name, in whole seconds like the name
        // itself.
        const qint64 before = QDateTime::currentSecsSinceEpoch();

        Storage::remove(scope);
        const QDir dir(folder);
        QVERIFY(!dir.exists(u"terminal-wallpaper.jpg"_s));
        QVERIFY(!dir.exists(u".wallpaper-gallery-selection"_s));
        // This marker has to survive the removal, unlike the picture and the gallery selection.
        QVERIFY(dir.exists(u".wallpaper-initialized"_s));
        const QStringList backups = dir.entryList({u"*.bak-*"_s}, QDir::Files | QDir::Hidden);
        if (leftBehind.isEmpty()) {
            QVERIFY(backups.isEmpty());
        } else {
            QCOMPARE(backups.size(), 1);
            // Takes the text after the last hyphen and cuts it at the first dot. From
            // terminal-wallpaper.bak-1700000000.jpg that leaves 1700000000; the earlier hyphen
            // does no harm because the fields are counted from the end.
            const qint64 secs = backups.first().section(u'-', -1).section(u'.', 0, 0).toLongLong();
            QVERIFY(secs >= before && secs <= QDateTime::currentSecsSinceEpoch());
        }
        // The Trash folder is new for each row, so the file keeps its plain name there with no
        // suffix against clashes.
        QCOMPARE(QFile::exists(root.filePath(u"data/Trash/files/terminal-wallpaper.jpg"_s)), inTrash);

        // Nothing to remove: the markers are still looked after.
        Storage::writeGallerySelection(u"lake"_s, scope);
        Storage::remove(scope);
        QVERIFY(!dir.exists(u".wallpaper-gallery-selection"_s));
    }

    void galleryPicturesAndThumbnails()
    {
        QStringList ids;
        // Collects the ids in the order offered, because the comparison below fixes the order as
        // well as the contents.
        for (const Storage::GalleryOption &option : Storage::galleryOptions()) {
            ids << option.id;
            QVERIFY2(!Storage::galleryImage(option.id).isNull(), qPrintable(option.id));
        }
        QCOMPARE(ids, (QStringList{u"lake"_s, u"canyon"_s, u"forest"_s}));
        QCOMPARE(Storage::galleryOptions().first().nameKey, u"wallpaper.gallery.lake"_s);
        // Ids are case-sensitive, and an unknown one gives a null image.
        QVERIFY(Storage::galleryImage(u"Lake"_s).isNull());

        // A request for 10 is raised to the minimum of 32 for the longer side. This has to be the
        // first request for the forest thumbnail in the process, since later sizes are answered
        // with the kept one.
        const QImage small = Storage::galleryThumbnail(u"forest"_s, 10);
        QCOMPARE(std::max(small.width(), small.height()), 32);
        // The first size asked for is kept.
        QCOMPARE(Storage::galleryThumbnail(u"forest"_s, 500).size(), small.size());
        QVERIFY(Storage::galleryThumbnail(u"desert"_s, 160).isNull());

        QImage wide(100, 50, QImage::Format_RGB32);
        wide.fill(Qt::red);
        // Small pictures are not enlarged: 100 is below 160, so the size stays as it is.
        QCOMPARE(Storage::thumbnail(wide, 160).size(), QSize(100, 50));
        // The limit of 10 is raised to 32, and 50 × 32 / 100 = 16 keeps the shape.
        QCOMPARE(Storage::thumbnail(wide, 10).size(), QSize(32, 16));
        QVERIFY(Storage::thumbnail(QImage(), 160).isNull());
    }

    void luminance_data()
    {
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<double>("luminance");
        QTest::newRow("white") << QColor(Qt::white) << 1.0;
        QTest::newRow("black") << QColor(Qt::black) << 0.0;
        // With green at full strength and the other channels at zero, the result is the green
        // weight itself, 0.7152.
        QTest::newRow("pure green, no linearisation") << QColor(0, 255, 0) << 0.7152;
        // The colour is white with zero alpha, so reading the channels without regard to alpha
        // would give 1.0.
        QTest::newRow("fully transparent counts as dark") << QColor(255, 255, 255, 0) << 0.0;
    }
    void luminance()
    {
        QFETCH(QColor, fill);
        QFETCH(double, luminance);
        // The format has an alpha channel, which the transparent row depends on; RGB32 would lose
        // it.
        QImage picture(40, 30, QImage::Format_ARGB32);
        picture.fill(fill);
        // The tolerance absorbs rounding from averaging 1200 pixels. The picture is not null, so
        // the optional holds a value.
        QVERIFY(qAbs(*Storage::averageLuminance(picture) - luminance) < 1e-9);
        QCOMPARE(Storage::averageLuminance(QImage()), std::nullopt);
    }

    // Starts this same program as a child and checks the places where the refusal must appear: the
    // alert, the error output and the log file.
    void blockedInstanceAlertsAndExits()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Sends the child's log into the temporary folder, where it is read below. It has no
        // influence on the scope, because the child resolves that from an empty environment.
        environment.insert(u"NELVAR_HOME"_s, home.path());
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(kBlockedChildArgument)});
        QVERIFY(child.waitForFinished(10000));

        // A crash could also yield a number as exit code, so a normal exit is established first.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), Storage::kBlockedExitStatus);
        const QString shown = QString::fromUtf8(child.readAllStandardOutput());
        // Compared whole, so the child may print nothing else to standard output. The line break
        // after the button text comes from the presenter in runBlockedChild().
        QCOMPARE(shown, u"ALERT title=VaskelDesktop cannot start safely button=Quit\n"_s +
                            expectedRefusal());
        const QString errors = QString::fromUtf8(child.readAllStandardError());
        // Searched instead of compared whole, so other messages on the error stream do no harm.
        // The refusal still has to stand on lines of its own.
        QVERIFY2(errors.contains(u'\n' + expectedRefusal() + u'\n'), qPrintable(errors));

        QFile log(home.filePath(u"logs/cmd-diag.log"_s));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(log.readAll());
        QVERIFY2(logged.contains(u"] MacTerminalWallpaperStorage BLOCKED: "_s + expectedRefusal()),
                 qPrintable(logged));
    }
};

// Written by hand because the child argument must be handled before Qt Test parses the command
// line, where it would be an unknown option. The check also comes before the application object is
// created, since runBlockedChild() makes its own and a process may hold just one.
int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], kBlockedChildArgument) == 0)
        return runBlockedChild(argc, argv);
    QCoreApplication app(argc, argv);
    MacTerminalWallpaperStorageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MacTerminalWallpaperStorageTest.moc"
