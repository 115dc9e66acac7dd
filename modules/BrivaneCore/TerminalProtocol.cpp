#include "TerminalProtocol.h"

#include "JsonObject.h"

#include <QJsonDocument>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace BrivaneCore::TerminalProtocol {

namespace {

constexpr qsizetype kRenderAnomalyMaxCharacters = 4096;
constexpr qsizetype kOwnerInputActivityMaxBytes = 1024;
constexpr int kMaxWheelRecords = 120;

QLatin1StringView key(const char *name)
{
    return QLatin1StringView(name);
}

QByteArray frameOf(quint8 opcode, QByteArrayView payload = {})
{
    QByteArray frame;
    frame.reserve(payload.size() + 1);
    frame.append(char(opcode));
    frame.append(payload);
    return frame;
}

std::optional<QJsonObject> jsonBody(QByteArrayView payload)
{
    return parseJsonObject(payload.toByteArray());
}

template <typename T> std::optional<T> decodeBody(QByteArrayView payload)
{
    const auto object = jsonBody(payload);
    if (!object)
        return std::nullopt;
    Decoded<T> decoded = T::fromJson(*object);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

quint16 clamp16(qint64 value)
{
    return quint16(std::clamp<qint64>(value, 0, 65535));
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject viewerJson(const ViewerIdentity &viewer)
{
    QJsonObject object{{u"id"_s, viewer.id}};
    putOptional(object, key("label"), viewer.label);
    putOptional(object, key("platform"), viewer.platform);
    return object;
}

ExitPayload malformedExit()
{
    ExitPayload exit;
    exit.reason = u"malformed EXIT frame"_s;
    return exit;
}

bool isFinite(const std::optional<double> &number)
{
    return !number || std::isfinite(*number);
}

// One coordinate of a wheel record: 1 to 5 digits, no leading zero, 1...65535. Advances `at`.
bool readCoordinate(QByteArrayView body, qsizetype &at)
{
    const qsizetype start = at;
    qint64 value = 0;
    while (at < body.size() && body[at] >= '0' && body[at] <= '9') {
        if (at - start == 5)
            return false;
        if (at == start && body[at] == '0')
            return false;
        value = value * 10 + (body[at] - '0');
        ++at;
    }
    return at > start && value <= 65535;
}

bool expect(QByteArrayView body, qsizetype &at, char byte)
{
    if (at >= body.size() || body[at] != byte)
        return false;
    ++at;
    return true;
}

// One ESC "[<6" ("4"|"5") ";" coordinate ";" coordinate "M" record. Advances `at`.
bool readWheelRecord(QByteArrayView body, qsizetype &at)
{
    if (!expect(body, at, '\x1b') || !expect(body, at, '[') || !expect(body, at, '<') ||
        !expect(body, at, '6'))
        return false;
    if (!expect(body, at, '4') && !expect(body, at, '5'))
        return false;
    return expect(body, at, ';') && readCoordinate(body, at) && expect(body, at, ';') &&
           readCoordinate(body, at) && expect(body, at, 'M');
}

} // namespace

Decoded<ViewerIdentity> ViewerIdentity::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, key("ViewerIdentity"));
    ViewerIdentity viewer;
    viewer.id = reader.requiredString(key("id"));
    viewer.label = reader.optionalString(key("label"));
    viewer.platform = reader.optionalString(key("platform"));
    return reader.finish(viewer);
}

bool ReadyPayload::supportsTypedWheelInput() const
{
    return wheelInputVersion == 1;
}

bool ReadyPayload::declinedTakeover(const std::optional<QString> &requestedMode) const
{
    if (requestedMode != u"takeover"_s)
        return false;
    if (mode != u"mirror"_s)
        return false;
    if (viewerLeaseVersion != 1)
        return true;
    return role != u"follower"_s;
}

Decoded<ReadyPayload> ReadyPayload::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, key("ReadyPayload"));
    ReadyPayload ready;
    ready.paneId = reader.optionalString(key("paneId")).value_or(QString());
    ready.cols = reader.requiredInt64(key("cols"));
    ready.rows = reader.requiredInt64(key("rows"));
    ready.viewer = reader.optional<ViewerIdentity>(key("viewer"));
    ready.mode = reader.optionalString(key("mode")).value_or(u"takeover"_s);
    ready.role = reader.optionalString(key("role"));
    ready.viewerLeaseVersion = reader.optionalInt64(key("viewerLeaseVersion"));
    ready.attachmentEpoch = reader.optionalString(key("attachmentEpoch"));
    ready.tmuxEpoch = reader.optionalString(key("tmuxEpoch"));
    ready.tmuxSource = reader.optionalString(key("tmuxSource"));
    ready.wheelInputVersion = reader.optionalInt64(key("wheelInputVersion"));
    ready.inputReceiptVersion = reader.optionalInt64(key("inputReceiptVersion"));
    return reader.finish(ready);
}

Decoded<ExitPayload> ExitPayload::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, key("ExitPayload"));
    ExitPayload exit;
    exit.code = reader.optionalInt64(key("code"));
    exit.reason = reader.optionalString(key("reason"));
    // An unreadable viewer must not cost the viewer the reason the attachment ended.
    if (const auto viewer = reader.optionalValue(key("viewer"))) {
        if (auto decoded = ViewerIdentity::fromJson(*viewer))
            exit.viewer = std::move(*decoded);
    }
    exit.occupiedPaneId = reader.optionalString(key("occupiedPaneId"));
    exit.tmuxEpoch = reader.optionalString(key("tmuxEpoch"));
    exit.tmuxSource = reader.optionalString(key("tmuxSource"));
    return reader.finish(exit);
}

Decoded<ErrorPayload> ErrorPayload::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, key("ErrorPayload"));
    ErrorPayload error;
    error.message = reader.requiredString(key("message"));
    return reader.finish(error);
}

Decoded<HistoryOlderEndPayload> HistoryOlderEndPayload::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, key("HistoryOlderEndPayload"));
    HistoryOlderEndPayload end;
    end.atTop = reader.requiredBool(key("atTop"));
    end.lines = reader.requiredInt64(key("lines"));
    return reader.finish(end);
}

PongPayload::PongPayload(std::optional<QString> mode) : mode(mode), daemonMode(std::move(mode)) {}

Decoded<PongPayload> PongPayload::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, key("PongPayload"));
    PongPayload pong;
    pong.daemonMode = reader.optionalString(key("mode"));
    if (pong.daemonMode)
        pong.mode = *pong.daemonMode == u"owned"_s ? u"owned"_s : u"takeover"_s;
    return reader.finish(pong);
}

Decoded<MouseModePayload> MouseModePayload::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, key("MouseModePayload"));
    MouseModePayload mouse;
    mouse.enabled = reader.requiredBool(key("enabled"));
    mouse.alternate = reader.optionalBool(key("alternate"));
    mouse.mouseEncoding = reader.optionalString(key("mouseEncoding"));
    mouse.applicationCursor = reader.optionalBool(key("applicationCursor"));
    return reader.finish(mouse);
}

QJsonObject MouseModePayload::toJson() const
{
    QJsonObject object{{u"enabled"_s, enabled}};
    putOptional(object, key("alternate"), alternate);
    putOptional(object, key("mouseEncoding"), mouseEncoding);
    putOptional(object, key("applicationCursor"), applicationCursor);
    return object;
}

Decoded<NoticePayload> NoticePayload::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, key("NoticePayload"));
    NoticePayload notice;
    notice.kind = reader.requiredString(key("kind"));
    notice.reason = reader.optionalString(key("reason"));
    notice.viewer = reader.optional<ViewerIdentity>(key("viewer"));
    return reader.finish(notice);
}

QJsonObject NoticePayload::toJson() const
{
    QJsonObject object{{u"kind"_s, kind}};
    putOptional(object, key("reason"), reason);
    if (viewer)
        object.insert(u"viewer"_s, viewerJson(*viewer));
    return object;
}

bool ReleaseGrant::permits(const QString &pane) const
{
    return paneId == pane && reopen && unknown != true && !viewer;
}

Decoded<ReleaseGrant> ReleaseGrant::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, key("ReleaseGrant"));
    ReleaseGrant grant;
    grant.paneId = reader.requiredString(key("paneId"));
    grant.reopen = reader.requiredBool(key("reopen"));
    grant.unknown = reader.optionalBool(key("unknown"));
    if (!reader.failed() && !reader.object().contains(u"viewer"_s))
        reader.fail(u"ReleaseGrant.viewer is missing"_s);
    grant.viewer = reader.optional<ViewerIdentity>(key("viewer"));
    return reader.finish(grant);
}

std::optional<QJsonObject> OpenLatencyPayload::toJson() const
{
    if (!isFinite(clientFirstReadableFrameMonotonicMs) ||
        !isFinite(clientInstrumentationOverheadMs))
        return std::nullopt;
    QJsonObject object{{u"openId"_s, openId}};
    putOptional(object, key("clientFirstReadableFrameMonotonicMs"),
                clientFirstReadableFrameMonotonicMs);
    putOptional(object, key("unfinishedReason"), unfinishedReason);
    putOptional(object, key("clientInstrumentationOverheadMs"), clientInstrumentationOverheadMs);
    putOptional(object, key("clientFirstReadableAtUtc"), clientFirstReadableAtUtc);
    putOptional(object, key("clientFirstReceiveAtUtc"), clientFirstReceiveAtUtc);
    putOptional(object, key("transportRoute"), transportRoute);
    return object;
}

bool Frame::Ready::operator==(const Ready &other) const
{
    return payload.cols == other.payload.cols && payload.rows == other.payload.rows &&
           payload.mode == other.payload.mode;
}

bool Frame::Exit::operator==(const Exit &other) const
{
    return payload.code == other.payload.code && payload.reason == other.payload.reason;
}

QByteArray encodeInput(QByteArrayView bytes, const std::optional<QUuid> &receiptFor)
{
    if (!receiptFor)
        return frameOf(Op::input, bytes);
    const QByteArray receipt = receiptFor->toString(QUuid::WithoutBraces).toUpper().toLatin1();
    QByteArray frame;
    frame.reserve(1 + receipt.size() + bytes.size());
    frame.append(char(Op::inputWithReceipt));
    frame.append(receipt);
    frame.append(bytes);
    return frame;
}

QByteArray encodeWheelInput(QByteArrayView bytes)
{
    return frameOf(Op::wheelInput, bytes);
}

bool isCanonicalWheelBody(QByteArrayView body)
{
    if (body.isEmpty() || body.size() > maxWheelBodyBytes)
        return false;
    qsizetype at = 0;
    int records = 0;
    while (at < body.size()) {
        if (records == kMaxWheelRecords || !readWheelRecord(body, at))
            return false;
        ++records;
    }
    return true;
}

QByteArray encodeResize(qint64 cols, qint64 rows)
{
    const quint16 c = clamp16(cols);
    const quint16 r = clamp16(rows);
    const char payload[] = {char(c >> 8), char(c & 0xff), char(r >> 8), char(r & 0xff)};
    return frameOf(Op::resize, QByteArrayView(payload, sizeof payload));
}

QByteArray encodeRenderAnomaly(const QString &text)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = text.size();
    qsizetype count = 0;
    while (graphemes.toNextBoundary() != -1) {
        if (++count == kRenderAnomalyMaxCharacters) {
            end = graphemes.position();
            break;
        }
    }
    return frameOf(Op::renderAnomaly, text.left(end).toUtf8());
}

QByteArray encodeOwnerInputActivity(const QString &kind, qint64 revision,
                                    const std::optional<QString> &paneId,
                                    const std::optional<qint64> &clearsRevision)
{
    QJsonObject object{{u"kind"_s, kind}, {u"revision"_s, revision}};
    putOptional(object, key("paneId"), paneId);
    putOptional(object, key("clearsRevision"), clearsRevision);
    return frameOf(Op::ownerInputActivity, compact(object).left(kOwnerInputActivityMaxBytes));
}

QByteArray encodeDetach()
{
    return frameOf(Op::detach);
}

QByteArray encodePing()
{
    return frameOf(Op::ping);
}

QByteArray encodeHistoryMore()
{
    return frameOf(Op::historyMore);
}

QByteArray encodeContentParity(const QString &text)
{
    return frameOf(Op::contentParity, text.toUtf8());
}

QByteArray encodeOpenLatency(const OpenLatencyPayload &payload)
{
    const auto object = payload.toJson();
    return frameOf(Op::openLatency, object ? compact(*object) : QByteArray());
}

Frame decode(QByteArrayView frame)
{
    if (frame.isEmpty())
        return {Frame::Unknown{-1}};
    const quint8 opcode = quint8(frame[0]);
    const QByteArrayView payload = frame.sliced(1);
    switch (opcode) {
    case Op::output:
        return {Frame::Output{payload.toByteArray()}};
    case Op::ready:
        if (auto ready = decodeBody<ReadyPayload>(payload))
            return {Frame::Ready{std::move(*ready)}};
        return {Frame::Error{{u"malformed READY frame"_s}}};
    case Op::exit:
        if (auto exit = decodeBody<ExitPayload>(payload))
            return {Frame::Exit{std::move(*exit)}};
        return {Frame::Exit{malformedExit()}};
    case Op::error:
        if (auto error = decodeBody<ErrorPayload>(payload))
            return {Frame::Error{std::move(*error)}};
        return {Frame::Error{{u"malformed ERROR frame"_s}}};
    case Op::ping:
        return {Frame::Ping{}};
    case Op::geometry:
        if (payload.size() < 4)
            return {Frame::Error{{u"malformed GEOMETRY frame"_s}}};
        return {Frame::Geometry{quint8(payload[0]) * 256 + quint8(payload[1]),
                                quint8(payload[2]) * 256 + quint8(payload[3])}};
    case Op::history:
        return {Frame::History{payload.toByteArray()}};
    case Op::historyEnd:
        return {Frame::HistoryEnd{}};
    case Op::historyOlder:
        return {Frame::HistoryOlder{payload.toByteArray()}};
    case Op::historyOlderEnd:
        return {Frame::HistoryOlderEnd{
            decodeBody<HistoryOlderEndPayload>(payload).value_or(HistoryOlderEndPayload{true, 0})}};
    case Op::pong:
        return {Frame::Pong{decodeBody<PongPayload>(payload).value_or(PongPayload())}};
    case Op::mouseMode:
        if (auto mouse = decodeBody<MouseModePayload>(payload))
            return {Frame::MouseMode{std::move(*mouse)}};
        return {Frame::Unknown{opcode}};
    case Op::notice:
        if (auto notice = decodeBody<NoticePayload>(payload))
            return {Frame::Notice{std::move(*notice)}};
        return {Frame::Unknown{opcode}};
    default:
        return {Frame::Unknown{opcode}};
    }
}

std::optional<QByteArray> frameFromBase64(const QString &text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace BrivaneCore::TerminalProtocol
