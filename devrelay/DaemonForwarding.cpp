/*
 * Turns a console request into one message on one daemon's link. A route first calls
 * readDaemonRequest, which sorts body and query into a DaemonRequest and settles on a daemon the
 * caller owns, or returns the error reply to send. It then passes the result to forwardToDaemon,
 * which checks no ownership itself and so relies on that first step. The reply arrives through a
 * callback, possibly after the route has returned.
 */
#include "DaemonForwarding.h"

#include "DaemonLinks.h"
#include "MultipartForm.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

/// The upload as JSON for the link: text fields as members, files as base64 under "files".
QJsonObject uploadObject(const MultipartForm &form)
{
    QJsonObject object;
    QJsonArray files;
    for (const MultipartForm::Part &part : form.parts) {
        // A null filename marks a text field; an empty but non-null one still counts as a file.
        // When a text field is repeated, the last value stays.
        if (part.filename.isNull()) {
            object.insert(part.name, QString::fromUtf8(part.data));
            continue;
        }
        files.append(QJsonObject{{u"field"_s, part.name},
                                 {u"filename"_s, part.filename},
                                 {u"contentType"_s, part.contentType},
                                 {u"base64"_s, QString::fromLatin1(part.data.toBase64())}});
    }
    // Inserted last, so this array replaces a text field that is also called "files". It is
    // present, though empty, when nothing was uploaded.
    object.insert(u"files"_s, files);
    return object;
}

} // namespace

std::expected<DaemonRequest, HttpReply>
readDaemonRequest(RelayService &relay, ForwardedBody kind, const HttpRequest &request,
                  const Caller &caller,
                  const std::function<std::optional<qint64>(const QJsonObject &)> &fallback)
{
    DaemonRequest parts;
    QJsonValue daemonValue;
    if (kind == ForwardedBody::Json) {
        const auto parsed = jsonObjectBody(request);
        if (!parsed)
            return std::unexpected(parsed.error());
        parts.body = *parsed;
    } else if (kind == ForwardedBody::Multipart) {
        const auto form = MultipartForm::parse(request.header("Content-Type"), request.body);
        if (!form)
            return std::unexpected(errorReply(400, u"invalid_multipart"_s, form.error()));
        parts.body = uploadObject(*form);
    }
    daemonValue = parts.body.value(u"daemonId"_s);
    for (const auto &[name, value] : request.query.queryItems(QUrl::FullyDecoded)) {
        // The query wins over the body: "?daemonId=7" with a body naming 3 goes to daemon 7.
        if (name == u"daemonId")
            daemonValue = value;
        else
            parts.query.insert(name, value);
    }

    std::optional<qint64> daemonId;
    // JSON null counts as absent. An empty "?daemonId=" is a text value, so it goes to positiveId
    // and not to the fallback.
    if (daemonValue.isUndefined() || daemonValue.isNull()) {
        if (fallback)
            daemonId = fallback(parts.body);
        if (!daemonId) {
            // Without a daemon id the account's only daemon is meant.
            const auto rows = relay.db().query(
                "SELECT id FROM daemons WHERE user_id = ? AND revoked = 0", {caller.claims.userId});
            // With no daemon or with two, nothing is chosen and the request is refused as lacking
            // a valid daemonId.
            if (rows && rows->size() == 1)
                daemonId = rows->front().at(0).toLongLong();
        }
    } else {
        daemonId = positiveId(daemonValue);
    }
    if (!daemonId)
        return std::unexpected(invalidField(u"daemonId"_s));
    // Ids from the request, the fallback and the only-daemon rule all pass this check.
    if (!relay.ownsDaemon(caller.claims.userId, *daemonId))
        return std::unexpected(errorReply(404, u"daemon_not_found"_s, u"No such daemon."_s));
    parts.daemonId = *daemonId;
    parts.body.remove(u"daemonId"_s);
    return parts;
}

void forwardToDaemon(RelayService &relay, const QByteArray &method, const QString &path,
                     const DaemonRequest &parts, bool withBody, const ReplySink &sink,
                     std::optional<std::chrono::milliseconds> wait,
                     std::function<void(const HttpReply &)> inspect)
{
    QJsonObject message{
        {u"method"_s, QString::fromLatin1(method)}, {u"path"_s, path}, {u"query"_s, parts.query}};
    if (withBody)
        message.insert(u"body"_s, parts.body);
    // `sink` is copied into the callback, which may outlive the caller's reference. `inspect` goes
    // first because sending moves the reply away; it also sees the 502 and 504 replies that
    // DaemonLinks makes, so it has to look at the status.
    relay.links().forward(
        parts.daemonId, message,
        [sink, inspect = std::move(inspect)](HttpReply reply) {
            if (inspect)
                inspect(reply);
            sink.send(std::move(reply));
        },
        wait);
}

} // namespace DevRelay
