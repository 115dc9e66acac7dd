#include <HostPlatform/NetworkSession.h>

#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

using namespace HostPlatform;

namespace {

constexpr QByteArrayView kToken = "Bearer secret-token-1";

QByteArray readFixture(const char *name)
{
    QFile file(QStringLiteral(VASKEL_TEST_DATA_DIR "/") + QLatin1StringView(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QSslCertificate loopbackCertificate()
{
    return QSslCertificate(readFixture("loopback-cert.pem"), QSsl::Pem);
}

/// One origin on 127.0.0.1, plain or TLS. "/from" answers 302 with `location`; any other path
/// answers 200 "landed". Every request's path and headers are recorded.
class Origin
{
public:
    struct Seen
    {
        QString path;
        QList<QPair<QByteArray, QByteArray>> headers;

        bool carries(QByteArrayView name) const
        {
            for (const auto &[key, value] : headers) {
                if (key.compare(name, Qt::CaseInsensitive) == 0)
                    return true;
            }
            return false;
        }
    };

    explicit Origin(bool tls) : m_tls(tls)
    {
        if (tls) {
            m_server.sslSetup(loopbackCertificate(),
                              QSslKey(readFixture("loopback-key.pem"), QSsl::Rsa, QSsl::Pem));
        }
        m_server.route("/from", [this](const QHttpServerRequest &request) {
            record(request);
            QHttpServerResponse response(QHttpServerResponse::StatusCode::Found);
            response.addHeader("Location", location.toEncoded());
            return response;
        });
        m_server.route("/<arg>", [this](const QString &, const QHttpServerRequest &request) {
            record(request);
            return QHttpServerResponse("landed");
        });
        m_port = m_server.listen(QHostAddress::LocalHost);
    }

    bool isListening() const { return m_port != 0; }
    QUrl url(const QString &path) const
    {
        return QUrl(
            u"%1://127.0.0.1:%2%3"_s.arg(m_tls ? u"https"_s : u"http"_s).arg(m_port).arg(path));
    }

    QUrl location;
    QList<Seen> seen;

private:
    void record(const QHttpServerRequest &request)
    {
        seen << Seen{request.url().path(), request.headers()};
    }

    bool m_tls = false;
    QHttpServer m_server;
    quint16 m_port = 0;
};

enum class Target { SameOrigin, OtherPlainOrigin, OtherTlsOrigin };

} // namespace

Q_DECLARE_METATYPE(Target)

class NetworkSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void policyOfARequest_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("cookie");
        QTest::addColumn<QNetworkRequest::RedirectPolicy>("policy");
        QTest::newRow("no credential: same origin only")
            << QByteArray() << false << QNetworkRequest::SameOriginRedirectPolicy;
        QTest::newRow("bearer token: none")
            << QByteArray("Authorization") << false << QNetworkRequest::ManualRedirectPolicy;
        QTest::newRow("lower-case header name: none")
            << QByteArray("authorization") << false << QNetworkRequest::ManualRedirectPolicy;
        QTest::newRow("proxy credential: none")
            << QByteArray("Proxy-Authorization") << false << QNetworkRequest::ManualRedirectPolicy;
        QTest::newRow("raw cookie: none")
            << QByteArray("Cookie") << false << QNetworkRequest::ManualRedirectPolicy;
        QTest::newRow("cookie through the known header: none")
            << QByteArray() << true << QNetworkRequest::ManualRedirectPolicy;
        QTest::newRow("other header: same origin only")
            << QByteArray("Accept") << false << QNetworkRequest::SameOriginRedirectPolicy;
    }

    void policyOfARequest()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, cookie);
        QFETCH(QNetworkRequest::RedirectPolicy, policy);
        QNetworkRequest request(QUrl(u"https://relay.example/api"_s));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        if (!header.isEmpty())
            request.setRawHeader(header, "x");
        if (cookie) {
            request.setHeader(
                QNetworkRequest::CookieHeader,
                QVariant::fromValue(QList<QNetworkCookie>{QNetworkCookie("session", "1")}));
        }
        QCOMPARE(redirectPolicyFor(request), policy);
        applyRedirectPolicy(request);
        QCOMPARE(request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(), int(policy));
    }

    void redirects_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<Target>("target");
        QTest::addColumn<bool>("token");
        QTest::addColumn<bool>("followed");
        QTest::newRow("same origin, no credential: followed")
            << false << Target::SameOrigin << false << true;
        QTest::newRow("same origin with a bearer token: not followed")
            << false << Target::SameOrigin << true << false;
        QTest::newRow("loopback to another plain origin with a token: refused")
            << false << Target::OtherPlainOrigin << true << false;
        QTest::newRow("another plain origin, no credential: refused")
            << false << Target::OtherPlainOrigin << false << false;
        QTest::newRow("https to http, no credential: refused")
            << true << Target::OtherPlainOrigin << false << false;
        QTest::newRow("https to http with a token: refused")
            << true << Target::OtherPlainOrigin << true << false;
        QTest::newRow("https same origin, no credential: followed")
            << true << Target::SameOrigin << false << true;
        QTest::newRow("https same origin with a token: not followed")
            << true << Target::SameOrigin << true << false;
        QTest::newRow("https to another https origin, no credential: refused")
            << true << Target::OtherTlsOrigin << false << false;
        QTest::newRow("https to another https origin with a token: refused")
            << true << Target::OtherTlsOrigin << true << false;
    }

    /// The manager and the request both ask for Qt's laxest policy; the session's rule wins.
    void redirects()
    {
        QFETCH(bool, tls);
        QFETCH(Target, target);
        QFETCH(bool, token);
        QFETCH(bool, followed);

        Origin first(tls);
        Origin plain(false);
        Origin secure(true);
        QVERIFY(first.isListening() && plain.isListening() && secure.isListening());
        Origin &landing = target == Target::SameOrigin
                              ? first
                              : (target == Target::OtherPlainOrigin ? plain : secure);
        first.location = landing.url(u"/to"_s);

        NetworkSession session;
        session.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkRequest request(first.url(u"/from"_s));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificate(loopbackCertificate());
        request.setSslConfiguration(ssl);
        if (token)
            request.setRawHeader("Authorization", kToken.toByteArray());

        std::unique_ptr<QNetworkReply> reply(session.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));

        QVERIFY(!first.seen.isEmpty());
        QCOMPARE(first.seen.first().path, u"/from"_s);
        QCOMPARE(first.seen.first().carries("Authorization"), token);
        // A client may resend on a fresh connection, so requests are counted by where they went.
        QList<Origin::Seen> landed;
        for (const Origin *origin : {&first, &plain, &secure}) {
            for (const Origin::Seen &seen : origin->seen) {
                if (seen.path == u"/to"_s)
                    landed << seen;
            }
        }
        QCOMPARE(!landed.isEmpty(), followed);
        QCOMPARE(landing.seen.size() > 0, followed || &landing == &first);
        for (const Origin::Seen &seen : landed)
            QVERIFY(!seen.carries("Authorization"));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (followed) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(status, 200);
            QCOMPARE(reply->readAll(), QByteArray("landed"));
        } else if (token) {
            // The redirect itself is the answer.
            QCOMPARE(status, 302);
        } else {
            QCOMPARE(reply->error(), QNetworkReply::InsecureRedirectError);
        }
    }
};

QTEST_GUILESS_MAIN(NetworkSessionTest)
#include "NetworkSessionTest.moc"
