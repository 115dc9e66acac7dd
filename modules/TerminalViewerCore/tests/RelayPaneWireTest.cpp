/*
 * Pins down the pure helpers behind the relay's pane requests: pane id prefixes, base URL rules,
 * endpoint URLs, status mapping, and header and upload details. The checks are mostly
 * table-driven: a slot ending in _data fills named rows, and Qt Test runs the slot of the same
 * name without that suffix once per row. The runner fetches its columns by name, calls one helper
 * and compares the result. No request is sent and no state passes between slots, so they can run
 * alone or in any order.
 */
#include <TerminalViewerCore/RelayPaneWire.h>

#include <QTest>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;
using namespace TerminalViewerCore::RelayPaneWire;

// Qt Test stores table cells by meta type, so the non-Qt types used with addColumn and QFETCH
// below are declared here.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(TerminalViewerCore::RemoteError)

class RelayPaneWireTest : public QObject
{
    Q_OBJECT

private slots:
    // A prefix is removed only when it is a lower-case d, at least one numeric character and then
    // a slash. Anything else comes back unchanged, so ids that are already plain pass through.
    void plainPaneIds_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("plain");
        QTest::newRow("namespaced") << u"d42/%3"_s << u"%3"_s;
        // The cut comes after the first slash, so "d42/a/b" gives "a/b"; cutting at the last one
        // would lose "a/".
        QTest::newRow("only the first slash splits") << u"d42/a/b"_s << u"a/b"_s;
        QTest::newRow("no digits") << u"d/%3"_s << u"d/%3"_s;
        QTest::newRow("letter instead of digits") << u"dx/%3"_s << u"dx/%3"_s;
        QTest::newRow("digits then a letter") << u"d4x/%3"_s << u"d4x/%3"_s;
        QTest::newRow("already plain") << u"%3"_s << u"%3"_s;
        QTest::newRow("capital D") << u"D42/%3"_s << u"D42/%3"_s;
        QTest::newRow("no slash") << u"d42"_s << u"d42"_s;
        QTest::newRow("Arabic-Indic digits count as numeric") << u"d\u0664\u0662/%3"_s << u"%3"_s;
        // U+00BD is a number to QChar::isNumber() but not a digit to QChar::isDigit(), so
        // narrowing the test to digits, or to 0-9, would break this row.
        QTest::newRow("vulgar fraction counts as numeric") << u"d\u00bd/%3"_s << u"%3"_s;
        QTest::newRow("empty after the slash") << u"d7/"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void plainPaneIds()
    {
        QFETCH(QString, given);
        QFETCH(QString, plain);
        QCOMPARE(plainPaneId(given), plain);
    }

    void namespacedIdRoundTrips()
    {
        // The literal form is checked first, because a round trip alone would still pass if both
        // functions agreed on some other format.
        QCOMPARE(namespacedPaneId(42, u"%3"_s), u"d42/%3"_s);
        QCOMPARE(plainPaneId(namespacedPaneId(42, u"%3"_s)), u"%3"_s);
    }

    // https is accepted for these hosts, while plain http is accepted only when the host is this
    // machine: localhost in either case, an address starting with 127, or ::1.
    void permittedBaseUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("permitted");
        QTest::newRow("https") << u"https://relay.example.com"_s << true;
        QTest::newRow("https upper-case scheme") << u"HTTPS://relay.example.com"_s << true;
        QTest::newRow("http to another host") << u"http://relay.example.com"_s << false;
        QTest::newRow("http to a private address") << u"http://10.0.0.5:8080"_s << false;
        QTest::newRow("http to localhost") << u"http://localhost:8080"_s << true;
        QTest::newRow("http to LOCALHOST") << u"http://LOCALHOST:8080"_s << true;
        QTest::newRow("http to 127.0.0.1") << u"http://127.0.0.1:9"_s << true;
        QTest::newRow("http to 127.8.9.10") << u"http://127.8.9.10"_s << true;
        QTest::newRow("http to ::1") << u"http://[::1]:9"_s << true;
        // The host must match as a whole: a prefix test for "localhost" would let this remote name
        // through over plain http.
        QTest::newRow("http to a name starting with localhost")
            << u"http://localhost.example.com"_s << false;
        QTest::newRow("http to 128.0.0.1") << u"http://128.0.0.1"_s << false;
        QTest::newRow("another scheme on loopback") << u"ftp://127.0.0.1"_s << false;
        // Without a scheme QUrl takes the text as a relative path, so there is neither a scheme
        // nor a host to approve.
        QTest::newRow("no scheme") << u"relay.example.com"_s << false;
    }
    void permittedBaseUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, permitted);
        QCOMPARE(isPermittedBaseUrl(QUrl(url)), permitted);
    }

    void endpointUrls_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        // The pane id "%3" appears as "%253" because its percent sign is itself encoded as %25;
        // left bare, it would read as the start of an escape.
        QTest::newRow("bare host") << u"https://r.example"_s
                                   << u"https://r.example/api/pane/snapshot?daemonId=7&paneId=%253"_s;
        QTest::newRow("trailing slash")
            << u"https://r.example/"_s
            << u"https://r.example/api/pane/snapshot?daemonId=7&paneId=%253"_s;
        // The endpoint is appended to the base's own path, here "/relay/", with a single slash at
        // the join, rather than replacing that path.
        QTest::newRow("base with a path")
            << u"https://r.example/relay/"_s
            << u"https://r.example/relay/api/pane/snapshot?daemonId=7&paneId=%253"_s;
    }
    void endpointUrls()
    {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        // Given out of order: the query is sorted by name.
        const auto url = endpointUrl(QUrl(base), u"/api/pane/snapshot"_s,
                                     {{u"paneId"_s, u"%3"_s}, {u"daemonId"_s, u"7"_s}});
        QVERIFY(url);
        // Comparing the encoded bytes also checks the escaping, which a decoded form of the URL
        // could hide.
        QCOMPARE(url->toEncoded(), expected.toLatin1());
    }

    void queryValuesAreEncodedAsComponents()
    {
        // Each of these characters would change the query if left raw: & starts a new parameter, =
        // separates name from value, and + is read as a space by form decoders. The é becomes its
        // two UTF-8 bytes, C3 A9.
        const auto url = endpointUrl(QUrl(u"https://r.example"_s), u"/api/panes"_s,
                                     {{u"paneId"_s, u"a&b=c d+é"_s}});
        QVERIFY(url);
        QCOMPARE(url->query(QUrl::FullyEncoded), u"paneId=a%26b%3Dc%20d%2B%C3%A9"_s);
    }

    void invalidBaseGivesNoUrl()
    {
        QCOMPARE(endpointUrl(QUrl(), u"/api/panes"_s), std::nullopt);
        // QUrl regards a relative path as valid, so isValid() alone would not reject this base; an
        // absolute URL is required.
        QCOMPARE(endpointUrl(QUrl(u"relative/path"_s), u"/api/panes"_s), std::nullopt);
    }

    // Statuses 200 to 299 give no error, and 401 has an error of its own. 502 and 503 mean the
    // daemon is unavailable, and the other codes keep their number. The text comes from the body's
    // "error" member when usable, otherwise from a default.
    void statusTable_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<RemoteError>("error");
        // The empty RemoteError only fills the column; the runner doesn't compare it on success
        // rows.
        QTest::newRow("200") << 200 << QByteArray() << true << RemoteError{};
        QTest::newRow("204") << 204 << QByteArray() << true << RemoteError{};
        QTest::newRow("299") << 299 << QByteArray() << true << RemoteError{};
        // The body's "expired" is dropped, since the 401 error carries no text.
        QTest::newRow("401 with an error member")
            << 401 << QByteArray(R"({"error":"expired"})") << false
            << RemoteError::notAuthenticated();
        QTest::newRow("403 is not 401") << 403 << QByteArray() << false
                                        << RemoteError::http(403, u"HTTP 403"_s);
        QTest::newRow("404 without body") << 404 << QByteArray() << false
                                          << RemoteError::http(404, u"HTTP 404"_s);
        QTest::newRow("409 with error") << 409 << QByteArray(R"({"error":"busy"})") << false
                                        << RemoteError::http(409, u"busy"_s);
        QTest::newRow("300 is not a success") << 300 << QByteArray() << false
                                              << RemoteError::http(300, u"HTTP 300"_s);
        QTest::newRow("503 with error") << 503 << QByteArray(R"({"error":"offline"})") << false
                                        << RemoteError::daemonUnavailable(u"offline"_s);
        QTest::newRow("502 with error and other strings")
            << 502 << QByteArray(R"({"error":"offline","code":"x"})") << false
            << RemoteError::daemonUnavailable(u"offline"_s);
        // The body counts only if all its members are strings: the number in "retry" discards the
        // whole object, including the readable "offline", and the default text is used.
        QTest::newRow("503 with an extra numeric member")
            << 503 << QByteArray(R"({"error":"offline","retry":5})") << false
            << RemoteError::daemonUnavailable(u"daemon unavailable"_s);
        QTest::newRow("503 without body") << 503 << QByteArray() << false
                                          << RemoteError::daemonUnavailable(u"daemon unavailable"_s);
        QTest::newRow("503 with non-string error")
            << 503 << QByteArray(R"({"error":7})") << false
            << RemoteError::daemonUnavailable(u"daemon unavailable"_s);
        QTest::newRow("500 with an array body") << 500 << QByteArray(R"(["error"])") << false
                                                << RemoteError::http(500, u"HTTP 500"_s);
        QTest::newRow("500 with strings but no error member")
            << 500 << QByteArray(R"({"message":"x"})") << false
            << RemoteError::http(500, u"HTTP 500"_s);
    }
    void statusTable()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, success);
        QFETCH(RemoteError, error);
        const std::optional<RemoteError> checked = checkStatus(status, body);
        // An empty result means success. A mismatch returns from the slot here, so the comparison
        // below is reached only on rows that expect an error.
        QCOMPARE(!checked, success);
        if (checked)
            QCOMPARE(*checked, error);
    }

    void resolvedDaemonIds_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<std::optional<qint64>>("expected");
        QTest::newRow("digits") << QByteArray("17") << std::optional<qint64>(17);
        QTest::newRow("plus sign") << QByteArray("+17") << std::optional<qint64>(17);
        QTest::newRow("minus sign") << QByteArray("-17") << std::optional<qint64>(-17);
        // This is 2^63 - 1, the top of qint64. One more, in the next row, must give no value
        // rather than wrap or clamp.
        QTest::newRow("largest 64-bit") << QByteArray("9223372036854775807")
                                        << std::optional<qint64>(9223372036854775807LL);
        QTest::newRow("past 64 bits") << QByteArray("9223372036854775808")
                                      << std::optional<qint64>();
        // Nothing is trimmed: the whole value must be an optional single sign followed by decimal
        // digits.
        QTest::newRow("trailing blank") << QByteArray("17 ") << std::optional<qint64>();
        QTest::newRow("leading blank") << QByteArray(" 17") << std::optional<qint64>();
        QTest::newRow("empty") << QByteArray() << std::optional<qint64>();
        QTest::newRow("sign only") << QByteArray("+") << std::optional<qint64>();
        QTest::newRow("two signs") << QByteArray("+-1") << std::optional<qint64>();
        QTest::newRow("hex") << QByteArray("0x11") << std::optional<qint64>();
        QTest::newRow("decimal point") << QByteArray("17.0") << std::optional<qint64>();
    }
    void resolvedDaemonIds()
    {
        QFETCH(QByteArray, value);
        QFETCH(std::optional<qint64>, expected);
        QCOMPARE(parseResolvedDaemonId(value), expected);
    }

    void headerValuesAreCleaned()
    {
        // The quote, line feed, carriage return and backslash each turn into one underscore, as
        // they could end a quoted parameter or the header line. Spaces and non-ASCII letters stay.
        QCOMPARE(cleanedHeaderValue(u"a\"b\nc\rd\\e é.txt"_s), u"a_b_c_d_e é.txt"_s);
    }

    void imageSubtypes()
    {
        QCOMPARE(imageSubtype(u"jpg"_s), u"jpeg"_s);
        // Only the exact lower-case "jpg" is mapped to "jpeg"; other spellings pass through with
        // their case kept.
        QCOMPARE(imageSubtype(u"JPG"_s), u"JPG"_s);
        QCOMPARE(imageSubtype(u"PNG"_s), u"PNG"_s);
        QCOMPARE(imageSubtype(u"jpeg"_s), u"jpeg"_s);
    }

    void uploadFractions_data()
    {
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<std::optional<double>>("expected");
        // The casts matter: a cell's type must match its column exactly, and a bare 50 would be an
        // int.
        QTest::newRow("half") << qint64(50) << qint64(100) << std::optional(0.5);
        QTest::newRow("all") << qint64(100) << qint64(100) << std::optional(1.0);
        QTest::newRow("more than expected is capped") << qint64(150) << qint64(100)
                                                      << std::optional(1.0);
        QTest::newRow("zero total") << qint64(10) << qint64(0) << std::optional<double>();
        // Qt reports -1 when an upload's size is unknown. Like a zero total, that gives no
        // fraction instead of a negative or infinite one.
        QTest::newRow("unknown total") << qint64(10) << qint64(-1) << std::optional<double>();
    }
    void uploadFractions()
    {
        QFETCH(qint64, sent);
        QFETCH(qint64, total);
        QFETCH(std::optional<double>, expected);
        QCOMPARE(uploadFraction(sent, total), expected);
    }

    void boundariesAreFreshAndShaped()
    {
        const QByteArray a = freshBoundary("Vaskel-Image-");
        const QByteArray b = freshBoundary("Vaskel-Image-");
        QVERIFY(a != b);
        QVERIFY(a.startsWith("Vaskel-Image-"));
        // The prefix takes 13 characters, which leaves 36 for the part that differs between calls,
        // 49 in total.
        QCOMPARE(a.size(), qsizetype(13 + 36));
    }
};

QTEST_GUILESS_MAIN(RelayPaneWireTest)
#include "RelayPaneWireTest.moc"
