#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>

#include <memory>
#include <vector>

namespace TerminalViewerCore {

/// A read-only, seekable body made of byte blocks and one or more files read from disk as the
/// upload proceeds, so a large file never sits whole in memory. A file that turns out shorter
/// than it was when added makes the read fail instead of sending a short body.
class MultipartUploadDevice : public QIODevice
{
    Q_OBJECT

public:
    explicit MultipartUploadDevice(QObject *parent = nullptr);
    ~MultipartUploadDevice() override;

    /// Adds `bytes` at the end. Only before `open`.
    void appendBytes(QByteArray bytes);
    /// Adds the first `length` bytes of `file`, which must be open for reading. Only before
    /// `open`.
    void appendFile(std::unique_ptr<QFile> file, qint64 length);

    /// Opens unbuffered, so every read lands on the blocks at `pos()`.
    bool open(OpenMode mode) override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    struct Block
    {
        qint64 start = 0;
        qint64 length = 0;
        QByteArray bytes;
        std::unique_ptr<QFile> file;
    };

    std::vector<Block> m_blocks;
    qint64 m_size = 0;
};

} // namespace TerminalViewerCore
