#pragma once

#include <QByteArray>
#include <QStringList>

namespace ControlPlaneCore {

/// Splits the bytes of a connection into lines at each line feed. A line that is not valid
/// UTF-8, or that is empty or holds only tabs and spaces, is dropped; the others come back as
/// received, not trimmed. Bytes after the last line feed wait for more.
class LineAccumulator
{
public:
    /// Appends `bytes` and returns the lines they complete, oldest first.
    QStringList push(const QByteArray &bytes);

private:
    QByteArray m_buffer;
};

} // namespace ControlPlaneCore
