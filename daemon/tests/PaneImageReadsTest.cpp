// Image reads for the relay: an image file inside a pane's working tree is handed out with its
// type; a file that is no image, or that a link or ".." places outside every tree, is not.
#include <PaneImageReads.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Daemon;

namespace {

// The length 8 is given by hand, one for each byte of the PNG signature. "pixels" is no valid
// image data, so a file with these bytes counts as a PNG by its first bytes alone.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + "pixels";

// Makes the parent folder first, since QFile::open() creates no folders. A failed open marks the
// running test as failed but returns only from this helper.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class PaneImageReadsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, while m_root lives as long
    // as the test object. Later calls therefore write the same bytes over the same files, and the
    // links stay from the first call.
    void init()
    {
        QVERIFY(m_root.isValid());
        // The temporary folder may itself lie behind a link; resolving it here lets the expected
        // paths compare equal to resolved ones.
        const QString root = QFileInfo(m_root.path()).canonicalFilePath();
        // A pane's repository with its work in "app/src", and files around it.
        QDir().mkpath(root + u"/repo/.git"_s);
        // The pane starts two levels below the folder that holds ".git", so the tree is found only
        // by climbing from "app/src" to "/repo".
        QDir().mkpath(root + u"/repo/app/src"_s);
        write(root + u"/repo/shot.png"_s, kPng);
        write(root + u"/repo/app/photo.jpg"_s, "\xff\xd8\xff\xe0jfif"_ba);
        write(root + u"/repo/app/anim.gif"_s, "GIF89a..."_ba);
        // The _ba literal keeps its full length, so the zero bytes inside the RIFF size do not cut
        // the header short before "WEBP".
        write(root + u"/repo/app/pic.webp"_s, "RIFF\x10\0\0\0WEBPVP8 "_ba);
        write(root + u"/repo/notes.png"_s, "just text"_ba);
        write(root + u"/secret/key.png"_s, kPng);
        write(root + u"/repo2/shot.png"_s, kPng);
        // Both links have a path text that begins with the tree's; only resolving them shows that
        // they end in "/secret".
        QFile::link(root + u"/secret/key.png"_s, root + u"/repo/linked.png"_s);
        QFile::link(root + u"/secret"_s, root + u"/repo/outside"_s);
        m_tree = PaneImageReads::workingTree(root + u"/repo/app/src"_s);
        m_base = root;
    }

    void workingTreeOfAPaneFolder()
    {
        QCOMPARE(m_tree, m_base + u"/repo"_s);
        // Outside any repository a pane's folder is its own tree.
        QCOMPARE(PaneImageReads::workingTree(m_base + u"/secret"_s), m_base + u"/secret"_s);
        // A folder that does not exist gives an empty tree, not its own path.
        QCOMPARE(PaneImageReads::workingTree(m_base + u"/gone"_s), QString());
    }

    void readsOnlyImagesInsideTheTree_data()
    {
        QTest::addColumn<QString>("path"); // below the temporary folder, "" for as given
        QTest::addColumn<QString>("type"); // empty: refused
        QTest::addColumn<QString>("error");

        QTest::newRow("a PNG at the tree's top")
            << u"/repo/shot.png"_s << u"image/png"_s << QString();
        QTest::newRow("a JPEG below") << u"/repo/app/photo.jpg"_s << u"image/jpeg"_s << QString();
        QTest::newRow("a GIF") << u"/repo/app/anim.gif"_s << u"image/gif"_s << QString();
        QTest::newRow("a WebP") << u"/repo/app/pic.webp"_s << u"image/webp"_s << QString();
        // The name ends in ".png" but the bytes decide, so the refusal speaks of the content.
        QTest::newRow("text named like an image")
            << u"/repo/notes.png"_s << QString() << u"not a PNG, JPEG, GIF or WebP image"_s;
        QTest::newRow("an image outside the tree")
            << u"/secret/key.png"_s << QString()
            << u"the image is outside the panes' working trees"_s;
        QTest::newRow("a link in the tree to an image outside")
            << u"/repo/linked.png"_s << QString()
            << u"the image is outside the panes' working trees"_s;
        QTest::newRow("through a linked folder")
            << u"/repo/outside/key.png"_s << QString()
            << u"the image is outside the panes' working trees"_s;
        QTest::newRow("dot-dot out of the tree")
            << u"/repo/app/../../secret/key.png"_s << QString()
            << u"the image is outside the panes' working trees"_s;
        // "/repo2" begins with the text "/repo", so a plain prefix comparison without the
        // following slash would let it in.
        QTest::newRow("a sibling whose name starts like the tree's")
            << u"/repo2/shot.png"_s << QString()
            << u"the image is outside the panes' working trees"_s;
        QTest::newRow("a folder") << u"/repo/app"_s << QString() << u"no such image"_s;
        QTest::newRow("a missing file") << u"/repo/none.png"_s << QString() << u"no such image"_s;
        QTest::newRow("a relative path")
            << QString() << QString() << u"the image path must be absolute"_s;
    }

    void readsOnlyImagesInsideTheTree()
    {
        QFETCH(QString, path);
        QFETCH(QString, type);
        QFETCH(QString, error);
        // The empty path of the last row stands for a relative one, which no row can state because
        // m_base is put before the others.
        const QString full = path.isEmpty() ? u"repo/shot.png"_s : m_base + path;
        const auto image = PaneImageReads::read(full, {m_tree});
        if (type.isEmpty()) {
            QVERIFY(!image);
            QCOMPARE(image.error(), error);
            return;
        }
        QVERIFY2(image, qPrintable(image.error()));
        QCOMPARE(image->value(u"contentType"_s).toString(), type);
        QFile file(full);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QByteArray::fromBase64(image->value(u"base64"_s).toString().toLatin1()),
                 file.readAll());
    }

    void noTreeNoImage()
    {
        // A pane in the file system root opens nothing up.
        QVERIFY(!PaneImageReads::read(m_base + u"/repo/shot.png"_s, {}));
        // "/" is a prefix of every absolute path, so it has to be skipped as a tree; the next
        // check shows that it does not spoil a proper tree beside it.
        QVERIFY(!PaneImageReads::read(m_base + u"/repo/shot.png"_s, {u"/"_s}));
        QVERIFY(PaneImageReads::read(m_base + u"/repo/shot.png"_s, {u"/"_s, m_tree}));
    }

private:
    QTemporaryDir m_root;
    QString m_base;
    QString m_tree;
};

QTEST_GUILESS_MAIN(PaneImageReadsTest)
#include "PaneImageReadsTest.moc"
