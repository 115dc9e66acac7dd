/*
 * Checks how a crew window list is decoded from JSON, encoded back, and turned into the arguments
 * of a removal request. Most tests start from one JSON fixture: the table-driven ones change one
 * value in it or rebuild its first window, then compare the decoded result or the exact error
 * text. The removal tests hold canDelete() and CrewWindowDelete::arguments() together: arguments
 * come out exactly when the entry can be deleted, and one fixed error otherwise. The last test
 * decodes the answer to a removal.
 */
#include <ControlPlaneCore/CrewWindowInventory.h>

#include <BrivaneCore/tests/JsonFixtures.h>

#include <QJsonArray>
#include <QTest>

#include <limits>

using namespace BrivaneCore::Testing;
using namespace ControlPlaneCore;
using namespace Qt::StringLiterals;

namespace {

// A "crew-window-list" reply's data: one removable window with every field, one bare window.
constexpr auto kInventory = R"({
    "windows": [
        {
            "source": "tmux",
            "windowId": "@7",
            "windowName": "crew: atlas",
            "panes": [{"paneId": "%1", "pid": "4242"}, {"paneId": "%2", "pid": "4243"}],
            "crewId": "atlas",
            "project": "/home/dev/atlas",
            "state": "running",
            "liveAgentCount": 2,
            "deleteMode": "disband",
            "deleteReason": "crew is idle",
            "expected": {"generation": 4, "panes": ["%1", "%2"], "strict": true}
        },
        {
            "source": "tmux",
            "windowId": "@9",
            "windowName": "",
            "panes": [],
            "state": "orphaned",
            "liveAgentCount": 0,
            "deleteMode": "none"
        }
    ]
})";

// Parsed afresh on each call, so a test may edit its copy without changing what another test sees.
QJsonObject inventory()
{
    return parseObject(kInventory);
}

// The first window passes canDelete() as it stands, with mode "disband", an object guard and two
// panes, so a test can spoil one condition at a time.
QJsonObject removableWindow()
{
    return inventory().value(u"windows"_s).toArray().at(0).toObject();
}

// The one error expected for a refused removal, whether the mode, the guard or the panes are the
// cause.
const ControlError kUnavailable =
    ControlPlaneError::requestFailed(u"Window removal is unavailable."_s);

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot it
// is named after, which then runs once per row.
class CrewWindowInventoryTest : public QObject
{
    Q_OBJECT

private slots:
    // Compares whole entries, so a field that is mixed up with another or lost shows up. In the
    // bare window an absent key leaves its field at the default, while the empty windowName that
    // is present is kept as an empty text.
    void decodesEveryField()
    {
        const auto decoded = CrewWindowInventory::fromJson(inventory());
        QVERIFY(decoded);

        // The guard is kept as a JSON value of free shape, nested array included, and not as named
        // fields.
        const JSONValue guard(
            JSONValue::Object{{u"generation"_s, 4},
                              {u"panes"_s, JSONValue(JSONValue::Array{u"%1"_s, u"%2"_s})},
                              {u"strict"_s, true}});
        const CrewWindowEntry removable{u"tmux"_s,
                                        u"@7"_s,
                                        u"crew: atlas"_s,
                                        {{u"%1"_s, u"4242"_s}, {u"%2"_s, u"4243"_s}},
                                        u"atlas"_s,
                                        u"/home/dev/atlas"_s,
                                        u"running"_s,
                                        2,
                                        u"disband"_s,
                                        u"crew is idle"_s,
                                        guard};
        const CrewWindowEntry bare{u"tmux"_s,     u"@9"_s, u""_s,     {}, {}, {},
                                   u"orphaned"_s, 0,       u"none"_s, {}, {}};
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(*decoded, (CrewWindowInventory{{removable, bare}}));
    }

    // The round trip must give back the fixture exactly, so empty but required values, such as the
    // second window's "windowName", "panes" and a liveAgentCount of 0, have to be written too.
    void encodesTheSameKeysItDecodes()
    {
        const auto decoded = CrewWindowInventory::fromJson(inventory());
        QVERIFY(decoded);
        const auto encoded = decoded->toJson();
        QVERIFY(encoded);
        QCOMPARE(*encoded, inventory());

        // Optional fields without a value must leave their keys out altogether: a key written as
        // null would still count as contained.
        const auto bare = decoded->windows.at(1).toJson();
        QVERIFY(bare);
        for (const QString &key : {u"crewId"_s, u"project"_s, u"deleteReason"_s, u"expected"_s})
            QVERIFY2(!bare->contains(key), qPrintable(key));
    }

    // JSON has no form for infinity, so encoding fails instead of writing something else. The
    // failure passes up from the guard to the entry and on to the inventory, so one such entry
    // leaves no partial list.
    void refusesToEncodeANonFiniteGuard()
    {
        CrewWindowEntry entry = CrewWindowEntry::fromJson(removableWindow()).value();
        // Set after decoding, because no JSON text can bring an infinity in.
        entry.expected = JSONValue(std::numeric_limits<double>::infinity());
        QVERIFY(!entry.toJson());
        QVERIFY(!CrewWindowInventory{{entry}}.toJson());
    }

    // Each row puts `value` at a slash-separated `path` in the fixture, where a number picks an
    // array element and kRemoved takes the key out.
    void decodesByTheFieldRules_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("error"); // empty when the inventory decodes

        // Errors are built from the outside in, each level adding its place. A missing pid in the
        // first pane reads "CrewWindowInventory.windows[0]: CrewWindowEntry.panes[0]:
        // CrewWindowEntry.Pane.pid is missing".
        const QString first = u"CrewWindowInventory.windows[0]: CrewWindowEntry"_s;

        // An empty list is a valid inventory, but a missing "windows" key is an error.
        QTest::newRow("no windows") << u"windows"_s << QJsonValue(QJsonArray{}) << QString();
        QTest::newRow("windows missing")
            << u"windows"_s << kRemoved << u"CrewWindowInventory.windows is missing"_s;
        QTest::newRow("unknown keys") << u"windows/1/extra"_s << QJsonValue(1) << QString();
        // For an optional field null counts like a missing key, but a value of the wrong type
        // still fails, as the project row shows. A required field such as "state" refuses null.
        QTest::newRow("optional texts null") << u"windows/0/crewId"_s << kNull << QString();
        QTest::newRow("guard null") << u"windows/0/expected"_s << kNull << QString();
        QTest::newRow("guard false") << u"windows/0/expected"_s << QJsonValue(false) << QString();
        QTest::newRow("project not text")
            << u"windows/0/project"_s << QJsonValue(5) << first + u".project is not a string"_s;
        // A pid has to be a JSON string; the number 4243 is not converted.
        QTest::newRow("pane pid as number")
            << u"windows/0/panes/1/pid"_s << QJsonValue(4243)
            << first + u".panes[1]: CrewWindowEntry.Pane.pid is not a string"_s;
        QTest::newRow("pane without pid")
            << u"windows/0/panes/0/pid"_s << kRemoved
            << first + u".panes[0]: CrewWindowEntry.Pane.pid is missing"_s;
        QTest::newRow("agent count as text") << u"windows/0/liveAgentCount"_s << QJsonValue(u"2"_s)
                                             << first + u".liveAgentCount is not an integer"_s;
        // 1.5 is refused, neither rounded nor cut to 1.
        QTest::newRow("agent count fractional") << u"windows/0/liveAgentCount"_s << QJsonValue(1.5)
                                                << first + u".liveAgentCount is not an integer"_s;
        QTest::newRow("state null") << u"windows/0/state"_s << kNull << first + u".state is null"_s;
        QTest::newRow("delete mode missing")
            << u"windows/0/deleteMode"_s << kRemoved << first + u".deleteMode is missing"_s;
        // A bad window is not skipped: the first window is sound here, yet the whole inventory
        // fails.
        QTest::newRow("one bad entry fails the inventory")
            << u"windows/1/source"_s << kRemoved
            << u"CrewWindowInventory.windows[1]: CrewWindowEntry.source is missing"_s;
    }
    void decodesByTheFieldRules()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        QFETCH(QString, error);

        // "windows/0/panes/1/pid" becomes five steps: windows, 0, panes, 1, pid.
        const QJsonValue data = edited(inventory(), path.split(u'/'), value);
        const auto decoded = CrewWindowInventory::fromJson(data);
        if (error.isEmpty()) {
            // error() is read just when decoding failed, because a successful result holds no
            // error.
            QVERIFY2(decoded, qPrintable(decoded ? QString() : decoded.error().description));
        } else {
            QVERIFY(!decoded);
            QCOMPARE(decoded.error().description, error);
        }
    }

    // An entry can be deleted when its mode is exactly "disband" or "close", its guard is present
    // and not null, and it has panes. Each refusing row breaks one of these conditions.
    void decidesDeletability_data()
    {
        QTest::addColumn<QString>("deleteMode");
        QTest::addColumn<QJsonValue>("expected"); // undefined: the key is missing
        QTest::addColumn<bool>("withPanes");
        QTest::addColumn<bool>("canDelete");

        const QJsonValue guard(QJsonObject{{u"generation"_s, 4}});
        QTest::newRow("disband with object guard") << u"disband"_s << guard << true << true;
        // The guard counts by being there, not by being truthy: 0, an empty string and false all
        // allow the removal.
        QTest::newRow("close with number guard") << u"close"_s << QJsonValue(0) << true << true;
        QTest::newRow("string guard") << u"disband"_s << QJsonValue(u""_s) << true << true;
        QTest::newRow("false guard") << u"close"_s << QJsonValue(false) << true << true;
        QTest::newRow("mode in other case") << u"Disband"_s << guard << true << false;
        QTest::newRow("other mode") << u"detach"_s << guard << true << false;
        QTest::newRow("empty mode") << u""_s << guard << true << false;
        QTest::newRow("guard missing") << u"disband"_s << kRemoved << true << false;
        QTest::newRow("guard null") << u"disband"_s << kNull << true << false;
        QTest::newRow("no panes") << u"close"_s << guard << false << false;
    }
    void decidesDeletability()
    {
        QFETCH(QString, deleteMode);
        QFETCH(QJsonValue, expected);
        QFETCH(bool, withPanes);
        QFETCH(bool, canDelete);

        QJsonObject window = removableWindow();
        window.insert(u"deleteMode"_s, deleteMode);
        // The fixture's own guard goes first, so an undefined column leaves the key missing, while
        // a null column is still inserted as null.
        window.remove(u"expected"_s);
        if (!expected.isUndefined())
            window.insert(u"expected"_s, expected);
        if (!withPanes)
            window.insert(u"panes"_s, QJsonArray{});
        // Decoding accepts mode texts such as "detach" or an empty one; canDelete() is what turns
        // them down.
        const CrewWindowEntry entry = CrewWindowEntry::fromJson(window).value();

        QCOMPARE(entry.canDelete(), canDelete);
        const auto arguments = CrewWindowDelete::arguments(entry);
        if (canDelete) {
            QVERIFY(arguments);
            // The arguments name the window and hand the guard back with the value it was decoded
            // from. The delete mode is not among them.
            const JSONObject wanted{{u"source"_s, u"tmux"_s},
                                    {u"windowId"_s, u"@7"_s},
                                    {u"expected"_s, JSONValue::fromJson(expected).value()}};
            QCOMPARE(*arguments, wanted);
        } else {
            QVERIFY(!arguments);
            QCOMPARE(arguments.error(), kUnavailable);
            QCOMPARE(describe(arguments.error()), u"Window removal is unavailable."_s);
        }
    }

    // The "guard null" row passes through the decoder. Here a null JSONValue is assigned to the
    // field directly, so canDelete() itself has to tell null from a real guard.
    void refusesAJsonNullGuard()
    {
        CrewWindowEntry entry = CrewWindowEntry::fromJson(removableWindow()).value();
        entry.expected = JSONValue();
        QVERIFY(!entry.canDelete());
        QCOMPARE(CrewWindowDelete::arguments(entry).error(), kUnavailable);
    }

    void namesEntriesBySourceAndWindow()
    {
        CrewWindowEntry entry = CrewWindowEntry::fromJson(removableWindow()).value();
        entry.source = u"s"_s;
        entry.windowId = u"7"_s;
        QCOMPARE(entry.id(), u"s:7"_s);

        // The same window id under another source must give another id.
        CrewWindowEntry other = entry;
        other.source = u"t"_s;
        QVERIFY(other.id() != entry.id());

        // Colons inside the parts are neither escaped nor dropped: "a:b" and ":c" join to
        // "a:b::c".
        entry.source = u"a:b"_s;
        entry.windowId = u":c"_s;
        QCOMPARE(entry.id(), u"a:b::c"_s);
    }

    // "ok" is required, while "error" may be missing or null and then has no value. In rows that
    // do not decode, the `ok` and `error` columns are fillers that are not compared.
    void decodesTheDeleteResult_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<std::optional<QString>>("error");

        QTest::newRow("refused with a reason")
            << R"({"ok":false,"error":"window has live agents"})"_ba << true << false
            << std::optional<QString>(u"window has live agents"_s);
        QTest::newRow("done without error")
            << R"({"ok":true})"_ba << true << true << std::optional<QString>();
        QTest::newRow("error null")
            << R"({"ok":false,"error":null})"_ba << true << false << std::optional<QString>();
        QTest::newRow("ok missing")
            << R"({"error":"x"})"_ba << false << false << std::optional<QString>();
        QTest::newRow("error not text")
            << R"({"ok":false,"error":3})"_ba << false << false << std::optional<QString>();
    }
    void decodesTheDeleteResult()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(bool, ok);
        QFETCH(std::optional<QString>, error);

        const auto result = CrewWindowDeleteResult::fromJson(parseObject(json));
        QCOMPARE(result.has_value(), decodes);
        if (decodes)
            QCOMPARE(*result, (CrewWindowDeleteResult{ok, error}));
    }
};

// Runs without a GUI application. The moc file is included below because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(CrewWindowInventoryTest)
#include "CrewWindowInventoryTest.moc"
