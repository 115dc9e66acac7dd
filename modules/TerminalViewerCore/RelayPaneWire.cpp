/*
 * Builds the addresses, multipart pieces and pane ids that requests to a relay carry, and turns
 * the status, header values and byte counts of its answers into typed results. The functions share
 * no state and can be called in any order; what ties them together is the data. One boundary from
 * freshBoundary has to be passed unchanged to textPart, filePartHead and closingDelimiter, and
 * plainPaneId takes off the prefix that namespacedPaneId puts on. An absent result means unusable
 * input, except from checkStatus, where it means success.
 */
#include "RelayPaneWire.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>

namespace TerminalViewerCore::RelayPaneWire {

using namespace Qt::StringLiterals;

namespace {

constexpr char kCrLf[] = "\r\n";

/// The body's "error" when the body is a JSON object whose members are all strings.
std::optional<QString> errorMember(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // One member that is not a string rules out the whole body: {"error":"gone","code":5} gives
    // nothing, and checkStatus falls back to its fixed text.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
    }
    if (!object.contains("error"_L1))
        return std::nullopt;
    return object.value("error"_L1).toString();
}

} // namespace

QString plainPaneId(const QString &paneId)
{
    if (!paneId.startsWith(u'd'))
        return paneId;
    const qsizetype slash = paneId.indexOf(u'/');
    // Covers both a missing slash (-1) and "d/x", where the slash at 1 leaves no room for a digit.
    // It also keeps the length passed to sliced() below at 1 or more.
    if (slash < 2)
        return paneId;
    // UCS-4 makes a numeric character stored as a surrogate pair count as one character. For
    // "d12/%5" the slash is at 3, the prefix is "12" and the result is "%5".
    const QList<uint> prefix = QStringView(paneId).sliced(1, slash - 1).toUcs4();
    if (!std::all_of(prefix.begin(), prefix.end(), [](uint c) { return QChar::isNumber(c); }))
        return paneId;
    return paneId.sliced(slash + 1);
}

QString namespacedPaneId(qint64 daemonId, const QString &paneId)
{
    return u"d"_s + QString::number(daemonId) + u'/' + paneId;
}

bool isPermittedBaseUrl(const QUrl &baseUrl)
{
    if (!baseUrl.isValid())
        return false;
    const QString scheme = baseUrl.scheme().toLower();
    if (scheme == "https"_L1)
        return true;
    if (scheme != "http"_L1)
        return false;
    const QString host = baseUrl.host();
    if (host.compare("localhost"_L1, Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress parses address literals and looks up no names, so a host name other than
    // localhost gives a null address and is refused, whatever it resolves to.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<QUrl> endpointUrl(const QUrl &baseUrl, const QString &path,
                                QList<std::pair<QString, QString>> query)
{
    if (!baseUrl.isValid() || baseUrl.isRelative() || baseUrl.host().isEmpty())
        return std::nullopt;
    QUrl url = baseUrl;
    QString basePath = url.path();
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    QString tail = path;
    while (tail.startsWith(u'/'))
        tail.remove(0, 1);
    // path() and setPath() both work on decoded text here, so `path` must not be percent-encoded
    // beforehand: a "%" in it is encoded as "%25".
    url.setPath(basePath + u'/' + tail);
    url.setFragment({});
    if (query.isEmpty()) {
        // A null query also removes one that came with the base address, and leaves no "?" at the
        // end.
        url.setQuery(QString());
    } else {
        // The sort is stable, so values under a repeated name keep the order the caller gave them.
        std::stable_sort(query.begin(), query.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        QByteArray encoded;
        for (const auto &[name, value] : query) {
            if (!encoded.isEmpty())
                encoded += '&';
            encoded += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        }
        url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    }
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<RemoteError> checkStatus(int status, const QByteArray &body)
{
    if (status >= 200 && status <= 299)
        return std::nullopt;
    if (status == 401)
        return RemoteError::notAuthenticated();
    const std::optional<QString> error = errorMember(body);
    if (status == 502 || status == 503)
        return RemoteError::daemonUnavailable(error.value_or(u"daemon unavailable"_s));
    // Any status not settled above ends here, redirects included. A 404 without a usable body
    // reads "HTTP 404".
    return RemoteError::http(status, error.value_or(u"HTTP "_s + QString::number(status)));
}

std::optional<qint64> parseResolvedDaemonId(const QByteArray &value)
{
    QByteArrayView digits(value);
    if (!digits.isEmpty() && (digits.front() == '+' || digits.front() == '-'))
        digits = digits.sliced(1);
    // This test comes before the conversion because toLongLong() by itself would accept white
    // space around the number. A lone sign has no digits left and is refused too.
    if (digits.isEmpty()
        || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    bool ok = false;
    // A plus is cut off and a minus is kept: "+42" gives 42 and "-7" gives -7. Digits beyond the
    // 64-bit range clear `ok`.
    const qint64 parsed = QByteArray(value.startsWith('+') ? value.sliced(1) : value).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return parsed;
}

QString cleanedHeaderValue(const QString &name)
{
    QString cleaned = name;
    for (QChar &c : cleaned) {
        if (c == u'\\' || c == u'"' || c == u'\r' || c == u'\n')
            c = u'_';
    }
    return cleaned;
}

QString imageSubtype(const QString &ext)
{
    return ext == "jpg"_L1 ? u"jpeg"_s : ext;
}

QByteArray textPart(const QByteArray &boundary, const QByteArray &name, const QString &value)
{
    return "--" + boundary + kCrLf + "Content-Disposition: form-data; name=\"" + name + '"'
           + kCrLf + kCrLf + value.toUtf8() + kCrLf;
}

QByteArray filePartHead(const QByteArray &boundary, const QByteArray &name,
                        const QString &fileName, const QByteArray &contentType)
{
    // `fileName` goes between the quotation marks as it stands, so it has to be passed through
    // cleanedHeaderValue first; a quotation mark in it would end the value early.
    return "--" + boundary + kCrLf + "Content-Disposition: form-data; name=\"" + name
           + "\"; filename=\"" + fileName.toUtf8() + '"' + kCrLf + "Content-Type: " + contentType
           + kCrLf + kCrLf;
}

QByteArray closingDelimiter(const QByteArray &boundary)
{
    // The delimiter has to start on a new line. textPart ends with one, but after a file's bytes
    // the caller has to add CR LF itself.
    return "--" + boundary + "--" + kCrLf;
}

QByteArray freshBoundary(const QByteArray &prefix)
{
    return prefix + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
}

std::optional<double> uploadFraction(qint64 bytesSent, qint64 bytesTotal)
{
    if (bytesTotal <= 0)
        return std::nullopt;
    // Both counts become doubles before the division, so 1 of 4 gives 0.25 and not 0; 120 of 100
    // is capped at 1.
    return std::min(1.0, double(bytesSent) / double(bytesTotal));
}

} // namespace TerminalViewerCore::RelayPaneWire
