/*
 * Checks the rules for a member status value in its three ways in: the constructor, the strict
 * JSON read and the lenient read of a field in a larger record. The same bad input ends
 * differently in each: the constructor falls back to the unknown status, the strict read returns
 * an error with a code and message, and the field read gives unknown, keeping "no status" for a
 * missing key. The last slots cover writing the field back and combining a status with older text
 * and a percentage for display. The tables build their JSON through one helper, which stops the
 * run on a malformed fixture.
 */
#include <DesktopIsolationCore/MemberStatus.h>

#include <QJsonDocument>
#include <QTest>

#include <cmath>
#include <limits>
#include <optional>

using namespace DesktopIsolationCore;

using State = MemberStatus::State;
using Source = MemberStatus::Source;
using Code = MemberStatus::ReadError::Code;
using Status = std::optional<MemberStatus>;
using Text = std::optional<QString>;
using Pct = std::optional<double>;

namespace DesktopIsolationCore {

// Readable values in failure messages.
char *toString(const MemberStatus &status)
{
    return qstrdup(QJsonDocument(status.toJson()).toJson(QJsonDocument::Compact).constData());
}

// Found the same way, because the namespace of a template argument takes part in the lookup for
// std::optional. An empty optional gets its own text, so it cannot be mistaken for the unknown
// status.
char *toString(const Status &status)
{
    return status ? toString(*status) : qstrdup("no status");
}

} // namespace DesktopIsolationCore

namespace {

// Parses one JSON value written as text, including bare strings, numbers and null.
QJsonValue json(const char *text)
{
    const QByteArray document = QByteArray("{\"v\":") + text + '}';
    QJsonParseError error;
    const QJsonValue value = QJsonDocument::fromJson(document, &error).object().value(u"v");
    // A typo in a fixture would otherwise yield an undefined value and could pass as one of the
    // expected failures.
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture %s: %s", text, qPrintable(error.errorString()));
    return value;
}

} // namespace

class MemberStatusTest : public QObject
{
    Q_OBJECT

private slots:
    void construct_data();
    void construct();
    void strictRead_data();
    void strictRead();
    void roundTripKeepsEveryField();
    void equality();
    void fieldRead_data();
    void fieldRead();
    void fieldWrite();
    void presentation_data();
    void presentation();
};

// Times must be finite and not negative, and a missing source is allowed just with the unknown
// state. Negative zero is kept, since -0.0 is not less than 0.
void MemberStatusTest::construct_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<Source>("source");
    QTest::addColumn<double>("sinceMs");
    QTest::addColumn<double>("updatedAtMs");
    QTest::addColumn<bool>("kept");

    const double infinity = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    QTest::newRow("working from hook") << State::Working << Source::Hook << 5.0 << 10.0 << true;
    QTest::newRow("negative zero and zero")
        << State::Idle << Source::ScreenFallback << -0.0 << 0.0 << true;
    QTest::newRow("unknown from hook") << State::Unknown << Source::Hook << 1.0 << 2.0 << true;
    QTest::newRow("unknown with no source") << State::Unknown << Source::None << 1.0 << 2.0 << true;
    QTest::newRow("negative since") << State::Working << Source::Hook << -5.0 << 10.0 << false;
    QTest::newRow("infinite update time")
        << State::Working << Source::Hook << 5.0 << infinity << false;
    // NaN compares false with everything, so a plain test for a value below zero would let it
    // through.
    QTest::newRow("not a number since") << State::Exited << Source::Hook << nan << 10.0 << false;
    QTest::newRow("working with no source")
        << State::Working << Source::None << 5.0 << 10.0 << false;
}

// A rejected combination does not throw or keep its valid parts: the whole value becomes
// unknown().
void MemberStatusTest::construct()
{
    QFETCH(State, state);
    QFETCH(Source, source);
    QFETCH(double, sinceMs);
    QFETCH(double, updatedAtMs);
    QFETCH(bool, kept);

    const MemberStatus status(state, source, sinceMs, updatedAtMs);
    if (!kept) {
        QCOMPARE(status, MemberStatus::unknown());
        return;
    }
    QCOMPARE(status.state(), state);
    QCOMPARE(status.source(), source);
    // Doubles are compared with a tolerance and -0.0 equals 0.0, so the sign of a zero is not
    // checked here.
    QCOMPARE(status.sinceMs(), sinceMs);
    QCOMPARE(status.updatedAtMs(), updatedAtMs);
}

// Malformed covers a wrong shape, type or word. InvalidPresentation is for input that reads well
// but breaks the rules between fields, where the constructor would silently give unknown.
void MemberStatusTest::strictRead_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<Status>("expected");
    QTest::addColumn<Code>("code");
    QTest::addColumn<QString>("message");

    // The code and message are fillers in successful rows; strictRead() returns before it looks at
    // them.
    const auto read = [](const char *name, const char *text, const MemberStatus &status) {
        QTest::newRow(name) << json(text) << Status(status) << Code::Malformed << QString();
    };
    const auto fail = [](const char *name, const char *text, Code code, const char *message) {
        QTest::newRow(name) << json(text) << Status() << code << QString::fromUtf8(message);
    };

    read("working from hook",
         R"({"state":"working","source":"hook","sinceMs":1000.5,"updatedAtMs":2000.25})",
         MemberStatus(State::Working, Source::Hook, 1000.5, 2000.25));
    read("needs you from screen, other keys ignored",
         R"({"state":"needs-you","source":"screen-fallback","sinceMs":1,"updatedAtMs":2,"x":[]})",
         MemberStatus(State::NeedsYou, Source::ScreenFallback, 1, 2));
    // Millisecond times of this size are far below 2^53, so a double holds them exactly and the
    // difference of 1 survives.
    read("idle with integer times",
         R"({"state":"idle","source":"hook","sinceMs":1700000000000,"updatedAtMs":1700000000001})",
         MemberStatus(State::Idle, Source::Hook, 1700000000000.0, 1700000000001.0));
    read("exited with negative zero and zero",
         R"({"state":"exited","source":"screen-fallback","sinceMs":-0.0,"updatedAtMs":0})",
         MemberStatus(State::Exited, Source::ScreenFallback, 0, 0));
    read("unknown with no source",
         R"({"state":"unknown","source":"none","sinceMs":0,"updatedAtMs":0})",
         MemberStatus::unknown());

    fail("null", "null", Code::Malformed, "member status is not an object");
    fail("bare string", R"("working")", Code::Malformed, "member status is not an object");
    fail("number", "5", Code::Malformed, "member status is not an object");
    // With all keys missing, the error names state, so that key is looked at first.
    fail("empty object", "{}", Code::Malformed, "missing key state");
    fail("missing update time", R"({"state":"idle","source":"hook","sinceMs":1})", Code::Malformed,
         "missing key updatedAtMs");
    fail("state as a number", R"({"state":1,"source":"hook","sinceMs":1,"updatedAtMs":2})",
         Code::Malformed, "key state is not a string");
    fail("time as text", R"({"state":"idle","source":"hook","sinceMs":"1","updatedAtMs":2})",
         Code::Malformed, "key sinceMs is not a number");
    // Words are matched with case, and the error quotes the word as it was received.
    fail("capitalised state", R"({"state":"Working","source":"hook","sinceMs":1,"updatedAtMs":2})",
         Code::Malformed, R"(unknown state "Working")");
    fail("unknown source",
         R"({"state":"idle","source":"screen_fallback","sinceMs":1,"updatedAtMs":2})",
         Code::Malformed, R"(unknown source "screen_fallback")");
    fail("working with no source",
         R"({"state":"working","source":"none","sinceMs":1,"updatedAtMs":2})",
         Code::InvalidPresentation, "Invalid member presentation");
    fail("negative time", R"({"state":"idle","source":"hook","sinceMs":-1,"updatedAtMs":2})",
         Code::InvalidPresentation, "Invalid member presentation");
}

// Rows with an expected status check the value, the others check the error.
void MemberStatusTest::strictRead()
{
    QFETCH(QJsonValue, value);
    QFETCH(Status, expected);
    QFETCH(Code, code);
    QFETCH(QString, message);

    const auto status = MemberStatus::fromJson(value);
    if (expected) {
        // The error can be read just when there is no value, so the message expression tests
        // status again in case it is evaluated on success.
        QVERIFY2(status, qPrintable(status ? QString() : status.error().message));
        QCOMPARE(*status, *expected);
        return;
    }
    QVERIFY(!status);
    QCOMPARE(status.error().code, code);
    QCOMPARE(status.error().message, message);
}

// Both times have fractions that binary can represent exactly (.125 and .5), so a difference would
// come from the conversion and not from rounding in the test.
void MemberStatusTest::roundTripKeepsEveryField()
{
    const MemberStatus status(State::NeedsYou, Source::ScreenFallback, 1712.125, 1713.5);

    const QJsonObject object = status.toJson();
    QCOMPARE(object, QJsonObject({{QStringLiteral("state"), QStringLiteral("needs-you")},
                                  {QStringLiteral("source"), QStringLiteral("screen-fallback")},
                                  {QStringLiteral("sinceMs"), 1712.125},
                                  {QStringLiteral("updatedAtMs"), 1713.5}}));

    const auto back = MemberStatus::fromJson(object);
    QVERIFY(back);
    QCOMPARE(back->state(), State::NeedsYou);
    QCOMPARE(back->source(), Source::ScreenFallback);
    QCOMPARE(back->sinceMs(), 1712.125);
    QCOMPARE(back->updatedAtMs(), 1713.5);
}

// The unequal pairs differ in a single field each, the update time and then the source, so neither
// may be left out of the comparison.
void MemberStatusTest::equality()
{
    const MemberStatus status(State::Working, Source::Hook, 5, 10);

    QCOMPARE(status, MemberStatus(State::Working, Source::Hook, 5, 10));
    QVERIFY(status != MemberStatus(State::Working, Source::Hook, 5, 11));
    QVERIFY(status != MemberStatus(State::Working, Source::ScreenFallback, 5, 10));
}

// A missing key and an unreadable value are kept apart: the first gives no status, the second
// gives unknown. Several rows reuse input that the strict read rejects.
void MemberStatusTest::fieldRead_data()
{
    QTest::addColumn<QJsonValue>("enclosing");
    QTest::addColumn<Status>("expected");

    const Status unknown = MemberStatus::unknown();
    // A record with a name beside the status under "memberStatus".
    const auto record = [](const char *status) {
        // The pointer from constData() stays valid because json() has parsed the text before the
        // temporary is destroyed.
        return json((QByteArray(R"({"name":"a","memberStatus":)") + status + '}').constData());
    };

    QTest::newRow("no key gives no status") << json(R"({"name":"a"})") << Status();
    QTest::newRow("valid status")
        << record(R"({"state":"idle","source":"hook","sinceMs":1,"updatedAtMs":2})")
        << Status(MemberStatus(State::Idle, Source::Hook, 1, 2));
    QTest::newRow("null") << record("null") << unknown;
    QTest::newRow("bare string") << record(R"("working")") << unknown;
    QTest::newRow("number") << record("3") << unknown;
    QTest::newRow("empty object") << record("{}") << unknown;
    QTest::newRow("capitalised state")
        << record(R"({"state":"Working","source":"hook","sinceMs":1,"updatedAtMs":2})") << unknown;
    QTest::newRow("working with no source")
        << record(R"({"state":"working","source":"none","sinceMs":1,"updatedAtMs":2})") << unknown;
    QTest::newRow("negative time")
        << record(R"({"state":"idle","source":"hook","sinceMs":-1,"updatedAtMs":2})") << unknown;
}

void MemberStatusTest::fieldRead()
{
    QFETCH(QJsonValue, enclosing);
    QFETCH(Status, expected);

    QCOMPARE(MemberStatusField::readFrom(enclosing.toObject()).wrappedValue, expected);
}

// An absent status must leave the object without the key, not with a null, since a null would be
// read back as unknown.
void MemberStatusTest::fieldWrite()
{
    QJsonObject withoutStatus{{QStringLiteral("name"), QStringLiteral("a")}};
    const MemberStatusField none = MemberStatusField::readFrom(withoutStatus);
    none.writeTo(withoutStatus);
    QVERIFY(!withoutStatus.contains(u"memberStatus"));

    const MemberStatus status(State::Working, Source::Hook, 5, 10);
    QJsonObject enclosing;
    MemberStatusField{status}.writeTo(enclosing);
    QCOMPARE(enclosing.value(u"memberStatus"), QJsonValue(status.toJson()));
    QCOMPARE(MemberStatusField::readFrom(enclosing), MemberStatusField{status});

    // Reader and writer take the key as an optional argument, and both have to be given the same
    // one for the value to be found again.
    QJsonObject custom;
    MemberStatusField{status}.writeTo(custom, QLatin1StringView("presence"));
    QCOMPARE(MemberStatusField::readFrom(custom, QLatin1StringView("presence")).wrappedValue,
             Status(status));

    // Read on its own, an unreadable value still gives a status.
    QCOMPARE(MemberStatusField::readStandalone(QJsonValue()).wrappedValue,
             Status(MemberStatus::unknown()));
}

// Any status, unknown included, wins over the older text. The percentage is passed through except
// for unknown and exited, where even a given 40 is dropped.
void MemberStatusTest::presentation_data()
{
    QTest::addColumn<Status>("status");
    QTest::addColumn<Text>("legacy");
    QTest::addColumn<Pct>("pct");
    QTest::addColumn<Text>("expectedState");
    QTest::addColumn<Pct>("expectedPct");

    // The times play no part in these rows; 1 and 2 are there to make the status valid.
    const auto with = [](State state) { return Status(MemberStatus(state, Source::Hook, 1, 2)); };
    const Text idle = QStringLiteral("idle");

    QTest::newRow("status wins over legacy text")
        << with(State::NeedsYou) << idle << Pct(40) << Text(QStringLiteral("needs-you")) << Pct(40);
    QTest::newRow("working keeps an absent pct")
        << with(State::Working) << Text() << Pct() << Text(QStringLiteral("working")) << Pct();
    QTest::newRow("unknown hides pct") << Status(MemberStatus::unknown()) << idle << Pct(40)
                                       << Text(QStringLiteral("unknown")) << Pct();
    QTest::newRow("exited hides pct")
        << with(State::Exited) << Text() << Pct(40) << Text(QStringLiteral("exited")) << Pct();
    // Without a status the older text and the percentage are used unchanged, which is how this row
    // differs from the one with unknown.
    QTest::newRow("no status uses legacy text and pct")
        << Status() << idle << Pct(40) << idle << Pct(40);
    QTest::newRow("nothing at all") << Status() << Text() << Pct() << Text() << Pct();
}

void MemberStatusTest::presentation()
{
    QFETCH(Status, status);
    QFETCH(Text, legacy);
    QFETCH(Pct, pct);
    QFETCH(Text, expectedState);
    QFETCH(Pct, expectedPct);

    // The two results are worked out separately from the same status: one picks the text to show,
    // the other decides whether the percentage may be shown.
    QCOMPARE(MemberStatus::resolve(status, legacy), expectedState);
    QCOMPARE(MemberStatus::contextPct(pct, status), expectedPct);
}

QTEST_GUILESS_MAIN(MemberStatusTest)

#include "MemberStatusTest.moc"
