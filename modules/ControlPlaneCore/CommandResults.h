#pragma once

#include <BrivaneCore/JsonFields.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// The "data" members of the daemon's replies to the pane, terminal, tmux-source and crew
// commands. Every record is read from one JSON object whose keys are exactly the field names:
// a required key that is missing, null or of another type fails the whole record; an optional
// field is absent when its key is missing or null; unknown keys are ignored. `toJson` writes
// required and defaulted fields always and leaves absent optionals out (never null).

namespace ControlPlaneCore {

/// The text of one pane as the daemon captured it; the answer to "capture".
struct PaneCapture
{
    QString paneId{};
    /// Passed on unchanged.
    QString content{};

    static BrivaneCore::Decoded<PaneCapture> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const PaneCapture &) const = default;
};

/// The daemon's account of text typed into a pane; the answer to "send".
struct SendResult
{
    /// The daemon accepted the text.
    bool ok = false;
    /// The daemon's message when it did not.
    std::optional<QString> error{};
    std::optional<QString> helpUrl{};
    /// Delivery receipt word, such as "queued" or "submit-verified".
    std::optional<QString> receipt{};
    /// The stage the write reached, such as "pane_received".
    std::optional<QString> writeStage{};
    /// Absent is not the same as false: the daemon did not say.
    std::optional<bool> queued{};
    std::optional<QString> reason{};

    static BrivaneCore::Decoded<SendResult> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const SendResult &) const = default;
};

/// The answer to "ping".
struct PingResult
{
    bool alive = false;
    /// The daemon's time stamp, kept as sent; any JSON number.
    double ts = 0;

    static BrivaneCore::Decoded<PingResult> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const PingResult &) const = default;
};

/// One image carried by "send-image"; the request writes it as {"base64": …, "ext": …}.
struct ImageAttachment
{
    /// The file's bytes in standard Base64 without line breaks.
    QString base64{};
    /// File-name extension without the dot, such as "jpg".
    QString ext{};

    bool operator==(const ImageAttachment &) const = default;
};

/// The answer to "send-image" (and to the relay's image upload).
struct ImageSendResult
{
    bool ok = false;
    /// The daemon's reason when it refused the images.
    std::optional<QString> error{};
    /// The file paths reported for the images, in order.
    std::optional<QList<QString>> paths{};

    static BrivaneCore::Decoded<ImageSendResult> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const ImageSendResult &) const = default;
};

/// The answer to a file upload through the relay.
struct FileSendResult
{
    bool ok = false;
    std::optional<QList<QString>> paths{};

    static BrivaneCore::Decoded<FileSendResult> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const FileSendResult &) const = default;
};

/// One tmux server the daemon can watch.
struct TmuxSourceCandidatePayload
{
    /// The identifier to pass to "tmux-source-set".
    QString value{};
    QString label{};
    qint64 sessionCount = 0;

    static BrivaneCore::Decoded<TmuxSourceCandidatePayload> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const TmuxSourceCandidatePayload &) const = default;
};

/// The answer to "tmux-source-list". One malformed candidate fails the whole record.
struct TmuxSourceListResult
{
    /// The source the daemon uses now.
    QString current{};
    /// In the daemon's order.
    QList<TmuxSourceCandidatePayload> candidates{};

    static BrivaneCore::Decoded<TmuxSourceListResult> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const TmuxSourceListResult &) const = default;
};

/// The answer to "tmux-source-set".
struct TmuxSourceSetResult
{
    bool ok = false;
    /// The source in use after the request.
    std::optional<QString> current{};
    std::optional<QString> applied{};
    /// The daemon used another source than the one asked for.
    std::optional<bool> fellBack{};
    std::optional<QString> error{};

    static BrivaneCore::Decoded<TmuxSourceSetResult> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const TmuxSourceSetResult &) const = default;
};

/// The answer to "crew" with action "disband".
struct CrewDisbandResult
{
    /// The reply's type word, kept as sent.
    QString type{};
    bool ok = false;
    std::optional<QString> error{};

    static BrivaneCore::Decoded<CrewDisbandResult> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const CrewDisbandResult &) const = default;
};

/// The answer to "crew" with action "recover-manager". `ok` and `accepted` are never absent: a
/// missing or null "ok" reads as true and a missing or null "accepted" as false, so an answer
/// with only an error text is ok but not accepted; `ok` alone does not tell acceptance.
struct CrewRecoverManagerResult
{
    bool ok = true;
    bool accepted = false;
    std::optional<QString> crewId{};
    std::optional<QString> project{};
    /// The manager's tmux pane after the recovery.
    std::optional<QString> managerPaneId{};
    std::optional<QString> targetKind{};
    std::optional<QString> targetModel{};
    std::optional<QString> error{};

    static BrivaneCore::Decoded<CrewRecoverManagerResult> fromJson(const QJsonValue &value);
    /// Always writes "ok" and "accepted".
    QJsonObject toJson() const;
    bool operator==(const CrewRecoverManagerResult &) const = default;
};

/// The answer to "resize-window".
struct WindowResizeResult
{
    bool ok = false;
    /// The window's size afterwards; whole numbers only.
    std::optional<qint64> cols{};
    std::optional<qint64> rows{};
    /// The resize mode in force, such as "auto" or "manual".
    std::optional<QString> mode{};

    static BrivaneCore::Decoded<WindowResizeResult> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const WindowResizeResult &) const = default;
};

/// The answer to "spawn-shell". The decode accepts an absent `paneId`; the command does not.
struct SpawnShellResult
{
    bool ok = false;
    std::optional<QString> paneId{};

    static BrivaneCore::Decoded<SpawnShellResult> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const SpawnShellResult &) const = default;
};

/// The answer to "spawn-plain-terminal". The decode accepts an absent `paneId`; the command
/// does not.
struct SpawnPlainTerminalResult
{
    bool ok = false;
    std::optional<QString> paneId{};

    static BrivaneCore::Decoded<SpawnPlainTerminalResult> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const SpawnPlainTerminalResult &) const = default;
};

/// The answer to "spawn-agent". The decode accepts an absent `paneId`; the command does not.
struct SpawnAgentResult
{
    bool ok = false;
    std::optional<QString> paneId{};
    std::optional<QString> error{};

    static BrivaneCore::Decoded<SpawnAgentResult> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const SpawnAgentResult &) const = default;
};

/// The answer to "attach-info": how to reach the daemon's tmux server and a pane's place in it.
struct AttachInfoResult
{
    bool ok = false;
    /// The path of the tmux program to run.
    QString tmuxBin{};
    /// The arguments that select the daemon's tmux server, in order; may be empty.
    QList<QString> socketArgs{};
    std::optional<QString> session{};
    std::optional<QString> windowId{};

    static BrivaneCore::Decoded<AttachInfoResult> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const AttachInfoResult &) const = default;
};

/// The answer to "kill"; an empty object is a valid answer.
struct KillResult
{
    /// What the daemon reports as killed, as text.
    std::optional<QString> killed{};
    std::optional<QString> paneId{};

    static BrivaneCore::Decoded<KillResult> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const KillResult &) const = default;
};

} // namespace ControlPlaneCore
