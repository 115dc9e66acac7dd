/*
 * Checks how agent settings and the served-model catalogue decode from JSON. The two decoding
 * tests are table-driven: a `_data` method supplies JSON text with the value it must give, or with
 * an empty optional when decoding must fail, and the test method parses the text, calls `fromJson`
 * and compares. Separate tests pin down which orderings matter to catalogue equality and the exact
 * wording of error messages. The last one takes an agent entry to JSON and back.
 */
#include <ControlPlaneCore/AgentSettings.h>

#include <BrivaneCore/tests/JsonFixtures.h>

#include <QTest>

using namespace BrivaneCore::Testing;
using namespace ControlPlaneCore;
using namespace Qt::StringLiterals;

using Availability = AgentSettings::Availability;
using Model = ServedModelCatalog::Model;
using Kind = ServedModelCatalog::Kind;

// Both optionals serve as column types of the data tables, which pass their values through Qt's
// meta-type system.
Q_DECLARE_METATYPE(std::optional<AgentSettings>)
Q_DECLARE_METATYPE(std::optional<ServedModelCatalog>)

namespace {

/// {"agents":[], …} with `members` added after the list.
QByteArray withAgents(const QByteArray &members)
{
    // The comma is written only when something follows it: empty `members` gives {"agents":[]},
    // while "ceoModel":4 gives {"agents":[],"ceoModel":4}.
    return R"({"agents":[])" + (members.isEmpty() ? ""_ba : "," + members) + "}";
}

// Must stay in step with `fullSettings()`. It also covers what optional members allow: the codex
// availability has no executable, check or login command, the claude score has no model ids and a
// whole number as its score, and the unknown key at the end must not make decoding fail.
const auto kFullSettings = R"({
    "agents": [{"id":"claude","displayName":"Claude"},{"id":"codex","displayName":"Codex"}],
    "enabledAgents": ["codex"],
    "agentsConfirmed": true,
    "agentsAvailability": [
        {"id":"claude","status":"needs_login","reason":"not logged in","executable":"/bin/claude",
         "lastCheck":{"status":"failed","checkedAtMs":1712000000000},"loginCommand":"claude login"},
        {"id":"codex","status":"ready","reason":""}
    ],
    "agentScores": {
        "codex": {"effectiveScore":0.75,"tier":"high","modelId":"m1","recommendedModel":"m2"},
        "claude": {"effectiveScore":3,"tier":"low"}
    },
    "ceoAgentKind": "codex",
    "ceoModel": "m1",
    "ceoDirectives": "be brief",
    "liveCeoAgentKind": "claude",
    "liveCeoModel": "m3",
    "unknownKey": {"ignored": true}
})"_ba;

// The value `kFullSettings` has to decode to. Members the JSON leaves out stay unset here, and the
// JSON number 3 is expected as 3.0.
AgentSettings fullSettings()
{
    return AgentSettings{
        .agents = {{u"claude"_s, u"Claude"_s}, {u"codex"_s, u"Codex"_s}},
        .enabledAgents = QList<QString>{u"codex"_s},
        .agentsConfirmed = true,
        .agentsAvailability =
            QList<Availability>{
                Availability{.id = u"claude"_s,
                             .status = u"needs_login"_s,
                             .reason = u"not logged in"_s,
                             .executable = u"/bin/claude"_s,
                             .lastCheck = Availability::Check{u"failed"_s, 1712000000000.0},
                             .loginCommand = u"claude login"_s},
                Availability{.id = u"codex"_s, .status = u"ready"_s, .reason = u""_s},
            },
        .agentScores =
            std::map<QString, AgentSettings::CapabilityScore>{
                {u"codex"_s, {0.75, u"high"_s, u"m1"_s, u"m2"_s}},
                {u"claude"_s, {3.0, u"low"_s, std::nullopt, std::nullopt}},
            },
        .ceoAgentKind = u"codex"_s,
        .ceoModel = u"m1"_s,
        .ceoDirectives = u"be brief"_s,
        .liveCeoAgentKind = u"claude"_s,
        .liveCeoModel = u"m3"_s,
    };
}

} // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in `_data` fills the table for
// the slot of the same name without the suffix.
class AgentSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    // The rows up to the blank line decode; those after it must fail. Most failing rows go through
    // `withAgents`, so the required agent list is present and only the member under test can be at
    // fault.
    void decodesSettingsStrictly_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<AgentSettings>>("expected");

        const std::optional<AgentSettings> fails;
        QTest::newRow("every field") << kFullSettings << std::optional(fullSettings());
        // The agent list is the only required member, and an empty one is enough: everything else
        // keeps its default.
        QTest::newRow("only an empty agent list")
            << withAgents({}) << std::optional(AgentSettings{});
        // Here `agentsConfirmed` must hold false, whereas the row with nulls below expects it
        // unset. A decoder that treated the two alike would fail one of the rows.
        QTest::newRow("confirmed false is not absent")
            << withAgents(R"("agentsConfirmed":false)")
            << std::optional(AgentSettings{.agentsConfirmed = false});
        // The same distinction for the scores: {} gives a map that is present but has no entries,
        // null gives no map.
        QTest::newRow("empty scores object gives an empty map")
            << withAgents(R"("agentScores":{})")
            << std::optional(AgentSettings{
                   .agentScores = std::map<QString, AgentSettings::CapabilityScore>{}});
        QTest::newRow("null optionals are absent")
            << withAgents(R"("agentScores":null,"enabledAgents":null,"agentsConfirmed":null,
                             "agentsAvailability":null,"ceoModel":null,"liveCeoModel":null)")
            << std::optional(AgentSettings{});

        // The other members are valid on purpose, so the failure can only come from the missing
        // agent list.
        QTest::newRow("no agent list, all else well formed")
            << R"({"enabledAgents":["a"],"agentsConfirmed":true,"ceoModel":"m"})"_ba << fails;
        // Null stands for absent only in optional members; for the required list it is as bad as a
        // missing key.
        QTest::newRow("agent list null") << R"({"agents":null})"_ba << fails;
        QTest::newRow("agent list an object") << R"({"agents":{}})"_ba << fails;
        QTest::newRow("agent without a display name") << R"({"agents":[{"id":"a"}]})"_ba << fails;
        QTest::newRow("enabled agent that is a number")
            << withAgents(R"("enabledAgents":[1])") << fails;
        QTest::newRow("confirmed written as a string")
            << withAgents(R"("agentsConfirmed":"true")") << fails;
        QTest::newRow("CEO model that is a number") << withAgents(R"("ceoModel":4)") << fails;
        QTest::newRow("availability without an id")
            << withAgents(R"("agentsAvailability":[{"status":"ready","reason":""}])") << fails;
        QTest::newRow("availability without a status")
            << withAgents(R"("agentsAvailability":[{"id":"a","reason":""}])") << fails;
        QTest::newRow("availability without a reason")
            << withAgents(R"("agentsAvailability":[{"id":"a","status":"ready"}])") << fails;
        // The check as a whole may be left out, as the codex entry in `kFullSettings` does, but
        // once it is present its time is required.
        QTest::newRow("check without its time")
            << withAgents(R"("agentsAvailability":[{"id":"a","status":"ready","reason":"",
                                                    "lastCheck":{"status":"ok"}}])")
            << fails;
        // Numbers are not read out of strings: "1" fails although it would convert to a number.
        QTest::newRow("check time written as a string")
            << withAgents(R"("agentsAvailability":[{"id":"a","status":"ready","reason":"",
                                                    "lastCheck":{"status":"ok","checkedAtMs":"1"}}])")
            << fails;
        QTest::newRow("scores as an array") << withAgents(R"("agentScores":[])") << fails;
        QTest::newRow("score without a tier")
            << withAgents(R"("agentScores":{"a":{"effectiveScore":1}})") << fails;
        // Null for the whole scores member means absent, but null as the value of one entry is an
        // error, because every entry must be a score object.
        QTest::newRow("score value null") << withAgents(R"("agentScores":{"a":null})") << fails;
        QTest::newRow("score number written as a string")
            << withAgents(R"("agentScores":{"a":{"effectiveScore":"1","tier":"t"}})") << fails;
    }
    void decodesSettingsStrictly()
    {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<AgentSettings>, expected);
        const auto settings = AgentSettings::fromJson(parseObject(json));
        if (!expected) {
            QVERIFY(!settings);
            // These rows ask only that there is some description; `namesTheFailingMember` compares
            // the exact text.
            QVERIFY(!settings.error().description.isEmpty());
            return;
        }
        // The conditional reads `error()` only after a failure, since a successful result has no
        // error to read.
        QVERIFY2(settings, qPrintable(settings ? QString() : settings.error().description));
        QCOMPARE(*settings, *expected);
    }

    // Lenient means that missing or null optional members fall back to their defaults. A value of
    // the wrong type still fails, as the rows after the blank line show.
    void decodesCatalogLeniently_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<ServedModelCatalog>>("expected");

        const std::optional<ServedModelCatalog> fails;
        // `oneKind` and `oneModel` build the expected catalogue around a single kind called
        // "claude", so that a row states only what differs from the defaults. `oneModel` leaves
        // the aliases empty.
        const auto oneKind = [](Kind kind) {
            return std::optional(ServedModelCatalog{{{u"claude"_s, std::move(kind)}}});
        };
        const auto oneModel = [&](Model model) { return oneKind(Kind{{std::move(model)}, {}}); };

        QTest::newRow("no kinds") << R"({"kinds":{}})"_ba << std::optional(ServedModelCatalog{});
        QTest::newRow("kind with no keys") << R"({"kinds":{"claude":{}}})"_ba << oneKind(Kind{});
        QTest::newRow("kind with null models and aliases")
            << R"({"kinds":{"claude":{"models":null,"aliases":null}}})"_ba << oneKind(Kind{});
        QTest::newRow("model with only an id")
            << R"({"kinds":{"claude":{"models":[{"id":"m1"}]}}})"_ba
            << oneModel(Model{.id = u"m1"_s});
        // A null flag and null sources must give the same model as leaving both keys out.
        QTest::newRow("model with a null flag")
            << R"({"kinds":{"claude":{"models":[{"id":"m1","hidden":null,"sources":null}]}}})"_ba
            << oneModel(Model{.id = u"m1"_s});
        QTest::newRow("every model field")
            << R"({"kinds":{"claude":{"models":[{"id":"m1","family":"f","displayName":"M One",
                  "latestInFamily":true,"deprecated":true,"removed":true,"hidden":true,
                  "sources":["cli","api"]}]}}})"_ba
            << oneModel(Model{.id = u"m1"_s,
                              .family = u"f"_s,
                              .displayName = u"M One"_s,
                              .latestInFamily = true,
                              .deprecated = true,
                              .removed = true,
                              .hidden = true,
                              .sources = {u"cli"_s, u"api"_s}});
        // The row above sets all four flags, so a decoder that mixed up two keys would still pass
        // it. With only `removed` set, reading it into `hidden`, for example, shows up as a
        // mismatch.
        QTest::newRow("each flag read from its own key")
            << R"({"kinds":{"claude":{"models":[{"id":"m1","removed":true}]}}})"_ba
            << oneModel(Model{.id = u"m1"_s, .removed = true});
        QTest::newRow("aliases")
            << R"({"kinds":{"claude":{"aliases":{"opus":"m1","fast":"m2"}}}})"_ba
            << oneKind(Kind{{}, {{u"opus"_s, u"m1"_s}, {u"fast"_s, u"m2"_s}}});

        // The "kinds" object itself is required, in contrast to the members of each kind.
        QTest::newRow("kinds missing") << "{}"_ba << fails;
        QTest::newRow("kinds null") << R"({"kinds":null})"_ba << fails;
        QTest::newRow("kinds an array") << R"({"kinds":[]})"_ba << fails;
        QTest::newRow("kind that is not an object") << R"({"kinds":{"claude":[]}})"_ba << fails;
        QTest::newRow("models an object") << R"({"kinds":{"claude":{"models":{}}}})"_ba << fails;
        QTest::newRow("aliases an array") << R"({"kinds":{"claude":{"aliases":[]}}})"_ba << fails;
        QTest::newRow("alias that is not a string")
            << R"({"kinds":{"claude":{"aliases":{"opus":1}}}})"_ba << fails;
        QTest::newRow("model without an id")
            << R"({"kinds":{"claude":{"models":[{"family":"f"}]}}})"_ba << fails;
        QTest::newRow("flag written as a string")
            << R"({"kinds":{"claude":{"models":[{"id":"m1","hidden":"no"}]}}})"_ba << fails;
        QTest::newRow("source that is a number")
            << R"({"kinds":{"claude":{"models":[{"id":"m1","sources":[1]}]}}})"_ba << fails;
        // Decoding is all or nothing: "a" and "c" are fine, but the model without an id in "b"
        // fails the whole catalogue instead of leaving out one kind.
        QTest::newRow("one bad kind among good ones")
            << R"({"kinds":{"a":{},"b":{"models":[{}]},"c":{}}})"_ba << fails;
    }
    void decodesCatalogLeniently()
    {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<ServedModelCatalog>, expected);
        const auto catalog = ServedModelCatalog::fromJson(parseObject(json));
        if (!expected) {
            QVERIFY(!catalog);
            QVERIFY(!catalog.error().description.isEmpty());
            return;
        }
        QVERIFY2(catalog, qPrintable(catalog ? QString() : catalog.error().description));
        QCOMPARE(*catalog, *expected);
    }

    // Equality must ignore the order in which the JSON lists the kinds but respect the order of
    // the models within a kind.
    void comparesKindsByNameAndModelsInOrder()
    {
        const auto ab = ServedModelCatalog::fromJson(parseObject(R"({"kinds":{"a":{},"b":{}}})"));
        const auto ba = ServedModelCatalog::fromJson(parseObject(R"({"kinds":{"b":{},"a":{}}})"));
        QVERIFY(ab && ba);
        QCOMPARE(*ab, *ba);

        // Puts a JSON array of models into a catalogue with the single kind "a"; [] would give
        // {"kinds":{"a":{"models":[]}}}. `value()` relies on the arrays passed in being decodable.
        const auto order = [](const QByteArray &models) {
            return ServedModelCatalog::fromJson(
                       parseObject(R"({"kinds":{"a":{"models":)" + models + "}}}"))
                .value();
        };
        // The same two models in swapped order must make the catalogues differ.
        QVERIFY(!(order(R"([{"id":"m1"},{"id":"m2"}])") == order(R"([{"id":"m2"},{"id":"m1"}])")));
    }

    // Fixes the format of the error path, so a change to the wording of the decoder's messages has
    // to be made here as well.
    void namesTheFailingMember()
    {
        // The model {} has no id. Each enclosing level puts its own type and member in front of
        // the inner message, with map keys quoted in brackets and list positions counted from 0,
        // so the text leads from the catalogue down to the missing member.
        const auto catalog =
            ServedModelCatalog::fromJson(parseObject(R"({"kinds":{"claude":{"models":[{}]}}})"));
        QVERIFY(!catalog);
        QCOMPARE(catalog.error().description,
                 uR"(ServedModelCatalog.kinds["claude"]: ServedModelCatalog.Kind.models[0]: )"
                 uR"(ServedModelCatalog.Model.id is missing)"_s);

        // An error in a direct member of the settings has no enclosing level, so the message is a
        // single segment.
        const auto settings =
            AgentSettings::fromJson(parseObject(withAgents(R"("agentScores":[])")));
        QVERIFY(!settings);
        QCOMPARE(settings.error().description, u"AgentSettings.agentScores is not an object"_s);
    }

    void writesAgentEntryAndReadsItBack()
    {
        const AgentConfigEntry entry{u"claude"_s, u"Claude Code"_s};
        QCOMPARE(entry.toJson(), parseObject(R"({"id":"claude","displayName":"Claude Code"})"));
        // Wrapping the entry in `Decoded` gives both sides the same type, so a failed decode
        // appears as a mismatch instead of being dereferenced.
        QCOMPARE(AgentConfigEntry::fromJson(entry.toJson()),
                 BrivaneCore::Decoded<AgentConfigEntry>(entry));
    }
};

// Runs without a GUI application. The moc include after it is needed because the `Q_OBJECT` class
// is defined in a .cpp file.
QTEST_GUILESS_MAIN(AgentSettingsTest)
#include "AgentSettingsTest.moc"
