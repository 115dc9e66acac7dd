/*
 * Turns pane operations on a remote daemon into HTTP requests to the relay, one request per call.
 * An operation first copies the source's fields into a `Context`, then builds its request with
 * `buildRequest`, which applies the address check and the credential. Queries go through `getFrom`
 * and JSON commands through `postJson`, while the two uploads assemble a multipart form and call
 * `perform` directly. `perform` runs the exchange and separates a usable answer from a refusal or
 * a network failure, and the operation then decodes the body it needs. Failures travel back as the
 * error side of the result, and `toControlError` translates them for callers that use the image
 * sender's interface.
 */
#include "RelayPaneSource.h"

#include "HttpExchange.h"
#include "MultipartUploadDevice.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace TerminalViewerCore {

using namespace Qt::StringLiterals;
using ControlPlaneCore::FileSendResult;
using ControlPlaneCore::ImageAttachment;
using ControlPlaneCore::ImageSendResult;
using ControlPlaneCore::PaneEntry;
namespace Wire = RelayPaneWire;

/// A copy of the source's fields, taken before a call first suspends, so a call in flight
/// never reads the source again (its holder may drop it meanwhile).
struct RelayPaneSource::Context
{
    QUrl baseUrl;
    ActiveRemoteTarget target;
    BearerProvider bearer;
    // Turns null when the manager is destroyed, so a call started late finds it gone instead of
    // following a dangling pointer.
    QPointer<QNetworkAccessManager> session;
    Timeouts timeouts;
};

namespace {

using Context = RelayPaneSource::Context;
using Query = QList<std::pair<QString, QString>>;

// Wraps the relay's bad-response error for the helpers below. It also serves for input that cannot
// be turned into a request, such as broken Base64 or a URL that is not a local file.
PaneSourceError badResponse()
{
    return RemoteError::badResponse();
}

/// A request for `path` with the credential, or why none may be sent.
std::expected<QNetworkRequest, PaneSourceError> buildRequest(const Context &context,
                                                             const QString &path,
                                                             Query query = {})
{
    const std::optional<QUrl> url = Wire::endpointUrl(context.baseUrl, path, std::move(query));
    if (!url)
        return std::unexpected(badResponse());
    // The address is checked before the provider is asked, so a refused base URL neither fetches a
    // token nor puts one in a request.
    if (!Wire::isPermittedBaseUrl(context.baseUrl)) {
        // The message leaves out user info, path and query, so a password written into the address
        // does not end up in an error text shown to the user.
        return std::unexpected(TransportError{
            QNetworkReply::ProtocolUnknownError,
            u"Refusing to contact the relay at %1: its address must use https."_s.arg(
                context.baseUrl.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath
                                                | QUrl::RemoveQuery))});
    }
    QNetworkRequest request(*url);
    // Calling an empty `std::function` would throw, so a source built without a provider sends its
    // requests without the header. The same happens when the provider returns nothing.
    if (context.bearer) {
        if (const std::optional<QString> token = context.bearer())
            request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    }
    return request;
}

/// Sends `call`; a 2xx answer, or the status's `RemoteError`, or the network's failure.
QCoro::Task<PaneSourceResult<HttpAnswer>> perform(QPointer<QNetworkAccessManager> session,
                                                  HttpCall call, std::stop_token stop)
{
    auto task = runHttpExchange(std::move(session), std::move(call), std::move(stop));
    HttpOutcome outcome = co_await std::move(task);
    // No answer arrived at all, so there is no status to look at and the network's error passes on
    // unchanged.
    if (!outcome)
        co_return std::unexpected(PaneSourceError(outcome.error()));
    // The status is judged before anyone decodes the body, so the body of an error answer is never
    // taken for a roster or a result. The body goes along because the refusal may be described in
    // it.
    if (std::optional<RemoteError> refused = Wire::checkStatus(outcome->status, outcome->body))
        co_return std::unexpected(PaneSourceError(*refused));
    co_return std::move(*outcome);
}

// Parameters are taken by value because they must live in the coroutine's frame: a reference to a
// caller's temporary could dangle once this suspends.
QCoro::Task<PaneSourceResult<HttpAnswer>> getFrom(Context context, QString path, Query query,
                                                  std::stop_token stop)
{
    auto request = buildRequest(context, path, std::move(query));
    if (!request)
        co_return std::unexpected(request.error());
    HttpCall call{*request, "GET", {}, nullptr, context.timeouts.request, {}};
    auto task = perform(context.session, std::move(call), std::move(stop));
    co_return co_await std::move(task);
}

// Takes its arguments by value for the same reason as `getFrom`. The answer is returned undecoded,
// and callers that need only the status can ignore its body.
QCoro::Task<PaneSourceResult<HttpAnswer>> postJson(Context context, QString path,
                                                   QJsonObject members, std::stop_token stop)
{
    auto request = buildRequest(context, path);
    if (!request)
        co_return std::unexpected(request.error());
    request->setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    HttpCall call{*request, "POST", QJsonDocument(members).toJson(QJsonDocument::Compact),
                  nullptr, context.timeouts.request, {}};
    auto task = perform(context.session, std::move(call), std::move(stop));
    co_return co_await std::move(task);
}

std::optional<QJsonObject> jsonObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Valid JSON is not enough: an array such as [] parses without an error but is still rejected
    // here. An empty body fails the parse.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

/// The body as a JSON object decoded as `T`; `badResponse` when either step fails.
template <typename T> PaneSourceResult<T> decodedReply(const QByteArray &body)
{
    const std::optional<QJsonObject> reply = jsonObject(body);
    if (!reply)
        return std::unexpected(badResponse());
    // The decoder's own description is dropped here and the caller sees only `badResponse`,
    // whereas `decodeRoster` keeps the reason.
    BrivaneCore::Decoded<T> result = T::fromJson(*reply);
    if (!result)
        return std::unexpected(badResponse());
    return std::move(*result);
}

// Decodes the roster all or nothing. An empty array is a valid roster with no panes, while
// anything other than an array is an error that says what was wrong.
BrivaneCore::Decoded<QList<PaneEntry>> decodeRoster(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(
            BrivaneCore::DecodeError{u"pane roster: not JSON: "_s + error.errorString()});
    if (!document.isArray())
        return std::unexpected(BrivaneCore::DecodeError{u"pane roster: not a JSON array"_s});
    QList<PaneEntry> panes;
    const QJsonArray array = document.array();
    panes.reserve(array.size());
    for (const QJsonValue &value : array) {
        BrivaneCore::Decoded<PaneEntry> entry = PaneEntry::fromJson(value);
        // One entry that does not decode fails the whole roster, so a caller never gets a
        // shortened list that looks complete.
        if (!entry)
            return std::unexpected(entry.error());
        panes.append(std::move(*entry));
    }
    return panes;
}

// Keeps the value a JSON number: daemon 42 is sent as 42 here, but as the text "42" in the
// multipart forms.
QJsonValue jsonNumber(qint64 value)
{
    return QJsonValue(value);
}

// The leading fields shared by both upload forms. `plainId` must already be stripped of its daemon
// prefix, because it is written as given.
QByteArray formTextParts(const QByteArray &boundary, const QString &plainId, qint64 daemonId,
                         const QString &text)
{
    return Wire::textPart(boundary, "paneId", plainId)
           + Wire::textPart(boundary, "daemonId", QString::number(daemonId))
           + Wire::textPart(boundary, "text", text);
}

/// The multipart request for `path`, or why none may be sent.
std::expected<QNetworkRequest, PaneSourceError>
multipartRequest(const Context &context, const QString &path, const QByteArray &boundary)
{
    // `boundary` must be the one used to write the body, or the receiver cannot split the parts. A
    // refusal from `buildRequest` is returned untouched.
    auto request = buildRequest(context, path);
    if (request)
        request->setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    return request;
}

// Call this right after a failed open, while the file still holds that error's text. A path that
// does not exist gives `ContentNotFoundError`; one that exists but would not open gives
// `ContentAccessDenied`. The message names the file without its directory.
TransportError fileError(const QFile &file)
{
    const QString name = QFileInfo(file.fileName()).fileName();
    const QNetworkReply::NetworkError code = file.exists()
                                                 ? QNetworkReply::ContentAccessDenied
                                                 : QNetworkReply::ContentNotFoundError;
    return {code, u"Cannot read %1: %2"_s.arg(name, file.errorString())};
}

} // namespace

// The source does not own `session`; it only watches it through the guarded pointer.
RelayPaneSource::RelayPaneSource(QUrl baseUrl, ActiveRemoteTarget target, BearerProvider bearer,
                                 QNetworkAccessManager *session, Timeouts timeouts)
    : m_baseUrl(std::move(baseUrl))
    , m_target(std::move(target))
    , m_bearer(std::move(bearer))
    , m_session(session)
    , m_timeouts(timeouts)
{
}

RelayPaneSource::Context RelayPaneSource::context() const
{
    return {m_baseUrl, m_target, m_bearer, m_session, m_timeouts};
}

QString RelayPaneSource::namespacedPaneId(const QString &paneId) const
{
    return Wire::namespacedPaneId(m_target.daemonId, paneId);
}

QCoro::Task<PaneSourceResult<RelayPaneSource::RemoteRoster>>
RelayPaneSource::listPanes(std::stop_token stop) const
{
    // After this copy the coroutine no longer touches `this`. Reading a member after the
    // `co_await` would break that, since the source may be destroyed by then.
    const Context context = this->context();
    Query query{{u"daemonId"_s, QString::number(context.target.daemonId)}};
    auto task = getFrom(context, u"/api/panes"_s, std::move(query), std::move(stop));
    auto answer = co_await std::move(task);
    if (!answer)
        co_return std::unexpected(answer.error());
    BrivaneCore::Decoded<QList<PaneEntry>> panes = decodeRoster(answer->body);
    // The decode error is kept as it is, so the caller can tell a malformed roster from a relay
    // refusal.
    if (!panes)
        co_return std::unexpected(PaneSourceError(panes.error()));
    RemoteRoster roster;
    roster.panes = std::move(*panes);
    // The header is optional: without it the roster still succeeds and the id stays empty. The id
    // is not compared with the target here, so a caller that cares must do so.
    if (const std::optional<QByteArray> header = answer->header("X-Resolved-Daemon-Id"))
        roster.resolvedDaemonId = Wire::parseResolvedDaemonId(*header);
    co_return roster;
}

QCoro::Task<PaneSourceResult<QString>> RelayPaneSource::captureContent(QString paneId,
                                                                       std::stop_token stop)
{
    const Context context = this->context();
    // The daemon is taken from the target, not from a prefix on `paneId`. With target 7, both
    // "d7/x" and "x" ask daemon 7 for pane "x".
    Query query{{u"daemonId"_s, QString::number(context.target.daemonId)},
                {u"paneId"_s, Wire::plainPaneId(paneId)}};
    auto task = getFrom(context, u"/api/pane/snapshot"_s, std::move(query), std::move(stop));
    auto answer = co_await std::move(task);
    if (!answer)
        co_return std::unexpected(answer.error());
    const std::optional<QJsonObject> snap = jsonObject(answer->body);
    // `toString` on a missing or non-string value would give an empty string, which would look
    // like a blank pane. The type check keeps the two apart, and a "content" that really is empty
    // is returned as a success.
    if (!snap || !snap->value("content"_L1).isString())
        co_return std::unexpected(badResponse());
    co_return snap->value("content"_L1).toString();
}

QCoro::Task<PaneSourceResult<void>> RelayPaneSource::sendText(QString paneId, QString text,
                                                              std::optional<QUuid> clientRequestId,
                                                              std::stop_token stop) const
{
    const Context context = this->context();
    QJsonObject members{{u"paneId"_s, Wire::plainPaneId(paneId)},
                        {u"text"_s, text},
                        {u"daemonId"_s, jsonNumber(context.target.daemonId)}};
    // Without an id the member is left out rather than sent as null. `QUuid` prints its hex digits
    // in lower case, hence the conversion.
    if (clientRequestId)
        members.insert(u"clientRequestId"_s,
                       clientRequestId->toString(QUuid::WithoutBraces).toUpper());
    auto task = postJson(context, u"/api/send"_s, std::move(members), std::move(stop));
    auto answer = co_await std::move(task);
    if (!answer)
        co_return std::unexpected(answer.error());
    // Success rests on the 2xx status alone, as checked in `perform`.
    co_return {};
}

QCoro::Task<PaneSourceResult<void>> RelayPaneSource::sendKey(QString paneId, QString key,
                                                             std::stop_token stop) const
{
    const Context context = this->context();
    // "keys" is an array even for a single key, so `key` must be wrapped rather than sent as a
    // plain string.
    QJsonObject members{{u"paneId"_s, Wire::plainPaneId(paneId)},
                        {u"keys"_s, QJsonArray{key}},
                        {u"daemonId"_s, jsonNumber(context.target.daemonId)}};
    auto task = postJson(context, u"/api/send-key"_s, std::move(members), std::move(stop));
    auto answer = co_await std::move(task);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return {};
}

QCoro::Task<bool> RelayPaneSource::reportSubmit(QString paneId, QString text, QString clientId,
                                                QString sessionId, qint64 seq, qint64 ts,
                                                std::stop_token stop) const
{
    const Context context = this->context();
    QJsonObject members{{u"paneId"_s, Wire::plainPaneId(paneId)},
                        {u"clientId"_s, clientId},
                        {u"sessionId"_s, sessionId},
                        {u"event"_s, u"submit"_s},
                        {u"seq"_s, jsonNumber(seq)},
                        {u"ts"_s, jsonNumber(ts)},
                        {u"text"_s, text},
                        {u"daemonId"_s, jsonNumber(context.target.daemonId)}};
    auto task = postJson(context, u"/api/pane/input-state"_s, std::move(members),
                         std::move(stop));
    auto answer = co_await std::move(task);
    // A refused address, a network failure, a time-out and a stop request all end here, and the
    // caller cannot tell them apart from a negative answer.
    if (!answer)
        co_return false;
    const std::optional<QJsonObject> reply = jsonObject(answer->body);
    // Only a real boolean counts: an "ok" of 1 or "true" is reported as false.
    if (!reply || !reply->value("ok"_L1).isBool())
        co_return false;
    co_return reply->value("ok"_L1).toBool();
}

QCoro::Task<PaneSourceResult<ImageSendResult>>
RelayPaneSource::sendImage(QString paneId, QList<ImageAttachment> images, QString text,
                           std::stop_token stop) const
{
    const Context context = this->context();
    const QByteArray boundary = Wire::freshBoundary("Vaskel-Image-");
    // The form is built in memory as one block, with the decoded images beside the text fields. An
    // empty image list leaves just the text fields and the closing delimiter.
    QByteArray body = formTextParts(boundary, Wire::plainPaneId(paneId),
                                    context.target.daemonId, text);
    for (qsizetype i = 0; i < images.size(); ++i) {
        const ImageAttachment &image = images[i];
        // The default decoding skips invalid characters and would upload a damaged image; this
        // option reports them instead. Characters outside Latin-1 become "?", which is not in the
        // Base64 alphabet, so they are caught as well.
        const auto decoded = QByteArray::fromBase64Encoding(
            image.base64.toLatin1(),
            QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
            co_return std::unexpected(badResponse());
        // The extension lands inside header lines: it must not end them early.
        const QString ext = Wire::cleanedHeaderValue(image.ext);
        // Numbering starts at 0, so a first attachment with extension "jpg" is named
        // "attachment-0.jpg" and typed image/jpeg.
        body += Wire::filePartHead(boundary, "image",
                                   u"attachment-%1.%2"_s.arg(QString::number(i), ext),
                                   "image/" + Wire::imageSubtype(ext).toUtf8());
        // The line break ends the image data. The next delimiter has to start on its own line, or
        // it would be read as part of the image.
        body += decoded.decoded + "\r\n";
    }
    body += Wire::closingDelimiter(boundary);

    // Built after the loop, so an undecodable attachment ends the call before the token is asked
    // for.
    auto request = multipartRequest(context, u"/api/upload-image"_s, boundary);
    if (!request)
        co_return std::unexpected(request.error());
    // Images use the ordinary request time-out, not the longer upload one.
    HttpCall call{*request, "POST", std::move(body), nullptr, context.timeouts.request, {}};
    auto task = perform(context.session, std::move(call), std::move(stop));
    auto answer = co_await std::move(task);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return decodedReply<ImageSendResult>(answer->body);
}

QCoro::Task<ControlPlaneCore::ControlResult<ImageSendResult>>
RelayPaneSource::sendImage(QString paneId, QList<ImageAttachment> images, QString text)
{
    // The empty fourth argument selects the overload with a stop token, which has no default there
    // so that three-argument calls stay unambiguous. An empty token can never request a stop, so
    // this form cannot be cancelled through one.
    auto task = sendImage(std::move(paneId), std::move(images), std::move(text), {});
    auto result = co_await std::move(task);
    if (!result)
        co_return std::unexpected(toControlError(result.error()));
    co_return std::move(*result);
}

QCoro::Task<PaneSourceResult<FileSendResult>>
RelayPaneSource::sendFile(QString paneId, QUrl fileUrl, QString text,
                          ProgressCallback onProgress, std::stop_token stop) const
{
    const Context context = this->context();
    // `toLocalFile` is meaningful only for file URLs, so others are turned away before the disk is
    // touched.
    if (!fileUrl.isLocalFile())
        co_return std::unexpected(badResponse());
    auto file = std::make_unique<QFile>(fileUrl.toLocalFile());
    if (!file->open(QIODevice::ReadOnly))
        co_return std::unexpected(PaneSourceError(fileError(*file)));
    // Measured once and used for both the limit check and the form, so the two agree on how many
    // bytes belong to the file.
    const qint64 length = file->size();
    // A file of exactly the limit is accepted, and so is an empty one.
    if (length > Wire::kMaxUploadFileBytes) {
        co_return std::unexpected(PaneSourceError(TransportError{
            QNetworkReply::ContentOperationNotPermittedError,
            u"%1 is too large to send: files up to %2 MiB can be sent."_s.arg(
                QFileInfo(file->fileName()).fileName(),
                QString::number(Wire::kMaxUploadFileBytes / (1024 * 1024)))}));
    }

    const QByteArray boundary = Wire::freshBoundary("Vaskel-File-");
    // Read the name now: `file` is handed to the device below and is null afterwards.
    const QString fileName = Wire::cleanedHeaderValue(QFileInfo(file->fileName()).fileName());
    auto device = std::make_shared<MultipartUploadDevice>();
    // The parts are appended in the order they are sent: text fields and file header, then the
    // file's bytes, then the closing delimiter. All of them are in place before the device is
    // opened and its size is read.
    device->appendBytes(
        formTextParts(boundary, Wire::plainPaneId(paneId), context.target.daemonId, text)
        + Wire::filePartHead(boundary, "file", fileName, "application/octet-stream"));
    device->appendFile(std::move(file), length);
    device->appendBytes("\r\n" + Wire::closingDelimiter(boundary));
    device->open(QIODevice::ReadOnly);

    auto request = multipartRequest(context, u"/api/upload-file"_s, boundary);
    if (!request)
        co_return std::unexpected(request.error());
    // The length covers the whole form, with headers and delimiters, so `length` alone would be
    // too small.
    request->setHeader(QNetworkRequest::ContentLengthHeader, device->size());
    // The body argument stays empty because the content comes from `device`; the longer upload
    // time-out applies.
    HttpCall call{*request, "POST", {}, device, context.timeouts.upload, {}};
    if (onProgress) {
        // The lambda owns the callback and captures nothing else, so it depends neither on this
        // frame nor on the source. Reports for which `uploadFraction` yields no value are skipped.
        call.onUploadProgress = [onProgress = std::move(onProgress)](qint64 sent, qint64 total) {
            if (const std::optional<double> fraction = Wire::uploadFraction(sent, total))
                onProgress(*fraction);
        };
    }
    // Gives up this frame's share, leaving the device and its open file to the call. Otherwise the
    // frame would keep the file open until the coroutine ends. `device` must not be used below.
    device.reset();
    auto task = perform(context.session, std::move(call), std::move(stop));
    auto answer = co_await std::move(task);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return decodedReply<FileSendResult>(answer->body);
}

ControlPlaneCore::ControlError toControlError(const PaneSourceError &error)
{
    using namespace ControlPlaneCore;
    // Has to come first: a stopped request arrives as a `TransportError` too, and the next test
    // would report it as a connection failure.
    if (isCancellation(error))
        return RequestCancelled{};
    // Only the message survives; the network error code is dropped.
    if (const auto *transport = std::get_if<TransportError>(&error))
        return ConnectionError{transport->message};
    if (const auto *decode = std::get_if<BrivaneCore::DecodeError>(&error))
        return ControlPlaneError::protocolError(decode->description);
    // An error already in the target shape passes through unchanged.
    if (const auto *control = std::get_if<ControlError>(&error))
        return *control;
    // What remains, the relay's own refusals included, becomes a failed request with a readable
    // description.
    return ControlPlaneError::requestFailed(describe(error));
}

} // namespace TerminalViewerCore
