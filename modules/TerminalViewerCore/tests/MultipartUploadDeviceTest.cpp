/*
 * Checks a read-only device that presents byte blocks and files as one continuous stream. The
 * cases append parts in order, open the device and read across the part boundaries, then cover
 * rewinding, seeking and files whose size changes after they were appended. The length given with
 * a file is binding: extra bytes are left out, and missing ones make the read fail.
 */
#include <TerminalViewerCore/MultipartUploadDevice.h>

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;

class MultipartUploadDeviceTest : public QObject
{
    Q_OBJECT

    /// A file holding `bytes`, opened for reading.
    std::unique_ptr<QFile> fileWith(const QByteArray &bytes, const QString &name)
    {
        // Returns null when the file cannot be written in full or reopened, so callers check it
        // before use. Closing in between flushes the bytes and puts the new read position at the
        // start.
        auto file = std::make_unique<QFile>(m_dir.filePath(name));
        if (!file->open(QIODevice::WriteOnly) || file->write(bytes) != bytes.size())
            return nullptr;
        file->close();
        if (!file->open(QIODevice::ReadOnly))
            return nullptr;
        return file;
    }

    QTemporaryDir m_dir;

private slots:
    void readsBlocksAndFilesInOrderAcrossSmallReads()
    {
        auto file = fileWith("0123456789", u"a.bin"_s);
        QVERIFY(file);
        MultipartUploadDevice device;
        device.appendBytes("head|");
        device.appendFile(std::move(file), 10);
        device.appendBytes("|tail");
        QVERIFY(device.open(QIODevice::ReadOnly));
        // 5 + 10 + 5 bytes: the size is the sum of the parts.
        QCOMPARE(device.size(), qint64(20));
        QVERIFY(!device.isSequential());

        QByteArray all;
        while (!device.atEnd()) {
            // Reads of three do not line up with the boundary at 5: the second one wants `d|0`,
            // from both the block and the file. The check for an empty chunk also keeps a failing
            // read from looping forever.
            const QByteArray chunk = device.read(3);
            QVERIFY(!chunk.isEmpty());
            all += chunk;
        }
        QCOMPARE(all, QByteArray("head|0123456789|tail"));

        // A resend starts over.
        QVERIFY(device.reset());
        QCOMPARE(device.readAll(), QByteArray("head|0123456789|tail"));
        // Position 8 lies 3 bytes into the file, after the five of `head|`.
        QVERIFY(device.seek(8));
        QCOMPARE(device.read(6), QByteArray("345678"));
    }

    void onlyTheMeasuredLengthOfAGrowingFileIsSent()
    {
        auto file = fileWith("0123456789", u"b.bin"_s);
        QVERIFY(file);
        QFile grow(file->fileName());
        QVERIFY(grow.open(QIODevice::Append));
        MultipartUploadDevice device;
        device.appendFile(std::move(file), 10);
        device.appendBytes("|");
        grow.write("more");
        // Closing flushes the added bytes, so the file really is longer before the device reads
        // it.
        grow.close();
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(device.readAll(), QByteArray("0123456789|"));
    }

    void aFileThatShrankFailsTheRead()
    {
        auto file = fileWith("0123456789", u"c.bin"_s);
        QVERIFY(file);
        const QString path = file->fileName();
        MultipartUploadDevice device;
        device.appendBytes("head|");
        device.appendFile(std::move(file), 10);
        device.appendBytes("|tail");
        // Shrinks the file after its length of 10 was handed over, leaving a gap of six bytes in
        // the promised stream.
        QVERIFY(QFile::resize(path, 4));
        QVERIFY(device.open(QIODevice::ReadOnly));
        char buffer[64];
        qint64 total = 0;
        qint64 got = 0;
        while ((got = device.read(buffer, sizeof buffer)) > 0)
            total += got;
        // The loop ends on 0 as well as on -1; just the latter tells a failed read from a normal
        // end.
        QCOMPARE(got, qint64(-1));
        QVERIFY(total < device.size());
        QVERIFY(!device.errorString().isEmpty());
    }

    void openingForWritingIsRefused()
    {
        MultipartUploadDevice device;
        device.appendBytes("x");
        // `ReadWrite` includes reading, but the write part alone must make the open fail.
        QVERIFY(!device.open(QIODevice::ReadWrite));
    }
};

QTEST_GUILESS_MAIN(MultipartUploadDeviceTest)
#include "MultipartUploadDeviceTest.moc"
