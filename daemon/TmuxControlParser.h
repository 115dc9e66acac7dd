#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <variant>
#include <vector>

namespace Daemon {

/// The output block of one command: everything between "%begin" and the matching "%end" or
/// "%error" (same time, number and flags).
struct TmuxReplyBlock
{
    /// The command number tmux gives the block.
    QByteArray number;
    /// True when the command came from this client (flags bit 1); the attach itself and hooks
    /// give blocks without it.
    bool fromClient = false;
    /// False for "%error".
    bool ok = false;
    /// The block's lines as tmux wrote them, without line feeds and without unescaping.
    QList<QByteArray> lines;

    bool operator==(const TmuxReplyBlock &) const = default;
};

/// Bytes a pane wrote ("%output" or "%extended-output"), unescaped.
struct TmuxPaneOutput
{
    /// "%" and the pane number.
    QByteArray paneId;
    QByteArray bytes;

    bool operator==(const TmuxPaneOutput &) const = default;
};

/// Any other "%" line outside a block: "%window-add @3" is name "window-add", arguments "@3".
struct TmuxNotification
{
    QByteArray name;
    QByteArray arguments;

    bool operator==(const TmuxNotification &) const = default;
};

/// "%exit", with the reason tmux gives (often empty).
struct TmuxExit
{
    QByteArray reason;

    bool operator==(const TmuxExit &) const = default;
};

using TmuxControlMessage = std::variant<TmuxReplyBlock, TmuxPaneOutput, TmuxNotification, TmuxExit>;

/// Splits the standard output of a `tmux -C` client into messages. Works on bytes: pane output
/// is not UTF-8 checked, so a character split over two "%output" lines comes out whole once the
/// two byte runs are joined. Pure; one instance per client.
class TmuxControlParser
{
public:
    /// Takes the next bytes of the stream and returns the messages completed by them, in order.
    /// An unfinished last line waits for the next call.
    std::vector<TmuxControlMessage> feed(QByteArrayView bytes);
    /// The unfinished last line, waiting for the next call.
    const QByteArray &pendingLine() const { return m_partial; }

    /// Replaces every backslash followed by three octal digits with the byte they name; any
    /// other byte, a lone backslash included, is kept.
    static QByteArray unescape(QByteArrayView escaped);

private:
    struct OpenBlock
    {
        QByteArray guard; // "<time> <number> <flags>" of the "%begin" line
        TmuxReplyBlock block;
    };

    void takeLine(QByteArrayView line, std::vector<TmuxControlMessage> &messages);

    QByteArray m_partial;
    std::optional<OpenBlock> m_open;
};

} // namespace Daemon
