#include "Terminal/TerminalClipboard.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

int modeOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

} // namespace

class TerminalClipboardTest : public QObject
{
    Q_OBJECT

private slots:
    void pastePayload_data();
    void pastePayload();
    void copyWritesOnlyWhatChanged();
    void pastedImageIsPrivate();
    void pasteContentKinds_data();
    void pasteContentKinds();
};

void TerminalClipboardTest::pastePayload_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bracketed");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("plain") << u"ls"_s << false << QByteArray("ls");
    QTest::newRow("bracketed") << u"ls"_s << true << QByteArray("\x1b[200~ls\x1b[201~");
    QTest::newRow("an end marker cannot close the bracket")
        << u"a\x1b[201~b\n"_s << true << QByteArray("\x1b[200~ab\n\x1b[201~");
    QTest::newRow("a start marker is dropped too") << u"\x1b[200~x"_s << false << QByteArray("x");
    QTest::newRow("line breaks and tabs stay")
        << u"a\tb\r\nc"_s << false << QByteArray("a\tb\r\nc");
    QTest::newRow("escape sequences lose their ESC, unbracketed too")
        << u"\x1b]52;c;aGk=\x07\x1b[2J"_s << false << QByteArray("]52;c;aGk=[2J");
    QTest::newRow("C0, DEL and C1 controls are dropped")
        << u"a\x03\x08\x7f\u009b31mb\u0085"_s << false << QByteArray("a31mb");
    QTest::newRow("text beyond ASCII is kept")
        << u"你好 é"_s << true
        << QByteArray("\x1b[200~") + u"你好 é"_s.toUtf8() + QByteArray("\x1b[201~");
}

void TerminalClipboardTest::pastePayload()
{
    QFETCH(QString, text);
    QFETCH(bool, bracketed);
    QFETCH(QByteArray, bytes);
    QCOMPARE(terminalPastePayload(text, bracketed), bytes);
}

void TerminalClipboardTest::copyWritesOnlyWhatChanged()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(u"before"_s);
    QVERIFY(!writeCopiedText(QString(), clipboard));
    QVERIFY(!writeCopiedText(u"  \n\t "_s, clipboard));
    QCOMPARE(clipboard->text(), u"before"_s);

    QSignalSpy changes(clipboard, &QClipboard::dataChanged);
    QVERIFY(writeCopiedText(u"selected"_s, clipboard));
    QCOMPARE(clipboard->text(), u"selected"_s);
    const qsizetype afterFirst = changes.size();
    QVERIFY(writeCopiedText(u"selected"_s, clipboard));
    QCOMPARE(changes.size(), afterFirst); // the clipboard still holds it: not written again

    clipboard->setText(u"someone else"_s);
    QVERIFY(writeCopiedText(u"selected"_s, clipboard));
    QCOMPARE(clipboard->text(), u"selected"_s);
}

void TerminalClipboardTest::pastedImageIsPrivate()
{
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // A stale file from an earlier run is removed on first use; a fresh one stays.
    const QString folder = runtime.path() + u"/vaskel-paste"_s;
    QVERIFY(QDir().mkpath(folder));
    const QString stale = folder + u"/vaskel-paste-OLD.png"_s;
    const QString fresh = folder + u"/vaskel-paste-NEW.png"_s;
    for (const QString &path : {stale, fresh}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QFile staleFile(stale);
    QVERIFY(staleFile.open(QIODevice::ReadWrite));
    QVERIFY(staleFile.setFileTime(QDateTime::currentDateTimeUtc().addDays(-2),
                                  QFileDevice::FileModificationTime));
    staleFile.close();

    QMimeData data;
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    data.setImageData(image);
    data.setText(u"not this"_s);
    const std::optional<QString> path = clipboardPasteText(&data);
    QVERIFY(path);
    QVERIFY2(path->startsWith(folder + u"/vaskel-paste-"_s) && path->endsWith(u".png"_s),
             qPrintable(*path));
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(*path), 0600);
    QCOMPARE(QImage(*path).size(), QSize(8, 4));
    QVERIFY(!QFile::exists(stale));
    QVERIFY(QFile::exists(fresh));

    QMimeData textOnly;
    textOnly.setText(u"just text"_s);
    QCOMPARE(clipboardPasteText(&textOnly), std::optional<QString>(u"just text"_s));
    QMimeData empty;
    QCOMPARE(clipboardPasteText(&empty), std::nullopt);
}

void TerminalClipboardTest::pasteContentKinds_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<bool>("image");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("items");

    const QList<QUrl> local = {QUrl::fromLocalFile(u"/tmp/a b.txt"_s),
                               QUrl::fromLocalFile(u"/tmp/c.png"_s)};
    const auto kind = [](PasteboardContent::Kind k) { return int(k); };
    QTest::newRow("copied files win over their names as text")
        << local << false << u"a b.txt"_s << kind(PasteboardContent::Kind::Files) << 2;
    QTest::newRow("copied files win over a thumbnail")
        << local << true << QString() << kind(PasteboardContent::Kind::Files) << 2;
    QTest::newRow("a web link beside an image is the image")
        << QList<QUrl>{QUrl(u"https://example.org/c.png"_s)} << true << QString()
        << kind(PasteboardContent::Kind::Image) << 1;
    QTest::newRow("one remote URL among files makes text")
        << QList<QUrl>{local.first(), QUrl(u"https://example.org/x"_s)} << false
        << u"x"_s << kind(PasteboardContent::Kind::Text) << 0;
    QTest::newRow("text") << QList<QUrl>() << false << u"ls -l"_s
                          << kind(PasteboardContent::Kind::Text) << 0;
    QTest::newRow("nothing") << QList<QUrl>() << false << QString()
                             << kind(PasteboardContent::Kind::Empty) << 0;
}

void TerminalClipboardTest::pasteContentKinds()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(bool, image);
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(int, items);

    QMimeData data;
    if (!urls.isEmpty())
        data.setUrls(urls);
    if (!text.isEmpty())
        data.setText(text);
    QImage picture(7, 5, QImage::Format_RGB32);
    picture.fill(Qt::red);
    if (image)
        data.setImageData(picture);
    const PasteboardContent content = pasteboardContent(&data);
    QCOMPARE(int(content.kind), kind);
    QCOMPARE(content.files.size() + content.images.size(), items);
    if (content.kind == PasteboardContent::Kind::Files)
        QCOMPARE(content.files, urls);
    if (content.kind == PasteboardContent::Kind::Image)
        QCOMPARE(content.images.first().size(), picture.size());
    QCOMPARE(int(pasteboardContent(nullptr).kind), int(PasteboardContent::Kind::Empty));
    QCOMPARE(pastedImagesName(1), u"image.png"_s);
    QCOMPARE(pastedImagesName(4), u"4 images"_s);
}

QTEST_MAIN(TerminalClipboardTest)
#include "TerminalClipboardTest.moc"
