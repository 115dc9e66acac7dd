/*
 * Decides which folder this process may keep its terminal wallpaper in, then saves, loads and
 * removes the picture and the gallery choice there. `current` gathers the facts, `resolve` turns
 * them into a decision and `enforce` either hands out the scope or ends the process, so a scope
 * from `current` has passed the check. The file functions take that scope and reach the disk
 * through `fileIn` and `directory`. Gallery pictures come from the application's resources and
 * need no scope. The replaceable hooks and the thumbnail cache are process-wide, each under its
 * own mutex; file work takes no lock, so callers must order it.
 */
#include "Terminal/MacTerminalWallpaperStorage.h"

#include "App/AppBuildInfo.h"
#include "SharedUI/LanguageManager.h"
#include "Terminal/TerminalDiagLog.h"

#include <DesktopIsolationCore/DataHome.h>
#include <DesktopIsolationCore/VaskelIdentity.h>

#include <BuildIdentityValues.h>

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>
#include <QMessageBox>
#include <QSaveFile>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::MacTerminalWallpaperStorage {

Q_LOGGING_CATEGORY(lcWallpaperStorage, "com.bremaldoun.vaskel.wallpaper-storage")

namespace {

constexpr auto kStateSubfolder = "desktop-state";
constexpr auto kTestFolderPrefix = "vaskel-desktop-test-";
constexpr auto kQuitButton = "Quit";

// Each hook is copied out under its lock and called after the lock is released, so a hook may call
// its own setter without deadlocking on this non-recursive mutex.
std::mutex g_presenterLock;
BlockedAlertPresenter g_presenter;
std::mutex g_trashLock;
TrashMover g_trashMover;
std::mutex g_thumbnailLock;

// Guarded by `g_thumbnailLock`. Only ids that resolve to a resource and decode are inserted, so it
// holds at most one entry per gallery option.
QHash<QString, QImage> &thumbnailCache()
{
    static QHash<QString, QImage> cache;
    return cache;
}

// Goes through `directory`, so even a read creates the scope's folder when it is missing.
QString fileIn(const Scope &scope, const char *name)
{
    return DesktopIsolationCore::joinPath(directory(scope), QLatin1String(name));
}

// Keeps both sides at 1 or more, because a zero side would make the scaled image null: 10000×1 at
// 0.256 gives 2560×1, not 2560×0.
QSize scaledSize(QSize size, double scale)
{
    // std::round rounds halves away from zero.
    return {std::max(1, int(std::round(size.width() * scale))),
            std::max(1, int(std::round(size.height() * scale)))};
}

bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit(). Leaving early
    // on a failure discards the temporary file, so the previous content stays whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool moveToTrash(const QString &path)
{
    TrashMover mover;
    {
        std::lock_guard guard(g_trashLock);
        mover = g_trashMover;
    }
    if (mover)
        return mover(path);
    return QFile::moveToTrash(path);
}

// Maps an id to its resource path: "canyon" gives ":/vaskel/wallpaper/DefaultWallpaperCanyon.jpg".
// Text that is not a listed id never becomes part of a path.
std::optional<QString> galleryResource(const QString &id)
{
    for (const GalleryOption &option : galleryOptions()) {
        if (option.id == id)
            return u":/vaskel/wallpaper/"_s + option.resourceName + u".jpg"_s;
    }
    return std::nullopt;
}

bool isSet(const DesktopIsolationCore::Environment &environment, const QString &key)
{
    return !environment.value(key).isEmpty();
}

void showMessageBox(const QString &title, const QString &message, const QString &button)
{
    // The title serves as both the window title and the main text; the longer message goes below
    // it as informative text.
    QMessageBox box(QMessageBox::Critical, title, title);
    box.setInformativeText(message);
    box.addButton(button, QMessageBox::AcceptRole);
    // exec() blocks until the box is dismissed. `enforce` depends on that, since it ends the
    // process right after the presenter returns.
    box.exec();
}

void presentBlocked(const QString &message)
{
    // The alert belongs to the main thread; elsewhere the process ends without it.
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    BlockedAlertPresenter presenter;
    {
        std::lock_guard guard(g_presenterLock);
        presenter = g_presenter;
    }
    // A message box needs a QApplication. Under a plain QCoreApplication only a presenter that was
    // set explicitly is called.
    if (!presenter && qobject_cast<const QApplication *>(app))
        presenter = showMessageBox;
    if (presenter) {
        presenter(LanguageManager::localized(QString::fromLatin1(kCannotStartSafelyKey)), message,
                  QString::fromLatin1(kQuitButton));
    }
}

} // namespace

QStringList aliasKeys()
{
    return {u"BRIVANE_HOME"_s, u"VASKEL_HOME"_s, u"PLIMSOR_HOME"_s, u"VASKEL_DEBUG_DIR"_s,
            u"SMOKE_HOME"_s};
}

ScopeResolution resolve(const DesktopIsolationCore::Environment &environment, bool isRunningTests,
                        qint64 processIdentifier, bool isProductionInstance)
{
    // Tests are decided before any variable is read, so a developer's environment cannot redirect
    // them. Process 4242 gets "vaskel-desktop-test-4242" in the temporary folder, apart from other
    // test processes running at the same time.
    if (isRunningTests) {
        const QString folder =
            QLatin1String(kTestFolderPrefix) + QString::number(processIdentifier);
        return ScopeResolution::allowed(
            {Scope::Kind::Test, DesktopIsolationCore::joinPath(QDir::tempPath(), folder)});
    }
    const QString stateDirKey = QString::fromLatin1(kStateDirKey);
    if (isSet(environment, stateDirKey))
        return ScopeResolution::allowed({Scope::Kind::Isolated, environment.value(stateDirKey)});
    // With both BRIVANE_HOME and SMOKE_HOME set, the first in the list wins; BRIVANE_HOME=/tmp/a
    // gives /tmp/a/desktop-state.
    for (const QString &key : aliasKeys()) {
        if (isSet(environment, key)) {
            return ScopeResolution::allowed(
                {Scope::Kind::Isolated,
                 DesktopIsolationCore::joinPath(environment.value(key),
                                                QLatin1String(kStateSubfolder))});
        }
    }
    // Checked after the variables, so a production instance can still be pointed at a scratch
    // folder. The directory stays empty here and `directory` works it out on use.
    if (isProductionInstance)
        return ScopeResolution::allowed({Scope::Kind::Production, {}});
    return ScopeResolution::blocked(blockedMessage());
}

// Built from the same key constant and `aliasKeys` that `resolve` reads, so a changed alias list
// shows up in the text as well.
QString blockedMessage()
{
    return u"VaskelDesktop refuses to start: this is a non-production instance (DEBUG build or "
           u"not launched from "_s +
           QLatin1String(VASKEL_VALUE_INSTALL_PREFIX) +
           u") and no isolated state directory was set.\n\nSet ONE of these environment "
           u"variables to a scratch directory before launching, so this instance never touches "
           u"the owner's real data:\n  "_s +
           QLatin1String(kStateDirKey) + u" (canonical — points directly at the state dir)\n  "_s +
           aliasKeys().join(u", "_s) + u" (aliases — get a desktop-state/ subdir appended)"_s;
}

bool isRunningTests()
{
    return DesktopIsolationCore::VaskelIdentity::isRunningUnderXCTest();
}

bool isProductionInstance()
{
    // A release build counts wherever it is located; the path check below matters only for other
    // channels.
    if (AppBuildInfo::buildChannel() == u"release"_s)
        return true;
    // Follows the link to the real executable. The result is empty when it cannot be resolved, and
    // then the prefix test fails.
    const QString executable = QFileInfo(u"/proc/self/exe"_s).canonicalFilePath();
    // The added slash keeps sibling folders out: a prefix of /opt/app must not match
    // /opt/app-old/bin/x.
    return executable.startsWith(QLatin1String(VASKEL_VALUE_INSTALL_PREFIX) + u'/');
}

Scope current()
{
    return enforce(resolve(DesktopIsolationCore::processEnvironment(), isRunningTests(),
                           QCoreApplication::applicationPid(), isProductionInstance()));
}

Scope enforce(const ScopeResolution &resolution)
{
    if (resolution.scope)
        return *resolution.scope;

    // The message is written to all three logs before the alert, because the alert blocks until it
    // is dismissed and may not appear at all.
    const QString &message = resolution.blockedMessage;
    qCCritical(lcWallpaperStorage).noquote() << message;
    const QByteArray text = (u'\n' + message + u'\n').toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
    terminalDiagLog(u"MacTerminalWallpaperStorage BLOCKED: "_s + message);
    presentBlocked(message);
    // The last step before std::exit, so the entry written above is flushed while the process
    // still runs.
    flushTerminalDiagLog();
    std::exit(kBlockedExitStatus);
}

void setBlockedAlertPresenter(BlockedAlertPresenter presenter)
{
    std::lock_guard guard(g_presenterLock);
    g_presenter = std::move(presenter);
}

QString directory(const Scope &scope)
{
    // Production is worked out from the environment and the home folder on each call; the other
    // kinds use the folder fixed in the scope.
    const QString folder =
        scope.kind == Scope::Kind::Production
            ? DesktopIsolationCore::joinPath(
                  DesktopIsolationCore::DataHome::resolve(DesktopIsolationCore::processEnvironment(),
                                                          QDir::homePath()),
                  QLatin1String(kStateSubfolder))
            : scope.directory;
    QDir().mkpath(folder); // a failure shows in the file operation that follows
    return folder;
}

QImage downscaled(const QImage &image, int maxPixelDimension)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return image;
    // Both sides shrink by one factor: 5120×2880 with a limit of 2560 gives 0.5 and so 2560×1440.
    // At 1 or more the picture is returned untouched, never enlarged.
    const double scale = double(maxPixelDimension) / std::max(image.width(), image.height());
    if (scale >= 1)
        return image;
    // Premultiplied alpha keeps the colour of transparent pixels from bleeding into their
    // neighbours during smooth scaling.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
        .scaled(scaledSize(image.size(), scale), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QByteArray encodeWallpaperJpeg(const QImage &image)
{
    QByteArray chosen;
    for (const int quality : {85, 70, 55, 40}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(quality);
        // A quality that fails to encode is skipped and any earlier result is kept.
        if (!writer.write(image))
            continue;
        // Kept even when too large, so the result may exceed the target if no quality fits. With 3
        // MB at 85, 2.5 MB at 70 and 1.5 MB at 55, the third is returned and 40 is never tried.
        chosen = bytes;
        if (chosen.size() <= kTargetJpegBytes)
            break;
    }
    return chosen;
}

bool save(const QImage &image, const Scope &scope)
{
    // A null picture passes through `downscaled` unchanged and is caught just below. Nothing on
    // disk is touched until encoding has succeeded, so those failures leave the earlier wallpaper
    // in place.
    const QImage scaled = downscaled(image, kMaxStoredPixels);
    if (scaled.isNull()) {
        qCWarning(lcWallpaperStorage) << "MacTerminalWallpaperStorage: bitmap rep creation failed";
        return false;
    }
    const QByteArray jpeg = encodeWallpaperJpeg(scaled);
    if (jpeg.isEmpty()) {
        qCWarning(lcWallpaperStorage) << "MacTerminalWallpaperStorage: jpeg encode failed";
        return false;
    }
    QString error;
    if (!writeAtomically(fileIn(scope, kWallpaperFile), jpeg, &error)) {
        qCWarning(lcWallpaperStorage).noquote()
            << "MacTerminalWallpaperStorage: write failed:" << error;
        return false;
    }
    qCInfo(lcWallpaperStorage) << "MacTerminalWallpaperStorage: saved" << jpeg.size() << "bytes";
    return true;
}

void writeGallerySelection(const std::optional<QString> &id, const Scope &scope)
{
    const QString path = fileIn(scope, kGallerySelectionFile);
    // An empty id counts as none, matching `storedGallerySelection`, which reads an empty file as
    // no choice.
    if (!id || id->isEmpty())
        QFile::remove(path);
    else
        writeAtomically(path, id->toUtf8(), nullptr);
}

void markInitialized(const Scope &scope)
{
    QFile marker(fileIn(scope, kInitializedFile));
    // Opening for writing is enough to create the empty file; an existing marker is left alone.
    if (!marker.exists())
        marker.open(QIODevice::WriteOnly);
}

void remove(const Scope &scope)
{
    // The marker and the gallery choice are handled before the early return, so a removal is
    // recorded even when no wallpaper file exists.
    markInitialized(scope);
    writeGallerySelection(std::nullopt, scope);
    const QString path = fileIn(scope, kWallpaperFile);
    if (!QFileInfo::exists(path))
        return;
    if (scope.kind != Scope::Kind::Production) {
        QFile::remove(path);
        qCInfo(lcWallpaperStorage)
            << "MacTerminalWallpaperStorage: removed wallpaper (non-production scope)";
        return;
    }
    if (moveToTrash(path)) {
        qCInfo(lcWallpaperStorage)
            << "MacTerminalWallpaperStorage: moved wallpaper to Trash (recoverable)";
        return;
    }
    qCWarning(lcWallpaperStorage)
        << "MacTerminalWallpaperStorage: trashItem failed — falling back to .bak";
    // The backup stays in the same folder: at second 1700000000 the file becomes
    // "terminal-wallpaper.bak-1700000000.jpg". `storedImage` reads only the fixed name, so a
    // backup is not loaded again.
    const QFileInfo info(path);
    const QString backup = DesktopIsolationCore::joinPath(
        info.path(), info.completeBaseName() + u".bak-"_s +
                         QString::number(QDateTime::currentSecsSinceEpoch()) + u".jpg"_s);
    QFile file(path);
    if (file.rename(backup)) {
        qCInfo(lcWallpaperStorage).noquote()
            << "MacTerminalWallpaperStorage: kept backup at" << QFileInfo(backup).fileName();
        return;
    }
    qCWarning(lcWallpaperStorage).noquote()
        << "MacTerminalWallpaperStorage: backup failed:" << file.errorString()
        << "— UNLINKING, this is unrecoverable";
    QFile::remove(path);
}

QImage storedImage(const Scope &scope)
{
    // A missing file simply makes read() return a null image, so no separate existence check is
    // needed.
    QImageReader reader(fileIn(scope, kWallpaperFile));
    return reader.read();
}

std::optional<QString> storedGallerySelection(const Scope &scope)
{
    QFile file(fileIn(scope, kGallerySelectionFile));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Taken exactly as stored, without trimming: a trailing line break would become part of the id
    // and match no gallery option.
    const QString id = QString::fromUtf8(file.readAll());
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

void setTrashMover(TrashMover mover)
{
    std::lock_guard guard(g_trashLock);
    g_trashMover = std::move(mover);
}

const QList<GalleryOption> &galleryOptions()
{
    static const QList<GalleryOption> options{
        {u"lake"_s, u"DefaultWallpaper"_s, u"wallpaper.gallery.lake"_s},
        {u"canyon"_s, u"DefaultWallpaperCanyon"_s, u"wallpaper.gallery.canyon"_s},
        {u"forest"_s, u"DefaultWallpaperForest"_s, u"wallpaper.gallery.forest"_s},
    };
    return options;
}

QImage galleryImage(const QString &id)
{
    const std::optional<QString> resource = galleryResource(id);
    return resource ? QImageReader(*resource).read() : QImage();
}

QImage galleryThumbnail(const QString &id, int maxPixelSize)
{
    {
        // Held only for the lookup, so a slow decode does not block other threads. Two threads may
        // therefore decode the same id at once; the later insert replaces the earlier one.
        std::lock_guard guard(g_thumbnailLock);
        const auto cached = thumbnailCache().constFind(id);
        if (cached != thumbnailCache().cend())
            return *cached;
    }
    const std::optional<QString> resource = galleryResource(id);
    if (!resource)
        return {};
    // Decoded straight at thumbnail size, outside the lock.
    QImageReader reader(*resource);
    // Applies the orientation stored in the picture's metadata, which the reader ignores by
    // default.
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    const int longest = std::max(32, maxPixelSize);
    // Larger pictures are reduced while decoding: 3840×2160 with a limit of 320 gives 320×180.
    // Smaller ones keep their size.
    if (full.isValid() && std::max(full.width(), full.height()) > longest)
        reader.setScaledSize(
            scaledSize(full, double(longest) / std::max(full.width(), full.height())));
    const QImage image = reader.read();
    // A failed decode is not cached, so the next call tries again.
    if (image.isNull())
        return {};
    std::lock_guard guard(g_thumbnailLock);
    thumbnailCache().insert(id, image);
    return image;
}

QImage thumbnail(const QImage &image, int maxPixelSize)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return {};
    // The limit is raised to at least 32 and the factor capped at 1: a 64×48 picture asked for at
    // 10 becomes 32×24, while a 20×20 one stays as it is.
    const double scale =
        std::min(1.0, double(std::max(32, maxPixelSize)) / std::max(image.width(), image.height()));
    return image.scaled(scaledSize(image.size(), scale), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

std::optional<double> averageLuminance(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    // A smooth reduction to one pixel averages the whole picture.
    const QRgb mean = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                          .scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .pixel(0, 0);
    // The weights add up to 1, so the result stays within 0…1. An opaque mean of (51, 102, 204)
    // gives 0.0425 + 0.2861 + 0.0578, about 0.386.
    return 0.2126 * qRed(mean) / 255.0 + 0.7152 * qGreen(mean) / 255.0 +
           0.0722 * qBlue(mean) / 255.0;
}

} // namespace VaskelDesktop::MacTerminalWallpaperStorage
