/*
 * Feeds fixed bytes to TmuxControlParser, with no tmux process involved, and compares the messages
 * that come out as text. readAll() passes a row's chunks through a single parser, so lines and
 * blocks may span reads, and render() turns each message into one string. Expected pane output is
 * built with the same render(), by way of output(). The octal decoding is also tested directly
 * through unescape().
 */
#include <TmuxControlParser.h>

#include <QTest>

using namespace Daemon;

namespace {

// One line per message, so a failing row shows what was read.
QString render(const TmuxControlMessage &message)
{
    // Passing all values to one arg() call matters: they are filled in together, so a "%3" inside
    // a reply line is not mistaken for a placeholder, as it could be with chained calls.
    if (const auto *block = std::get_if<TmuxReplyBlock>(&message))
        return QStringLiteral("reply %1 %2 %3 [%4]")
            .arg(QString::fromLatin1(block->number), block->fromClient ? "client" : "tmux",
                 block->ok ? "ok" : "error", QString::fromUtf8(block->lines.join('|')));
    // Hex keeps control bytes and half a UTF-8 character distinct, where decoding to text would
    // turn a lone \xc3 into a replacement character.
    if (const auto *out = std::get_if<TmuxPaneOutput>(&message))
        return QStringLiteral("output %1 %2")
            .arg(QString::fromLatin1(out->paneId), QString::fromLatin1(out->bytes.toHex()));
    if (const auto *note = std::get_if<TmuxNotification>(&message))
        return QStringLiteral("notify %1 [%2]")
            .arg(QString::fromLatin1(note->name), QString::fromUtf8(note->arguments));
    // std::get throws if the message is none of the four kinds, so a new kind needs its own branch
    // above.
    return QStringLiteral("exit [%1]").arg(QString::fromUtf8(std::get<TmuxExit>(message).reason));
}

// Nothing is flushed at the end, so input that is still incomplete after the last chunk adds no
// entry.
QStringList readAll(const QList<QByteArray> &chunks)
{
    TmuxControlParser parser;
    QStringList rendered;
    for (const QByteArray &chunk : chunks)
        for (const TmuxControlMessage &message : parser.feed(chunk))
            rendered << render(message);
    return rendered;
}

QString output(const char *pane, const QByteArray &bytes)
{
    return render(TmuxPaneOutput{pane, bytes});
}

} // namespace

class TmuxControlParserTest : public QObject
{
    Q_OBJECT

private slots:
    void unescapesOutput_data()
    {
        QTest::addColumn<QByteArray>("escaped");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("backslash") << QByteArray("a\\134b") << QByteArray("a\\b");
        // Octal 033 is 27 (0x1b), 015 is 13 (\r) and 012 is 10 (\n).
        QTest::newRow("escape sequence and line end")
            << QByteArray("\\033[31mred\\015\\012") << QByteArray("\x1b[31mred\r\n");
        // Each escape is one byte, not one character: octal 303 is 0xc3 and 251 is 0xa9, which
        // together form é.
        QTest::newRow("high bytes of a character")
            << QByteArray("\\303\\251") << QByteArray("\xc3\xa9");
        QTest::newRow("raw UTF-8 passes") << QByteArray("caf\xc3\xa9") << QByteArray("caf\xc3\xa9");
        QTest::newRow("lone backslash kept") << QByteArray("a\\b") << QByteArray("a\\b");
        // An escape needs three octal digits; with two, the text stays as it is.
        QTest::newRow("short escape at the end kept") << QByteArray("x\\12") << QByteArray("x\\12");
        // The 8 is not octal, so the whole sequence stays, including the valid 1 before it.
        QTest::newRow("non-octal digit kept") << QByteArray("\\189") << QByteArray("\\189");
        // Built by length, because a QByteArray made from a C string would stop at the NUL and be
        // empty.
        QTest::newRow("NUL") << QByteArray("\\000") << QByteArray(1, '\0');
    }

    void unescapesOutput()
    {
        QFETCH(QByteArray, escaped);
        QFETCH(QByteArray, bytes);
        QCOMPARE(TmuxControlParser::unescape(escaped), bytes);
    }

    void readsMessages_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("expected");

        // The last field of %begin tells who asked: 0 renders as tmux, 1 as client. Inside the
        // block, %0 and %3 are pane ids and so plain lines despite the percent sign.
        QTest::newRow("attach block, then a command's output")
            << QList<QByteArray>{"%begin 17 263 0\n%end 17 263 0\n%session-changed $0 main\n"
                                 "%begin 17 268 1\n%0\n%3\n%end 17 268 1\n"}
            << QStringList{"reply 263 tmux ok []", "notify session-changed [$0 main]",
                           "reply 268 client ok [%0|%3]"};
        QTest::newRow("error block")
            << QList<QByteArray>{"%begin 17 271 1\nparse error: unknown command: x\n"
                                 "%error 17 271 1\n"}
            << QStringList{"reply 271 client error [parse error: unknown command: x]"};
        // "%end 17 4 1" does not close the block because its number is 4 and the block's is 5.
        // Even %exit is data until the matching end.
        QTest::newRow("block lines that look like control lines are output")
            << QList<QByteArray>{"%begin 17 5 1\n%end 17 4 1\n%output %1 x\n%exit\n"
                                 "%end 17 5 1\n"}
            << QStringList{"reply 5 client ok [%end 17 4 1|%output %1 x|%exit]"};
        // Three lines, "line" and two empty ones, which joined with "|" give "line||".
        QTest::newRow("empty output lines are kept")
            << QList<QByteArray>{"%begin 1 2 1\nline\n\n\n%end 1 2 1\n"}
            << QStringList{"reply 2 client ok [line||]"};
        QTest::newRow("pane output with escapes")
            << QList<QByteArray>{"%output %12 \\033[?2004hroot# \\134x\\015\\012\n"}
            << QStringList{output("%12", "\x1b[?2004hroot# \\x\r\n")};
        // The parser passes on the bytes of each line as they come; joining the halves of a
        // character is left to the receiver.
        QTest::newRow("character split over two output lines")
            << QList<QByteArray>{"%output %1 caf\xc3\n%output %1 \xa9!\n"}
            << QStringList{output("%1", "caf\xc3"), output("%1", "\xa9!")};
        // The escape itself is cut, \01 in one read and 2 in the next, so decoding has to wait for
        // the complete line.
        QTest::newRow("line split over reads")
            << QList<QByteArray>{"%outp", "ut %2 ab", "c\\01", "2\n%window-add @", "7\n"}
            << QStringList{output("%2", "abc\n"), "notify window-add [@7]"};
        // Empty output is still reported as a message for its pane.
        QTest::newRow("output without data")
            << QList<QByteArray>{"%output %4 \n"} << QStringList{output("%4", "")};
        // What stands between the pane id and the " : " does not appear in the message.
        QTest::newRow("extended output") << QList<QByteArray>{"%extended-output %3 120 : hi\\012\n"}
                                         << QStringList{output("%3", "hi\n")};
        // Everything after the name is kept as one text, spaces included, and is empty when
        // nothing follows.
        QTest::newRow("notifications")
            << QList<QByteArray>{"%window-add @3\n%sessions-changed\n"
                                 "%layout-change @0 a87d,80x24,0,0,0 a87d,80x24,0,0,0 *\n"
                                 "%unlinked-window-close @4\n%window-renamed @1 new name\n"}
            << QStringList{"notify window-add [@3]", "notify sessions-changed []",
                           "notify layout-change [@0 a87d,80x24,0,0,0 a87d,80x24,0,0,0 *]",
                           "notify unlinked-window-close [@4]",
                           "notify window-renamed [@1 new name]"};
        // Reading goes on after an exit line, so both are reported.
        QTest::newRow("exit with and without reason")
            << QList<QByteArray>{"%exit\n%exit server exited\n"}
            << QStringList{"exit []", "exit [server exited]"};
        QTest::newRow("unfinished last line waits")
            << QList<QByteArray>{"%window-add @1\n%window-cl"}
            << QStringList{"notify window-add [@1]"};
        // An %end with no open block is dropped just like the plain text, and the line after it is
        // read normally.
        QTest::newRow("stray lines are skipped")
            << QList<QByteArray>{"hello\n%end 1 2 1\n%window-add @2\n"}
            << QStringList{"notify window-add [@2]"};
    }

    void readsMessages()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, expected);
        // Comparing whole lists also catches missing, extra or reordered messages.
        QCOMPARE(readAll(chunks), expected);
    }
};

QTEST_GUILESS_MAIN(TmuxControlParserTest)

#include "TmuxControlParserTest.moc"
