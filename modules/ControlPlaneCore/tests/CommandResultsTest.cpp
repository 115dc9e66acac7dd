/*
 * Decodes command result records from JSON, writes them back and checks what becomes of missing,
 * null and mistyped keys. A template hides the record type behind a plain function pointer, so one
 * test body can run over a table of different types. The tests after the tables name the types
 * directly, to check what a round trip cannot show, such as two fields swapped in both directions.
 * A new record type is covered by adding a row that sets all its keys.
 */
#include <ControlPlaneCore/CommandResults.h>

#include <BrivaneCore/tests/JsonFixtures.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace BrivaneCore::Testing;
using namespace ControlPlaneCore;
using namespace Qt::StringLiterals;

namespace {

/// Decodes a value as one record type and writes the record back; absent when the decode fails
/// or the written object does not read back as an equal record.
using RoundTrip = std::optional<QJsonObject> (*)(const QJsonValue &);

// T needs a static fromJson whose result tests as a bool, a toJson and an equality operator. What
// comes back is the object as written, not the input, so a key that was null or unknown shows up
// as gone.
template <typename T> std::optional<QJsonObject> roundTrip(const QJsonValue &value)
{
    const auto decoded = T::fromJson(value);
    if (!decoded)
        return std::nullopt;
    // Decoding what was written must give the same record back.
    const auto again = T::fromJson(decoded->toJson());
    // Catches a field that is read but not written: if toJson lost a queued of false, the second
    // decode would hold no value there and the records would differ.
    if (!again || !(*again == *decoded))
        return std::nullopt;
    return decoded->toJson();
}

// Fixes the pointer to the exact type the "codec" column is declared with, as QTest rejects a cell
// of another type.
template <typename T> RoundTrip codec()
{
    return &roundTrip<T>;
}

// Turns records into text so that a failed comparison prints something readable. QJsonObject keeps
// its keys sorted, so the key order in a row's text does not matter, and "(no record)" can never
// equal a written object.
QByteArray show(const std::optional<QJsonObject> &object)
{
    return object ? QJsonDocument(*object).toJson(QJsonDocument::Compact) : "(no record)"_ba;
}

} // namespace

// Lets QTest store the pointer in a column and fetch it again. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(RoundTrip)

class CommandResultsTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a record with every field set. Every key is checked on its own: a value of
    // another JSON type fails the record; removed or null, a required key fails the record, an
    // optional one leaves the field out of what is written back, a defaulted one is still
    // written.
    void readsAndWritesEveryKeyByItsPresence_data()
    {
        // A key listed neither as required nor as defaulted is taken to be optional. Leaving a
        // required key out of its list makes the row fail, because no record comes back where one
        // is expected. A key left out of the full text is not checked at all.
        QTest::addColumn<RoundTrip>("codec");
        QTest::addColumn<QByteArray>("full");
        QTest::addColumn<QStringList>("required");
        QTest::addColumn<QStringList>("defaulted");

        QTest::newRow("pane capture")
            << codec<PaneCapture>() << R"({"paneId":"%3","content":"a\nb "})"_ba
            << QStringList{u"paneId"_s, u"content"_s} << QStringList{};
        // The values need not agree with each other: ok is false while queued is true, and the
        // record still decodes.
        QTest::newRow("send result")
            << codec<SendResult>()
            << R"({"ok":false,"error":"busy","helpUrl":"help/send","receipt":"queued",
                   "writeStage":"pane_received","queued":true,"reason":"pane busy"})"_ba
            << QStringList{u"ok"_s} << QStringList{};
        // The fraction shows that ts is kept as a double; 1712.25 has an exact binary form, so it
        // is written back with the same digits.
        QTest::newRow("ping") << codec<PingResult>() << R"({"alive":true,"ts":1712.25})"_ba
                              << QStringList{u"alive"_s, u"ts"_s} << QStringList{};
        // The paths are out of alphabetical order, so a decoder that sorted them would fail the
        // comparison.
        QTest::newRow("image send result")
            << codec<ImageSendResult>()
            << R"({"ok":false,"error":"too big","paths":["/b.jpg","/a.png"]})"_ba
            << QStringList{u"ok"_s} << QStringList{};
        QTest::newRow("file send result")
            << codec<FileSendResult>() << R"({"ok":true,"paths":["/f"]})"_ba << QStringList{u"ok"_s}
            << QStringList{};
        QTest::newRow("tmux source candidate")
            << codec<TmuxSourceCandidatePayload>()
            << R"({"value":"default","label":"Default server","sessionCount":3})"_ba
            << QStringList{u"value"_s, u"label"_s, u"sessionCount"_s} << QStringList{};
        // The candidates are listed b before a for the same reason, and a session count of 0 must
        // be kept as a value.
        QTest::newRow("tmux source list")
            << codec<TmuxSourceListResult>()
            << R"({"current":"b","candidates":[{"value":"b","label":"B","sessionCount":2},
                                               {"value":"a","label":"A","sessionCount":0}]})"_ba
            << QStringList{u"current"_s, u"candidates"_s} << QStringList{};
        QTest::newRow("tmux source set")
            << codec<TmuxSourceSetResult>()
            << R"({"ok":true,"current":"a","applied":"b","fellBack":false,"error":"e"})"_ba
            << QStringList{u"ok"_s} << QStringList{};
        QTest::newRow("crew disband")
            << codec<CrewDisbandResult>()
            << R"({"type":"crew-disband","ok":false,"error":"no such crew"})"_ba
            << QStringList{u"type"_s, u"ok"_s} << QStringList{};
        // Both flags hold the opposite of their defaults, which are true for ok and false for
        // accepted, so the full record cannot pass by falling back on them.
        QTest::newRow("crew recover manager")
            << codec<CrewRecoverManagerResult>()
            << R"({"ok":false,"accepted":true,"crewId":"c1","project":"p","managerPaneId":"%9",
                   "targetKind":"codex","targetModel":"m","error":"e"})"_ba
            << QStringList{} << QStringList{u"ok"_s, u"accepted"_s};
        QTest::newRow("window resize") << codec<WindowResizeResult>()
                                       << R"({"ok":true,"cols":120,"rows":40,"mode":"manual"})"_ba
                                       << QStringList{u"ok"_s} << QStringList{};
        QTest::newRow("spawn shell")
            << codec<SpawnShellResult>() << R"({"ok":true,"paneId":"%4"})"_ba
            << QStringList{u"ok"_s} << QStringList{};
        QTest::newRow("spawn plain terminal")
            << codec<SpawnPlainTerminalResult>() << R"({"ok":true,"paneId":"%5"})"_ba
            << QStringList{u"ok"_s} << QStringList{};
        QTest::newRow("spawn agent")
            << codec<SpawnAgentResult>() << R"({"ok":false,"paneId":"%6","error":"e"})"_ba
            << QStringList{u"ok"_s} << QStringList{};
        // The socket arguments are required even though the list may be empty; the session and the
        // window may be absent.
        QTest::newRow("attach info")
            << codec<AttachInfoResult>()
            << R"({"ok":true,"tmuxBin":"/usr/bin/tmux","socketArgs":["-L","vaskel"],
                   "session":"s","windowId":"@2"})"_ba
            << QStringList{u"ok"_s, u"tmuxBin"_s, u"socketArgs"_s} << QStringList{};
        // No key is required, so an empty object is a valid answer too.
        QTest::newRow("kill") << codec<KillResult>() << R"({"killed":"pane","paneId":"%7"})"_ba
                              << QStringList{} << QStringList{};
    }
    void readsAndWritesEveryKeyByItsPresence()
    {
        QFETCH(RoundTrip, codec);
        QFETCH(QByteArray, full);
        QFETCH(QStringList, required);
        QFETCH(QStringList, defaulted);

        const QJsonObject object = parseObject(full);
        QCOMPARE(show(codec(object)), show(object));
        // A record wrapped in an array must be refused, not unwrapped.
        QVERIFY(!codec(QJsonArray{object}));

        // One key changes at a time while the rest stay valid, so a failure can be pinned on the
        // key named in the message.
        for (const QString &key : object.keys()) {
            const QByteArray where = key.toUtf8();
            QJsonObject wrong = object;
            // A string is replaced by the number 1 and anything else by the string "x", so the
            // JSON type is sure to differ: cols 120 becomes "x", error "e" becomes 1. Optional
            // keys are included, so a mistyped one fails the record and does not pass as absent.
            wrong.insert(key, object.value(key).isString() ? QJsonValue(1) : QJsonValue(u"x"_s));
            QVERIFY2(!codec(wrong), "wrong type accepted: " + where);

            QJsonObject removed = object;
            removed.remove(key);
            QJsonObject nulled = object;
            nulled.insert(key, QJsonValue::Null);
            // Both forms of absence go through the same checks. For an optional key the expected
            // text comes from the removed form each time, so a null must not be written back as
            // null.
            for (const QJsonObject &absent : {removed, nulled}) {
                const auto written = codec(absent);
                if (required.contains(key))
                    QVERIFY2(!written, "required key not enforced: " + where);
                else if (defaulted.contains(key))
                    QVERIFY2(written && written->contains(key), "default not written: " + where);
                else
                    QCOMPARE(show(written), show(removed));
            }
        }
    }

    // Covers what swapping whole values by type cannot reach: numbers of the right JSON type that
    // do not fit the field, and bad elements inside arrays.
    void decodesEdgeCases_data()
    {
        QTest::addColumn<RoundTrip>("codec");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");

        QTest::newRow("resize columns with a fraction")
            << codec<WindowResizeResult>() << R"({"ok":true,"cols":80.5})"_ba << false;
        // The largest signed 64-bit integer is about 9.22e18, so 1e19 must be refused, not wrapped
        // or clamped.
        QTest::newRow("resize rows past a 64-bit integer")
            << codec<WindowResizeResult>() << R"({"ok":true,"rows":1e19})"_ba << false;
        QTest::newRow("candidate session count with a fraction")
            << codec<TmuxSourceCandidatePayload>()
            << R"({"value":"a","label":"A","sessionCount":1.5})"_ba << false;
        // One bad element fails the whole list; it is not skipped to keep the good candidate
        // before it.
        QTest::newRow("second candidate without session count fails the list")
            << codec<TmuxSourceListResult>()
            << R"({"current":"a","candidates":[{"value":"a","label":"A","sessionCount":1},
                                               {"value":"b","label":"B"}]})"_ba
            << false;
        // A required list has to be there, but it may be empty.
        QTest::newRow("no candidates")
            << codec<TmuxSourceListResult>() << R"({"current":"a","candidates":[]})"_ba << true;
        QTest::newRow("socket arguments empty")
            << codec<AttachInfoResult>() << R"({"ok":true,"tmuxBin":"t","socketArgs":[]})"_ba
            << true;
        QTest::newRow("socket argument that is a number")
            << codec<AttachInfoResult>() << R"({"ok":true,"tmuxBin":"t","socketArgs":["-L",1]})"_ba
            << false;
        QTest::newRow("image path that is null")
            << codec<ImageSendResult>() << R"({"ok":true,"paths":["/a",null]})"_ba << false;
        // A number is not converted to a boolean, even where 1 might be read as true.
        QTest::newRow("boolean written as a number")
            << codec<SpawnShellResult>() << R"({"ok":1,"paneId":"%1"})"_ba << false;
        QTest::newRow("kill answer with no keys") << codec<KillResult>() << "{}"_ba << true;
        QTest::newRow("recover-manager answer with no keys")
            << codec<CrewRecoverManagerResult>() << "{}"_ba << true;
    }
    void decodesEdgeCases()
    {
        QFETCH(RoundTrip, codec);
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        // A true result says more than that the text decoded: the record was also written, read
        // again and found equal.
        QCOMPARE(codec(parseObject(json)).has_value(), decodes);
    }

    // Each key in a group of strings gets its own value, so a mix-up between two fields shows. A
    // round trip alone would miss one made the same way in fromJson and toJson.
    void putsEachKeyInItsOwnField()
    {
        const auto send = SendResult::fromJson(
            parseObject(R"({"ok":true,"error":"e","helpUrl":"h","receipt":"r","writeStage":"w",
                            "queued":false,"reason":"why"})"));
        QVERIFY(send);
        QCOMPARE(*send, (SendResult{.ok = true,
                                    .error = u"e"_s,
                                    .helpUrl = u"h"_s,
                                    .receipt = u"r"_s,
                                    .writeStage = u"w"_s,
                                    .queued = false,
                                    .reason = u"why"_s}));

        // Neither flag is in the text, so the expected true and false are the defaults, and the
        // error text beside them does not turn ok to false.
        const auto recover = CrewRecoverManagerResult::fromJson(
            parseObject(R"({"crewId":"c","project":"p","managerPaneId":"%1","targetKind":"k",
                            "targetModel":"m","error":"e"})"));
        QVERIFY(recover);
        QCOMPARE(*recover, (CrewRecoverManagerResult{.ok = true,
                                                     .accepted = false,
                                                     .crewId = u"c"_s,
                                                     .project = u"p"_s,
                                                     .managerPaneId = u"%1"_s,
                                                     .targetKind = u"k"_s,
                                                     .targetModel = u"m"_s,
                                                     .error = u"e"_s}));

        const auto set = TmuxSourceSetResult::fromJson(
            parseObject(R"({"ok":true,"current":"c","applied":"a","fellBack":true,"error":"e"})"));
        QVERIFY(set);
        QCOMPARE(*set, (TmuxSourceSetResult{.ok = true,
                                            .current = u"c"_s,
                                            .applied = u"a"_s,
                                            .fellBack = true,
                                            .error = u"e"_s}));

        // Different numbers for columns and rows make a swap visible.
        const auto resize =
            WindowResizeResult::fromJson(parseObject(R"({"ok":true,"cols":120,"rows":40})"));
        QVERIFY(resize);
        QCOMPARE(resize->cols, std::optional<qint64>(120));
        QCOMPARE(resize->rows, std::optional<qint64>(40));

        const auto attach = AttachInfoResult::fromJson(
            parseObject(R"({"ok":true,"tmuxBin":"t","socketArgs":["-L","x"],"session":"s",
                            "windowId":"@1"})"));
        QVERIFY(attach);
        QCOMPARE(attach->session, std::optional<QString>(u"s"_s));
        QCOMPARE(attach->windowId, std::optional<QString>(u"@1"_s));
        // The order matters, since tmux takes the word after -L as the socket name.
        QCOMPARE(attach->socketArgs, (QList<QString>{u"-L"_s, u"x"_s}));

        const auto kill = KillResult::fromJson(parseObject(R"({"killed":"k","paneId":"%2"})"));
        QVERIFY(kill);
        QCOMPARE(*kill, (KillResult{.killed = u"k"_s, .paneId = u"%2"_s}));
    }

    // The queued field has three states, and a plain bool or a default of false would merge absent
    // with false.
    void keepsAbsentApartFromFalse()
    {
        const auto bare = SendResult::fromJson(parseObject(R"({"ok":true})"));
        QVERIFY(bare);
        QCOMPARE(*bare, SendResult{.ok = true});
        QCOMPARE(bare->queued, std::nullopt);
        // Differs from the bare record in queued alone, so equality has to compare whether a value
        // is present as well as the value.
        QVERIFY(!(*bare == SendResult{.ok = true, .queued = false}));

        const auto nulls =
            SendResult::fromJson(parseObject(R"({"ok":false,"queued":null,"reason":null})"));
        QVERIFY(nulls);
        // Nulls leave no trace: the record equals one in which only ok was set.
        QCOMPARE(*nulls, SendResult{.ok = false});
    }

    // An absent or null ok becomes true, and an absent or null accepted becomes false. An error
    // text has no influence on either, so ok alone does not show that no error was reported.
    void defaultsRecoverManagerFlags_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("neither flag") << "{}"_ba << true << false;
        QTest::newRow("both flags null") << R"({"ok":null,"accepted":null})"_ba << true << false;
        QTest::newRow("ok false only") << R"({"ok":false})"_ba << false << false;
        QTest::newRow("only an error text") << R"({"error":"boom"})"_ba << true << false;
        QTest::newRow("accepted") << R"({"ok":true,"accepted":true})"_ba << true << true;
    }
    void defaultsRecoverManagerFlags()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(bool, accepted);
        const auto result = CrewRecoverManagerResult::fromJson(parseObject(json));
        QVERIFY(result);
        QCOMPARE(result->ok, ok);
        QCOMPARE(result->accepted, accepted);
    }

    // A number written without a fraction must not be refused for a double field, as JSON has a
    // single number type.
    void readsAnIntegerTimeStampAsADouble()
    {
        const auto ping = PingResult::fromJson(parseObject(R"({"alive":true,"ts":1712})"));
        QVERIFY(ping);
        QCOMPARE(*ping, (PingResult{.alive = true, .ts = 1712.0}));
    }

    void writesOnlyWhatIsPresent()
    {
        QCOMPARE(SendResult{.ok = true}.toJson(), parseObject(R"({"ok":true})"));
        // A record built in code, without any decoding, has the same defaults, and both flags are
        // written even when nobody set them.
        QCOMPARE(CrewRecoverManagerResult{}.toJson(),
                 parseObject(R"({"ok":true,"accepted":false})"));
        QCOMPARE(KillResult{}.toJson(), QJsonObject{});
        // An empty list counts as present and is written as [], while the nullopt error leaves no
        // key. The extra parentheses keep the macro from splitting its argument at the commas
        // inside the braces.
        QCOMPARE((ImageSendResult{.ok = true, .error = std::nullopt, .paths = QList<QString>{}})
                     .toJson(),
                 parseObject(R"({"ok":true,"paths":[]})"));
    }

    // Indexes count from zero, so the empty second candidate is [1]. It lacks all three keys, yet
    // the description names only value.
    void namesTheFailingElement()
    {
        const auto list = TmuxSourceListResult::fromJson(parseObject(
            R"({"current":"a","candidates":[{"value":"a","label":"A","sessionCount":1},{}]})"));
        QVERIFY(!list);
        QCOMPARE(
            list.error().description,
            u"TmuxSourceListResult.candidates[1]: TmuxSourceCandidatePayload.value is missing"_s);
    }
};

// No GUI application is created here either, so the test runs without a display.
QTEST_GUILESS_MAIN(CommandResultsTest)
#include "CommandResultsTest.moc"
