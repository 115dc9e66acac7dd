#include <HostPlatform/NetworkSession.h>

#include <QFile>
#include <QHash>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

using namespace HostPlatform;

/// This test alone runs TLS on both ends. Qt's TLS backend sometimes leaves OpenSSL's state of a
/// finished connection (random generators, verify parameters) to the end of the process, under
/// load only; nothing of ours allocates there, so LeakSanitizer is told here, for this test.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libcrypto.so\n";
}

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
/// answers 200 "landed". Every request's path and headers are recorded. Each answer closes its
/// connection; the connections live as long as the origin, so none outlives a test row.
class Origin : public QObject
{
public:
    struct Seen
    {
        QString path;
        QList<std::pair<QByteArray, QByteArray>> headers;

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
            auto *server = new QSslServer(this);
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(loopbackCertificate());
            configuration.setPrivateKey(
                QSslKey(readFixture("loopback-key.pem"), QSsl::Rsa, QSsl::Pem));
            server->setSslConfiguration(configuration);
            m_server = server;
        } else {
            m_server = new QTcpServer(this);
        }
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &Origin::accept);
        m_server->listen(QHostAddress::LocalHost);
    }

    bool isListening() const { return m_server->isListening(); }
    QUrl url(const QString &path) const
    {
        return QUrl(u"%1://127.0.0.1:%2%3"_s.arg(m_tls ? u"https"_s : u"http"_s)
                        .arg(m_server->serverPort())
                        .arg(path));
    }

    QUrl location;
    QList<Seen> seen;

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QIODevice::readyRead, this, [this, socket] { read(socket); });
            read(socket);
        }
    }

    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.clear();
        Seen request;
        request.path = QString::fromLatin1(lines.first().split(' ').value(1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.append({lines[i].left(colon), lines[i].mid(colon + 1).trimmed()});
        }
        seen << request;
        const QByteArray answer =
            request.path == u"/from"_s
                ? "HTTP/1.1 302 Found\r\nLocation: " + location.toEncoded() +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                : QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\n"
                             "landed");
        socket->write(answer);
        socket->disconnectFromHost();
    }

    bool m_tls = false;
    QTcpServer *m_server = nullptr;
    QHash<QTcpSocket *, QByteArray> m_buffers;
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
        QList<Origin::Seen> landed;
        qsizetype requests = 0;
        for (const Origin *origin : {&first, &plain, &secure}) {
            requests += origin->seen.size();
            for (const Origin::Seen &seen : origin->seen) {
                if (seen.path == u"/to"_s)
                    landed << seen;
            }
        }
        QCOMPARE(requests, followed ? 2 : 1);
        QCOMPARE(landed.size(), followed ? 1 : 0);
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
