/*
 * Moves text and images between the system clipboard and the terminal. Copied text is written
 * unless a process-wide record shows that the clipboard still holds it. Pasted text loses its
 * control characters before it becomes terminal input, while a pasted image is saved as a PNG in a
 * private folder and its path stands in for it. Failures come back as false or an empty optional,
 * and where text is also offered, a failed image falls back to it.
 */
#include "Terminal/TerminalClipboard.h"

#include <DesktopIsolationCore/VaskelIdentity.h>

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QMutex>
#include <QUuid>

#include <sys/stat.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

/// The last text this process put on the clipboard and the clipboard's change count right
/// after; the count goes up on every change, ours or another program's.
struct CopyRecord
{
    QMutex lock;
    std::optional<QString> text;
    // Vouches for `text` only while it equals `changes`. If both are 6 and another program copies
    // something, `changes` becomes 7 and the same text is written again.
    std::optional<quint64> changeCount;
    quint64 changes = 0;
    bool watching = false;
};

CopyRecord &copyRecord()
{
    static CopyRecord record;
    return record;
}

void watchClipboard(QClipboard *clipboard)
{
    CopyRecord &record = copyRecord();
    if (record.watching)
        return;
    record.watching = true;
    // Connected once per process, since a second connection would count each change twice. The
    // clipboard is also the context object, so the connection ends with it.
    QObject::connect(clipboard, &QClipboard::dataChanged, clipboard, [] {
        CopyRecord &changed = copyRecord();
        const QMutexLocker locker(&changed.lock);
        ++changed.changes;
    });
}

bool makePrivateFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    // mkpath also succeeds for a folder that already exists, so the mode is set each time to
    // narrow one with wider access.
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

void pruneOldImages(const QString &folder)
{
    const QDateTime oldest = QDateTime::currentDateTimeUtc().addSecs(
        -std::chrono::duration_cast<std::chrono::seconds>(kPastedImageMaxAge).count());
    // The name pattern matches what savePastedImage creates, so other files in the folder are left
    // alone.
    const QFileInfoList files =
        QDir(folder).entryInfoList({u"vaskel-paste-*.png"_s}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &file : files) {
        if (file.lastModified().toUTC() < oldest)
            QFile::remove(file.absoluteFilePath());
    }
}

} // namespace

QString sanitizedPasteText(const QString &text)
{
    QString clean = text;
    // Whole markers go first; the loop alone would drop only their escape character and leave the
    // rest as visible text. If a removal joins its neighbours into a new marker, the loop still
    // takes that one's escape character.
    clean.remove(QString::fromLatin1(kBracketedPasteStart));
    clean.remove(QString::fromLatin1(kBracketedPasteEnd));
    QString out;
    out.reserve(clean.size());
    for (const QChar c : clean) {
        const char16_t u = c.unicode();
        const bool c0 = u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r';
        // Drops DEL and the C1 range, where 0x9B alone can start a control sequence. Surrogate
        // halves lie far above it, so emoji pass through intact.
        const bool c1 = u == 0x7F || (u >= 0x80 && u <= 0x9F);
        if (!c0 && !c1)
            out.append(c);
    }
    return out;
}

QByteArray terminalPastePayload(const QString &text, bool bracketed)
{
    const QByteArray body = sanitizedPasteText(text).toUtf8();
    if (!bracketed)
        return body;
    // The body is cleaned before it is wrapped, so the only markers in the payload are these two.
    // Empty text still yields both.
    return kBracketedPasteStart.toByteArray() + body + kBracketedPasteEnd.toByteArray();
}

bool writeCopiedText(const QString &text, QClipboard *clipboard)
{
    if (text.isEmpty() || text.trimmed().isEmpty() || !clipboard)
        return false;
    watchClipboard(clipboard);
    CopyRecord &record = copyRecord();
    // Only the exact value "0" turns the skip off; an unset variable leaves it on.
    const bool optimize = qgetenv("VASKEL_PERF_OPTIMIZATIONS") != "0";
    {
        const QMutexLocker locker(&record.lock);
        // Both optionals start empty and compare unequal to a value, so the first copy is always
        // written.
        if (optimize && record.text == text && record.changeCount == record.changes)
            return true;
    }
    // Called without the lock, because the dataChanged handler takes the same non-recursive mutex
    // and would deadlock if the signal came during this call. A signal that comes after the count
    // is recorded merely causes one extra write next time.
    clipboard->setText(text, QClipboard::Clipboard);
    const QMutexLocker locker(&record.lock);
    record.text = text;
    record.changeCount = record.changes;
    return true;
}

std::optional<QString> pastedImageFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder;
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        folder = runtime + u"/vaskel-paste"_s;
    else
        folder = DesktopIsolationCore::VaskelIdentity::resolvedDataHome() + u"/paste-images"_s;
    if (!makePrivateFolder(folder))
        return std::nullopt;
    static bool pruned = false;
    // Old images are pruned once per process, on the first call that gets a usable folder.
    if (!std::exchange(pruned, true))
        pruneOldImages(folder);
    return folder;
}

std::optional<QString> savePastedImage(const QImage &image, const QString &folder)
{
    if (image.isNull())
        return std::nullopt;
    const QString path = folder + u"/vaskel-paste-"_s +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".png"_s;
    QFile file(path);
    // Made 0600 at creation, never readable by others for a moment.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return std::nullopt;
    // A failed save removes the partly written file, so a returned path always belongs to an image
    // that was encoded.
    if (!image.save(&file, "PNG")) {
        file.remove();
        return std::nullopt;
    }
    return path;
}

std::optional<QString> pastedImageFile(const QMimeData *data, const QString &folder)
{
    if (!data || !data->hasImage())
        return std::nullopt;
    return savePastedImage(qvariant_cast<QImage>(data->imageData()), folder);
}

PasteboardContent pasteboardContent(const QMimeData *data)
{
    PasteboardContent content;
    if (!data)
        return content;
    const QList<QUrl> urls = data->hasUrls() ? data->urls() : QList<QUrl>();
    // The empty test is needed because all_of is true for an empty list. One remote address among
    // local files rejects the whole list, and the image or text is tried instead.
    if (!urls.isEmpty() &&
        std::all_of(urls.begin(), urls.end(), [](const QUrl &url) { return url.isLocalFile(); })) {
        content.kind = PasteboardContent::Kind::Files;
        content.files = urls;
        return content;
    }
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        // An offered image can still fail to convert; the content is then judged by its text.
        if (!image.isNull()) {
            content.kind = PasteboardContent::Kind::Image;
            content.images = {image};
            return content;
        }
    }
    if (!data->text().isEmpty())
        content.kind = PasteboardContent::Kind::Text;
    return content;
}

QString pastedImagesName(qsizetype count)
{
    return count == 1 ? u"image.png"_s : u"%1 images"_s.arg(count);
}

std::optional<QString> clipboardPasteText(const QMimeData *data)
{
    if (!data)
        return std::nullopt;
    // Images come before text here and file addresses are not looked at. The text below is
    // returned as it is; terminalPastePayload does the cleaning.
    if (data->hasImage()) {
        if (const std::optional<QString> folder = pastedImageFolder()) {
            if (const std::optional<QString> path = pastedImageFile(data, *folder))
                return path;
        }
    }
    const QString text = data->text();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace VaskelDesktop
