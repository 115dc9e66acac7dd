/*
 * Checks how failures are turned into help codes and how a code finds its text in a catalogue.
 * Tool states and network errors go through pure functions that return a code, or nothing when
 * there is no help to offer. Each code has a raw value that is also its name outside the program,
 * and a lookup takes a code, a language and optionally a catalogue file. The tests use small
 * fixture catalogues for the edge cases, and the default catalogue to make sure that no code is
 * left without help.
 */
#include "BrivaneUI/FailureHelp.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace BrivaneUI;
using FailureHelpCodes::ProviderState;

using OptionalCode = std::optional<FailureHelpCode>;
// QTest::addColumn() accepts only types known to the meta-type system, so the column types of
// these tests are declared here.
Q_DECLARE_METATYPE(OptionalCode)
Q_DECLARE_METATYPE(QList<ProviderState>)
Q_DECLARE_METATYPE(QNetworkInformation::Reachability)

namespace {

// The data folder is a macro pasted in front of "/" at compile time, so it must be defined as a
// string literal.
QString fixture(const char *name)
{
    return QStringLiteral(VASKEL_TEST_DATA_DIR "/") + QString::fromLatin1(name);
}

} // namespace

class FailureHelpTest : public QObject
{
    Q_OBJECT

private slots:
    // In each state the first flag says whether the tool is installed and the second whether it
    // needs sign-in.
    void providerIssue_data()
    {
        QTest::addColumn<QList<ProviderState>>("states");
        QTest::addColumn<OptionalCode>("code");
        QTest::newRow("no tools") << QList<ProviderState>{} << OptionalCode();
        QTest::newRow("one missing tool, sign-in or not")
            << QList<ProviderState>{{false, true}} << OptionalCode(FailureHelpCode::providerCLIMissing);
        // An installed tool decides the result: the missing one beside it is not reported.
        QTest::newRow("the installed one needs sign-in")
            << QList<ProviderState>{{true, true}, {false, false}}
            << OptionalCode(FailureHelpCode::providerAuthRequired);
        // One usable tool is enough, so the other's pending sign-in raises no issue.
        QTest::newRow("one installed tool is ready")
            << QList<ProviderState>{{true, true}, {true, false}} << OptionalCode();
    }

    void providerIssue()
    {
        QFETCH(QList<ProviderState>, states);
        QFETCH(OptionalCode, code);
        QCOMPARE(FailureHelpCodes::providerIssue(states), code);
    }

    void transportFailure_data()
    {
        using R = QNetworkInformation::Reachability;
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<R>("reachability");
        QTest::addColumn<OptionalCode>("code");
        // Errors in reaching the host share this code; how the connection failed makes no
        // difference.
        const OptionalCode relay(FailureHelpCode::relayUnreachable);
        QTest::newRow("TLS handshake") << QNetworkReply::SslHandshakeFailedError << R::Online << relay;
        QTest::newRow("host not found") << QNetworkReply::HostNotFoundError << R::Unknown << relay;
        QTest::newRow("closed by the host") << QNetworkReply::RemoteHostClosedError << R::Online
                                            << relay;
        QTest::newRow("refused") << QNetworkReply::ConnectionRefusedError << R::Local << relay;
        QTest::newRow("timed out") << QNetworkReply::TimeoutError << R::Online << relay;
        // Host not found gives the relay code in an earlier row, but with the computer
        // disconnected the offline code takes precedence.
        QTest::newRow("no connection") << QNetworkReply::HostNotFoundError << R::Disconnected
                                       << OptionalCode(FailureHelpCode::networkOffline);
        // Cancelling is no failure to explain, and that holds even while disconnected.
        QTest::newRow("cancelled") << QNetworkReply::OperationCanceledError << R::Disconnected
                                   << OptionalCode();
        // An HTTP error such as not found proves that the server was reached, so it is not a
        // transport failure.
        QTest::newRow("a server's answer") << QNetworkReply::ContentNotFoundError << R::Online
                                           << OptionalCode();
        QTest::newRow("no error") << QNetworkReply::NoError << R::Online << OptionalCode();
    }

    void transportFailure()
    {
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(QNetworkInformation::Reachability, reachability);
        QFETCH(OptionalCode, code);
        QCOMPARE(FailureHelpCodes::transportFailure(error, reachability), code);
    }

    void rawValues()
    {
        // The count has to be raised together with any new code. The round trip below also shows
        // that no two codes share a raw value.
        QCOMPARE(FailureHelpCodes::allCases().size(), 10);
        for (FailureHelpCode code : FailureHelpCodes::allCases())
            QCOMPARE(FailureHelpCodes::fromRawValue(rawValue(code)), code);
        QCOMPARE(FailureHelpCodes::fromRawValue(u"network"_s), std::nullopt);
        // The match is exact in case and covers the whole name, so neither a prefix nor other
        // capitals will do.
        QCOMPARE(FailureHelpCodes::fromRawValue(u"Network_Offline"_s), std::nullopt);
        QCOMPARE(FailureHelpCodes::fromRawValue(u"network_offline"_s),
                 FailureHelpCode::networkOffline);
    }

    void lookup()
    {
        const QString catalogue = fixture("failure-help.json");
        const auto english = FailureHelp::entry(FailureHelpCode::pairingExpired, false, catalogue);
        // The entry is optional and is read below, so the test has to stop here if it is missing.
        QVERIFY(english);
        QCOMPARE(english->recovery.cause, u"The pairing code has expired."_s);
        QCOMPARE(english->labels.recheck, u"Recheck"_s);
        // The contact line joins the catalogue's support address and the raw value of the code.
        QCOMPARE(english->supportContact, u"support@example.invalid · pairing_expired"_s);
        // No fallback from Chinese to English.
        QCOMPARE(FailureHelp::entry(FailureHelpCode::pairingExpired, true, catalogue),
                 std::nullopt);
        const auto chinese = FailureHelp::entry(FailureHelpCode::daemonUnreachable, true, catalogue);
        QVERIFY(chinese);
        QCOMPARE(chinese->recovery.steps.size(), 3);
        QCOMPARE(chinese->labels.copied, u"已复制"_s);
        // A code that the catalogue does not contain gives nothing, just like a missing language.
        QCOMPARE(FailureHelp::entry(FailureHelpCode::daemonStopped, false, catalogue),
                 std::nullopt);
    }

    // One missing or mistyped field rejects the whole catalogue, with the same result as a file
    // that does not exist.
    void rejectedCatalogues_data()
    {
        QTest::addColumn<QString>("catalogue");
        QTest::newRow("no support address") << fixture("failure-help-without-email.json");
        QTest::newRow("steps as one text") << fixture("failure-help-steps-as-text.json");
        QTest::newRow("no file") << fixture("no-such-catalogue.json");
    }

    void rejectedCatalogues()
    {
        QFETCH(QString, catalogue);
        // Even the codes whose own part is well formed are absent.
        QCOMPARE(FailureHelp::entry(FailureHelpCode::daemonUnreachable, false, catalogue),
                 std::nullopt);
    }

    void shippedCatalogueCoversEveryCode()
    {
        for (FailureHelpCode code : FailureHelpCodes::allCases()) {
            for (bool chinese : {false, true}) {
                // Without a path the lookup reads the default catalogue, here for 10 codes in two
                // languages, 20 entries in all.
                const auto entry = FailureHelp::entry(code, chinese);
                // The message names the code, since the loop would otherwise not show which entry
                // is missing.
                QVERIFY2(entry, qPrintable(rawValue(code)));
                QVERIFY(!entry->recovery.cause.isEmpty());
                QVERIFY(!entry->recovery.steps.isEmpty());
                QVERIFY(entry->supportContact.endsWith(u" · "_s + rawValue(code)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(FailureHelpTest)
#include "FailureHelpTest.moc"
