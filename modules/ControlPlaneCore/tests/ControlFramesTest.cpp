/*
 * Pins the text of request frames and the reading of reply lines, with no socket involved. The
 * request checks encode a frame and compare either the text itself or the members parsed back from
 * it. The reading checks feed single lines to the decoders, layer by layer: first the head of a
 * line, then the record under data or event, and last the verdict for a one-shot call or a stream.
 * Verdicts are turned into short texts such as "skip", "value 4" or "end: no pane", so that one
 * table column can state successes and failures alike.
 */
#include <ControlPlaneCore/ControlFrames.h>
#include <ControlPlaneCore/tests/WireTestSupport.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace ControlPlaneCore;
using namespace ControlPlaneCore::Testing;
using BrivaneCore::Decoded;

namespace {

/// The outcome of a reply or stream line as one comparable text.
QString outcomeText(const std::optional<ControlResult<Sample>> &outcome)
{
    // An empty optional means the line does not answer this call, which is not the same as an
    // answer that holds an error. The layers are tested from the outside in, since the inner
    // result may be read only when the optional has a value.
    if (!outcome)
        return u"skip"_s;
    if (!*outcome)
        return u"error: "_s + describe(outcome->error());
    return u"value %1"_s.arg((*outcome)->n);
}

// Turns a stream verdict into text. A yield without an event becomes "event -1", which no row
// expects, so it fails the comparison instead of reading an empty optional.
QString outcomeText(const StreamLineOutcome<Sample> &outcome)
{
    using Kind = StreamLineOutcome<Sample>::Kind;
    switch (outcome.kind) {
    case Kind::Skip:
        return u"skip"_s;
    case Kind::Yield:
        return u"event %1"_s.arg(outcome.event ? outcome.event->n : -1);
    case Kind::End:
        return outcome.failure ? u"end: "_s + describe(*outcome.failure) : u"end"_s;
    }
    // A kind outside the three cases gives an empty text, which matches no row.
    return {};
}

} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<bool>)

class ControlFramesTest : public QObject
{
    Q_OBJECT

private slots:
    void requestLine_data();
    void requestLine();
    void requestLineRefusesNonFiniteNumbers();
    void requestIdsAreFreshUpperCaseUuids();
    void cancelFrameIsExact();
    void frameHead_data();
    void frameHead();
    void envelopes_data();
    void envelopes();
    void oneShotReply_data();
    void oneShotReply();
    void streamLine_data();
    void streamLine();
};

// The rows keep three states of the token apart: absent, empty and set. sentArgs is what parsing
// the line should give back, so the integer 80 is expected as the JSON number 80.0. The value "%1"
// has to arrive unchanged, which it would not if the encoder passed it through QString::arg.
void ControlFramesTest::requestLine_data()
{
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addColumn<JSONObject>("args");
    QTest::addColumn<QJsonObject>("sentArgs");

    QTest::addRow("no arguments, no token: empty args, no token member")
        << std::optional<QString>() << JSONObject{} << QJsonObject{};
    QTest::addRow("empty token is an empty string")
        << std::optional<QString>(u""_s) << JSONObject{} << QJsonObject{};
    QTest::addRow("token and arguments as given")
        << std::optional<QString>(u"s3cret"_s)
        << JSONObject{{u"paneId"_s, u"%1"_s},
                      {u"width"_s, 80},
                      {u"submit"_s, true},
                      {u"kinds"_s, JSONValue::Array{u"a"_s, u"b"_s}}}
        << QJsonObject{{u"paneId"_s, u"%1"_s},
                       {u"width"_s, 80.0},
                       {u"submit"_s, true},
                       {u"kinds"_s, QJsonArray{u"a"_s, u"b"_s}}};
}

void ControlFramesTest::requestLine()
{
    QFETCH(std::optional<QString>, token);
    QFETCH(JSONObject, args);
    QFETCH(QJsonObject, sentArgs);
    const RequestFrame frame{u"ID-1"_s, u"a/b"_s, args, token};

    const auto line = frame.encode();

    QVERIFY(line.has_value());
    // A frame has to stay on one line, as the reader splits its input at newlines. The check for
    // spaces works because no value in the rows contains one.
    QVERIFY(!line->contains(u'\n'));
    QVERIFY(!line->contains(u' '));
    QVERIFY2(line->contains(uR"("a\/b")"_s), qPrintable(*line)); // solidus escaped
    const QJsonObject sent = QJsonDocument::fromJson(line->toUtf8()).object();
    QCOMPARE(sent.value(u"id"_s).toString(), u"ID-1"_s);
    QCOMPARE(sent.value(u"cmd"_s).toString(), u"a/b"_s);
    // toObject() turns a missing or mistyped member into an empty object, which would equal the
    // empty sentArgs of two rows, so the type is checked first.
    QVERIFY(sent.value(u"args"_s).isObject());
    QCOMPARE(sent.value(u"args"_s).toObject(), sentArgs);
    // An empty token still counts as given: the member has to be there and hold an empty string.
    QCOMPARE(sent.contains(u"token"_s), token.has_value());
    if (token)
        QCOMPARE(sent.value(u"token"_s), QJsonValue(*token));
    // id, cmd and args make three members and the token is the fourth, so nothing else may be
    // sent.
    QCOMPARE(sent.size(), token ? 4 : 3);
}

void ControlFramesTest::requestLineRefusesNonFiniteNumbers()
{
    // JSON has no infinity. The number sits inside an array, so the encoder has to look at nested
    // values as well as at the top level, and must return an error instead of a line.
    const JSONObject args{{u"nested"_s, JSONValue::Array{std::numeric_limits<double>::infinity()}}};
    const auto line = RequestFrame{u"ID"_s, u"answer"_s, args, std::nullopt}.encode();
    QVERIFY(!line);
    QVERIFY(std::holds_alternative<EncodingError>(line.error()));
}

void ControlFramesTest::requestIdsAreFreshUpperCaseUuids()
{
    // The hyphenated form in upper case, 36 characters long, without the braces that
    // QUuid::toString() adds by default.
    const QRegularExpression shape(
        u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);
    const QString first = newRequestId();
    const QString second = newRequestId();
    QVERIFY2(shape.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(shape.match(second).hasMatch(), qPrintable(second));
    QVERIFY(first != second);
}

void ControlFramesTest::cancelFrameIsExact()
{
    // Compared as text, so the order of the members, the lack of spaces and the absence of args
    // and token are all part of the check.
    QCOMPARE(cancelFrame(u"0A1B-2C"_s), uR"({"id":"0A1B-2C","cmd":"cancel"})"_s);
}

void ControlFramesTest::frameHead_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<std::optional<QString>>("id");
    QTest::addColumn<std::optional<bool>>("ok");
    QTest::addColumn<std::optional<bool>>("done");
    QTest::addColumn<std::optional<QString>>("error");

    // Both stand for an absent member. An unset ok is not the same as false, and the rows keep the
    // two apart.
    const std::optional<QString> none;
    const std::optional<bool> unset;
    QTest::addRow("full head, other members ignored")
        << uR"({"id":"A","ok":false,"done":true,"error":"e","data":{},"event":1})"_s << true
        << std::optional(u"A"_s) << std::optional(false) << std::optional(true)
        << std::optional(u"e"_s);
    QTest::addRow("empty object: every member absent")
        << u"{}"_s << true << none << unset << unset << none;
    QTest::addRow("null members read as absent")
        << uR"({"id":null,"ok":true,"done":null,"error":null})"_s << true << none
        << std::optional(true) << unset << none;
    // From here on a member has the wrong type, which fails the whole head instead of reading as
    // absent; 0 and 1 are not taken as booleans. The last four columns are fillers in these rows,
    // since the test returns before reading them.
    QTest::addRow("ok as a string")
        << uR"({"id":"A","ok":"true"})"_s << false << none << unset << unset << none;
    QTest::addRow("ok as a number")
        << uR"({"id":"A","ok":1})"_s << false << none << unset << unset << none;
    QTest::addRow("done as a number")
        << uR"({"id":"A","done":0})"_s << false << none << unset << unset << none;
    QTest::addRow("error as an object")
        << uR"({"id":"A","ok":false,"error":{}})"_s << false << none << unset << unset << none;
    QTest::addRow("id as a number") << uR"({"id":7})"_s << false << none << unset << unset << none;
}

void ControlFramesTest::frameHead()
{
    QFETCH(QString, line);
    QFETCH(bool, decodes);
    const std::optional<QJsonObject> object = parseLine(line);
    // Each row is valid JSON with an object at the top, so a failure after this point comes from
    // the members of the head.
    QVERIFY(object.has_value());

    const auto head = FrameHead::decode(*object);

    QCOMPARE(head.has_value(), decodes);
    // An unexpected failure has already been reported by the comparison above; what remains is a
    // head that was meant to fail.
    if (!head)
        return;
    QTEST(head->id, "id");
    QTEST(head->ok, "ok");
    QTEST(head->done, "done");
    QTEST(head->error, "error");
}

void ControlFramesTest::envelopes_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("data");  // the decoded number, or the failure's description
    QTest::addColumn<QString>("event"); // the same for the event envelope

    QTest::addRow("both members") << uR"({"data":{"n":1},"event":{"n":2}})"_s << u"1"_s << u"2"_s;
    QTest::addRow("members missing")
        << uR"({"id":"A"})"_s << uR"(missing key "data")"_s << uR"(missing key "event")"_s;
    // The key is present, so the lookup succeeds and the null goes on to the record's decoder.
    // That failure carries the envelope's key as a prefix, as in "data: Sample is not a JSON
    // object", while a missing key is reported without one.
    QTest::addRow("null members reach the record")
        << uR"({"data":null,"event":null})"_s << u"data: Sample is not a JSON object"_s
        << u"event: Sample is not a JSON object"_s;
    QTest::addRow("wrong shape inside")
        << uR"({"data":{"n":"1"},"event":{}})"_s << u"data: Sample.n is not a number"_s
        << u"event: Sample.n is missing"_s;
}

void ControlFramesTest::envelopes()
{
    QFETCH(QString, line);
    // The optional is dereferenced without a test, so each row has to hold a JSON object.
    const QJsonObject object = *parseLine(line);
    const auto text = [](const Decoded<Sample> &decoded) {
        return decoded ? QString::number(decoded->n) : decoded.error().description;
    };

    QTEST(text(decodeData<Sample>(object)), "data");
    QTEST(text(decodeEvent<Sample>(object)), "event");
}

// The call waits for id "R". A line that is no JSON object, has an unreadable head or lacks that
// id is skipped. After that, ok true leads to the data, and anything else is a failure with the
// daemon's text or "unknown error".
void ControlFramesTest::oneShotReply_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("outcome");

    QTest::addRow("not JSON") << u"hello"_s << u"skip"_s;
    QTest::addRow("not an object") << uR"(["R"])"_s << u"skip"_s;
    QTest::addRow("head does not decode")
        << uR"({"id":"R","ok":"true","data":{"n":1}})"_s << u"skip"_s;
    QTest::addRow("no id") << uR"({"ok":true,"data":{"n":1}})"_s << u"skip"_s;
    QTest::addRow("null id") << uR"({"id":null,"ok":true,"data":{"n":1}})"_s << u"skip"_s;
    // Ids are compared with case, so "r" does not answer "R".
    QTest::addRow("another id") << uR"({"id":"r","ok":true,"data":{"n":1}})"_s << u"skip"_s;
    QTest::addRow("ok with data") << uR"({"id":"R","ok":true,"data":{"n":4}})"_s << u"value 4"_s;
    QTest::addRow("done is not consulted")
        << uR"({"id":"R","ok":true,"done":false,"data":{"n":5}})"_s << u"value 5"_s;
    QTest::addRow("error text beside ok true is ignored")
        << uR"({"id":"R","ok":true,"error":"x","data":{"n":6}})"_s << u"value 6"_s;
    // The id matches and ok is true, so the line is the answer; bad or missing data now ends the
    // call with an error instead of a skip.
    QTest::addRow("ok without data")
        << uR"({"id":"R","ok":true})"_s << uR"(error: protocol error: missing key "data")"_s;
    QTest::addRow("ok with data of the wrong shape")
        << uR"({"id":"R","ok":true,"data":[1]})"_s
        << u"error: protocol error: data: Sample is not a JSON object"_s;
    QTest::addRow("failure with its text")
        << uR"({"id":"R","ok":false,"error":"pane gone"})"_s << u"error: pane gone"_s;
    QTest::addRow("no ok, with a text")
        << uR"({"id":"R","error":"refused"})"_s << u"error: refused"_s;
    QTest::addRow("failure without text")
        << uR"({"id":"R","ok":false})"_s << u"error: unknown error"_s;
    // A missing ok counts as a failure here, whereas a stream skips a line that has neither ok nor
    // done.
    QTest::addRow("no ok at all") << uR"({"id":"R","done":true})"_s << u"error: unknown error"_s;
}

void ControlFramesTest::oneShotReply()
{
    QFETCH(QString, line);
    QTEST(outcomeText(parseReply<Sample>(line, u"R"_s)), "outcome");
}

// For a line with id "S", done is looked at first and ends the stream without a failure, whatever
// ok and error say. Otherwise ok true yields the event, ok false ends the stream with the daemon's
// text or "stream error", and an unset ok skips the line.
void ControlFramesTest::streamLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("outcome");

    QTest::addRow("not JSON") << u"{"_s << u"skip"_s;
    QTest::addRow("head does not decode") << uR"({"id":"S","ok":1,"event":{"n":1}})"_s << u"skip"_s;
    QTest::addRow("no id") << uR"({"ok":true,"event":{"n":1}})"_s << u"skip"_s;
    QTest::addRow("another id") << uR"({"id":"T","done":true})"_s << u"skip"_s;
    QTest::addRow("done ends normally") << uR"({"id":"S","done":true})"_s << u"end"_s;
    QTest::addRow("done wins over a failure")
        << uR"({"id":"S","ok":false,"done":true,"error":"late"})"_s << u"end"_s;
    QTest::addRow("neither ok nor done") << uR"({"id":"S","event":{"n":1}})"_s << u"skip"_s;
    QTest::addRow("event") << uR"({"id":"S","ok":true,"done":false,"event":{"n":7}})"_s
                           << u"event 7"_s;
    // An event that does not decode ends the stream; it is not passed over in favour of the next
    // line.
    QTest::addRow("event that does not decode")
        << uR"({"id":"S","ok":true,"event":{"n":null}})"_s
        << u"end: protocol error: event: Sample.n is null"_s;
    QTest::addRow("failure with its text")
        << uR"({"id":"S","ok":false,"error":"no pane"})"_s << u"end: no pane"_s;
    QTest::addRow("failure without text")
        << uR"({"id":"S","ok":false})"_s << u"end: stream error"_s;
}

void ControlFramesTest::streamLine()
{
    QFETCH(QString, line);
    // The decoder is handed in as a parameter, which keeps the verdict on a line apart from how an
    // element is read; here it reads the event member.
    const std::function<Decoded<Sample>(const QJsonObject &)> decode = decodeEvent<Sample>;
    QTEST(outcomeText(readStreamLine<Sample>(line, u"S"_s, decode)), "outcome");
}

QTEST_GUILESS_MAIN(ControlFramesTest)

#include "ControlFramesTest.moc"
