/*
 * Checks the line protocol in both directions: requests encoded to JSON, reply bytes split into
 * lines, and reply lines decoded and matched to a request id. Each slot with a _data partner runs
 * once per row of that partner's table, fetching columns by name, so column names and types must
 * agree between the two. The stages are tested separately: the splitter's output is compared as
 * plain text and never fed to the parser. No state is shared between slots, so they can run in any
 * order.
 */
#include <ControlPlaneCore/ControlReply.h>
#include <ControlPlaneCore/LineAccumulator.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace ControlPlaneCore;

// addColumn and QFETCH carry values through Qt's meta-type system, so the optional column types
// are declared to it here, before their first use in a table.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<bool>)

class ControlReplyTest : public QObject
{
    Q_OBJECT

private slots:
    void requestLine_data();
    void requestLine();
    void requestIdsAreFreshUpperCaseUuids();
    void frameHead_data();
    void frameHead();
    void parse_data();
    void parse();
    void lines_data();
    void lines();
};

void ControlReplyTest::requestLine_data()
{
    // The token is optional so that the table can tell "no token" from "empty token", which must
    // encode differently.
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addRow("no token: no member") << std::optional<QString>();
    QTest::addRow("empty token: an empty string") << std::optional<QString>(u""_s);
    QTest::addRow("token as given") << std::optional<QString>(u"s3cret"_s);
}

void ControlReplyTest::requestLine()
{
    QFETCH(std::optional<QString>, token);
    const QByteArray line = ControlReply::encodeRequest(u"ID-1"_s, u"a/b"_s, {}, token);
    // A line feed ends a frame on the wire, so one inside the encoded request would cut it in two.
    // The result also carries no trailing line feed of its own.
    QVERIFY(!line.contains('\n'));
    // None of the inputs contains a space, so any space found here would come from JSON
    // formatting; this pins the compact form.
    QVERIFY(!line.contains(' '));
    const QJsonObject frame = QJsonDocument::fromJson(line).object();
    QCOMPARE(frame.value(u"id"_s).toString(), u"ID-1"_s);
    QCOMPARE(frame.value(u"cmd"_s).toString(), u"a/b"_s);
    // The empty args passed above must still appear as an object, not be left out or written as
    // null.
    QVERIFY(frame.value(u"args"_s).isObject());
    QVERIFY(frame.value(u"args"_s).toObject().isEmpty());
    // Presence is checked apart from the value because toString() gives an empty string for a
    // missing member too, which would make the first two rows look alike.
    QCOMPARE(frame.contains(u"token"_s), token.has_value());
    if (token)
        QCOMPARE(frame.value(u"token"_s).toString(), *token);
}

void ControlReplyTest::requestIdsAreFreshUpperCaseUuids()
{
    // The anchors reject the braces that QUuid::toString() adds by default, and the A-F range
    // rejects its lower-case digits.
    const QRegularExpression shape(
        u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);
    const QString first = ControlReply::newRequestId();
    const QString second = ControlReply::newRequestId();
    QVERIFY2(shape.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(shape.match(second).hasMatch(), qPrintable(second));
    QVERIFY(first != second);
}

void ControlReplyTest::frameHead_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<std::optional<QString>>("id");
    QTest::addColumn<std::optional<bool>>("ok");
    QTest::addColumn<std::optional<bool>>("done");
    QTest::addColumn<std::optional<QString>>("error");

    // Rows that fail to decode still have to fill every column; they use these empty values, which
    // the test never compares.
    const std::optional<QString> none;
    const std::optional<bool> unset;
    QTest::addRow("full head, other members ignored")
        << uR"({"id":"A","ok":false,"done":true,"error":"e","data":{},"event":1})"_s << true
        << std::optional(u"A"_s) << std::optional(false) << std::optional(true)
        << std::optional(u"e"_s);
    // A null id is tolerated and gives an empty optional, whereas an id of the wrong type, as in
    // the number row below, makes the whole decode fail.
    QTest::addRow("null id reads as absent")
        << uR"({"id":null,"ok":true})"_s << true << none << std::optional(true) << unset << none;
    QTest::addRow("ok as a string")
        << uR"({"id":"A","ok":"true"})"_s << false << none << unset << unset << none;
    // No conversion from JSON numbers to bool takes place: 1 is refused rather than read as true.
    QTest::addRow("ok as a number")
        << uR"({"id":"A","ok":1})"_s << false << none << unset << unset << none;
    QTest::addRow("error as an object")
        << uR"({"id":"A","ok":false,"error":{}})"_s << false << none << unset << unset << none;
    QTest::addRow("id as a number") << uR"({"id":7})"_s << false << none << unset << unset << none;
    QTest::addRow("not an object") << u"[1]"_s << false << none << unset << unset << none;
    QTest::addRow("not JSON") << u"hello"_s << false << none << unset << unset << none;
}

void ControlReplyTest::frameHead()
{
    QFETCH(QString, line);
    QFETCH(bool, decodes);
    const auto head = ControlReply::FrameHead::decode(line);
    QCOMPARE(head.has_value(), decodes);
    // Rows expected not to decode end here, since there is no head whose members could be read.
    if (!head)
        return;
    QTEST(head->id, "id");
    QTEST(head->ok, "ok");
    QTEST(head->done, "done");
    QTEST(head->error, "error");
}

void ControlReplyTest::parse_data()
{
    // Two flags describe the nested result: "decides" says whether the line answers the request at
    // all, "succeeds" whether that answer carries data or an error. When "decides" is false the
    // other two columns are not looked at.
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("decides");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("outcome"); // compact data, or the error's description

    QTest::addRow("matching data")
        << uR"({"id":"R","ok":true,"data":{"a":1}})"_s << true << true << uR"({"a":1})"_s;
    QTest::addRow("done is not consulted")
        << uR"({"id":"R","ok":true,"done":true,"data":[2]})"_s << true << true << u"[2]"_s;
    QTest::addRow("error text beside ok true is ignored")
        << uR"({"id":"R","ok":true,"error":"x","data":[3]})"_s << true << true << u"[3]"_s;
    QTest::addRow("another id") << uR"({"id":"Q","ok":true,"data":1})"_s << false << false
                                << QString();
    QTest::addRow("no id") << uR"({"ok":true,"data":1})"_s << false << false << QString();
    // The id does match here, but a malformed head leaves the request undecided instead of failing
    // it.
    QTest::addRow("head that does not decode")
        << uR"({"id":"R","ok":"true","data":1})"_s << false << false << QString();
    QTest::addRow("failure with its text")
        << uR"({"id":"R","ok":false,"error":"pane gone"})"_s << true << false << u"pane gone"_s;
    QTest::addRow("failure without text")
        << uR"({"id":"R","ok":false})"_s << true << false << u"unknown error"_s;
    // A missing ok counts as failure, just like false, and gets the same fallback text.
    QTest::addRow("no ok at all") << uR"({"id":"R"})"_s << true << false << u"unknown error"_s;
    // A success reply must carry data; without it the request is still decided, but as an error.
    // The text is compared exactly, so rewording what describe() returns breaks this row.
    QTest::addRow("ok without data") << uR"({"id":"R","ok":true})"_s << true << false
                                     << uR"(protocol error: missing key "data")"_s;
}

void ControlReplyTest::parse()
{
    QFETCH(QString, line);
    QFETCH(bool, decides);
    QFETCH(bool, succeeds);
    QFETCH(QString, outcome);
    // Every row is parsed on behalf of request "R", so a row's id decides whether it matches.
    const auto result = ControlReply::parse(line, u"R"_s);
    QCOMPARE(result.has_value(), decides);
    if (!result)
        return;
    QCOMPARE(result->has_value(), succeeds);
    if (succeeds) {
        // The first dereference unwraps the optional, the second the success value inside it; both
        // were checked above.
        const QJsonValue data = **result;
        // QJsonDocument is built from an object or an array only, so successful rows need one of
        // those as data. A scalar such as 1 would go through toArray() and come out as "[]".
        const QByteArray compact =
            data.isObject() ? QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact)
                            : QJsonDocument(data.toArray()).toJson(QJsonDocument::Compact);
        QCOMPARE(QString::fromUtf8(compact), outcome);
    } else {
        QCOMPARE(describe(result->error()), outcome);
    }
}

void ControlReplyTest::lines_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("lines");

    QTest::addRow("a line split across reads is handed on once")
        << QList<QByteArray>{"{\"a\"", ":1}", "\n"} << QStringList{u"{\"a\":1}"_s};
    QTest::addRow("two frames in one read, in order")
        << QList<QByteArray>{"one\ntwo\n"} << QStringList{u"one"_s, u"two"_s};
    // Both the empty line and the one holding only spaces and a tab vanish, leaving just "x".
    QTest::addRow("blank lines are dropped")
        << QList<QByteArray>{"\n \t \nx\n"} << QStringList{u"x"_s};
    // The bad bytes cost only their own line; "ok" after them still arrives.
    QTest::addRow("invalid UTF-8 is dropped")
        << QList<QByteArray>{"\xff\xfe\nok\n"} << QStringList{u"ok"_s};
    // Whitespace matters only for deciding whether a line is blank; a line that is kept retains
    // its leading space and its carriage return.
    QTest::addRow("not trimmed, carriage return kept")
        << QList<QByteArray>{" a\r\n"} << QStringList{u" a\r"_s};
    // "part" has no line feed yet, so push() must not return it.
    QTest::addRow("bytes after the last line feed wait")
        << QList<QByteArray>{"done\npart"} << QStringList{u"done"_s};
}

void ControlReplyTest::lines()
{
    QFETCH(QList<QByteArray>, chunks);
    // One accumulator serves all chunks of a row because it holds the unfinished line between
    // calls. In the split row the first two pushes add nothing and the third, a lone line feed,
    // releases {"a":1}.
    LineAccumulator accumulator;
    QStringList lines;
    for (const QByteArray &chunk : chunks)
        lines += accumulator.push(chunk);
    QTEST(lines, "lines");
}

QTEST_GUILESS_MAIN(ControlReplyTest)

#include "ControlReplyTest.moc"
