#pragma once

// Pairing a second machine's daemon to the development relay for the console's account.

#include "DaemonFixture.h"

#include <BrivaneCore/E2eeCrypto.h>
#include <RelayClientCore/RelayClient.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QUrl>

namespace RelayPairingFixture {

/// Runs `vaskel daemon pair` for `machine` with a pairing code the console asked for. A failure
/// fails the running test.
inline void pairDaemon(const QString &code, const QUrl &relayUrl,
                       const DaemonFixture::VaskelDaemon &machine)
{
    using namespace Qt::StringLiterals;
    QProcess pair;
    pair.setProcessEnvironment(machine.environment());
    pair.start(DaemonFixture::daemonProgram(),
               {u"daemon"_s, u"pair"_s, u"--code-stdin"_s, u"--relay-url"_s, relayUrl.toString(),
                u"--force"_s});
    pair.write(code.toUtf8() + '\n');
    pair.closeWriteChannel();
    QVERIFY(pair.waitForFinished(30000));
    QVERIFY2(pair.exitCode() == 0, pair.readAllStandardError().constData());
}

/// Signs an account up through `console`, gives `deviceId` an end-to-end key at the relay and
/// pairs `machine`'s daemon with a code the console asked for. A failed step fails the running
/// test; callers check `QTest::currentTestFailed()` after it.
inline void pairMachine(RelayClientCore::RelayClient &console, const QString &deviceId,
                        const QUrl &relayUrl, const DaemonFixture::VaskelDaemon &machine)
{
    using namespace Qt::StringLiterals;
    using DaemonFixture::awaitResult;
    const auto account = awaitResult(
        console.registerPublic(u"a@example.test"_s, u"correct horse"_s, u"correct horse"_s));
    QVERIFY(account && account->has_value());

    const auto code = awaitResult(console.pairCodeInit(std::nullopt));
    QVERIFY(code && code->has_value());
    constexpr auto base64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    const auto key = BrivaneCore::E2eeCrypto::generateX25519KeyPair();
    const QJsonObject deviceKey{
        {"deviceId"_L1, deviceId},
        {"encPub"_L1, QString::fromLatin1(key.publicKey.toBase64(base64Url))},
        {"encKeyProof"_L1, QString::fromLatin1(QByteArray(64, 'p').toBase64(base64Url))}};
    const auto keyed = awaitResult(console.perform(console.makeRequest(
        u"/api/e2ee/device-key"_s, "POST", QJsonDocument(deviceKey).toJson(QJsonDocument::Compact))));
    QVERIFY(keyed && keyed->has_value());

    pairDaemon((*code)->code, relayUrl, machine);
}

} // namespace RelayPairingFixture
