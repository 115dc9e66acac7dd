#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QClipboard;
class QMimeData;

/// The live terminal's clipboard pieces: what a paste writes to the pane, how a copy reaches
/// the clipboard, and where a pasted image is kept as a file. Main thread, except the pure
/// functions.
namespace VaskelDesktop {

inline constexpr QByteArrayView kBracketedPasteStart("\x1b[200~");
inline constexpr QByteArrayView kBracketedPasteEnd("\x1b[201~");
/// Pasted image files older than this are removed when the folder is first used.
inline constexpr std::chrono::hours kPastedImageMaxAge{24};

/// `text` as it may be pasted: without bracketed-paste markers, C0 controls other than TAB, LF
/// and CR, and C1 controls, so that it can neither end a bracket nor carry an escape
/// sequence. Pure.
QString sanitizedPasteText(const QString &text);
/// The bytes of a paste: the sanitized text's UTF-8, inside the bracketed-paste markers when
/// `bracketed`. Pure.
QByteArray terminalPastePayload(const QString &text, bool bracketed);

/// Puts a copied text on `clipboard`: false for a text that is empty or only white space.
/// When the clipboard still holds the very text this process wrote last (no change since),
/// nothing is written and the answer is true.
bool writeCopiedText(const QString &text, QClipboard *clipboard);

/// The private folder of pasted images: "vaskel-paste" under $XDG_RUNTIME_DIR, else
/// "paste-images" in the data home; made 0700, and cleared of files older than
/// `kPastedImageMaxAge` on the first call of the process. Absent when it cannot be made.
std::optional<QString> pastedImageFolder();
/// The clipboard's image saved as "vaskel-paste-<UUID>.png" (0600) in `folder`; absent when
/// the clipboard holds no image or the file cannot be written.
std::optional<QString> pastedImageFile(const QMimeData *data, const QString &folder);
/// What a paste holds, as the window routes it.
struct PasteboardContent
{
    enum class Kind { Files, Image, Text, Empty };
    Kind kind = Kind::Empty;
    /// Local file URLs, for `Files`.
    QList<QUrl> files;
    /// For `Image`.
    QList<QImage> images;
};
/// Copied files (every URL a local file), else an image, else non-empty text. Pure.
PasteboardContent pasteboardContent(const QMimeData *data);
/// "image.png" for one image, else the count and " images".
QString pastedImagesName(qsizetype count);
/// `image` saved as "vaskel-paste-<UUID>.png" (0600) in `folder`; absent when it cannot be.
std::optional<QString> savePastedImage(const QImage &image, const QString &folder);
/// What a paste types: the path of the saved image when there is one, else the plain text
/// when it is not empty.
std::optional<QString> clipboardPasteText(const QMimeData *data);

} // namespace VaskelDesktop
