/*
 * Pins down how PaneEntry is read from JSON, written back and compared. Most tests lay a row's
 * small JSON patch over the minimal record from requiredOnly() and decode the result, so a failure
 * can be traced to the patch; the key-by-key and round-trip tests start from fullEntry(), which
 * fills in each key. Decoding is strict about types and about required keys, with memberStatus as
 * the exception: a bad value there becomes an unknown status and the entry still decodes. The last
 * test builds health alerts directly and checks which text they show.
 */
#include <ControlPlaneCore/PaneEntry.h>

#include <BrivaneCore/tests/JsonFixtures.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <optional>

using namespace BrivaneCore::Testing;
using namespace ControlPlaneCore;
using namespace Qt::StringLiterals;
using DesktopIsolationCore::MemberStatus;

// Test data columns are stored in QVariant, which needs the column's type to be declared as a
// metatype; displaySummary_data() has a column of this one.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Must name the same keys as requiredOnly(). everyKeyFollowsItsPresenceRule_data() treats a key
// outside this list as optional, so a key missing here would be expected to decode when absent.
const QStringList kRequiredKeys = {
    u"paneId"_s,   u"label"_s,        u"registeredAt"_s, u"sessionName"_s, u"windowIndex"_s,
    u"windowId"_s, u"windowName"_s,   u"paneIndex"_s,    u"paneTitle"_s,   u"cwdBasename"_s,
    u"cmd"_s,      u"topicPreview"_s, u"paneWidth"_s,
};

QJsonObject requiredOnly()
{
    // The quarter in registeredAt has an exact binary form, so the value can be compared with ==
    // and would show up any rounding to whole milliseconds.
    return parseObject(R"({
        "paneId": "%3", "label": "api", "registeredAt": 1700000000000.25, "sessionName": "work",
        "windowIndex": 2, "windowId": "@4", "windowName": "backend", "paneIndex": 1,
        "paneTitle": "claude", "cwdBasename": "api", "cmd": "node", "topicPreview": "tests",
        "paneWidth": 120
    })");
}

// Every one of the record's keys, so a key read or written under the wrong name, or with the
// wrong type, shows up.
QJsonObject fullEntry()
{
    // Some values are false or zero on purpose-like terms: soloWindow, paneDead and queuePos must
    // come back out, so a writer that dropped them as empty would fail the round trip.
    return parseObject(R"({
        "memberStatus": {"state": "working", "source": "hook", "sinceMs": 10, "updatedAtMs": 20},
        "paneId": "%3", "label": "api", "registeredAt": 1700000000000.25, "sessionName": "work",
        "windowIndex": 2, "windowId": "@4", "windowName": "backend", "windowKind": "group",
        "soloWindow": false, "groupCreatedAt": 1699999999000, "paneIndex": 1,
        "paneTitle": "claude", "cwdBasename": "api", "cmd": "node", "topicPreview": "tests",
        "paneWidth": 120, "crewTagId": "c1", "crewTagRole": "worker", "crewTagManagerPaneId": "%1",
        "crewTagPresent": true, "role": "worker", "crewId": "c1", "crewDisplayName": "Crew One",
        "teamSummary": {"memberCount": 3, "workingCount": 1, "badgeState": "attention",
                        "managerHealth": {"state": "degraded", "reason": "exited"}},
        "crewProject": "api", "managerModel": "opus", "crewCreatedAt": 1699999998000,
        "contextPct": 42.5, "model": "sonnet", "modelLabel": "Sonnet", "modelReason": "hook",
        "modelObservation": "statusline", "modelSource": "daemon", "task": "fix the build",
        "displayTitle": "API tests", "displayState": "working", "unavailableReason": "none",
        "healthAlert": {"level": "warn", "reason": "slow", "summary": "Slow", "message": "Slow.",
                        "since": 5},
        "load": "heavy", "statusConfidence": "measured", "crewAlert": "stalled",
        "crewAlertSummary": "Crew stalled", "fdaBlockedPath": "/Users/a/Documents",
        "assignment": {"paneId": "%3", "crewId": "c1", "task": "fix", "state": "active",
                       "assignedAt": 1700000000001, "queuePos": 0},
        "crew": {"crewId": "c1", "project": "api", "managerPaneId": "%1", "lifecycle": "active",
                 "createdBy": "user", "createdAt": 1699999998000},
        "paneLabel": {"paneId": "%3", "role": "tester", "customName": "Tess", "topicTag": "qa"},
        "takeoverHomeWindowId": "@2", "agentKind": "claude", "agentStatus": "busy",
        "tmuxSocket": "/tmp/tmux-501/default", "tmuxServerGeneration": "g1", "tmuxEpoch": "e1",
        "paneDead": false
    })");
}

// A value of another JSON type than `value`.
QJsonValue wrongTypeFor(const QJsonValue &value)
{
    // The replacements stay close to the real value, such as "5" for a number or 1 for a boolean,
    // so a decoder that converts between types is caught as well. Values that are none of the
    // three, which in fullEntry() are objects, become the text "{}".
    if (value.isString())
        return 5;
    if (value.isDouble())
        return u"5"_s;
    if (value.isBool())
        return 1;
    return u"{}"_s;
}

// What a patch should leave in memberStatus: no value at all, the unknown fallback, or the exact
// status that the well-formed row spells out.
enum class Status { Absent, Unknown, Given };

} // namespace

// The macro specialises a Qt template, so it has to stand at global scope even though Status is
// declared in the anonymous namespace.
Q_DECLARE_METATYPE(Status)
Q_DECLARE_METATYPE(ControlPlaneCore::PaneHealthAlert)

class PaneEntryTest : public QObject
{
    Q_OBJECT

private slots:
    void requiredKeysAloneDecode()
    {
        const auto entry = PaneEntry::fromJson(requiredOnly());
        QVERIFY(entry);
        // An absent status stays empty here, which is different from the unknown status that a
        // null produces.
        QCOMPARE(entry->memberStatus.wrappedValue, std::nullopt);
        QCOMPARE(entry->paneId, u"%3"_s);
        QCOMPARE(entry->registeredAt, 1700000000000.25);
        // The constant is made 64 bits wide because QCOMPARE expects both sides to have the same
        // type.
        QCOMPARE(entry->paneWidth, Q_INT64_C(120));
        QCOMPARE(entry->crewId, std::nullopt);
        QCOMPARE(entry->teamSummary, std::nullopt);
        // Nothing but the required keys comes back out.
        QCOMPARE(entry->toJson(), requiredOnly());
    }

    // Makes three rows per key: missing, null and wrongly typed. For crewId, which is optional,
    // the first two decode and the third fails; for paneId, which is required, all three fail.
    void everyKeyFollowsItsPresenceRule_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("key");

        const QJsonObject full = fullEntry();
        for (auto it = full.begin(); it != full.end(); ++it) {
            const QString &key = it.key();
            // A bad memberStatus does not fail the entry, so these rules don't fit it;
            // memberStatusIsLenient() covers it instead.
            if (key == u"memberStatus"_s)
                continue;
            const bool optional = !kRequiredKeys.contains(key);
            QJsonObject missing = full;
            missing.remove(key);
            QJsonObject null = full;
            null.insert(key, QJsonValue::Null);
            QJsonObject wrong = full;
            wrong.insert(key, wrongTypeFor(it.value()));
            QTest::addRow("%s missing", qPrintable(key)) << missing << optional << key;
            QTest::addRow("%s null", qPrintable(key)) << null << optional << key;
            QTest::addRow("%s of another type", qPrintable(key)) << wrong << false << key;
        }
    }
    void everyKeyFollowsItsPresenceRule()
    {
        QFETCH(QJsonObject, object);
        QFETCH(bool, decodes);
        QFETCH(QString, key);
        const auto entry = PaneEntry::fromJson(object);
        QCOMPARE(entry.has_value(), decodes);
        if (entry) {
            // An absent optional drops out and leaves every other field as it was.
            QJsonObject expected = fullEntry();
            // This holds for the null rows too: an optional given as null is expected to be left
            // out on writing, not written back as null.
            expected.remove(key);
            QCOMPARE(entry->toJson(), expected);
        } else {
            QVERIFY(!entry.error().description.isEmpty());
        }
    }

    void decodesEdgeValues_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<bool>("decodes");

        QTest::newRow("fractional width") << R"({"paneWidth":120.5})"_ba << false;
        // 1e19 is a whole number but lies above the signed 64-bit maximum of about 9.22e18, so it
        // must be refused rather than wrapped or clamped.
        QTest::newRow("width past 64 bits") << R"({"paneWidth":1e19})"_ba << false;
        // JSON has one number type, so 120.0 is the same whole value as 120 and passes, while
        // 120.5 above does not.
        QTest::newRow("whole width written with a fraction") << R"({"paneWidth":120.0})"_ba << true;
        QTest::newRow("registered time as a whole number")
            << R"({"registeredAt":1700000000000})"_ba << true;
        // Like the two rows after it, this shows that values are not converted: 1 is no boolean,
        // "true" is no boolean and 7 is no string.
        QTest::newRow("solo window as 1") << R"({"soloWindow":1})"_ba << false;
        QTest::newRow("pane dead as text") << R"({"paneDead":"true"})"_ba << false;
        QTest::newRow("crew id as number") << R"({"crewId":7})"_ba << false;
        QTest::newRow("crew id null") << R"({"crewId":null})"_ba << true;
        // Keys the record doesn't know are ignored, so a sender can add some without breaking the
        // decode.
        QTest::newRow("unknown key") << R"({"daemonAgentKind":"claude"})"_ba << true;
        QTest::newRow("team summary without badge state")
            << R"({"teamSummary":{"memberCount":3,"workingCount":1}})"_ba << false;
        // The manager's health may be left out of a team summary, but when present it must be
        // complete. Here it lacks its state, and that fails the whole entry rather than just
        // dropping the nested part.
        QTest::newRow("team summary with malformed manager health")
            << R"({"teamSummary":{"memberCount":3,"workingCount":1,"badgeState":"ok",
                                  "managerHealth":{"reason":"exited"}}})"_ba
            << false;
        // Each part of a health alert is optional, so an empty object is valid, but a part that is
        // present must still have the right type, as the next row shows.
        QTest::newRow("empty health alert") << R"({"healthAlert":{}})"_ba << true;
        QTest::newRow("health alert since as text")
            << R"({"healthAlert":{"since":"5"}})"_ba << false;
        QTest::newRow("health alert not an object") << R"({"healthAlert":"warn"})"_ba << false;
        // Together with the next row this separates the assignment's keys: crewId may be missing,
        // queuePos may not.
        QTest::newRow("assignment without crew id")
            << R"({"assignment":{"paneId":"%3","task":"t","state":"s","assignedAt":1,
                                 "queuePos":0}})"_ba
            << true;
        QTest::newRow("assignment without queue position")
            << R"({"assignment":{"paneId":"%3","task":"t","state":"s","assignedAt":1}})"_ba
            << false;
        QTest::newRow("assignment with fractional queue position")
            << R"({"assignment":{"paneId":"%3","task":"t","state":"s","assignedAt":1,
                                 "queuePos":0.5}})"_ba
            << false;
        QTest::newRow("label row with only its pane")
            << R"({"paneLabel":{"paneId":"%3"}})"_ba << true;
        QTest::newRow("label row without its pane")
            << R"({"paneLabel":{"customName":"Tess"}})"_ba << false;

        // Removes the crew row's six keys one at a time. Each removal must fail the decode, so
        // none of them is optional.
        const QJsonObject crew = fullEntry().value(u"crew"_s).toObject();
        for (const QString &key : crew.keys()) {
            QJsonObject incomplete = crew;
            incomplete.remove(key);
            // The patch column holds JSON text, so the reduced object is wrapped under its key and
            // serialised.
            QTest::addRow("crew row without %s", qPrintable(key))
                << QJsonDocument(QJsonObject{{u"crew"_s, incomplete}}).toJson() << false;
        }
    }
    void decodesEdgeValues()
    {
        QFETCH(QByteArray, patch);
        QFETCH(bool, decodes);
        // requiredOnly() decodes by itself, so a refusal here comes from the patch.
        QCOMPARE(PaneEntry::fromJson(patched(requiredOnly(), patch)).has_value(), decodes);
    }

    void rejectsWhatIsNotAnObject()
    {
        QVERIFY(!PaneEntry::fromJson(QJsonValue(QJsonValue::Null)));
        // An array is refused even when its single element is a valid record.
        QVERIFY(!PaneEntry::fromJson(QJsonArray{requiredOnly()}));
        const auto entry = PaneEntry::fromJson(patched(requiredOnly(), R"({"cmd":null})"));
        QVERIFY(!entry);
        // The message names the type, the key and the problem, so a refused record can be traced
        // to its field.
        QCOMPARE(entry.error().description, u"PaneEntry.cmd is null"_s);
    }

    void memberStatusIsLenient_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<Status>("expected");

        QTest::newRow("no key") << "{}"_ba << Status::Absent;
        // A null counts as a status that was given but can't be read, so it becomes unknown,
        // whereas a missing key leaves no status.
        QTest::newRow("null") << R"({"memberStatus":null})"_ba << Status::Unknown;
        QTest::newRow("empty object") << R"({"memberStatus":{}})"_ba << Status::Unknown;
        QTest::newRow("a string") << R"({"memberStatus":"working"})"_ba << Status::Unknown;
        QTest::newRow("a number") << R"({"memberStatus":3})"_ba << Status::Unknown;
        // One unreadable part discards the whole status: the valid source and times in this row
        // are not kept.
        QTest::newRow("unknown state word")
            << R"({"memberStatus":{"state":"busy","source":"hook","sinceMs":1,
                                   "updatedAtMs":2}})"_ba
            << Status::Unknown;
        // Each word is valid by itself, but a working state can't go with the source none, so the
        // combination falls back to unknown.
        QTest::newRow("source none with a working state")
            << R"({"memberStatus":{"state":"working","source":"none","sinceMs":1,
                                   "updatedAtMs":2}})"_ba
            << Status::Unknown;
        QTest::newRow("negative time")
            << R"({"memberStatus":{"state":"working","source":"hook","sinceMs":-1,
                                   "updatedAtMs":2}})"_ba
            << Status::Unknown;
        QTest::newRow("well-formed")
            << R"({"memberStatus":{"state":"working","source":"hook","sinceMs":10,
                                   "updatedAtMs":20}})"_ba
            << Status::Given;
    }
    void memberStatusIsLenient()
    {
        QFETCH(QByteArray, patch);
        QFETCH(Status, expected);
        const auto entry = PaneEntry::fromJson(patched(requiredOnly(), patch));
        // The entry has to decode in each row, however bad the status is; that is the leniency
        // under test.
        QVERIFY(entry);
        switch (expected) {
        case Status::Absent:
            QCOMPARE(entry->memberStatus.wrappedValue, std::nullopt);
            break;
        case Status::Unknown:
            QCOMPARE(entry->memberStatus.wrappedValue,
                     std::optional<MemberStatus>(MemberStatus::unknown()));
            break;
        case Status::Given:
            // The state, source and times repeat the values in the well-formed row, so the two
            // must be changed together.
            QCOMPARE(entry->memberStatus.wrappedValue,
                     std::optional<MemberStatus>(MemberStatus(MemberStatus::State::Working,
                                                              MemberStatus::Source::Hook, 10, 20)));
            break;
        }
    }

    void fallenBackStatusSurvivesARoundTrip()
    {
        const auto entry = PaneEntry::fromJson(patched(requiredOnly(), R"({"memberStatus":{}})"));
        QVERIFY(entry);
        const QJsonObject written = entry->toJson();
        // The fallback is written out in full rather than as the empty object that was read. Its
        // source none is accepted here because the state is unknown.
        QCOMPARE(written.value(u"memberStatus"_s).toObject(),
                 parseObject(R"({"state":"unknown","source":"none","sinceMs":0,"updatedAtMs":0})"));
        // Reading the written form must give the same entry, so the fallback is stable and does
        // not turn into an absent status.
        QCOMPARE(PaneEntry::fromJson(written), entry);
    }

    void roundTripsEveryField()
    {
        const QJsonObject full = fullEntry();
        const auto entry = PaneEntry::fromJson(full);
        QVERIFY(entry);
        // Guards the fixture itself: a key lost from fullEntry() would shrink both sides of the
        // next comparison and go unnoticed. Adding a key means raising this count.
        QCOMPARE(full.size(), 54);
        QCOMPARE(entry->toJson(), full);
        QCOMPARE(PaneEntry::fromJson(entry->toJson()), entry);
    }

    // Text that differs only in Unicode composition must compare equal, at the top level and
    // inside nested rows alike. Other differences, including those deep in a nested object, must
    // make the entries unequal.
    void equality_data()
    {
        QTest::addColumn<QByteArray>("patchA");
        QTest::addColumn<QByteArray>("patchB");
        QTest::addColumn<bool>("equal");

        // "é" precomposed (U+00E9) and decomposed (e, U+0301).
        QTest::newRow("pane id composed and decomposed") << R"({"paneId":"caf\u00e9"})"_ba
                                                         << R"({"paneId":"cafe\u0301"})"_ba << true;
        QTest::newRow("optional text composed and decomposed")
            << R"({"displayTitle":"r\u00e9sum\u00e9"})"_ba
            << R"({"displayTitle":"re\u0301sume\u0301"})"_ba << true;
        QTest::newRow("label row text composed and decomposed")
            << R"({"paneLabel":{"paneId":"%3","customName":"Ren\u00e9e"}})"_ba
            << R"({"paneLabel":{"paneId":"%3","customName":"Rene\u0301e"}})"_ba << true;
        // The same letter as U+00C5 and as A followed by U+030A, this time in a nested object, so
        // the nested type has to compare text the same way.
        QTest::newRow("health alert text composed and decomposed")
            << R"({"healthAlert":{"summary":"\u00c5"}})"_ba
            << R"({"healthAlert":{"summary":"A\u030a"}})"_ba << true;
        // Guards against a comparison that ignores accents altogether: é and è are different
        // letters in any form.
        QTest::newRow("different accents") << R"({"paneId":"caf\u00e9"})"_ba
                                           << R"({"paneId":"caf\u00e8"})"_ba << false;
        QTest::newRow("tmux epoch differs") << R"({"tmuxEpoch":"e1"})"_ba
                                            << R"({"tmuxEpoch":"e2"})"_ba << false;
        // A flag that was never sent is not the same as one sent as false, so the comparison must
        // look at presence as well as value.
        QTest::newRow("absent and false flag") << "{}"_ba
                                               << R"({"paneDead":false})"_ba << false;
        // The null becomes the unknown status, which must differ from an idle one even though both
        // carry zero times.
        QTest::newRow("member status differs")
            << R"({"memberStatus":null})"_ba
            << R"({"memberStatus":{"state":"idle","source":"hook","sinceMs":0,
                                   "updatedAtMs":0}})"_ba
            << false;
        // The key revision does not appear in fullEntry(), so this is the row that shows it is
        // read and compared.
        QTest::newRow("team summary revision differs")
            << R"({"teamSummary":{"memberCount":1,"workingCount":0,"badgeState":"ok",
                                  "revision":"a"}})"_ba
            << R"({"teamSummary":{"memberCount":1,"workingCount":0,"badgeState":"ok",
                                  "revision":"b"}})"_ba
            << false;
        QTest::newRow("crew row creation time differs")
            << R"({"crew":{"crewId":"c","project":"p","managerPaneId":"%1","lifecycle":"l",
                           "createdBy":"u","createdAt":1}})"_ba
            << R"({"crew":{"crewId":"c","project":"p","managerPaneId":"%1","lifecycle":"l",
                           "createdBy":"u","createdAt":2}})"_ba
            << false;
        QTest::newRow("same object") << "{}"_ba
                                     << "{}"_ba << true;
    }
    void equality()
    {
        QFETCH(QByteArray, patchA);
        QFETCH(QByteArray, patchB);
        QFETCH(bool, equal);
        const auto a = PaneEntry::fromJson(patched(requiredOnly(), patchA));
        const auto b = PaneEntry::fromJson(patched(requiredOnly(), patchB));
        // Both must have decoded before they are dereferenced below; otherwise a mistake in a
        // patch would be undefined behaviour instead of a failed check.
        QVERIFY(a && b);
        QCOMPARE(*a == *b, equal);
        // Compared in both directions because equality must be symmetric.
        QCOMPARE(*b == *a, equal);
    }

    // The alert's values are listed in the order level, reason, summary, message, since. The rows
    // show the summary being preferred, the message used when the summary is missing or blank, and
    // surrounding white space removed.
    void displaySummary_data()
    {
        QTest::addColumn<PaneHealthAlert>("alert");
        QTest::addColumn<std::optional<QString>>("expected");

        QTest::newRow("summary trimmed")
            << PaneHealthAlert{std::nullopt, std::nullopt, u"  Disk full\n"_s, u"m"_s, std::nullopt}
            << std::optional<QString>(u"Disk full"_s);
        // Three spaces trim to nothing, so the summary counts as missing and the message is used,
        // itself trimmed to "stalled".
        QTest::newRow("blank summary falls back to the message")
            << PaneHealthAlert{std::nullopt, std::nullopt, u"   "_s, u"  stalled \n"_s,
                               std::nullopt}
            << std::optional<QString>(u"stalled"_s);
        QTest::newRow("message alone") << PaneHealthAlert{{}, {}, {}, u"stalled"_s, {}}
                                       << std::optional<QString>(u"stalled"_s);
        // The level, reason and time are not used as display text, so an alert with nothing else
        // yields no value.
        QTest::newRow("only level, reason and time")
            << PaneHealthAlert{u"warn"_s, u"slow"_s, std::nullopt, std::nullopt, 5.0}
            << std::optional<QString>();
        // When both texts are blank the result is nullopt, not an empty string, so a caller can
        // tell by presence alone whether there is something to show.
        QTest::newRow("both blank")
            << PaneHealthAlert{{}, {}, u"\t"_s, u"\n "_s, {}} << std::optional<QString>();
    }
    void displaySummary()
    {
        QFETCH(PaneHealthAlert, alert);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(alert.displaySummary(), expected);
    }
};

QTEST_GUILESS_MAIN(PaneEntryTest)
#include "PaneEntryTest.moc"
