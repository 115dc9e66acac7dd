/*
 * Runs PairingCompletion against scripted services and compares what it did with what was
 * recorded: command arguments, standard input, delays, alerts, relay queries, polls and reveals.
 * World holds both sides, the answers to give and the calls received, and its services() hands out
 * callbacks that write back into that same object. The data functions fill tables with the answers
 * and the expected trace; the test of the same base name builds a fresh World for its row, awaits
 * the coroutine and compares. Covered are pairing with a typed code, the alerts after a failure,
 * the diagnosis of a refused code, and applying a QR token on this machine.
 */
#include "Status/PairingCompletion.h"
#include "Status/PairingRecovery.h"

#include "SharedUI/LanguageManager.h"

#include "StatusTestSupport.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using Result = ToolRunner::DaemonCommandResult;
using Status = PairCodeRecoveries::Status;
using StatusTestSupport::await;

// The macro specialises a Qt template, so it has to stand outside every namespace.
Q_DECLARE_METATYPE(RelayEndpoint)
Q_DECLARE_METATYPE(std::optional<Status>)

namespace {

// Has the shape that the recovery parser looks for in command output: the "pair-complete failed"
// marker followed by a JSON body with an "error" key. One test feeds it as standard output,
// another as error output, so both streams are covered.
const QString kExpiredBody = u"vaskel: pair-complete failed: HTTP 401 "
                             u"{\"error\":\"invalid, expired, or already-used pair code\"}"_s;

/// Everything the completion does, recorded; the command answers `answer`.
struct World
{
    bool provisioned = true;
    // The fields are, in order, the launch error, the exit code, the standard output and the error
    // output. An empty launch error with exit code 0 counts as success, so a World left at its
    // defaults pairs.
    Result answer{std::nullopt, 0, u"paired"_s, {}};
    QUrl relay{u"https://relay.example.org"_s};
    // Equal to the account number 5 that the QR test passes in, so by default the stored account
    // matches.
    std::optional<qint64> storedAccount = 5;
    // Keyed by the relay's base URL text without a trailing slash. A relay that has no entry
    // yields an empty optional, the same as one whose status could not be had.
    QMap<QString, std::optional<Status>> statusByRelay;

    QList<QStringList> runs;
    QStringList inputs;
    QList<QStringList> detached;
    QList<std::chrono::milliseconds> delays;
    int polls = 0;
    QStringList alerts;
    QStringList statusQueries;
    int reveals = 0;

    // The callbacks capture the address of this World, so it must neither move nor be destroyed
    // while a task that uses them is running.
    PairingCompletion::Services services()
    {
        PairingCompletion::Services s;
        s.provision = [this]() -> QCoro::Task<bool> { co_return provisioned; };
        s.daemonBinaryPath = [] { return u"/opt/tool/vaskel"_s; };
        // Arguments and input arrive by value, so they are stored in the coroutine's own frame and
        // don't depend on the caller's variables.
        s.runWithInput = [this](QStringList arguments, QString input) -> QCoro::Task<Result> {
            runs << arguments;
            inputs << input;
            Result result = answer; // co_return would move the member out
            co_return result;
        };
        s.launchDetached = [this](QStringList arguments) { detached << arguments; };
        // Runs the function at once and just notes the delay. Work that was put off has therefore
        // happened by the time a test reads the counters, and no test waits in real time.
        s.runAfter = [this](std::chrono::milliseconds delay, std::function<void()> function) {
            delays << delay;
            function();
        };
        s.poll = [this] { ++polls; };
        s.showError = [this](const QString &message) { alerts << message; };
        s.pairTokenStatus = [this](QString code,
                                   QString base) -> QCoro::Task<std::optional<Status>> {
            // Relay and code go into one string, in the order of the calls, so a test can tell
            // which relay was asked first and whether a second one was asked at all.
            statusQueries << base + u' ' + code;
            co_return statusByRelay.value(base);
        };
        s.reveal = [this] { ++reveals; };
        s.relayBaseURL = [this] { return relay; };
        s.storedAccountID = [this]() -> QCoro::Task<std::optional<qint64>> {
            co_return storedAccount;
        };
        return s;
    }
};

// Looks the text up in the current application language, so the expected alerts hold whatever
// language the test machine uses.
QString text(const QString &key)
{
    return LanguageManager::localized(key);
}

} // namespace

// Qt Test calls a slot ending in _data to fill the table and then runs the slot of the same base
// name once for each row. The two names must stay in step, or the test would find no data to
// fetch.
class PairingCompletionTest : public QObject
{
    Q_OBJECT

private slots:
    void pairsOnStandardInput_data();
    void pairsOnStandardInput();
    void explainsFailures_data();
    void explainsFailures();
    void diagnosesRefusedCodes_data();
    void diagnosesRefusedCodes();
    void appliesQrToken_data();
    void appliesQrToken();
};

// The rows differ in how the relay is given and in whether the caller asks for a reveal; the
// pairing itself succeeds in all three.
void PairingCompletionTest::pairsOnStandardInput_data()
{
    QTest::addColumn<RelayEndpoint>("endpoint");
    QTest::addColumn<bool>("reveals");
    QTest::addColumn<QString>("relayText");

    QTest::newRow("custom with a slash, revealed")
        << RelayEndpoint::customURL(u"https://r.example.org/"_s) << true
        << u"https://r.example.org"_s;
    QTest::newRow("custom without one, not revealed")
        << RelayEndpoint::customURL(u"https://r.example.org"_s) << false
        << u"https://r.example.org"_s;
    // A built-in relay is passed on the command line just as a custom one is, not left for the
    // daemon to assume.
    QTest::newRow("built-in") << RelayEndpoint::global() << false << u"https://relay.nelvar.dev"_s;
}

// Follows the successful path from the command to the service installation and the later poll. The
// whole argument list is compared, so the test fails if the pairing code turns up among the
// arguments instead of on standard input.
void PairingCompletionTest::pairsOnStandardInput()
{
    QFETCH(RelayEndpoint, endpoint);
    QFETCH(bool, reveals);
    QFETCH(QString, relayText);
    World world;
    const auto paired = await(PairingCompletion::completePairing(world.services(), u"ABCD1234"_s,
                                                                 endpoint, true, reveals));
    QCOMPARE(paired, std::optional(true));
    QCOMPARE(world.runs, (QList<QStringList>{{u"daemon"_s, u"pair"_s, u"--code-stdin"_s,
                                              u"--relay-url"_s, relayText, u"--force"_s}}));
    QCOMPARE(world.inputs, QStringList{u"ABCD1234"_s});
    // The service is installed through the detached launcher, whose result nobody awaits, and not
    // through the command runner; runs above therefore holds a single entry.
    QCOMPARE(world.detached, (QList<QStringList>{{u"daemon"_s, u"install-service"_s}}));
    // One delay of two seconds is asked for. World calls the delayed function immediately, so the
    // poll count can be checked straight away.
    QCOMPARE(world.delays, QList<std::chrono::milliseconds>{2000ms});
    QCOMPARE(world.polls, 1);
    QCOMPARE(world.reveals, reveals ? 1 : 0);
    QVERIFY(world.alerts.isEmpty());
}

// Each row pairs one way of failing with the exact alert. An empty alert text means that no alert
// may appear.
void PairingCompletionTest::explainsFailures_data()
{
    QTest::addColumn<bool>("provisioned");
    QTest::addColumn<Result>("answer");
    QTest::addColumn<bool>("showsAlerts");
    QTest::addColumn<QString>("alert");

    // Longer than the 400 characters an alert quotes: of these 1000 characters the expected text
    // keeps the first 400.
    const QString longOutput(1000, u'x');
    // Provisioning fails here, so the command is never started and the default Result is just a
    // filler for the column.
    QTest::newRow("no daemon") << false << Result() << true
                               << u"Daemon binary not found in the app bundle.\n\nPlease "
                                  u"reinstall Nelvar.app."_s;
    // A launch error takes precedence over the exit code: the alert gives the error and the path
    // of the binary, and the -1 is not mentioned.
    QTest::newRow("not launched") << true << Result{u"no such file"_s, -1, {}, {}} << true
                                  << u"Could not launch daemon binary:\nno such file\n\nPath: "
                                     u"/opt/tool/vaskel"_s;
    // Exit 137 has a text of its own, which replaces the output: "some output" does not appear in
    // the alert.
    QTest::newRow("killed, with output naming nothing")
        << true << Result{std::nullopt, 137, u"some output"_s, {}} << true
        << u"Pairing failed.\n\nExit 137 — macOS killed the process (Gatekeeper). Try again; "
           u"quarantine has been stripped and it should work now."_s;
    QTest::newRow("long output cut") << true << Result{std::nullopt, 2, longOutput, {}} << true
                                     << u"Pairing failed.\n\nExit 2\n\n"_s + longOutput.first(400);
    // Both streams are trimmed before they are joined by a line break, so " out \n" and "\n err "
    // become "out\nerr".
    QTest::newRow("both outputs, trimmed")
        << true << Result{std::nullopt, 1, u" out \n"_s, u"\n err "_s} << true
        << u"Pairing failed.\n\nExit 1\n\nout\nerr"_s;
    // Error output made of two spaces is empty once trimmed, so it counts as no output and brings
    // up the hint about a fresh token.
    QTest::newRow("no output") << true << Result{std::nullopt, 1, {}, u"  "_s} << true
                               << u"Pairing failed.\n\nExit 1 — no output. The token may have "
                                  u"expired; get a fresh one from the iOS app."_s;
    // A reason recognised in the error output replaces the exit code text altogether. It is not
    // the expired code reason, so no relay is asked about the code.
    QTest::newRow("another recovery")
        << true
        << Result{std::nullopt,
                  1,
                  {},
                  u"vaskel: pair-complete failed: HTTP 403 {\"error\":\"account_or_region_mismatch\"}"_s}
        << true << PairingRecoveries::message(PairingRecovery::AccountOrRegionMismatch);
    // With alerts on, this output would lead to a status query, as the refused code test shows.
    // With alerts off there is neither a query nor an alert.
    QTest::newRow("alerts off") << true << Result{std::nullopt, 1, kExpiredBody, {}} << false
                                << QString();
}

void PairingCompletionTest::explainsFailures()
{
    QFETCH(bool, provisioned);
    QFETCH(Result, answer);
    QFETCH(bool, showsAlerts);
    QFETCH(QString, alert);
    World world;
    world.provisioned = provisioned;
    world.answer = answer;
    // A reveal is requested in every row, so the zero count below shows that a failed pairing does
    // not carry it out.
    const auto paired = await(PairingCompletion::completePairing(
        world.services(), u"ABCD1234"_s, RelayEndpoint::global(), showsAlerts, true));
    QCOMPARE(paired, std::optional(false));
    QCOMPARE(world.alerts, alert.isEmpty() ? QStringList() : QStringList{alert});
    // The command runs once at most: a failure is not retried, and without a provisioned daemon it
    // is not run at all.
    QCOMPARE(world.runs.size(), provisioned ? 1 : 0);
    QVERIFY(world.detached.isEmpty());
    QCOMPARE(world.reveals, 0);
    QVERIFY(world.statusQueries.isEmpty());
}

// The column "current" is the answer of the relay that was paired with and "other" that of the
// opposite region. The queries are listed in the order they must be made.
void PairingCompletionTest::diagnosesRefusedCodes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<RelayEndpoint>("endpoint");
    QTest::addColumn<std::optional<Status>>("current");
    QTest::addColumn<std::optional<Status>>("other");
    QTest::addColumn<QStringList>("queries");
    QTest::addColumn<QString>("key");

    const QString global = u"https://relay.nelvar.dev"_s;
    const QString china = u"https://relay.nelvar.cn"_s;
    const QString longCode(64, u'a');
    // A six character code is called unrecognized without asking the relay, although the relay
    // would have said Expired. Codes of 8 and 64 characters in the other rows are looked up.
    QTest::newRow("six characters, relay not asked")
        << u"ABC123"_s << RelayEndpoint::global() << std::optional(Status::Expired)
        << std::optional<Status>() << QStringList() << u"setup.pairCode.unrecognized"_s;
    QTest::newRow("expired") << u"ABCD1234"_s << RelayEndpoint::global()
                             << std::optional(Status::Expired) << std::optional<Status>()
                             << QStringList{global + u" ABCD1234"_s} << u"setup.pairCode.expired"_s;
    QTest::newRow("consumed pair-init token")
        << longCode << RelayEndpoint::china() << std::optional(Status::Consumed)
        << std::optional<Status>() << QStringList{china + u' ' + longCode}
        << u"setup.pairCode.consumed"_s;
    // NotFound on the first relay leads to a second query. The other region knows the code as
    // Valid, which turns the result into a region mismatch.
    QTest::newRow("valid on the China relay")
        << u"ABCD1234"_s << RelayEndpoint::global() << std::optional(Status::NotFound)
        << std::optional(Status::Valid)
        << QStringList{global + u" ABCD1234"_s, china + u" ABCD1234"_s}
        << u"setup.pairCode.regionMismatch"_s;
    // The code is Valid on the global relay too, but a custom relay has no counterpart, so the
    // query list must end after one entry.
    QTest::newRow("custom relay has no other region")
        << u"ABCD1234"_s << RelayEndpoint::customURL(u"https://r.example.org/"_s)
        << std::optional(Status::NotFound) << std::optional(Status::Valid)
        << QStringList{u"https://r.example.org ABCD1234"_s} << u"setup.pairCode.unrecognized"_s;
}

void PairingCompletionTest::diagnosesRefusedCodes()
{
    QFETCH(QString, code);
    QFETCH(RelayEndpoint, endpoint);
    QFETCH(std::optional<Status>, current);
    QFETCH(std::optional<Status>, other);
    QFETCH(QStringList, queries);
    QFETCH(QString, key);
    World world;
    // The refusal comes on error output here, and this is what sends the completion on to the
    // status queries.
    world.answer = Result{std::nullopt, 1, {}, kExpiredBody};
    world.statusByRelay.insert(endpoint.baseURLText(), current);
    // Global is set against China; China and a custom relay are set against Global. For the custom
    // row this puts a Valid answer where a wrong second query would find it.
    const QString otherBase = endpoint.kind == RelayEndpoint::Kind::Global
                                  ? RelayEndpoint::china().baseURLText()
                                  : RelayEndpoint::global().baseURLText();
    world.statusByRelay.insert(otherBase, other);
    const auto paired =
        await(PairingCompletion::completePairing(world.services(), code, endpoint, true, true));
    QCOMPARE(paired, std::optional(false));
    QCOMPARE(world.statusQueries, queries);
    QCOMPARE(world.alerts, QStringList{text(key)});
    // Guards the comparison above: if the lookup gave back the key for a missing text, both sides
    // would be equal and the alert would show a bare key.
    QVERIFY(world.alerts.first() != key);
}

// An empty relayText means that the token must be turned down before any command runs. Otherwise
// it is the relay expected in the arguments.
void PairingCompletionTest::appliesQrToken_data()
{
    QTest::addColumn<std::optional<QUrl>>("relayURL");
    QTest::addColumn<bool>("accountVerified");
    QTest::addColumn<std::optional<qint64>>("stored");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<QString>("relayText");
    QTest::addColumn<QString>("alert");

    const QUrl own(u"https://relay.example.org"_s);
    QTest::newRow("applied") << std::optional(own) << false << std::optional<qint64>(5) << 0 << true
                             << own.toString() << QString();
    // Without a relay in the token the machine's own one is used, and a verified account makes up
    // for the missing stored number.
    QTest::newRow("replacement, no relay given")
        << std::optional<QUrl>() << true << std::optional<qint64>() << 0 << true << own.toString()
        << QString();
    // Here and in the next two rows the relay or the stored account does not fit. The token is
    // refused quietly, with neither a command nor an alert.
    QTest::newRow("another relay")
        << std::optional(QUrl(u"https://other.example.org"_s)) << false << std::optional<qint64>(5)
        << 0 << false << QString() << QString();
    QTest::newRow("no stored account") << std::optional(own) << false << std::optional<qint64>()
                                       << 0 << false << QString() << QString();
    QTest::newRow("another account") << std::optional(own) << false << std::optional<qint64>(6) << 0
                                     << false << QString() << QString();
    // The checks pass and the command runs, but it exits with 3, so this is the one refusal in the
    // table that the user is told about.
    QTest::newRow("exit 3") << std::optional(own) << false << std::optional<qint64>(5) << 3 << false
                            << own.toString()
                            << u"QR pairing completed on your account, but this Mac couldn't "
                               u"apply it locally.\n\nExit 3. Update the daemon and retry QR "
                               u"pairing."_s;
}

void PairingCompletionTest::appliesQrToken()
{
    QFETCH(std::optional<QUrl>, relayURL);
    QFETCH(bool, accountVerified);
    QFETCH(std::optional<qint64>, stored);
    QFETCH(int, exitCode);
    QFETCH(bool, applied);
    QFETCH(QString, relayText);
    QFETCH(QString, alert);
    World world;
    world.storedAccount = stored;
    // Both output streams stay empty, so the exit code alone decides between success and failure.
    world.answer = Result{std::nullopt, exitCode, {}, {}};
    const QString token = u"daemon.token.secret"_s;
    const auto result = await(PairingCompletion::applyQrPairingLocally(
        world.services(), token, relayURL, 5, accountVerified));
    QCOMPARE(result, std::optional(applied));
    if (relayText.isEmpty()) {
        QVERIFY(world.runs.isEmpty());
    } else {
        // The expected list comes from ToolRunner itself, so the test pins down the relay handed
        // to it and not the wording of the options. The token must travel on standard input.
        QCOMPARE(world.runs, (QList<QStringList>{ToolRunner::qrApplyArguments(relayText)}));
        QCOMPARE(world.inputs, QStringList{token});
    }
    QCOMPARE(world.alerts, alert.isEmpty() ? QStringList() : QStringList{alert});
    QCOMPARE(world.reveals, applied ? 1 : 0);
    QCOMPARE(world.polls, applied ? 1 : 0);
}

// Starts a QCoreApplication, which gives the coroutines an event loop without needing a display.
// The moc include has to follow because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(PairingCompletionTest)

#include "PairingCompletionTest.moc"
