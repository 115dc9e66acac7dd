/*
 * Drives a RelayPaneSource against scripted HTTP servers on the loopback interface and checks both
 * ends: the bytes of the request and the result the caller gets. A typical slot sets the relay's
 * answer, builds a source with sourceFor, and runs the returned task through finishWithin. That
 * gives two layers to unwrap: the outer one is empty if the task did not finish in time, the inner
 * one holds either the value or a PaneSourceError. The sources from sourceFor share one network
 * session and one counter of token requests, which init resets. Refusals made before sending are
 * proved by what did not happen: no connection and no token asked for.
 */
#include "FakeRelay.h"

#include <ControlPlaneCore/tests/WireTestSupport.h>

#include <TerminalViewerCore/RelayPaneSource.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace TerminalViewerCore;
using namespace TerminalViewerCore::Testing;
using ControlPlaneCore::ImageAttachment;
using ControlPlaneCore::Testing::finishWithin;
using Reply = FakeRelay::Reply;

// These let the types serve as columns in QTest's data tables. The macro specialises a Qt
// template, so it has to stand at global scope, before the unnamed namespace and the first use.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(TerminalViewerCore::PaneSourceError)

namespace {

// The expected queries and bodies below spell this number out as 7, so they have to change along
// with it.
constexpr qint64 kDaemonId = 7;
/// Large enough for the upload to report progress several times.
constexpr qsizetype kLargeFileBytes = 1024 * 1024;

// A body that is not a JSON object gives an empty object, so a comparison with the expected
// members fails instead of crashing.
QJsonObject jsonBody(const FakeRelay::Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

/// The boundary named by a request's multipart Content-Type.
QByteArray boundaryOf(const FakeRelay::Request &request)
{
    // A missing header or another content type gives an empty boundary, which the byte-for-byte
    // tests catch by checking its prefix and length first.
    const QByteArray type = request.header("Content-Type").value_or(QByteArray());
    const QByteArray prefix = "multipart/form-data; boundary=";
    return type.startsWith(prefix) ? type.mid(prefix.size()) : QByteArray();
}

// Null when the error is of another kind. The pointer leads into `error` itself, so the result it
// came from must stay alive while it is used.
const TransportError *transportError(const PaneSourceError &error)
{
    return std::get_if<TransportError>(&error);
}

/// A port on 127.0.0.1 that refuses connections.
quint16 refusingPort()
{
    // Port 0 lets the system choose a free one. The server closes when it goes out of scope, which
    // leaves a port number that nobody is listening on.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Calls through the PaneContentSource interface, whose captureContent takes a time-out where the
// relay source's own overload takes a stop token. The id is taken by value, so it lives in the
// coroutine; `source` is a reference, so the caller must keep it alive until the task is done.
QCoro::Task<PaneSourceResult<QString>> captureVia(PaneContentSource &source, QString paneId,
                                                  std::optional<double> timeout)
{
    auto task = source.captureContent(std::move(paneId), timeout);
    co_return co_await std::move(task);
}

/// Captures through `source` and notes the thread the caller resumed on.
QCoro::Task<PaneSourceResult<QString>> captureNotingThread(RelayPaneSource *source,
                                                           QThread **resumedOn)
{
    auto task = source->captureContent(u"%1"_s);
    // The thread is read after this wait, because the question is where the continuation runs, not
    // where the call began.
    auto result = co_await std::move(task);
    *resumedOn = QThread::currentThread();
    co_return result;
}

} // namespace

class RelayPaneSourceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<RelayPaneSource> sourceFor(const QUrl &base,
                                               std::optional<QString> token = u"tok"_s,
                                               RelayPaneTimeouts timeouts = {})
    {
        // The token callback captures `this` to count its calls, so a source must not outlive the
        // test object. The token is copied into it; an empty optional stands for having no
        // credential at all.
        return std::make_unique<RelayPaneSource>(
            base, ActiveRemoteTarget{kDaemonId, u"Studio"_s},
            [this, token] {
                ++m_bearerCalls;
                return token;
            },
            &m_session, timeouts);
    }

    // Shared by the slots. The sources that point to it are locals of those slots, so they are
    // gone before the session is.
    QNetworkAccessManager m_session;
    // How often a source asked for the token. Zero after a refused request shows that the refusal
    // came before the credential was touched.
    int m_bearerCalls = 0;

private slots:
    // QTest calls this before each test function and again for each data row, so counts do not
    // carry over between rows.
    void init() { m_bearerCalls = 0; }

    void credentialHeader_data()
    {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<std::optional<QByteArray>>("header");
        QTest::newRow("token") << std::optional<QString>(u"abc"_s)
                               << std::optional<QByteArray>("Bearer abc");
        // An engaged optional holding an empty string is a token like any other and produces the
        // header; only the disengaged optional in the next row leaves it out.
        QTest::newRow("empty token still sends Bearer")
            << std::optional<QString>(QString()) << std::optional<QByteArray>("Bearer");
        QTest::newRow("no token, no header") << std::optional<QString>()
                                             << std::optional<QByteArray>();
    }
    void credentialHeader()
    {
        QFETCH(std::optional<QString>, token);
        QFETCH(std::optional<QByteArray>, header);
        FakeRelay relay;
        QVERIFY(relay.isListening());
        relay.answerAll(200, R"({"content":"x"})");
        const auto source = sourceFor(relay.baseUrl(), token);
        const auto text = finishWithin(source->captureContent(u"%1"_s));
        QVERIFY(text && *text);
        QCOMPARE(relay.requests().size(), 1);
        // The fake trims header values, so "Bearer " arrives as "Bearer".
        QCOMPARE(relay.requests()[0].header("Authorization"), header);
        // One request asks for the token exactly once.
        QCOMPARE(m_bearerCalls, 1);
    }

    void captureAsksThePlainPaneOfTheTarget_data()
    {
        QTest::addColumn<QString>("paneId");
        QTest::addColumn<QByteArray>("query");
        // The "%" of a pane id is itself encoded as "%25", so "%12" goes out as "%2512". Sent
        // bare, it would be decoded at the other end as an escape for a control character.
        QTest::newRow("plain id, percent sign encoded") << u"%12"_s
                                                        << QByteArray("daemonId=7&paneId=%2512");
        // The prefix is cut off and its number is ignored: the request still names daemon 7, the
        // target of the source, not 99.
        QTest::newRow("namespaced id of another daemon number")
            << u"d99/%12"_s << QByteArray("daemonId=7&paneId=%2512");
        // "dx" has no number after the "d", so nothing is cut off. The slash then has to be
        // escaped too, which gives "dx%2F%253".
        QTest::newRow("not namespaced: sent whole") << u"dx/%3"_s
                                                    << QByteArray("daemonId=7&paneId=dx%2F%253");
    }
    void captureAsksThePlainPaneOfTheTarget()
    {
        QFETCH(QString, paneId);
        QFETCH(QByteArray, query);
        FakeRelay relay;
        relay.answerAll(200, R"({"content":"line one\nline two"})");
        const auto source = sourceFor(relay.baseUrl());
        const auto text = finishWithin(source->captureContent(paneId));
        QVERIFY(text && *text);
        QCOMPARE(**text, u"line one\nline two"_s);
        // value(0) returns an empty request when none arrived, so the comparisons below fail
        // cleanly where an index would run past the end.
        const FakeRelay::Request request = relay.requests().value(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path(), QByteArray("/api/pane/snapshot"));
        QCOMPARE(request.query(), query);
        QVERIFY(request.body.isEmpty());
    }

    void baseUrlPathIsKept()
    {
        FakeRelay relay;
        relay.answerAll(200, "[]");
        QUrl base = relay.baseUrl();
        // The trailing slash must not double up with the one that starts the API path: the
        // expected target is "/relay/api/panes", with the base path kept in front.
        base.setPath(u"/relay/"_s);
        const auto source = sourceFor(base);
        const auto roster = finishWithin(source->listPanes());
        QVERIFY(roster && *roster);
        QCOMPARE(relay.requests().value(0).target, QByteArray("/api/panes?daemonId=7").prepend("/relay"));
    }

    void captureAnswersThatAreNotSnapshots_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no content member") << QByteArray(R"({"text":"x"})");
        // A number is not turned into text; a member of the wrong type counts the same as a
        // missing one.
        QTest::newRow("content not a string") << QByteArray(R"({"content":5})");
        QTest::newRow("not JSON") << QByteArray("hello");
        QTest::newRow("empty body") << QByteArray();
    }
    void captureAnswersThatAreNotSnapshots()
    {
        QFETCH(QByteArray, body);
        FakeRelay relay;
        relay.answerAll(200, body);
        const auto source = sourceFor(relay.baseUrl());
        const auto text = finishWithin(source->captureContent(u"%1"_s));
        QVERIFY(text && !*text);
        // A 200 with an unusable body is a bad response, not a transport failure, since the
        // exchange itself went through.
        QCOMPARE(std::get<RemoteError>(text->error()), RemoteError::badResponse());
    }

    void statusesThroughTheWire_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<RemoteError>("error");
        QTest::newRow("401") << 401 << QByteArray() << RemoteError::notAuthenticated();
        // Only 401 means that the credential was not accepted. 403 stays a plain HTTP error, with
        // a message made from the status number.
        QTest::newRow("403 is not 401") << 403 << QByteArray()
                                        << RemoteError::http(403, u"HTTP 403"_s);
        QTest::newRow("404 without JSON") << 404 << QByteArray("not found")
                                          << RemoteError::http(404, u"HTTP 404"_s);
        QTest::newRow("503 with error") << 503 << QByteArray(R"({"error":"offline"})")
                                        << RemoteError::daemonUnavailable(u"offline"_s);
        // The body differs from the row above only by the number "n", and that is enough for its
        // error text to be passed over in favour of the general message.
        QTest::newRow("503 with a numeric member")
            << 503 << QByteArray(R"({"error":"offline","n":1})")
            << RemoteError::daemonUnavailable(u"daemon unavailable"_s);
        // 502 is treated like 503: both say that the daemon could not be reached, and without a
        // readable text both use the same message.
        QTest::newRow("502 without body") << 502 << QByteArray()
                                          << RemoteError::daemonUnavailable(u"daemon unavailable"_s);
    }
    void statusesThroughTheWire()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(RemoteError, error);
        FakeRelay relay;
        relay.answerAll(status, body);
        const auto source = sourceFor(relay.baseUrl());
        const auto text = finishWithin(source->captureContent(u"%1"_s));
        QVERIFY(text && !*text);
        QCOMPARE(std::get<RemoteError>(text->error()), error);
        // The same relay answers a POST as well, so reading and sending must map a status to the
        // same error.
        const auto sent = finishWithin(source->sendKey(u"%1"_s, u"Enter"_s));
        QVERIFY(sent && !*sent);
        QCOMPARE(std::get<RemoteError>(sent->error()), error);
    }

    void rosterWithResolvedDaemonId_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("header");
        QTest::addColumn<std::optional<qint64>>("resolved");
        QTest::newRow("17") << std::optional<QByteArray>("17") << std::optional<qint64>(17);
        // A leading plus sign is accepted by the number reading.
        QTest::newRow("+17") << std::optional<QByteArray>("+17") << std::optional<qint64>(17);
        // HTTP leaves blanks around a header value out of the value, so Qt's parser drops
        // them before the strict reading sees the value.
        QTest::newRow("trailing blank is not part of the value")
            << std::optional<QByteArray>("17 ") << std::optional<qint64>(17);
        // An empty value reads as no id, not as daemon 0.
        QTest::newRow("empty value") << std::optional<QByteArray>("")
                                     << std::optional<qint64>();
        QTest::newRow("not a number") << std::optional<QByteArray>("seventeen")
                                      << std::optional<qint64>();
        QTest::newRow("missing header") << std::optional<QByteArray>()
                                        << std::optional<qint64>();
    }
    void rosterWithResolvedDaemonId()
    {
        QFETCH(std::optional<QByteArray>, header);
        QFETCH(std::optional<qint64>, resolved);
        FakeRelay relay;
        QList<std::pair<QByteArray, QByteArray>> headers;
        // The header is added only when the row has one, so the last row really sends none and
        // does not repeat the empty-value case.
        if (header)
            headers.append({"X-Resolved-Daemon-Id", *header});
        ControlPlaneCore::PaneEntry first;
        first.paneId = u"%1"_s;
        first.label = u"one"_s;
        ControlPlaneCore::PaneEntry second;
        second.paneId = u"%2"_s;
        // The body is made by PaneEntry's own toJson, so this checks that entries survive the
        // round trip, not how their members are spelled. The second entry has no label, to cover a
        // member left at its default.
        relay.answerAll(200, QJsonDocument(QJsonArray{first.toJson(), second.toJson()}).toJson(),
                        headers);
        const auto source = sourceFor(relay.baseUrl());
        const auto roster = finishWithin(source->listPanes());
        QVERIFY(roster && *roster);
        // An unreadable header costs only the resolved id; the panes compared next must arrive all
        // the same.
        QCOMPARE((*roster)->resolvedDaemonId, resolved);
        QCOMPARE((*roster)->panes, (QList<ControlPlaneCore::PaneEntry>{first, second}));
        const FakeRelay::Request request = relay.requests().value(0);
        QCOMPARE(request.target, QByteArray("/api/panes?daemonId=7"));
        QCOMPARE(request.method, QByteArray("GET"));
    }

    void rosterThatDoesNotDecodeIsADecoderError_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("object instead of array") << QByteArray(R"({"panes":[]})");
        // One bad element spoils the whole list; the roster is not returned with that entry
        // skipped.
        QTest::newRow("element of the wrong type") << QByteArray(R"([{"paneId":5}])");
        QTest::newRow("not JSON") << QByteArray("<html>");
    }
    void rosterThatDoesNotDecodeIsADecoderError()
    {
        QFETCH(QByteArray, body);
        FakeRelay relay;
        relay.answerAll(200, body);
        const auto source = sourceFor(relay.baseUrl());
        const auto roster = finishWithin(source->listPanes());
        QVERIFY(roster && !*roster);
        // The roster passes on the decoder's own error, where a snapshot that does not read gives
        // RemoteError::badResponse.
        QVERIFY(std::holds_alternative<BrivaneCore::DecodeError>(roster->error()));
    }

    void jsonPostsCarryTheirMembers()
    {
        FakeRelay relay;
        relay.answerAll(200, R"({"ok":true})");
        const auto source = sourceFor(relay.baseUrl());
        // Written in lower case with braces here; the body is expected to carry it in upper case
        // without them.
        const QUuid requestId(u"{12345678-9abc-def0-1234-56789abcdef0}"_s);

        QVERIFY(finishWithin(source->sendText(u"d7/%3"_s, u"hi there\n"_s, requestId))->has_value());
        // Without a request id the "clientRequestId" member is left out of the body, not sent as
        // null.
        QVERIFY(finishWithin(source->sendText(u"%3"_s, u"plain"_s, std::nullopt))->has_value());
        QVERIFY(finishWithin(source->sendKey(u"%3"_s, u"C-c"_s))->has_value());
        // reportSubmit gives a plain bool with no error beside it, so one dereference reaches the
        // answer; the three calls above return a result that has to be asked for has_value.
        QVERIFY(*finishWithin(source->reportSubmit(u"d7/%3"_s, u"go"_s, u"client-1"_s,
                                                   u"session-9"_s, 4, 1712000000123LL)));

        const QList<FakeRelay::Request> requests = relay.requests();
        QCOMPARE(requests.size(), 4);
        for (const auto &request : requests) {
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.header("Content-Type"), std::optional<QByteArray>("application/json"));
            QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Bearer tok"));
        }
        QCOMPARE(requests[0].target, QByteArray("/api/send"));
        // Parsed objects are compared, so the order of members is free, but a missing or extra
        // member fails. The pane id has lost its "d7/" prefix, and the daemon goes in its own
        // member.
        QCOMPARE(jsonBody(requests[0]),
                 (QJsonObject{{u"paneId"_s, u"%3"_s},
                              {u"text"_s, u"hi there\n"_s},
                              {u"daemonId"_s, 7},
                              {u"clientRequestId"_s, u"12345678-9ABC-DEF0-1234-56789ABCDEF0"_s}}));
        QCOMPARE(jsonBody(requests[1]), (QJsonObject{{u"paneId"_s, u"%3"_s},
                                                     {u"text"_s, u"plain"_s},
                                                     {u"daemonId"_s, 7}}));
        QCOMPARE(requests[2].target, QByteArray("/api/send-key"));
        // "keys" is an array even for a single key.
        QCOMPARE(jsonBody(requests[2]), (QJsonObject{{u"paneId"_s, u"%3"_s},
                                                     {u"keys"_s, QJsonArray{u"C-c"_s}},
                                                     {u"daemonId"_s, 7}}));
        QCOMPARE(requests[3].target, QByteArray("/api/pane/input-state"));
        // The time stamp, 1712000000123, does not fit in 32 bits, so a narrowing on the way to the
        // body would show up here.
        QCOMPARE(jsonBody(requests[3]), (QJsonObject{{u"paneId"_s, u"%3"_s},
                                                     {u"clientId"_s, u"client-1"_s},
                                                     {u"sessionId"_s, u"session-9"_s},
                                                     {u"event"_s, u"submit"_s},
                                                     {u"seq"_s, 4},
                                                     {u"ts"_s, 1712000000123LL},
                                                     {u"text"_s, u"go"_s},
                                                     {u"daemonId"_s, 7}}));
        // Four requests, four calls: the token is asked for anew each time and not kept from the
        // first.
        QCOMPARE(m_bearerCalls, 4);
    }

    void reportSubmitNeverFails_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::newRow("ok true") << 200 << QByteArray(R"({"ok":true})") << true;
        QTest::newRow("ok false") << 200 << QByteArray(R"({"ok":false})") << false;
        // The body says ok, but the status decides first, so the result is false.
        QTest::newRow("500") << 500 << QByteArray(R"({"ok":true})") << false;
        QTest::newRow("401") << 401 << QByteArray() << false;
        QTest::newRow("body without ok") << 200 << QByteArray("{}") << false;
        QTest::newRow("body not JSON") << 200 << QByteArray("yes") << false;
    }
    void reportSubmitNeverFails()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        FakeRelay relay;
        relay.answerAll(status, body);
        const auto source = sourceFor(relay.baseUrl());
        const auto result =
            finishWithin(source->reportSubmit(u"%1"_s, u"t"_s, u"c"_s, u"s"_s, 1, 2));
        QVERIFY(result);
        QCOMPARE(*result, ok);
    }

    // With nobody listening there is no status or body to judge. The failure still comes back as
    // false, because the return type has no place for an error.
    void reportSubmitOnATransportFailureIsFalse()
    {
        QUrl base(u"http://127.0.0.1"_s);
        base.setPort(refusingPort());
        const auto source = sourceFor(base);
        const auto result =
            finishWithin(source->reportSubmit(u"%1"_s, u"t"_s, u"c"_s, u"s"_s, 1, 2));
        QVERIFY(result);
        QCOMPARE(*result, false);
    }

    void imagesAsMultipartByteForByte()
    {
        FakeRelay relay;
        relay.answerAll(200, R"({"ok":true,"paths":["/tmp/a.jpg","/tmp/b.png"]})");
        const auto source = sourceFor(relay.baseUrl());
        // The images are handed over as base64 but go out as raw bytes. The PNG data ends in a
        // line break of its own, which must survive beside the one that the multipart format adds.
        const QList<ImageAttachment> images{{QByteArray("JPEGDATA").toBase64(), u"jpg"_s},
                                            {QByteArray("\x89PNG\r\n").toBase64(), u"png"_s}};
        const auto result = finishWithin(source->sendImage(u"d7/%3"_s, images, u"look ✓"_s, {}));
        QVERIFY(result && *result);
        QCOMPARE((*result)->ok, true);
        QCOMPARE((*result)->paths, (QList<QString>{u"/tmp/a.jpg"_s, u"/tmp/b.png"_s}));

        const FakeRelay::Request request = relay.requests().value(0);
        QCOMPARE(request.target, QByteArray("/api/upload-image"));
        const QByteArray b = boundaryOf(request);
        // 13 is the length of the prefix and 36 that of a UUID written with hyphens and without
        // braces.
        QVERIFY2(b.startsWith("Vaskel-Image-") && b.size() == 13 + 36, b.constData());
        // The boundary differs from request to request, so it is taken from the header and built
        // into the expectation. File names count from zero, and "jpg" becomes the type image/jpeg
        // while the file name keeps the short form.
        const QByteArray expected =
            "--" + b + "\r\nContent-Disposition: form-data; name=\"paneId\"\r\n\r\n%3\r\n"
            + "--" + b + "\r\nContent-Disposition: form-data; name=\"daemonId\"\r\n\r\n7\r\n"
            + "--" + b + "\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\n"
            + QString(u"look ✓"_s).toUtf8() + "\r\n"
            + "--" + b
            + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"attachment-0.jpg\""
              "\r\nContent-Type: image/jpeg\r\n\r\nJPEGDATA\r\n"
            + "--" + b
            + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"attachment-1.png\""
              "\r\nContent-Type: image/png\r\n\r\n\x89PNG\r\n\r\n"
            + "--" + b + "--\r\n";
        QCOMPARE(request.body, expected);
        QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Bearer tok"));
    }

    void noImagesStillSendsTheTextParts()
    {
        FakeRelay relay;
        // A 200 with "ok" false is a completed call: the task yields a result, and the relay's
        // complaint sits in its `error` member.
        relay.answerAll(200, R"({"ok":false,"error":"no images"})");
        const auto source = sourceFor(relay.baseUrl());
        const auto result = finishWithin(source->sendImage(u"%3"_s, {}, QString(), {}));
        QVERIFY(result && *result);
        QCOMPARE((*result)->ok, false);
        QCOMPARE((*result)->error, std::optional<QString>(u"no images"_s));
        const FakeRelay::Request request = relay.requests().value(0);
        const QByteArray b = boundaryOf(request);
        // The empty text still gets a part of its own, with nothing between the header's blank
        // line and the next boundary.
        QCOMPARE(request.body,
                 "--" + b + "\r\nContent-Disposition: form-data; name=\"paneId\"\r\n\r\n%3\r\n"
                     + "--" + b
                     + "\r\nContent-Disposition: form-data; name=\"daemonId\"\r\n\r\n7\r\n"
                     + "--" + b + "\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\n\r\n"
                     + "--" + b + "--\r\n");
    }

    void imageExtensionCannotBreakTheHeaders()
    {
        FakeRelay relay;
        relay.answerAll(200, R"({"ok":true})");
        const auto source = sourceFor(relay.baseUrl());
        // The extension ends up both in the file name and in the content type. Its line break
        // would start a header line of its own, so CR and LF each become an underscore:
        // "PNG\r\nX-Evil: 1" turns into "PNG__X-Evil: 1" on a single line.
        const QList<ImageAttachment> images{
            {QByteArray("x").toBase64(), u"PNG\r\nX-Evil: 1"_s}};
        QVERIFY(finishWithin(source->sendImage(u"%3"_s, images, QString(), {}))->has_value());
        const QByteArray body = relay.requests().value(0).body;
        QVERIFY(body.contains("filename=\"attachment-0.PNG__X-Evil: 1\"\r\n"
                              "Content-Type: image/PNG__X-Evil: 1\r\n"));
    }

    void badBase64SendsNothing()
    {
        FakeRelay relay;
        const auto source = sourceFor(relay.baseUrl());
        // The first image is valid and the second is not, since "*" is outside the base64
        // alphabet. All images have to be decoded before anything goes out, or the first could
        // leave without the second.
        const QList<ImageAttachment> images{{QByteArray("ok").toBase64(), u"png"_s},
                                            {u"not*base64"_s, u"png"_s}};
        const auto result = finishWithin(source->sendImage(u"%3"_s, images, QString(), {}));
        QVERIFY(result && !*result);
        QCOMPARE(std::get<RemoteError>(result->error()), RemoteError::badResponse());
        // Counting connections is stricter than counting requests: not even an idle one may have
        // been opened.
        QCOMPARE(relay.connectionCount(), 0);
    }

    void imageResultThatDoesNotDecode()
    {
        FakeRelay relay;
        // "ok" is required. A well-formed "paths" does not make up for it, and the failure is a
        // bad response, not the decoder error that the roster gives.
        relay.answerAll(200, R"({"paths":[]})");
        const auto source = sourceFor(relay.baseUrl());
        const auto result = finishWithin(source->sendImage(u"%3"_s, {}, QString(), {}));
        QVERIFY(result && !*result);
        QCOMPARE(std::get<RemoteError>(result->error()), RemoteError::badResponse());
    }

    void asImageSenderFailuresTakeTheDaemonShapes()
    {
        FakeRelay relay;
        relay.answerAll(503, R"({"error":"offline"})");
        const auto source = sourceFor(relay.baseUrl());
        // Through the ImageSending interface the call takes no progress callback and its errors
        // are of the control plane's types, so "daemon unavailable" arrives as a failed request
        // with the same text.
        ControlPlaneCore::ImageSending &sender = *source;
        const auto refused = finishWithin(sender.sendImage(u"%3"_s, {}, QString()));
        QVERIFY(refused && !*refused);
        QCOMPARE(std::get<ControlPlaneCore::ControlPlaneError>(refused->error()),
                 ControlPlaneCore::ControlPlaneError::requestFailed(u"offline"_s));

        // A second answerAll replaces the first, so one source sees a failure and then a success.
        relay.answerAll(200, R"({"ok":true,"paths":["/x.png"]})");
        const auto sent = finishWithin(sender.sendImage(u"%3"_s, {}, QString()));
        QVERIFY(sent && *sent);
        QCOMPARE((*sent)->paths, (QList<QString>{u"/x.png"_s}));

        // A cancelled transfer keeps its own kind when converted, so callers can still tell a stop
        // from a failure. The unknown host below becomes a connection error that carries its
        // message along.
        QCOMPARE(toControlError(TransportError{QNetworkReply::OperationCanceledError, {}}),
                 ControlPlaneCore::ControlError(ControlPlaneCore::RequestCancelled{}));
        QCOMPARE(toControlError(TransportError{QNetworkReply::HostNotFoundError, u"no host"_s}),
                 ControlPlaneCore::ControlError(ControlPlaneCore::ConnectionError{u"no host"_s}));
    }

    void fileAsMultipartByteForByte()
    {
        QTemporaryDir dir;
        // The quote, the line break and the backslash would each upset the quoted file name in the
        // part's header, so each becomes one underscore, while "é" stays as UTF-8. The file system
        // has to accept such a name for the test to run.
        const QString name = u"re\"port\nv2\\é.bin"_s;
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The length is given because the data begins with a NUL, at which a C string would end.
        // The 19 bytes are the 18 written ones and the literal's closing NUL. The line break and
        // two hyphens near the end look like the start of a boundary and must go through
        // unchanged.
        const QByteArray bytes("\x00\x01 file bytes \r\n--", 19);
        file.write(bytes);
        // Closing flushes the buffered bytes, so the source finds the whole file when it opens it
        // by name.
        file.close();

        FakeRelay relay;
        relay.answerAll(200, R"({"ok":true,"paths":["/in/report.bin"]})");
        const auto source = sourceFor(relay.baseUrl());
        const auto result = finishWithin(
            source->sendFile(u"%3"_s, QUrl::fromLocalFile(file.fileName()), u"here"_s));
        QVERIFY(result && *result);
        QCOMPARE((*result)->ok, true);
        QCOMPARE((*result)->paths, (QList<QString>{u"/in/report.bin"_s}));

        const FakeRelay::Request request = relay.requests().value(0);
        QCOMPARE(request.target, QByteArray("/api/upload-file"));
        const QByteArray b = boundaryOf(request);
        // Same layout as for images, with a prefix of 12 characters.
        QVERIFY2(b.startsWith("Vaskel-File-") && b.size() == 12 + 36, b.constData());
        const QByteArray expected =
            "--" + b + "\r\nContent-Disposition: form-data; name=\"paneId\"\r\n\r\n%3\r\n"
            + "--" + b + "\r\nContent-Disposition: form-data; name=\"daemonId\"\r\n\r\n7\r\n"
            + "--" + b + "\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nhere\r\n"
            + "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\""
            + QString(u"re_port_v2_é.bin"_s).toUtf8()
            + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n"
            + "--" + b + "--\r\n";
        QCOMPARE(request.body, expected);
        // The length is announced up front and covers the text parts, the file and the closing
        // boundary together.
        QCOMPARE(request.header("Content-Length"),
                 std::optional<QByteArray>(QByteArray::number(expected.size())));
    }

    void filesThatAreNotSent_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<PaneSourceError>("error");
        // The rows name only a kind, because the paths depend on a temporary folder that exists
        // only while the test runs. The messages in the expected transport errors stay empty,
        // since only the codes are compared.
        QTest::newRow("not a file URL") << u"remote"_s
                                        << PaneSourceError(RemoteError::badResponse());
        QTest::newRow("missing file")
            << u"missing"_s
            << PaneSourceError(TransportError{QNetworkReply::ContentNotFoundError, {}});
        QTest::newRow("a folder")
            << u"folder"_s
            << PaneSourceError(TransportError{QNetworkReply::ContentAccessDenied, {}});
        QTest::newRow("larger than the cap")
            << u"huge"_s
            << PaneSourceError(
                   TransportError{QNetworkReply::ContentOperationNotPermittedError, {}});
    }
    void filesThatAreNotSent()
    {
        QFETCH(QString, kind);
        QFETCH(PaneSourceError, error);
        QTemporaryDir dir;
        // The "missing" row keeps this URL as it is: a name in an empty folder.
        QUrl url = QUrl::fromLocalFile(dir.filePath(u"absent.bin"_s));
        if (kind == u"remote"_s) {
            url = QUrl(u"https://files.example/a.bin"_s);
        } else if (kind == u"folder"_s) {
            url = QUrl::fromLocalFile(dir.path());
        } else if (kind == u"huge"_s) {
            QFile huge(dir.filePath(u"huge.bin"_s));
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // One byte over the cap is the smallest size that must be refused. Growing the file by
            // resize takes next to no disk space where sparse files are supported.
            QVERIFY(huge.resize(RelayPaneWire::kMaxUploadFileBytes + 1)); // sparse
            huge.close();
            url = QUrl::fromLocalFile(huge.fileName());
        }
        FakeRelay relay;
        const auto source = sourceFor(relay.baseUrl());
        const auto result = finishWithin(source->sendFile(u"%3"_s, url, QString()));
        QVERIFY(result && !*result);
        // For transport errors the code has to match and the message only has to exist, as its
        // wording may vary with the system. Other errors are compared whole.
        if (const TransportError *expected = transportError(error)) {
            const TransportError *actual = transportError(result->error());
            QVERIFY(actual);
            QCOMPARE(actual->code, expected->code);
            QVERIFY(!actual->message.isEmpty());
        } else {
            QCOMPARE(result->error(), error);
        }
        // The file is checked before the token is fetched and before a connection is opened, so a
        // refused file leaves both counts at zero.
        QCOMPARE(relay.connectionCount(), 0);
        QCOMPARE(m_bearerCalls, 0);
    }

    void largeFileGoesOutWholeWithProgress()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(u"big.bin"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(kLargeFileBytes));
        file.close();
        FakeRelay relay;
        relay.answerAll(200, R"({"ok":true})");
        const auto source = sourceFor(relay.baseUrl());
        QList<double> progress;
        const auto result = finishWithin(
            source->sendFile(u"%3"_s, QUrl::fromLocalFile(file.fileName()), QString(),
                             [&](double fraction) {
                                 // A failed QCOMPARE inside the lambda leaves only the lambda, but
                                 // QTest still records the failure.
                                 QCOMPARE(QThread::currentThread(), m_session.thread());
                                 progress.append(fraction);
                             }));
        QVERIFY(result && *result);
        const QByteArray body = relay.requests().value(0).body;
        const QByteArray head = "Content-Type: application/octet-stream\r\n\r\n";
        // If the header is absent, indexOf gives -1 and `start` comes out one short of
        // head.size(), which the next check rejects.
        const qsizetype start = body.indexOf(head) + head.size();
        QVERIFY(start > head.size());
        // After the file come a line break (2), two hyphens, the boundary (12 + 36), two more
        // hyphens and a line break; the 6 covers those hyphens and the last break.
        QCOMPARE(body.size() - start, kLargeFileBytes + 2 + 12 + 36 + 6);
        QVERIFY(body.endsWith("--\r\n"));
        QVERIFY(!progress.isEmpty());
        // Progress may repeat a value but must not fall back, and it stays between 0 and 1. The
        // test does not demand that the last report be exactly 1.
        for (qsizetype i = 0; i < progress.size(); ++i) {
            QVERIFY(progress[i] >= 0.0 && progress[i] <= 1.0);
            if (i > 0)
                QVERIFY(progress[i] >= progress[i - 1]);
        }
    }

    /// A redirect from the loopback relay to another plain-http host is not followed, so the
    /// bearer token never reaches that host; the redirect is the answer.
    void redirectElsewhereIsNotFollowed()
    {
        FakeRelay relay;
        FakeRelay elsewhere;
        QVERIFY(relay.isListening() && elsewhere.isListening());
        elsewhere.answerAll(200, R"({"content":"x"})");
        // The target is a second server on another port that would answer with a valid snapshot,
        // so following the redirect would show up as a success and as a request counted there.
        relay.answerAll(302, QByteArray(),
                        {{"Location", elsewhere.baseUrl().toEncoded() + "/api/panes/capture"}});
        const auto source = sourceFor(relay.baseUrl());
        const auto text = finishWithin(source->captureContent(u"%1"_s));
        QVERIFY(text && !*text);
        QCOMPARE(std::get<RemoteError>(text->error()), RemoteError::http(302, u"HTTP 302"_s));
        // Posts are held to the same rule. Together with the capture this makes two requests at
        // the relay and none elsewhere.
        const auto sent = finishWithin(source->sendKey(u"%1"_s, u"Enter"_s));
        QVERIFY(sent && !*sent);
        QCOMPARE(relay.requests().size(), 2);
        QCOMPARE(elsewhere.requests().size(), 0);
    }

    void plainHttpToAnotherHostIsRefused()
    {
        // Plain http is accepted for the loopback relays of the other tests but not for a named
        // host. The refusal comes from the source itself, so the name does not have to resolve.
        const auto source = sourceFor(QUrl(u"http://relay.example.invalid"_s));
        const auto text = finishWithin(source->captureContent(u"%1"_s));
        QVERIFY(text && !*text);
        const TransportError *error = transportError(text->error());
        QVERIFY(error);
        QCOMPARE(error->code, QNetworkReply::ProtocolUnknownError);
        QVERIFY(error->message.contains(u"https"_s));
        // The refusal must not pass for a stop by the caller, which user code may well ignore in
        // silence.
        QVERIFY(!isCancellation(text->error()));
        const auto submitted =
            finishWithin(source->reportSubmit(u"%1"_s, u"t"_s, u"c"_s, u"s"_s, 1, 2));
        QCOMPARE(submitted, std::optional<bool>(false));
        QCOMPARE(m_bearerCalls, 0); // the token is never even asked for
    }

    void transportFailureIsPassedOn()
    {
        QUrl base(u"http://127.0.0.1"_s);
        base.setPort(refusingPort());
        const auto source = sourceFor(base);
        const auto text = finishWithin(source->captureContent(u"%1"_s));
        QVERIFY(text && !*text);
        const TransportError *error = transportError(text->error());
        QVERIFY(error);
        // Qt's own error code reaches the caller unchanged.
        QCOMPARE(error->code, QNetworkReply::ConnectionRefusedError);
        QVERIFY(!isCancellation(text->error()));
    }

    void brokenAnswersAreTransportFailures_data()
    {
        QTest::addColumn<QByteArray>("raw");
        // The header promises 100 bytes and only 11 follow. The 200 in the status line must not
        // turn this into a bad response: the body never arrived whole, so it counts as a transport
        // failure.
        QTest::newRow("body cut off after the status line")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"content\":");
        QTest::newRow("not HTTP at all") << QByteArray("hello there\r\n\r\n");
    }
    void brokenAnswersAreTransportFailures()
    {
        QFETCH(QByteArray, raw);
        FakeRelay relay;
        // The last member of the reply holds the bytes to send as they stand, in place of a
        // response built from status, body and headers.
        relay.setHandler([raw](const FakeRelay::Request &) {
            return std::optional<Reply>(Reply{200, {}, {}, raw});
        });
        const auto source = sourceFor(relay.baseUrl());
        const auto text = finishWithin(source->captureContent(u"%1"_s));
        QVERIFY(text && !*text);
        const TransportError *error = transportError(text->error());
        QVERIFY2(error, qPrintable(describe(text->error())));
        QVERIFY(!isCancellation(text->error()));
    }

    void stopAbortsTheRequest()
    {
        FakeRelay relay;
        // An empty reply leaves the request hanging, so only the stop can end it within the wait.
        relay.setHandler([](const FakeRelay::Request &) { return std::optional<Reply>(); });
        const auto source = sourceFor(relay.baseUrl());
        std::stop_source stop;
        // The stop is requested when the relay has the request in hand, which makes sure that it
        // hits a transfer under way and not one still waiting to start.
        connect(&relay, &FakeRelay::requestReceived, this, [&] { stop.request_stop(); });
        const auto text = finishWithin(source->captureContent(u"%1"_s, stop.get_token()), 3s);
        QVERIFY(text && !*text);
        QVERIFY(isCancellation(text->error()));
        QCOMPARE(transportError(text->error())->code, QNetworkReply::OperationCanceledError);

        // The same token is already stopped here, so the call has to end as cancelled without
        // reaching the relay; the count below stays at 1.
        const auto already = finishWithin(source->sendKey(u"%1"_s, u"Enter"_s, stop.get_token()));
        QVERIFY(already && !*already);
        QVERIFY(isCancellation(already->error()));
        QCOMPARE(relay.requests().size(), 1);
    }

    void timeOutIsNotACancellation()
    {
        FakeRelay relay;
        relay.setHandler([](const FakeRelay::Request &) { return std::optional<Reply>(); });
        // Short limits for the source keep the test quick; the relay does not answer, so they are
        // what ends the wait.
        const auto source = sourceFor(relay.baseUrl(), u"tok"_s, {300ms, 300ms});
        QElapsedTimer clock;
        clock.start();
        // The caller's shorter time-out is ignored: the request's own bounds the wait.
        const auto text = finishWithin(captureVia(*source, u"%1"_s, 0.05), 3s);
        QVERIFY(text && !*text);
        // Had the caller's 0.05 been used, the wait would have ended far sooner. The bound is 250
        // and not 300 to leave room for coarse timers.
        QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
        const TransportError *error = transportError(text->error());
        QVERIFY(error);
        // An aborted Qt reply reports OperationCanceledError, the code that a stop gives too, so a
        // time-out needs a code of its own for callers to tell them apart.
        QCOMPARE(error->code, QNetworkReply::TimeoutError);
        QVERIFY(!isCancellation(text->error()));
    }

    void sessionOnAnotherThreadResumesTheCallerHere()
    {
        QThread worker;
        worker.start();
        // Created without a parent, because an object that has one cannot be moved to another
        // thread.
        auto *session = new QNetworkAccessManager;
        session->moveToThread(&worker);
        FakeRelay relay;
        relay.answerAll(200, R"({"content":"far"})");
        QThread *bearerThread = nullptr;
        RelayPaneSource source(relay.baseUrl(), ActiveRemoteTarget{kDaemonId, std::nullopt},
                               [&] {
                                   // Written and read on the calling thread, as the check below
                                   // demands, so the plain pointer needs no lock.
                                   bearerThread = QThread::currentThread();
                                   return std::optional<QString>(u"tok"_s);
                               },
                               session);
        QThread *resumedOn = nullptr;
        const auto text = finishWithin(captureNotingThread(&source, &resumedOn));
        QVERIFY(text && *text);
        QCOMPARE(**text, u"far"_s);
        // The network work happens on the worker, but the caller's coroutine must go on where it
        // was waiting, so that it can touch its own objects without locking.
        QCOMPARE(resumedOn, QThread::currentThread());
        QCOMPARE(bearerThread, QThread::currentThread());
        // The session now belongs to the worker, so its deletion is queued there and not done from
        // this thread, and it is queued before the thread is told to quit.
        QMetaObject::invokeMethod(session, &QObject::deleteLater);
        worker.quit();
        // Destroying a QThread that is still running aborts the program, so the worker has to be
        // finished before `worker` goes out of scope.
        QVERIFY(worker.wait(5000));
    }

    void namespacedIdOfTheTarget()
    {
        const auto source = sourceFor(QUrl(u"https://relay.example"_s));
        // The reverse of the prefix cutting in the requests: daemon 7 and "%3" make "d7/%3".
        // Nothing is sent, so the host does not need to exist.
        QCOMPARE(source->namespacedPaneId(u"%3"_s), u"d7/%3"_s);
        QCOMPARE(source->target(), (ActiveRemoteTarget{kDaemonId, u"Studio"_s}));
    }
};

QTEST_GUILESS_MAIN(RelayPaneSourceTest)
#include "RelayPaneSourceTest.moc"
