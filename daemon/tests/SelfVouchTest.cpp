// The daemon's "self-vouch": the account its own token names, and the refusals that never reach
// the relay (no pairing, another account, missing arguments).
#include "SelfVouch.h"
#include "CommandRegistry.h"
#include "DaemonContext.h"
#include "RelaySettings.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Daemon;

namespace {

// Builds a token in the shape of a JWT: three base64url parts without padding, joined by dots. The
// last part is just the encoded word "signature", no real HMAC, so these tokens serve code that
// reads the claims.
QString tokenWithClaims(const QByteArray &claims)
{
    const auto part = [](const QByteArray &bytes) {
        return QString::fromLatin1(
            bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return part(R"({"alg":"HS256"})") + u'.' + part(claims) + u'.' + part("signature");
}

} // namespace

class SelfVouchTest : public QObject
{
    Q_OBJECT

private slots:
    void readsTheAccountOfItsToken_data();
    void readsTheAccountOfItsToken();
    void refusesWithoutAskingTheRelay_data();
    void refusesWithoutAskingTheRelay();
};

// A token that names no whole-number account must give an empty optional. The number 42 gives 42,
// while the text "42" and the fraction 4.5 give nothing instead of being converted or rounded.
void SelfVouchTest::readsTheAccountOfItsToken_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<std::optional<qint64>>("userId");
    QTest::newRow("daemon token") << tokenWithClaims(R"({"kind":"daemon","user_id":42})")
                                  << std::optional<qint64>(42);
    QTest::newRow("user id as text")
        << tokenWithClaims(R"({"user_id":"42"})") << std::optional<qint64>();
    QTest::newRow("fractional user id")
        << tokenWithClaims(R"({"user_id":4.5})") << std::optional<qint64>();
    QTest::newRow("no user id") << tokenWithClaims(R"({"kind":"daemon"})")
                                << std::optional<qint64>();
    // Two parts instead of the three a token has, so there is no account to read.
    QTest::newRow("two segments") << u"abc.def"_s << std::optional<qint64>();
    // The number of parts is right, but '*' and '!' are outside the base64url alphabet, so the
    // claims cannot be decoded.
    QTest::newRow("claims not base64url") << u"a.*!.c"_s << std::optional<qint64>();
}

void SelfVouchTest::readsTheAccountOfItsToken()
{
    QFETCH(QString, token);
    QFETCH(std::optional<qint64>, userId);
    QCOMPARE(daemonTokenUserId(token), userId);
}

// Each row spoils one thing in a request that would otherwise be complete: the pairing, the
// account or the request id. The token of a paired daemon names user 42, so user 43 is another
// account.
void SelfVouchTest::refusesWithoutAskingTheRelay_data()
{
    QTest::addColumn<bool>("paired");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("error");
    const QJsonObject own{{u"deviceId"_s, u"dev-1"_s},
                          {u"requestId"_s, u"req-1"_s},
                          {u"userId"_s, 42},
                          {u"deviceName"_s, u"box"_s}};
    QJsonObject other = own;
    other.insert(u"userId"_s, 43);
    QJsonObject noRequest = own;
    noRequest.remove(u"requestId"_s);
    QTest::newRow("not paired") << false << own << u"this daemon is not paired"_s;
    QTest::newRow("another account")
        << true << other << u"this daemon is paired with another account"_s;
    QTest::newRow("no request id")
        << true << noRequest << u"self-vouch needs deviceId, requestId and userId"_s;
}

// Runs the registered self-vouch handler on a fresh data home and compares the refusal's exact
// text.
void SelfVouchTest::refusesWithoutAskingTheRelay()
{
    QFETCH(bool, paired);
    QFETCH(QJsonObject, args);
    QFETCH(QString, error);

    // Token and relay settings go to a folder of this row's own, which is removed when the
    // function returns.
    QTemporaryDir home;
    DaemonContext context;
    context.paths.dataHome = home.path();
    context.paths.daemonFolder = home.filePath(u"daemon"_s);
    QVERIFY(QDir().mkpath(context.paths.daemonFolder));
    // Leaves the folder that will hold the token open to its owner only, mode 0700.
    QFile::setPermissions(context.paths.daemonFolder,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The token and the relay settings together make up the pairing; the row that is not paired
    // has neither.
    if (paired) {
        QVERIFY(writeDaemonToken(
            context.paths, tokenWithClaims(R"({"kind":"daemon","user_id":42,"daemon_id":1})")));
        // A relay nobody listens on: a refusal must come before any request.
        QVERIFY((RelaySettings{QUrl(u"http://127.0.0.1:1"_s), 1}.write(context.paths)));
    }
    CommandRegistry registry;
    registerSelfVouch(registry, context);
    const OneShotHandler *handler = registry.oneShot(u"self-vouch"_s);
    QVERIFY(handler);
    std::optional<CommandOutcome> outcome;
    // The handler is a coroutine. Its result is handed to the callback, and the timed check below
    // runs the event loop until it is there.
    QCoro::connect((*handler)(args), this, [&outcome](CommandOutcome o) { outcome = o; });
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 5000);
    QCOMPARE(outcome->succeeded(), false);
    // A request to the dead relay would end in failure too, so it is the exact text that shows the
    // refusal came first.
    QCOMPARE(outcome->error, error);
}

QTEST_GUILESS_MAIN(SelfVouchTest)

#include "SelfVouchTest.moc"
