/*
 * Feeds chunks of bytes to a LineAccumulator and checks which lines each push returns. The
 * accumulator keeps an unfinished line between pushes, so every table row gets a new one and
 * pushes its chunks in order. Finished lines come out unchanged, except that blank lines and
 * invalid UTF-8 are dropped.
 */
#include <ControlPlaneCore/LineAccumulator.h>

#include <QTest>

using namespace Qt::StringLiterals;
using namespace ControlPlaneCore;

class LineAccumulatorTest : public QObject
{
    Q_OBJECT

private slots:
    void splitsAtLineFeeds_data();
    void splitsAtLineFeeds();
    void pushesTheUtf8OfText();
};

void LineAccumulatorTest::splitsAtLineFeeds_data()
{
    // Each chunk is pushed in turn; `deliveries` holds the lines each push returns.
    QTest::addColumn<QList<QByteArray>>("chunks");
    // An empty inner list means that the push returned nothing. For "a\nb" and then "c\n" the
    // lists are {a} and {bc}.
    QTest::addColumn<QList<QStringList>>("deliveries");

    QTest::addRow("two lines in one read")
        << QList<QByteArray>{"a\nb\n"} << QList<QStringList>{{u"a"_s, u"b"_s}};
    QTest::addRow("a line split over three reads comes once, with its line feed")
        << QList<QByteArray>{"{\"i", "d\":", "1}\n"}
        << QList<QStringList>{{}, {}, {u"{\"id\":1}"_s}};
    QTest::addRow("bytes after the last line feed wait")
        << QList<QByteArray>{"a\nb", "c\n"} << QList<QStringList>{{u"a"_s}, {u"bc"_s}};
    QTest::addRow("empty and space-only lines are dropped")
        << QList<QByteArray>{"\n\n   \n"} << QList<QStringList>{{}};
    QTest::addRow("tab-only and Unicode space lines are dropped")
        << QList<QByteArray>{"\t\t\n\xc2\xa0\xe3\x80\x80 \n"} << QList<QStringList>{{}};
    QTest::addRow("lines are not trimmed")
        << QList<QByteArray>{" x\t\n"} << QList<QStringList>{{u" x\t"_s}};
    QTest::addRow("a carriage return stays")
        << QList<QByteArray>{"abc\r\n"} << QList<QStringList>{{u"abc\r"_s}};
    // A carriage return does not count as blank, unlike spaces and tabs, so this line is kept.
    QTest::addRow("a line of only a carriage return is delivered")
        << QList<QByteArray>{"\r\n"} << QList<QStringList>{{u"\r"_s}};
    // The bad line is dropped whole, with no replacement characters, and the line after it still
    // arrives.
    QTest::addRow("invalid UTF-8 is dropped, its neighbours kept")
        << QList<QByteArray>{"a\n\xff\xfe\nb\n"} << QList<QStringList>{{u"a"_s, u"b"_s}};
    // Bytes can be turned into text only once the line is complete; decoding each chunk by itself
    // would break this character.
    QTest::addRow("a character split between reads")
        << QList<QByteArray>{"\xc3", "\xa9\n"} << QList<QStringList>{{}, {u"é"_s}};
    QTest::addRow("a byte order mark is kept")
        << QList<QByteArray>{"\xef\xbb\xbfx\n"} << QList<QStringList>{{u"\ufeffx"_s}};
    QTest::addRow("no limit on line length") << QList<QByteArray>{QByteArray(300000, 'x'), "\n"}
                                             << QList<QStringList>{{}, {QString(300000, u'x')}};
}

void LineAccumulatorTest::splitsAtLineFeeds()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QStringList>, deliveries);
    LineAccumulator accumulator;

    // Results are kept per push, empty ones included, so a line that comes too early or too late
    // fails the test as well.
    QList<QStringList> delivered;
    for (const QByteArray &chunk : std::as_const(chunks))
        delivered.append(accumulator.push(chunk));

    QCOMPARE(delivered, deliveries);
}

// Text can be pushed as well as bytes. The first push ends no line, so "é" waits; the second ends
// it, drops the line holding one space, and completes "ü".
void LineAccumulatorTest::pushesTheUtf8OfText()
{
    LineAccumulator accumulator;

    QCOMPARE(accumulator.push(u"é"_s), QStringList());
    QCOMPARE(accumulator.push(u"\n \nü\n"_s), QStringList({u"é"_s, u"ü"_s}));
}

QTEST_GUILESS_MAIN(LineAccumulatorTest)

#include "LineAccumulatorTest.moc"
