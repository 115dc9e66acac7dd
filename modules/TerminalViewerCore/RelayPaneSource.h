#pragma once

#include "ActiveRemoteTarget.h"
#include "PaneContentSource.h"
#include "PaneSourceError.h"
#include "RelayPaneWire.h"

#include <ControlPlaneCore/CommandResults.h>
#include <ControlPlaneCore/ImageSending.h>
#include <ControlPlaneCore/PaneEntry.h>

#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

namespace TerminalViewerCore {

/// Time-outs of the relay pane requests; the defaults are the relay API's.
struct RelayPaneTimeouts
{
    std::chrono::milliseconds request = RelayPaneWire::kRequestTimeout;
    std::chrono::milliseconds upload = RelayPaneWire::kUploadTimeout;
};

/// The panes of a daemon on another machine of the account, through the relay's HTTP API: one
/// source per remote daemon (`target`). Fields are fixed at construction and no state is kept
/// between calls, so any number of calls may run at once from any thread that runs an event
/// loop; each resumes its caller on the caller's thread. Nothing is retried.
///
/// Every request: the path appended to `baseUrl`; "Authorization: Bearer <token>" when the
/// token provider (asked once per request, on the calling thread) yields a token, none when it
/// yields nothing; a time-out of 15 s (30 s for the file upload). A base URL that is not https
/// is refused before anything is sent unless its host is loopback. Failures: `RemoteError` for
/// the relay's answer, `TransportError` for the network's (a stop request aborts the request
/// and ends with `OperationCanceledError`), `DecodeError` for a roster that does not decode.
///
/// Pane identifiers may be given plain or namespaced ("d<daemonId>/<id>"); requests carry the
/// plain form (`RelayPaneWire::plainPaneId`).
class RelayPaneSource : public PaneContentSource, public ControlPlaneCore::ImageSending
{
public:
    using RemoteError = TerminalViewerCore::RemoteError;
    /// The current access token, or nothing. A secret: never logged.
    using BearerProvider = std::function<std::optional<QString>()>;
    /// Upload progress from 0 to 1, called on the session's thread.
    using ProgressCallback = std::function<void(double fraction)>;

    /// A remote daemon's panes and the daemon that answered, as the relay reports it.
    struct RemoteRoster
    {
        QList<ControlPlaneCore::PaneEntry> panes;
        /// "X-Resolved-Daemon-Id" of the answer; absent when missing or not an integer.
        std::optional<qint64> resolvedDaemonId;

        friend bool operator==(const RemoteRoster &, const RemoteRoster &) = default;
    };

    using Timeouts = RelayPaneTimeouts;

    /// `session` carries every request on its own thread; it should outlive the calls in
    /// flight (calls made or running after it is gone fail with a `TransportError`).
    RelayPaneSource(QUrl baseUrl, ActiveRemoteTarget target, BearerProvider bearer,
                    QNetworkAccessManager *session, Timeouts timeouts = {});

    const QUrl &baseUrl() const { return m_baseUrl; }
    const ActiveRemoteTarget &target() const { return m_target; }

    /// "d" + the target's daemon id + "/" + `paneId`.
    QString namespacedPaneId(const QString &paneId) const;

    /// GET "/api/panes?daemonId=…": the roster in the relay's order.
    QCoro::Task<PaneSourceResult<RemoteRoster>> listPanes(std::stop_token stop = {}) const;

    using PaneContentSource::captureContent;
    /// GET "/api/pane/snapshot?daemonId=…&paneId=…": the snapshot's "content"; an answer
    /// without it is `badResponse`. The bounded form keeps the interface default: the
    /// caller's time-out is ignored and the request's own 15 s apply.
    QCoro::Task<PaneSourceResult<QString>> captureContent(QString paneId,
                                                          std::stop_token stop = {}) override;

    /// POST "/api/send" with "paneId", "text", "daemonId" and, when given, "clientRequestId"
    /// (upper case). The answer's body is not read.
    QCoro::Task<PaneSourceResult<void>> sendText(QString paneId, QString text,
                                                 std::optional<QUuid> clientRequestId,
                                                 std::stop_token stop = {}) const;

    /// POST "/api/send-key" with "paneId", "keys" (a one-element array) and "daemonId".
    QCoro::Task<PaneSourceResult<void>> sendKey(QString paneId, QString key,
                                                std::stop_token stop = {}) const;

    /// POST "/api/pane/input-state" with "event" "submit": the answer's "ok". Never fails:
    /// any failure, or an answer that does not decode, gives false.
    QCoro::Task<bool> reportSubmit(QString paneId, QString text, QString clientId,
                                   QString sessionId, qint64 seq, qint64 ts,
                                   std::stop_token stop = {}) const;

    /// POST "/api/upload-image" as form-data: "paneId", "daemonId", "text", then one part
    /// "image" per attachment ("attachment-<i>.<ext>", image/<ext>, "jpg" as "jpeg"). An
    /// attachment that is not strict Base64 fails with `badResponse` and nothing is sent. A
    /// result with `ok` false comes back as a result.
    QCoro::Task<PaneSourceResult<ControlPlaneCore::ImageSendResult>>
    sendImage(QString paneId, QList<ControlPlaneCore::ImageAttachment> images, QString text,
              std::stop_token stop) const;

    /// The image sender's form of `sendImage`: relay failures become the daemon's error
    /// shapes (the relay's refusal `requestFailed` with its description, a network failure
    /// `ConnectionError`, a cancelled call `RequestCancelled`, an undecodable answer
    /// `protocolError`).
    QCoro::Task<ControlPlaneCore::ControlResult<ControlPlaneCore::ImageSendResult>>
    sendImage(QString paneId, QList<ControlPlaneCore::ImageAttachment> images,
              QString text) override;

    /// POST "/api/upload-file" as form-data: "paneId", "daemonId", "text", then the part
    /// "file" (the file's name with \ " CR LF made "_", application/octet-stream). The file
    /// is streamed from disk, not read whole; files over `kMaxUploadFileBytes` are refused.
    /// A URL that is not a local file is `badResponse`; a file that cannot be read, or is too
    /// big, fails with a `TransportError` before anything is sent.
    QCoro::Task<PaneSourceResult<ControlPlaneCore::FileSendResult>>
    sendFile(QString paneId, QUrl fileUrl, QString text, ProgressCallback onProgress = {},
             std::stop_token stop = {}) const;

    /// The fields, copied for one call.
    struct Context;

private:
    Context context() const;

    QUrl m_baseUrl;
    ActiveRemoteTarget m_target;
    BearerProvider m_bearer;
    QPointer<QNetworkAccessManager> m_session;
    Timeouts m_timeouts;
};

/// Relay failures in the image sender's error shapes (see `RelayPaneSource::sendImage`).
ControlPlaneCore::ControlError toControlError(const PaneSourceError &error);

} // namespace TerminalViewerCore
