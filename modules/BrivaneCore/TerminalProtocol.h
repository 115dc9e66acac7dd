#pragma once

#include "JsonFields.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

/// The binary terminal frames exchanged between a viewer (this application) and the server that
/// hosts a pane (the relay's terminal endpoint or the local daemon's attach stream). A frame is
/// one opcode byte followed by its payload; the carrying message delimits it. Everything here is
/// pure and may be used from any thread.
namespace BrivaneCore::TerminalProtocol {

/// Opcodes: the first byte of every frame.
namespace Op {
inline constexpr quint8 input = 1;               ///< viewer: raw input bytes
inline constexpr quint8 resize = 2;              ///< viewer: columns and rows, 16-bit big-endian
inline constexpr quint8 output = 3;              ///< server: raw terminal output
inline constexpr quint8 ready = 4;               ///< server: `ReadyPayload`
inline constexpr quint8 exit = 5;                ///< server: `ExitPayload`
inline constexpr quint8 error = 6;               ///< server: `ErrorPayload`
inline constexpr quint8 detach = 7;              ///< viewer: empty
inline constexpr quint8 ping = 8;                ///< both: empty
inline constexpr quint8 geometry = 9;            ///< server: columns and rows of the pane
inline constexpr quint8 history = 10;            ///< server: scroll-back bytes sent on attach
inline constexpr quint8 historyEnd = 11;         ///< server: empty
inline constexpr quint8 historyMore = 12;        ///< viewer: empty
inline constexpr quint8 historyOlder = 13;       ///< server: older scroll-back bytes
inline constexpr quint8 historyOlderEnd = 14;    ///< server: `HistoryOlderEndPayload`
inline constexpr quint8 pong = 15;               ///< server: empty or `PongPayload`
inline constexpr quint8 contentParity = 16;      ///< viewer: UTF-8 text
inline constexpr quint8 mouseMode = 17;          ///< server: `MouseModePayload`
inline constexpr quint8 openLatency = 18;        ///< viewer: `OpenLatencyPayload`
inline constexpr quint8 notice = 19;             ///< server: `NoticePayload`
inline constexpr quint8 renderAnomaly = 20;      ///< viewer: UTF-8 text
inline constexpr quint8 ownerInputActivity = 21; ///< viewer: small JSON object
inline constexpr quint8 wheelInput = 22;         ///< viewer: SGR mouse-wheel sequences
inline constexpr quint8 inputWithReceipt = 23;   ///< viewer: 36-byte receipt id, then input
inline constexpr quint8 takeInput = 24;          ///< viewer: empty
} // namespace Op

/// The largest canonical `wheelInput` body: 120 records of at most 18 bytes.
inline constexpr qsizetype maxWheelBodyBytes = 2160;

/// Reasons an EXIT names for the end of an attachment.
inline constexpr QLatin1StringView promoteRetryReason("peer_exited_retry");
inline constexpr QLatin1StringView displacedInputIdleReason("displaced_input_idle");
inline constexpr QLatin1StringView displacedByOpenReason("displaced_by_open");
inline constexpr QLatin1StringView displacedByOtherDeviceReason("displaced_by_other_device");
inline constexpr QLatin1StringView paneDeletedReason("pane_deleted");
inline constexpr QLatin1StringView teamDeletedReason("team_deleted");
inline constexpr QLatin1StringView takeoverAvailableReason("takeover_available");

/// Who a viewer is.
struct ViewerIdentity
{
    QString id;
    std::optional<QString> label;
    std::optional<QString> platform;

    static Decoded<ViewerIdentity> fromJson(const QJsonValue &value);
    bool operator==(const ViewerIdentity &) const = default;
};

/// The server's acceptance of an attachment. Absent "paneId" reads as empty, absent "mode" as
/// "takeover"; "cols" and "rows" are required; a "viewer" that does not decode fails it.
struct ReadyPayload
{
    QString paneId;
    qint64 cols = 0;
    qint64 rows = 0;
    std::optional<ViewerIdentity> viewer;
    QString mode = QStringLiteral("takeover");
    std::optional<QString> role;
    std::optional<qint64> viewerLeaseVersion;
    std::optional<QString> attachmentEpoch;
    std::optional<QString> tmuxEpoch;
    std::optional<QString> tmuxSource;
    std::optional<qint64> wheelInputVersion;
    std::optional<qint64> inputReceiptVersion;

    /// True exactly when wheelInputVersion is 1.
    bool supportsTypedWheelInput() const;
    /// True when the viewer asked for "takeover" and was answered with "mirror", except for a
    /// follower attachment (lease version 1 with role "follower").
    bool declinedTakeover(const std::optional<QString> &requestedMode) const;

    static Decoded<ReadyPayload> fromJson(const QJsonValue &value);
    bool operator==(const ReadyPayload &) const = default;
};

/// Why an attachment ended. A "viewer" that does not decode reads as absent.
struct ExitPayload
{
    std::optional<qint64> code;
    /// One of the reason constants above, or another text of the server.
    std::optional<QString> reason;
    std::optional<ViewerIdentity> viewer;
    std::optional<QString> occupiedPaneId;
    std::optional<QString> tmuxEpoch;
    std::optional<QString> tmuxSource;

    static Decoded<ExitPayload> fromJson(const QJsonValue &value);
    bool operator==(const ExitPayload &) const = default;
};

struct ErrorPayload
{
    QString message;

    static Decoded<ErrorPayload> fromJson(const QJsonValue &value);
    bool operator==(const ErrorPayload &) const = default;
};

/// The end of an older scroll-back page.
struct HistoryOlderEndPayload
{
    /// Nothing older remains.
    bool atTop = false;
    qint64 lines = 0;

    static Decoded<HistoryOlderEndPayload> fromJson(const QJsonValue &value);
    bool operator==(const HistoryOlderEndPayload &) const = default;
};

/// A heartbeat answer. Both fields come from "mode": `daemonMode` as sent, `mode` normalized
/// to "owned" or "takeover"; both absent without "mode". Equality looks at `mode` only.
struct PongPayload
{
    std::optional<QString> mode;
    std::optional<QString> daemonMode;

    PongPayload() = default;
    /// Stores `mode` in both fields.
    explicit PongPayload(std::optional<QString> mode);

    static Decoded<PongPayload> fromJson(const QJsonValue &value);
    bool operator==(const PongPayload &other) const { return mode == other.mode; }
};

/// The pane's mouse reporting state.
struct MouseModePayload
{
    bool enabled = false;
    std::optional<bool> alternate;
    std::optional<QString> mouseEncoding;
    std::optional<bool> applicationCursor;

    static Decoded<MouseModePayload> fromJson(const QJsonValue &value);
    /// "enabled" always, each optional only when present.
    QJsonObject toJson() const;
    bool operator==(const MouseModePayload &) const = default;
};

/// A notice about the attachment. A "viewer" that does not decode fails it.
struct NoticePayload
{
    QString kind;
    std::optional<QString> reason;
    std::optional<ViewerIdentity> viewer;

    static Decoded<NoticePayload> fromJson(const QJsonValue &value);
    /// "kind" always, "reason" only when present; the viewer is written as its three keys.
    QJsonObject toJson() const;
    bool operator==(const NoticePayload &) const = default;
};

/// A server's permission to reopen a pane. The "viewer" key must be present; null is absent.
struct ReleaseGrant
{
    QString paneId;
    bool reopen = false;
    std::optional<bool> unknown;
    std::optional<ViewerIdentity> viewer;

    /// True when the grant is for `paneId`, allows reopening, is not marked unknown and names
    /// no viewer.
    bool permits(const QString &paneId) const;

    static Decoded<ReleaseGrant> fromJson(const QJsonValue &value);
    bool operator==(const ReleaseGrant &) const = default;
};

/// The viewer's timing report for one terminal open.
struct OpenLatencyPayload
{
    QString openId;
    std::optional<double> clientFirstReadableFrameMonotonicMs;
    std::optional<QString> unfinishedReason;
    std::optional<double> clientInstrumentationOverheadMs;
    std::optional<QString> clientFirstReadableAtUtc;
    std::optional<QString> clientFirstReceiveAtUtc;
    std::optional<QString> transportRoute;

    /// "openId" always, each other field only when present; absent when a number is not
    /// finite.
    std::optional<QJsonObject> toJson() const;
    bool operator==(const OpenLatencyPayload &) const = default;
};

/// One received frame, decoded. Equality follows each case's own rule: `Ready` compares
/// columns, rows and mode; `Exit` code and reason; `Pong` the normalized mode; the others
/// their whole payload.
struct Frame
{
    struct Output
    {
        QByteArray bytes;
        bool operator==(const Output &) const = default;
    };
    struct Ready
    {
        ReadyPayload payload;
        bool operator==(const Ready &other) const;
    };
    struct Exit
    {
        ExitPayload payload;
        bool operator==(const Exit &other) const;
    };
    struct Error
    {
        ErrorPayload payload;
        bool operator==(const Error &) const = default;
    };
    struct Geometry
    {
        qint64 cols = 0;
        qint64 rows = 0;
        bool operator==(const Geometry &) const = default;
    };
    struct History
    {
        QByteArray bytes;
        bool operator==(const History &) const = default;
    };
    struct HistoryOlder
    {
        QByteArray bytes;
        bool operator==(const HistoryOlder &) const = default;
    };
    struct HistoryOlderEnd
    {
        HistoryOlderEndPayload payload;
        bool operator==(const HistoryOlderEnd &) const = default;
    };
    struct Pong
    {
        PongPayload payload;
        bool operator==(const Pong &) const = default;
    };
    struct MouseMode
    {
        MouseModePayload payload;
        bool operator==(const MouseMode &) const = default;
    };
    struct Notice
    {
        NoticePayload payload;
        bool operator==(const Notice &) const = default;
    };
    /// A frame this viewer does not read: its opcode, or -1 for an empty frame.
    struct Unknown
    {
        int opcode = -1;
        bool operator==(const Unknown &) const = default;
    };
    struct Ping
    {
        bool operator==(const Ping &) const = default;
    };
    struct HistoryEnd
    {
        bool operator==(const HistoryEnd &) const = default;
    };

    using Value = std::variant<Output, Ready, Exit, Error, Geometry, History, HistoryOlder,
                               HistoryOlderEnd, Pong, MouseMode, Notice, Unknown, Ping, HistoryEnd>;

    Value value;

    /// The payload of case `T`; null for any other case.
    template <typename T> const T *as() const { return std::get_if<T>(&value); }

    bool operator==(const Frame &) const = default;
};

/// `input` with the bytes; with a receipt, `inputWithReceipt`, the receipt's upper-case
/// 36-character text, then the bytes.
QByteArray encodeInput(QByteArrayView bytes, const std::optional<QUuid> &receiptFor = {});
/// `wheelInput` with the bytes, unchecked.
QByteArray encodeWheelInput(QByteArrayView bytes);
/// True for 1 to 120 records of ESC "[<64;" or ESC "[<65;", column ";" row "M", coordinates
/// 1 to 65535 without leading zeros, and nothing else.
bool isCanonicalWheelBody(QByteArrayView body);
/// `resize` with both values clamped to 0...65535.
QByteArray encodeResize(qint64 cols, qint64 rows);
/// `renderAnomaly` with the UTF-8 of at most the first 4096 user-perceived characters.
QByteArray encodeRenderAnomaly(const QString &text);
/// `ownerInputActivity` with "kind", "revision" and the present optionals, cut to 1024 bytes.
QByteArray encodeOwnerInputActivity(const QString &kind, qint64 revision,
                                    const std::optional<QString> &paneId = std::nullopt,
                                    const std::optional<qint64> &clearsRevision = std::nullopt);
QByteArray encodeDetach();
QByteArray encodePing();
QByteArray encodeHistoryMore();
/// `contentParity` with the UTF-8 of the text.
QByteArray encodeContentParity(const QString &text);
/// `openLatency` with the payload's compact JSON; the bare opcode when it cannot be encoded.
QByteArray encodeOpenLatency(const OpenLatencyPayload &payload);

/// Reads one received frame; never fails. Malformed READY, ERROR and GEOMETRY frames become
/// `Error` ("malformed READY frame" and so on), a malformed EXIT an `Exit` with reason
/// "malformed EXIT frame", a malformed older-page end `atTop` with 0 lines, a malformed pong a
/// pong without mode, malformed mouse-mode and notice frames `Unknown` 17 and 19.
Frame decode(QByteArrayView frame);

/// A frame from the JSON "data" text that carries it on the daemon's attach stream: Base64 with
/// padding and nothing else. Nothing for any other text; no character is skipped.
std::optional<QByteArray> frameFromBase64(const QString &text);

} // namespace BrivaneCore::TerminalProtocol
