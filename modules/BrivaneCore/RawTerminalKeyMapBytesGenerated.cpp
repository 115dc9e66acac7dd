#include "RawTerminalKeyMapBytesGenerated.h"

namespace BrivaneCore::RawTerminalKeyMapBytesGenerated {

const QMap<int, QByteArrayView> &function()
{
    // Built once on first use; the static's initialisation is thread-safe.
    static const QMap<int, QByteArrayView> keys{
        {1, "\x1bOP"},   {2, "\x1bOQ"},    {3, "\x1bOR"},    {4, "\x1bOS"},
        {5, "\x1b[15~"}, {6, "\x1b[17~"},  {7, "\x1b[18~"},  {8, "\x1b[19~"},
        {9, "\x1b[20~"}, {10, "\x1b[21~"}, {11, "\x1b[23~"}, {12, "\x1b[24~"},
    };
    return keys;
}

} // namespace BrivaneCore::RawTerminalKeyMapBytesGenerated
