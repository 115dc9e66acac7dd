#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

/// A fresh private folder (0700) for Unix sockets, and for data homes that hold them, that
/// stays short whatever `TMPDIR` is: a socket path must fit in about 107 bytes. It lives
/// under /tmp and is removed, with everything in it, when this goes.
class ShortSocketFolder
{
public:
    ShortSocketFolder() : m_dir(QStringLiteral("/tmp/vsk-XXXXXX")) {}

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

} // namespace TestSupport
