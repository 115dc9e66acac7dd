/*
 * Feeds hand-written catalogue bodies and withdrawn-builds lists to the parser and compares whole
 * results, so a wrong version, build, address or message fails as surely as a wrong kind. The main
 * table goes through evaluateResponse, which reads the list from a file, and then through
 * parseResponse with the same list decoded in memory; both must agree. Separate tables cover
 * skipped entries with their log lines, the list's channel and platform filter, and the addresses
 * built from a host. The last test covers how the channel preference is stored and read back.
 */
#include <UpdateCheckerCore/UpdateParser.h>

#include <DesktopIsolationCore/Defaults.h>

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace UpdateCheckerCore;

using OptionalText = std::optional<QString>;
// Lets an optional host, including an absent one, be a table column.
Q_DECLARE_METATYPE(OptionalText)

namespace {

const QString kHost = u"relay.example.test"_s;

// With an empty file name this is the bare downloads base, the address expected when an entry
// names no file to download.
QUrl download(const QString &file)
{
    return QUrl(u"https://relay.example.test/downloads/"_s + file);
}

// Builds one entry as raw JSON text. `extra` goes in just before the closing brace and must bring
// its own leading comma; nothing is escaped. For example, entry("8", 800, "windows") gives
// {"version":"8","build":800,"channel":"windows"}.
QByteArray entry(const char *version, int build, const char *channel, const char *extra = "")
{
    return QByteArray(R"({"version":")") + version + R"(","build":)" + QByteArray::number(build) +
           R"(,"channel":")" + channel + R"(")" + extra + "}";
}

// Joins the texts unchecked, so a caller can also put something that is no entry, such as a bare
// number, into the array.
QByteArray catalogue(const QList<QByteArray> &entries)
{
    return "[" + QByteArrayList(entries).join(",") + "]";
}

} // namespace

class UpdateParserTest : public QObject
{
    Q_OBJECT

private slots:
    void catalogueIsJudgedAgainstTheRunningBuild_data();
    void catalogueIsJudgedAgainstTheRunningBuild();
    void unreadableEntriesAreLoggedAndSkipped_data();
    void unreadableEntriesAreLoggedAndSkipped();
    void withdrawnListsApplyByChannelAndPlatform_data();
    void withdrawnListsApplyByChannelAndPlatform();
    void aBrokenWithdrawnListFailsWhateverTheStatus();
    void addressesUseTheTrimmedOrDefaultHost_data();
    void addressesUseTheTrimmedOrDefaultHost();
    void theChannelIsStoredAsItsText();
};

void UpdateParserTest::catalogueIsJudgedAgainstTheRunningBuild_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("ownBuild");
    QTest::addColumn<bool>("beta");
    // An empty value means that no policy path is passed at all, not that the file is empty.
    QTest::addColumn<QByteArray>("withdrawnList");
    QTest::addColumn<UpdateResult>("result");
    QTest::addColumn<bool>("allowsCatalogInstall");

    const QByteArray dmg = R"(,"artifacts":[{"name":"mac","filename":"v130.dmg"}])";
    const QByteArray stable130 = entry("1.3.0", 130, "stable", dmg);
    QTest::newRow("newer stable build offered")
        << catalogue({entry("1.2.0", 120, "stable"), stable130}) << 200 << qint64(125) << false
        << QByteArray() << UpdateResult::updateAvailable(u"1.3.0"_s, 130, download(u"v130.dmg"_s))
        << true;
    // An offer needs a build strictly above the running one; 130 against 130 is up to date.
    QTest::newRow("own build equal to the offered one")
        << catalogue({stable130}) << 200 << qint64(130) << false << QByteArray()
        << UpdateResult::upToDate(130) << true;
    // The result carries 140, the running build, not the catalogue's 130. Status 204 shows that
    // the whole 2xx range is accepted, not just 200.
    QTest::newRow("own build higher carries the own build")
        << catalogue({stable130}) << 204 << qint64(140) << false << QByteArray()
        << UpdateResult::upToDate(140) << true;
    // The entry decodes but its channel is not offered, so the message differs from the one for a
    // catalogue without readable entries.
    QTest::newRow("beta entries only, stable channel")
        << catalogue({entry("1.4.0-b", 140, "beta")}) << 200 << qint64(1) << false << QByteArray()
        << UpdateResult::failed(u"No stable release found in the catalog."_s) << true;
    QTest::newRow("beta channel offers the highest beta")
        << catalogue({entry("1.4.0-b", 140, "beta"), entry("1.3.0", 130, "stable")}) << 200
        << qint64(1) << true << QByteArray()
        << UpdateResult::updateAvailable(u"1.4.0-b"_s, 140, download(QString())) << true;
    // The beta channel also takes stable entries, and the build number alone decides: stable 130
    // beats beta 120.
    QTest::newRow("beta channel, stable 130 above beta 120")
        << catalogue({entry("1.2.0-b", 120, "beta"), entry("1.3.0", 130, "stable")}) << 200
        << qint64(1) << true << QByteArray()
        << UpdateResult::updateAvailable(u"1.3.0"_s, 130, download(QString())) << true;
    // Channel names match by exact case, so "Stable" with build 900 is passed over. The message
    // says "stable" even though the beta channel was asked for.
    QTest::newRow("other channels are never offered")
        << catalogue({entry("9", 900, "Stable"), entry("8", 800, "windows")}) << 200 << qint64(1)
        << true << QByteArray()
        << UpdateResult::failed(u"No stable release found in the catalog."_s) << true;
    // Version and file name differ between the two entries, so the result shows which one was
    // taken.
    QTest::newRow("equal builds: the first in the catalogue wins")
        << catalogue({entry("first", 130, "stable", R"(,"artifacts":[{"name":"a","filename":"a.dmg"}])"),
                      entry("second", 130, "stable", R"(,"artifacts":[{"name":"b","filename":"b.dmg"}])")})
        << 200 << qint64(1) << false << QByteArray()
        << UpdateResult::updateAvailable(u"first"_s, 130, download(u"a.dmg"_s)) << true;
    // Build 140 drops out and 130 is offered. Since the withdrawn 140 is at or above 130,
    // allowsCatalogInstall turns false.
    QTest::newRow("withdrawn in the catalogue: next highest, no unpinned install")
        << catalogue({stable130, entry("1.4.0", 140, "stable", R"(,"withdrawn":true)")}) << 200
        << qint64(1) << false << QByteArray()
        << UpdateResult::updateAvailable(u"1.3.0"_s, 130, download(u"v130.dmg"_s)) << false;
    // The presence of a withdrawn_at text is enough: here it is empty and stands beside an
    // explicit false, and 140 is still withdrawn.
    QTest::newRow("withdrawn_at of any text withdraws, also with withdrawn false")
        << catalogue({stable130, entry("1.4.0", 140, "stable", R"(,"withdrawn":false,"withdrawn_at":"")")})
        << 200 << qint64(1) << false << QByteArray()
        << UpdateResult::updateAvailable(u"1.3.0"_s, 130, download(u"v130.dmg"_s)) << false;
    // Only a JSON true in this field withdraws. The wrong type does not make the entry malformed
    // either, so 140 stays on offer.
    QTest::newRow("withdrawn as a string is not withdrawn")
        << catalogue({entry("1.4.0", 140, "stable", R"(,"withdrawn":"yes")")}) << 200 << qint64(1)
        << false << QByteArray()
        << UpdateResult::updateAvailable(u"1.4.0"_s, 140, download(QString())) << true;
    // The entry itself carries no mark; the separate list withdraws 140, with the same outcome as
    // a mark in the catalogue.
    QTest::newRow("highest build in the withdrawn list")
        << catalogue({stable130, entry("1.4.0", 140, "stable")}) << 200 << qint64(1) << false
        << QByteArray(R"([{"channel":"stable","build":140}])")
        << UpdateResult::updateAvailable(u"1.3.0"_s, 130, download(u"v130.dmg"_s)) << false;
    // With nothing left to offer there is no build to hold the withdrawn one against, so the flag
    // stays true although 130 was withdrawn.
    QTest::newRow("every build withdrawn")
        << catalogue({stable130}) << 200 << qint64(1) << false
        << QByteArray(R"([{"channel":"stable","build":130}])")
        << UpdateResult::failed(u"No stable release found in the catalog."_s) << true;
    // The dmg is preferred over an artifact listed before it; array order does not decide between
    // file types.
    QTest::newRow("an archive then a dmg downloads the dmg")
        << catalogue({entry("1.3.0", 130, "stable",
                            R"(,"artifacts":[{"name":"z","filename":"v.zip"},{"name":"m","filename":"v.dmg"}])")})
        << 200 << qint64(1) << false << QByteArray()
        << UpdateResult::updateAvailable(u"1.3.0"_s, 130, download(u"v.dmg"_s)) << true;
    // Without a dmg the other archive is used, even one named for a different platform.
    QTest::newRow("only another archive downloads that archive")
        << catalogue({entry("1.3.0", 130, "stable",
                            R"(,"artifacts":[{"name":"linux","filename":"v.tar.gz"}])")})
        << 200 << qint64(1) << false << QByteArray()
        << UpdateResult::updateAvailable(u"1.3.0"_s, 130, download(u"v.tar.gz"_s)) << true;
    // The missing file name does not cost the entry its offer; only the address falls back to the
    // base.
    QTest::newRow("an artifact without filename leaves the downloads base")
        << catalogue({entry("1.3.0", 130, "stable", R"(,"artifacts":[{"name":"m"}])")}) << 200
        << qint64(1) << false << QByteArray()
        << UpdateResult::updateAvailable(u"1.3.0"_s, 130, download(QString())) << true;
    // An empty but valid array is reported as unreadable, not as having no stable release.
    QTest::newRow("empty array") << QByteArray("[]") << 200 << qint64(1) << false << QByteArray()
                                 << UpdateResult::failed(u"Could not read the release catalog."_s)
                                 << true;
    // The body is a single object, not an array, and could not decode as a catalogue. The result
    // still speaks of the status, so the status is judged first.
    QTest::newRow("429 is retryable")
        << stable130 << 429 << qint64(1) << false << QByteArray()
        << UpdateResult::retryableFailure(
               u"The update catalog is temporarily unavailable (HTTP 429)."_s)
        << true;
    QTest::newRow("503 is retryable")
        << stable130 << 503 << qint64(1) << false << QByteArray()
        << UpdateResult::retryableFailure(
               u"The update catalog is temporarily unavailable (HTTP 503)."_s)
        << true;
    // The body alone would give an offer; the status overrides it, and unlike 429 and 5xx the
    // failure is not retryable.
    QTest::newRow("404 fails") << catalogue({stable130}) << 404 << qint64(1) << false
                               << QByteArray()
                               << UpdateResult::failed(
                                      u"Could not fetch the update catalog (HTTP 404)."_s)
                               << true;
    // A redirect status that reaches the parser is a plain failure like any other outside 2xx.
    QTest::newRow("302 fails") << catalogue({stable130}) << 302 << qint64(1) << false
                               << QByteArray()
                               << UpdateResult::failed(
                                      u"Could not fetch the update catalog (HTTP 302)."_s)
                               << true;
}

void UpdateParserTest::catalogueIsJudgedAgainstTheRunningBuild()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(qint64, ownBuild);
    QFETCH(bool, beta);
    QFETCH(QByteArray, withdrawnList);
    QFETCH(UpdateResult, result);
    QFETCH(bool, allowsCatalogInstall);

    const UpdateChannel channel = beta ? UpdateChannel::Beta : UpdateChannel::Stable;
    std::optional<QString> policyPath;
    QTemporaryDir dir;
    if (!withdrawnList.isEmpty()) {
        policyPath = dir.filePath(u"releases-withdrawn.json"_s);
        // Local to this block on purpose: the destructor closes the file and flushes the bytes
        // before evaluateResponse reads the path.
        QFile file(*policyPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(withdrawnList);
    }
    const auto evaluation =
        UpdateParser::evaluateResponse(body, status, ownBuild, kHost, channel, policyPath);
    // The message may be evaluated even when the check holds, and error() must not be called on an
    // expected that has a value.
    QVERIFY2(evaluation.has_value(), evaluation ? "" : qPrintable(evaluation.error()));
    // Comparing the kind first reports a wrong kind apart from a difference in the other fields.
    QCOMPARE(evaluation->result.kind, result.kind);
    QCOMPARE(evaluation->result, result);
    QCOMPARE(evaluation->allowsCatalogInstall, allowsCatalogInstall);

    // The synchronous entry agrees with the checker's one.
    const auto withdrawn = withdrawnList.isEmpty()
                               ? QSet<qint64>()
                               : UpdateParser::withdrawnBuilds(withdrawnList, channel).value();
    QCOMPARE(UpdateParser::parseResponse(body, status, ownBuild, kHost, channel, withdrawn), result);
}

// Each row pairs a body with the critical log lines it must cause and the result that remains once
// the unreadable parts are dropped.
void UpdateParserTest::unreadableEntriesAreLoggedAndSkipped_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("logLines");
    QTest::addColumn<UpdateResult>("result");

    const QString topLevel =
        u"release catalog: top-level JSON is not a decodable array — treating as empty"_s;
    const UpdateResult unreadable = UpdateResult::failed(u"Could not read the release catalog."_s);
    QTest::newRow("object at the top level") << QByteArray(R"({"version":"1"})")
                                             << QStringList{topLevel} << unreadable;
    QTest::newRow("not JSON") << QByteArray("<html>") << QStringList{topLevel} << unreadable;
    // The index in the log counts raw array positions from 0, and the valid entry behind the
    // number is still offered.
    QTest::newRow("a number before a valid entry")
        << catalogue({"7", entry("1.3.0", 130, "stable")})
        << QStringList{u"release catalog: skipping entry at index 0 — not a JSON object"_s}
        << UpdateResult::updateAvailable(u"1.3.0"_s, 130, download(QString()));
    // A build in quotes is not converted to a number. The log line names the channel when the
    // entry has one and "unknown" otherwise, so both broken entries can be told apart.
    QTest::newRow("build in quotes, and an entry without channel")
        << catalogue({R"({"version":"1","build":"130","channel":"beta"})",
                      R"({"version":"1","build":131})", entry("1.2.0", 120, "stable")})
        << QStringList{u"release catalog: skipping malformed entry at index 0 (channel=beta)"_s,
                       u"release catalog: skipping malformed entry at index 1 (channel=unknown)"_s}
        << UpdateResult::updateAvailable(u"1.2.0"_s, 120, download(QString()));
    // 130.5 is neither rounded nor cut to 130. As it was the only entry, the result is the same as
    // for an empty array.
    QTest::newRow("a fractional build is malformed")
        << catalogue({R"({"version":"1","build":130.5,"channel":"stable"})"})
        << QStringList{u"release catalog: skipping malformed entry at index 0 (channel=stable)"_s}
        << unreadable;
}

void UpdateParserTest::unreadableEntriesAreLoggedAndSkipped()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, logLines);
    QFETCH(UpdateResult, result);

    // The expected lines must be registered before the parse. QTest also fails the test when a
    // registered line never arrives, so this checks that the logging happens.
    for (const QString &line : logLines)
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(line));
    QCOMPARE(UpdateParser::parse(body, 1, kHost, UpdateChannel::Stable, {}), result);
}

void UpdateParserTest::withdrawnListsApplyByChannelAndPlatform_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<bool>("beta");
    QTest::addColumn<QList<qint64>>("builds");

    // Every record has its own build number, so the returned set shows exactly which records
    // passed the filter.
    const QByteArray list = R"([{"channel":"stable","build":1},
                                {"channel":"stable","platform":"macos","build":2},
                                {"channel":"stable","platform":"windows","build":3},
                                {"channel":"beta","build":4},
                                {"channel":"nightly","build":5}])";
    // Build 1 names no platform and 2 names macos, so both apply; 3 is for windows, and 4 and 5
    // are on other channels.
    QTest::newRow("stable") << list << false << QList<qint64>{1, 2};
    // Beta adds build 4 and keeps the stable ones; "nightly" belongs to neither channel, so 5
    // stays out.
    QTest::newRow("beta adds the beta records") << list << true << QList<qint64>{1, 2, 4};
    QTest::newRow("empty list") << QByteArray("[]") << true << QList<qint64>{};
}

void UpdateParserTest::withdrawnListsApplyByChannelAndPlatform()
{
    QFETCH(QByteArray, list);
    QFETCH(bool, beta);
    QFETCH(QList<qint64>, builds);

    const auto withdrawn =
        UpdateParser::withdrawnBuilds(list, beta ? UpdateChannel::Beta : UpdateChannel::Stable);
    QVERIFY(withdrawn.has_value());
    // Compared as sets, since the order of records in the list carries no meaning.
    QCOMPARE(*withdrawn, QSet<qint64>(builds.begin(), builds.end()));
    // The shorthand is fixed to the stable channel, so it can only match in the stable rows.
    if (!beta)
        QCOMPARE(UpdateParser::withdrawnStableBuilds(list).value(), *withdrawn);
}

// An undecodable list must surface as an error and not as a result, even under 503 or 404, where
// the status alone would already give a failure.
void UpdateParserTest::aBrokenWithdrawnListFailsWhateverTheStatus()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"releases-withdrawn.json"_s);
    const QByteArray body = catalogue({entry("1.3.0", 130, "stable")});
    // In order: an object in place of the array, a record without a build, a build in quotes, and
    // text that is not JSON. Unlike a catalogue, where a bad entry is skipped, one bad record here
    // rejects the whole list.
    for (const QByteArray &broken : {QByteArray(R"({"channel":"stable","build":1})"),
                                     QByteArray(R"([{"channel":"stable"}])"),
                                     QByteArray(R"([{"channel":"stable","build":"1"}])"),
                                     QByteArray("not json")}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(broken);
        // Closed by hand because the QFile lives on through the inner loop, while evaluateResponse
        // opens the same path there.
        file.close();
        QVERIFY(!UpdateParser::withdrawnBuilds(broken, UpdateChannel::Stable).has_value());
        for (const int status : {200, 503, 404}) {
            const auto evaluation = UpdateParser::evaluateResponse(body, status, 1, kHost,
                                                                   UpdateChannel::Stable, path);
            QVERIFY2(!evaluation.has_value(), broken.constData());
            QVERIFY(!evaluation.error().isEmpty());
        }
    }
    // A list that is missing is an error too; no list at all is an empty one.
    QVERIFY(!UpdateParser::evaluateResponse(body, 200, 1, kHost, UpdateChannel::Stable,
                                            dir.filePath(u"missing.json"_s))
                 .has_value());
    // Shows that the errors above come from the list: the same body without a policy path offers
    // 130 to build 1.
    QCOMPARE(UpdateParser::evaluateResponse(body, 200, 1, kHost, UpdateChannel::Stable,
                                            std::nullopt)
                 ->result.kind,
             UpdateResult::Kind::UpdateAvailable);
}

void UpdateParserTest::addressesUseTheTrimmedOrDefaultHost_data()
{
    QTest::addColumn<OptionalText>("host");
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QString>("downloads");

    // Taken from the parser and not written out, so the rows hold whatever relay the build has as
    // its default.
    const QString fallback = UpdateParser::defaultHost();
    QTest::newRow("host") << OptionalText(kHost)
                          << u"https://relay.example.test/downloads/releases.json"_s
                          << u"https://relay.example.test/downloads/"_s;
    QTest::newRow("spaces around") << OptionalText(u" relay.example.test\n"_s)
                                   << u"https://relay.example.test/downloads/releases.json"_s
                                   << u"https://relay.example.test/downloads/"_s;
    QTest::newRow("absent") << OptionalText()
                            << u"https://"_s + fallback + u"/downloads/releases.json"_s
                            << u"https://"_s + fallback + u"/downloads/"_s;
    // Trimming leaves nothing, which counts as no host; otherwise the address would have an empty
    // host part.
    QTest::newRow("blank") << OptionalText(u" \t"_s)
                           << u"https://"_s + fallback + u"/downloads/releases.json"_s
                           << u"https://"_s + fallback + u"/downloads/"_s;
}

void UpdateParserTest::addressesUseTheTrimmedOrDefaultHost()
{
    QFETCH(OptionalText, host);
    QFETCH(QString, catalogue);
    QFETCH(QString, downloads);

    QVERIFY(!UpdateParser::defaultHost().isEmpty());
    QVERIFY(!UpdateParser::defaultHost().contains(u'/'));
    QCOMPARE(UpdateParser::releasesURLString(host), catalogue);
    QCOMPARE(UpdateParser::downloadsBase(host), downloads);
}

// Reading is lenient and writing is exact: anything but a known channel text loads as Stable, and
// saving writes the lower-case name.
void UpdateParserTest::theChannelIsStoredAsItsText()
{
    QTemporaryDir dir;
    DesktopIsolationCore::Defaults defaults(dir.filePath(u"defaults.ini"_s));
    const QString key = UpdateChannelPreference::kDefaultsKey;
    // The literal pins the key; under a changed key, choices already stored would no longer be
    // found and would load as Stable.
    QCOMPARE(key, u"brivane.updateChannel"_s);
    QCOMPARE(UpdateChannelPreference::load(defaults), UpdateChannel::Stable);
    // A wrong case, a number and an unknown name: none of them may switch a user to beta.
    for (const QVariant &stored : {QVariant(u"Beta"_s), QVariant(7), QVariant(u"nightly"_s)}) {
        defaults.setValue(key, stored);
        QCOMPARE(UpdateChannelPreference::load(defaults), UpdateChannel::Stable);
    }
    UpdateChannelPreference::save(UpdateChannel::Beta, defaults);
    // Reads the raw value, so that save and load cannot agree on some other text unnoticed.
    QCOMPARE(defaults.value(key), QVariant(u"beta"_s));
    QCOMPARE(UpdateChannelPreference::load(defaults), UpdateChannel::Beta);
    // Inclusion runs one way: Beta takes in stable entries, Stable takes no beta ones, and the
    // text must match by case.
    QVERIFY(includes(UpdateChannel::Beta, u"stable"_s));
    QVERIFY(!includes(UpdateChannel::Stable, u"beta"_s));
    QVERIFY(!includes(UpdateChannel::Beta, u"Beta"_s));
}

// No test here touches a GUI class, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(UpdateParserTest)
#include "UpdateParserTest.moc"
