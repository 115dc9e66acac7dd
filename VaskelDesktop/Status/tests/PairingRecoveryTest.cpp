/*
 * Checks how a refused pairing is turned into a reason and a text for the user. The parsers are
 * given a relay's JSON body, or command output with such a body inside, and must yield a
 * PairingRecovery or nothing. The diagnosis takes the status of a code on one relay, asks the
 * other region where that can help, and yields a PairCodeRecovery. These parts are driven by
 * tables, while the texts are checked in one test that switches the shared application language
 * and then puts it back.
 */
#include "Status/PairingRecovery.h"
#include "Status/PairCodeRecovery.h"

#include "SharedUI/LanguageManager.h"
#include "StatusTestSupport.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Status = PairCodeRecoveries::Status;
using StatusTestSupport::await;

Q_DECLARE_METATYPE(std::optional<PairingRecovery>)
Q_DECLARE_METATYPE(std::optional<Status>)
Q_DECLARE_METATYPE(PairCodeRecovery)

class PairingRecoveryTest : public QObject
{
    Q_OBJECT

private slots:
    void readsRelayBodies_data();
    void readsRelayBodies();
    void readsCommandOutput_data();
    void readsCommandOutput();
    void textsComeFromThePairingTable();
    void diagnosesRefusedCodes_data();
    void diagnosesRefusedCodes();
};

// The value of "error" must match exactly: a capital letter or a leading space is enough to leave
// it unrecognised, while further keys in the body do no harm.
void PairingRecoveryTest::readsRelayBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<PairingRecovery>>("expected");
    // The table accepts a cell only in the exact type of its column, so a bare std::nullopt would
    // not fit.
    const std::optional<PairingRecovery> none;

    QTest::newRow("machine identity required")
        << QByteArray(R"({"error":"machine_identity_required"})")
        << std::optional(PairingRecovery::ExpiredCode);
    QTest::newRow("used code") << QByteArray(
                                      R"({"error":"invalid, expired, or already-used pair code"})")
                               << std::optional(PairingRecovery::ExpiredCode);
    QTest::newRow("mismatch with further keys")
        << QByteArray(R"({"error":"account_or_region_mismatch","message":"x","requestId":"1"})")
        << std::optional(PairingRecovery::AccountOrRegionMismatch);
    // Shares its result with the plain mismatch above: several relay errors may lead to one
    // recovery.
    QTest::newRow("another account")
        << QByteArray(R"({"error":"machine_registered_to_another_account"})")
        << std::optional(PairingRecovery::AccountOrRegionMismatch);
    QTest::newRow("letter case differs") << QByteArray(R"({"error":"Invalid_Token"})") << none;
    QTest::newRow("surrounding spaces") << QByteArray(R"({"error":" invalid_token"})") << none;
    // The right word under another key does not count, so the parser must not simply search the
    // body for known words.
    QTest::newRow("no error key") << QByteArray(R"({"message":"invalid_token"})") << none;
    QTest::newRow("error not a string") << QByteArray(R"({"error":7})") << none;
    QTest::newRow("empty body") << QByteArray() << none;
}

void PairingRecoveryTest::readsRelayBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(std::optional<PairingRecovery>, expected);
    QCOMPARE(PairingRecoveries::fromRelayResponse(body), expected);
}

void PairingRecoveryTest::readsCommandOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<std::optional<PairingRecovery>>("expected");
    const std::optional<PairingRecovery> none;

    // The first line has the marker and a readable body, but "boom" is no known error. The search
    // must go on to the second line instead of giving up there.
    QTest::newRow("second line names it")
        << u"vaskel: pair-complete failed: HTTP 500 {\"error\":\"boom\"}\n"
           u"vaskel: pair-complete failed: HTTP 401 {\"error\":\"invalid_token\"}\n"_s
        << std::optional(PairingRecovery::ExpiredCode);
    QTest::newRow("no braces") << u"vaskel: pair-complete failed: HTTP 401"_s << none;
    // The only closing brace comes before the opening one. Taking the span from the first "{" to
    // the last "}" would give an end ahead of its start, which must count as no body.
    QTest::newRow("closing brace only before the opening one")
        << u"} pair-complete failed: HTTP 401 {\"error\":\"invalid_token\""_s << none;
    // A valid body alone is not enough; the marker has to precede it.
    QTest::newRow("body without the marker") << u"{\"error\":\"invalid_token\"}"_s << none;
    // Blank lines, a log prefix and a remark after the closing brace are all left out of the body.
    QTest::newRow("text around the body")
        << u"\n\nlog: pair-complete failed: HTTP 403 {\"error\":\"account_or_region_mismatch\"} "
           u"(ref 12)\n"_s
        << std::optional(PairingRecovery::AccountOrRegionMismatch);
}

void PairingRecoveryTest::readsCommandOutput()
{
    QFETCH(QString, output);
    QFETCH(std::optional<PairingRecovery>, expected);
    QCOMPARE(PairingRecoveries::fromCommandOutput(output), expected);
}

// Reads texts first in whatever language is set, then in a chosen application language, then in a
// locale passed by the caller.
void PairingRecoveryTest::textsComeFromThePairingTable()
{
    const QString waiting = PairingRecoveries::title(PairingRecovery::WaitingSync);
    QVERIFY(!waiting.isEmpty());
    QVERIFY(!waiting.contains(u"waiting_sync"_s));
    // An unknown key comes back unchanged. That is why the next check, a result different from its
    // key, proves that the entry exists.
    QCOMPARE(PairingRecoveries::pairingCopy(u"no_such.key"_s), u"no_such.key"_s);
    QVERIFY(PairingRecoveries::pairingCopy(u"registered_elsewhere.message"_s) !=
            u"registered_elsewhere.message"_s);
    // The texts follow the application language.
    LanguageManager &language = LanguageManager::shared();
    // The manager is shared by the whole process, so the earlier choice is kept here and set again
    // before the locale checks.
    const AppLanguage before = language.selectedLanguage();
    language.setSelectedLanguage(AppLanguage::German);
    QCOMPARE(PairingRecoveries::title(PairingRecovery::WaitingSync),
             u"Warten auf Synchronisierung"_s);
    language.setSelectedLanguage(AppLanguage::English);
    QCOMPARE(PairingRecoveries::title(PairingRecovery::WaitingSync), u"Waiting for sync"_s);
    language.setSelectedLanguage(before);
    // A passed locale decides, whatever the application language.
    QCOMPARE(PairingRecoveries::title(PairingRecovery::ExpiredCode, QLocale(u"ja_JP"_s)),
             u"コードの有効期限切れ"_s);
    // For this message the French locale is expected to give the English sentence, so adding a
    // French text means changing this line.
    QCOMPARE(PairingRecoveries::message(PairingRecovery::CameraPermissionDenied,
                                        QLocale(u"fr_FR"_s)),
             u"Allow camera access to scan the pairing code."_s);
    QCOMPARE(PairingRecoveries::pairingCopy(u"same_account.instruction"_s, QLocale(u"ko_KR"_s)),
             u"휴대폰과 이 컴퓨터에서 같은 계정으로 로그인하세요."_s);
}

// otherChecks counts how often the other region is asked. Only NotFound makes the question
// worthwhile; the rows with any other status expect 0, even though the other region would answer
// Valid.
void PairingRecoveryTest::diagnosesRefusedCodes_data()
{
    QTest::addColumn<std::optional<Status>>("current");
    QTest::addColumn<std::optional<Status>>("otherRegion");
    QTest::addColumn<PairCodeRecovery>("expected");
    QTest::addColumn<int>("otherChecks");

    QTest::newRow("no status") << std::optional<Status>() << std::optional(Status::Valid)
                               << PairCodeRecovery::Unrecognized << 0;
    // The relay refused the code yet calls it Valid, so the status explains nothing and the result
    // stays Unrecognized.
    QTest::newRow("valid") << std::optional(Status::Valid) << std::optional(Status::Valid)
                           << PairCodeRecovery::Unrecognized << 0;
    QTest::newRow("expired") << std::optional(Status::Expired) << std::optional(Status::Valid)
                             << PairCodeRecovery::Expired << 0;
    QTest::newRow("consumed") << std::optional(Status::Consumed) << std::optional(Status::Valid)
                              << PairCodeRecovery::Consumed << 0;
    QTest::newRow("valid on the other region")
        << std::optional(Status::NotFound) << std::optional(Status::Valid)
        << PairCodeRecovery::RegionMismatch << 1;
    // Only Valid in the other region means a mismatch; a code that has expired there is still
    // reported as Unrecognized.
    QTest::newRow("expired on the other region")
        << std::optional(Status::NotFound) << std::optional(Status::Expired)
        << PairCodeRecovery::Unrecognized << 1;
    QTest::newRow("unknown everywhere")
        << std::optional(Status::NotFound) << std::optional<Status>()
        << PairCodeRecovery::Unrecognized << 1;
}

void PairingRecoveryTest::diagnosesRefusedCodes()
{
    QFETCH(std::optional<Status>, current);
    QFETCH(std::optional<Status>, otherRegion);
    QFETCH(PairCodeRecovery, expected);
    QFETCH(int, otherChecks);
    int checks = 0;
    // A named closure, because a lambda coroutine reaches its captures through the closure object,
    // which must outlive the task.
    const auto check = [&]() -> QCoro::Task<std::optional<Status>> {
        ++checks;
        co_return otherRegion;
    };
    QCOMPARE(await(PairCodeRecoveries::diagnose(current, check)), std::optional(expected));
    QCOMPARE(checks, otherChecks);
}

// Runs with an event loop but without a GUI; the generated moc code is included after the class it
// describes.
QTEST_GUILESS_MAIN(PairingRecoveryTest)

#include "PairingRecoveryTest.moc"
