/*
 * Presents queued byte arrays and files as one continuous read-only stream. Each append takes the
 * total so far as the block's start, so blocks lie end to end without gaps. A read maps the device
 * position to a block and goes on into the following blocks until the request is filled or the
 * data ends.
 */
#include "MultipartUploadDevice.h"

#include <algorithm>

namespace TerminalViewerCore {

MultipartUploadDevice::MultipartUploadDevice(QObject *parent) : QIODevice(parent) {}

MultipartUploadDevice::~MultipartUploadDevice() = default;

void MultipartUploadDevice::appendBytes(QByteArray bytes)
{
    Q_ASSERT(!isOpen());
    // Measured before the move below, which may leave `bytes` empty.
    const qint64 length = bytes.size();
    m_blocks.push_back(Block{m_size, length, std::move(bytes), nullptr});
    m_size += length;
}

void MultipartUploadDevice::appendFile(std::unique_ptr<QFile> file, qint64 length)
{
    Q_ASSERT(!isOpen());
    m_blocks.push_back(Block{m_size, length, {}, std::move(file)});
    m_size += length;
}

bool MultipartUploadDevice::open(OpenMode mode)
{
    // `ReadWrite` contains the `WriteOnly` bit, so it is refused too.
    if (mode & WriteOnly)
        return false;
    return QIODevice::open(mode | Unbuffered);
}

qint64 MultipartUploadDevice::readData(char *data, qint64 maxSize)
{
    qint64 copied = 0;
    // With blocks of 10 and 5 bytes, a read of 8 at position 7 takes 3 bytes from the first and 5
    // from the second.
    while (copied < maxSize && pos() + copied < m_size) {
        const qint64 at = pos() + copied;
        const auto block = std::find_if(m_blocks.begin(), m_blocks.end(), [at](const Block &b) {
            return at >= b.start && at < b.start + b.length;
        });
        if (block == m_blocks.end())
            return -1;
        const qint64 offset = at - block->start;
        const qint64 wanted = std::min(maxSize - copied, block->length - offset);
        qint64 got = 0;
        if (block->file) {
            // Consecutive reads go straight on; the seek is needed after the device itself was
            // moved.
            if (block->file->pos() != offset && !block->file->seek(offset))
                return -1;
            got = block->file->read(data + copied, wanted);
            // A file that shrank since it was measured would send a body shorter than its
            // declared length: fail instead.
            if (got <= 0) {
                setErrorString(block->file->errorString().isEmpty()
                                   ? QStringLiteral("The file ended early: %1")
                                         .arg(block->file->fileName())
                                   : block->file->errorString());
                return -1;
            }
        } else {
            std::copy_n(block->bytes.constData() + offset, wanted, data + copied);
            got = wanted;
        }
        copied += got;
    }
    return copied;
}

qint64 MultipartUploadDevice::writeData(const char *, qint64)
{
    return -1;
}

} // namespace TerminalViewerCore

#include "moc_MultipartUploadDevice.cpp"
