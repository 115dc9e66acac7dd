/*
 * Feeds successive terminal captures to a `LineDiffer` and checks the change it reports: nothing,
 * lines to append with a count trimmed from the head, or a full replacement. An overlap is a run
 * of lines that ends the previous capture and starts the next; what follows it is new, and no
 * overlap means replacement. The table of successive captures replays the reported change on a
 * separate copy through `applied` and expects that copy to match the differ's own buffer. Further
 * cases pin the line cap, the 1 MiB cap counted in UTF-8 bytes, the line endings and `reset`.
 */
#include <TerminalViewerCore/LineDiffer.h>

#include <QTest>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;

using Change = LineDiffer::Change;

namespace {

// Puts no line feed after the last line, since a trailing one would make the differ see an extra
// empty line.
QString joined(const QStringList &lines)
{
    return lines.join(u'\n');
}

/// What a canvas holds after applying `change` to `copy`.
QStringList applied(QStringList copy, const Change &change)
{
    if (const auto *append = std::get_if<LineDiffer::Append>(&change)) {
        // Appending comes before trimming because the trim count may exceed the old content: two
        // held lines plus three new ones, less three, leaves two.
        copy.append(append->newLines);
        // `QList::remove` needs a range inside the list, so the count is held to the lines
        // present.
        copy.remove(0, std::min(append->trimmedFromHead, copy.size()));
    } else if (const auto *replace = std::get_if<LineDiffer::Replace>(&change)) {
        copy = replace->lines;
    }
    return copy;
}

} // namespace

namespace TerminalViewerCore {

// Lets `QCOMPARE` print a change when it fails. Argument-dependent lookup has to find it, so it
// sits in the namespace of the types inside the variant. Qt Test frees the text with `delete[]`,
// hence the `qstrdup` copy.
char *toString(const LineDiffer::Change &change)
{
    // Cuts a long line to twelve characters plus its full length, so a failure in the cases with
    // huge lines stays readable.
    const auto shown = [](const QStringList &lines) {
        QStringList out;
        for (const auto &line : lines)
            out.append(line.size() > 12 ? line.first(12) + u"…(%1)"_s.arg(line.size()) : line);
        return out.join(u", "_s);
    };
    QString text = u"none"_s;
    if (const auto *append = std::get_if<LineDiffer::Append>(&change))
        text =
            u"append [%1] trimmed %2"_s.arg(shown(append->newLines)).arg(append->trimmedFromHead);
    else if (const auto *replace = std::get_if<LineDiffer::Replace>(&change))
        text = u"replace [%1]"_s.arg(shown(replace->lines));
    return qstrdup(text.toUtf8().constData());
}

} // namespace TerminalViewerCore

class LineDifferTest : public QObject
{
    Q_OBJECT

private slots:
    // The change belongs to the second capture alone; the buffer is the state after both.
    void successiveCaptures_data()
    {
        QTest::addColumn<QStringList>("previous");
        QTest::addColumn<QStringList>("next");
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("buffer");

        const QStringList abc{u"a"_s, u"b"_s, u"c"_s};
        QTest::newRow("same capture again") << abc << abc << Change(LineDiffer::None{}) << abc;
        // `b c` ends the old capture and starts the new one, so just `d e` is new.
        QTest::newRow("scrolled by two") << abc << QStringList{u"b"_s, u"c"_s, u"d"_s, u"e"_s}
                                         << Change(LineDiffer::Append{{u"d"_s, u"e"_s}, 0})
                                         << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s};
        QTest::newRow("no overlap")
            << QStringList{u"a"_s, u"b"_s} << QStringList{u"x"_s, u"y"_s}
            << Change(LineDiffer::Replace{{u"x"_s, u"y"_s}}) << QStringList{u"x"_s, u"y"_s};
        // `a b` starts the old capture but does not end it, so there is nothing to continue from
        // and the content is replaced.
        QTest::newRow("prefix of the old is not an overlap")
            << abc << QStringList{u"a"_s, u"b"_s} << Change(LineDiffer::Replace{{u"a"_s, u"b"_s}})
            << QStringList{u"a"_s, u"b"_s};
        // The whole new capture is the overlap; `x` stays in the buffer although the capture no
        // longer shows it.
        QTest::newRow("overlap with nothing new")
            << QStringList{u"x"_s, u"a"_s} << QStringList{u"a"_s} << Change(LineDiffer::None{})
            << QStringList{u"x"_s, u"a"_s};
        // Overlaps of one, two and three lines all match here. Taking three leaves `b` as new;
        // taking one would add `a a b`.
        QTest::newRow("largest overlap wins")
            << QStringList{u"a"_s, u"a"_s, u"a"_s} << QStringList{u"a"_s, u"a"_s, u"a"_s, u"b"_s}
            << Change(LineDiffer::Append{{u"b"_s}, 0})
            << QStringList{u"a"_s, u"a"_s, u"a"_s, u"b"_s};
        QTest::newRow("blank last line continues as a blank pane")
            << QStringList{u"a"_s, QString()} << QStringList{QString()}
            << Change(LineDiffer::None{}) << QStringList{u"a"_s, QString()};
        // Lines are compared whole: the last line `c` matches the first, while the two-line run
        // `ab c` does not match `c ab`.
        QTest::newRow("same text split differently")
            << QStringList{u"ab"_s, u"c"_s} << QStringList{u"c"_s, u"ab"_s, u"c"_s}
            << Change(LineDiffer::Append{{u"ab"_s, u"c"_s}, 0})
            << QStringList{u"ab"_s, u"c"_s, u"ab"_s, u"c"_s};
        // A blank line does not equal `c`, so the blank pane replaces the text instead of being
        // taken for no change.
        QTest::newRow("blank pane after text")
            << abc << QStringList{QString()} << Change(LineDiffer::Replace{{QString()}})
            << QStringList{QString()};
    }

    void successiveCaptures()
    {
        QFETCH(QStringList, previous);
        QFETCH(QStringList, next);
        QFETCH(Change, change);
        QFETCH(QStringList, buffer);

        LineDiffer differ(500);
        const Change first = differ.apply(joined(previous));
        // With no earlier capture the result is an append of everything, not a replacement, even
        // for a blank line.
        QCOMPARE(first, Change(LineDiffer::Append{previous, 0}));
        const Change second = differ.apply(joined(next));
        QCOMPARE(second, change);
        QCOMPARE(differ.lines(), buffer);
        // A receiver that sees nothing but the changes must end up with the same lines as the
        // differ.
        QCOMPARE(applied(previous, second), buffer);
        QCOMPARE(differ.text(), joined(buffer));
    }

    void overlapIsMeasuredAgainstThePreviousCaptureNotTheBuffer()
    {
        // "x a" then "a": nothing new, but the next capture continues "a", not "x a".
        LineDiffer differ(500);
        differ.apply(u"x\na"_s);
        QCOMPARE(differ.apply(u"a"_s), Change(LineDiffer::None{}));
        // The one-line overlap `a` leaves `b` as new, and `x` survives from the first capture.
        QCOMPARE(differ.apply(u"a\nb"_s), Change(LineDiffer::Append{{u"b"_s}, 0}));
        QCOMPARE(differ.lines(), (QStringList{u"x"_s, u"a"_s, u"b"_s}));
    }

    void lineEndings_data()
    {
        QTest::addColumn<QString>("capture");
        QTest::addColumn<QStringList>("lines");
        // Carriage returns are dropped wherever they stand and do not split: `b\rc` becomes the
        // single line `bc`.
        QTest::newRow("CR LF and lone CR") << u"a\r\nb\rc"_s << QStringList{u"a"_s, u"bc"_s};
        QTest::newRow("trailing line feed") << u"a\nb\n"_s << QStringList{u"a"_s, u"b"_s, u""_s};
        QTest::newRow("no line feed") << u"only"_s << QStringList{u"only"_s};
        // An empty capture counts as one empty line, not as an empty list.
        QTest::newRow("empty capture") << QString() << QStringList{QString()};
    }

    void lineEndings()
    {
        QFETCH(QString, capture);
        QFETCH(QStringList, lines);
        LineDiffer differ(500);
        QCOMPARE(differ.apply(capture), Change(LineDiffer::Append{lines, 0}));
    }

    void lineCapTrimsTheHead()
    {
        LineDiffer differ(3);
        differ.apply(u"a\nb\nc"_s);
        // The overlap `b c` leaves `d e` to append. That makes five lines against a cap of three,
        // so two go from the head.
        QCOMPARE(differ.apply(u"b\nc\nd\ne"_s), Change(LineDiffer::Append{{u"d"_s, u"e"_s}, 2}));
        QCOMPARE(differ.lines(), (QStringList{u"c"_s, u"d"_s, u"e"_s}));
    }

    void firstCaptureKeepsTheLastMaxLines()
    {
        LineDiffer differ(2);
        // `a` is cut before it reaches the buffer, so it appears neither in the new lines nor in
        // the trim count.
        QCOMPARE(differ.apply(u"a\nb\nc"_s), Change(LineDiffer::Append{{u"b"_s, u"c"_s}, 0}));
        QCOMPARE(differ.apply(u"x\ny\nz"_s), Change(LineDiffer::Replace{{u"y"_s, u"z"_s}}));
    }

    void appendCanTrimMoreThanTheBufferHeld()
    {
        LineDiffer differ(2);
        differ.apply(u"a\nb"_s);
        const Change change = differ.apply(u"b\nc\nd\ne"_s);
        // The overlap is `b`, so two held lines plus three new ones make five, and a cap of two
        // trims three. `c` is thus appended and trimmed by the same change.
        QCOMPARE(change, Change(LineDiffer::Append{{u"c"_s, u"d"_s, u"e"_s}, 3}));
        QCOMPARE(applied({u"a"_s, u"b"_s}, change), (QStringList{u"d"_s, u"e"_s}));
        QCOMPARE(differ.lines(), (QStringList{u"d"_s, u"e"_s}));
    }

    void byteCapTrimsTheHead()
    {
        // Four lines of 300 KiB: together past 1 MiB, so the oldest goes.
        const QString big(300 * 1024, u'x');
        // The leading letters keep the lines distinct, so the overlap is exactly `b c`. Three
        // lines take about 900 KiB and fit; a fourth brings about 1200 KiB.
        const QString a = u"a"_s + big, b = u"b"_s + big, c = u"c"_s + big, d = u"d"_s + big;
        LineDiffer differ(500);
        differ.apply(QStringList{a, b, c}.join(u'\n'));
        QCOMPARE(differ.apply(QStringList{b, c, d}.join(u'\n')),
                 Change(LineDiffer::Append{{d}, 1}));
        QCOMPARE(differ.lines(), (QStringList{b, c, d}));
    }

    void capturePastOneMebibyteKeepsItsLastMebibyte()
    {
        // 2 MiB of single-byte text ending in a short line: one kept line of exactly 1 MiB.
        const QString capture = QString(2 * 1024 * 1024 - 4, u'a') + u"\nend"_s;
        LineDiffer differ(500);
        const Change change = differ.apply(capture);
        // The line feed and `end` take four of the last `kMaxBytes` bytes, which leaves `kMaxBytes
        // - 4` for the cut line.
        const QStringList expected{QString(TerminalCanvasScrollbackCap::kMaxBytes - 4, u'a'),
                                   u"end"_s};
        QCOMPARE(change, Change(LineDiffer::Append{expected, 0}));
    }

    void cutInsideACharacterStartsAtTheNextWholeOne()
    {
        // "é" takes two bytes; an odd-sized tail lands in its middle.
        const QString tail = QString(TerminalCanvasScrollbackCap::kMaxBytes / 2, u'é');
        const QString capture = u"é"_s + tail.first(tail.size() - 1) + u"z"_s;
        // One byte over the cap puts the cut between the two bytes of the first `é`. Its leftover
        // second byte has to go as well, hence the kept size of `kMaxBytes - 1`.
        QCOMPARE(capture.toUtf8().size(), TerminalCanvasScrollbackCap::kMaxBytes + 1);
        LineDiffer differ(500);
        // `std::get` throws if the change is of another kind, so the case cannot go on with a
        // wrong one.
        const auto append = std::get<LineDiffer::Append>(differ.apply(capture));
        QCOMPARE(append.newLines.size(), 1);
        const QString kept = append.newLines.first();
        QCOMPARE(kept.toUtf8().size(), TerminalCanvasScrollbackCap::kMaxBytes - 1);
        QVERIFY(kept.startsWith(u'é'));
        QVERIFY(kept.endsWith(u'z'));
        // A replacement character would show that the leftover byte had been decoded instead of
        // skipped.
        QVERIFY(!kept.contains(QChar::ReplacementCharacter));
    }

    void nonAsciiLinesCountTheirUtf8Bytes()
    {
        // Lines of 150 Ki "€" (450 KiB each in UTF-8, 150 Ki units): two fit, three do not.
        const QString euro(150 * 1024, u'€');
        const QString a = u"1"_s + euro, b = u"2"_s + euro, c = u"3"_s + euro;
        LineDiffer differ(500);
        differ.apply(a);
        QCOMPARE(differ.apply(a + u'\n' + b), Change(LineDiffer::Append{{b}, 0}));
        // Three lines need about 1350 KiB, so `a` goes. Counted in `QString` units they would come
        // to about 450 Ki, and nothing would be trimmed.
        QCOMPARE(differ.apply(b + u'\n' + c), Change(LineDiffer::Append{{c}, 1}));
        QCOMPARE(differ.lines(), (QStringList{b, c}));
    }

    void utf8SizeMatchesTheEncoder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << u"plain text"_s;
        // Five UTF-16 units, as the last character is a surrogate pair, encode to 2 + 3 + 3 + 4 =
        // 12 bytes.
        QTest::newRow("two, three and four bytes") << u"é─❯😀"_s;
        QTest::newRow("lone high surrogate") << QString(QChar(0xD83D)) + u"x"_s;
        QTest::newRow("lone low surrogate at the end") << u"x"_s + QChar(0xDE00);
        // In this order the two surrogates form no pair, so they must be counted as two separate
        // errors.
        QTest::newRow("low before high") << QString(QChar(0xDE00)) + QChar(0xD83D);
    }

    void utf8SizeMatchesTheEncoder()
    {
        QFETCH(QString, text);
        // The expected size comes from the encoder itself, so whatever it writes for a lone
        // surrogate has to be counted alike.
        QCOMPARE(utf8Size(text), text.toUtf8().size());
    }

    void resetMakesTheNextCaptureAnAppend()
    {
        LineDiffer differ(500);
        differ.apply(u"a\nb"_s);
        differ.reset();
        QVERIFY(differ.lines().isEmpty());
        // Without the reset this repeated capture would yield `None`.
        QCOMPARE(differ.apply(u"a\nb"_s), Change(LineDiffer::Append{{u"a"_s, u"b"_s}, 0}));
        // Comparing with a new differ of the same cap shows that the reset leaves no trace in the
        // compared state.
        QCOMPARE(differ, [] {
            LineDiffer fresh(500);
            fresh.apply(u"a\nb"_s);
            return fresh;
        }());
    }
};

QTEST_GUILESS_MAIN(LineDifferTest)

#include "LineDifferTest.moc"
