#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace ControlPlaneCore {

/// Splits the bytes of a connection into lines at each line feed. A line that is not valid
/// UTF-8, or that is empty or holds only tabs and space separators, is dropped; the others
/// come back as received, not trimmed (a carriage return stays). Bytes after the last line
/// feed wait for more, without a limit.
class LineAccumulator
{
public:
    /// Appends `bytes` and returns the lines they complete, oldest first.
    QList<QString> push(QByteArrayView bytes);
    QList<QString> push(const QByteArray &bytes) { return push(QByteArrayView(bytes)); }
    /// Pushes the UTF-8 bytes of `text`.
    QList<QString> push(const QString &text);

private:
    QByteArray m_buffer;
};

} // namespace ControlPlaneCore
