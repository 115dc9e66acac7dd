#pragma once

#include <BrivaneCore/JsonFields.h>
#include <ControlPlaneCore/ControlPlaneError.h>

#include <QNetworkReply>
#include <QString>

#include <expected>
#include <variant>

namespace TerminalViewerCore {

/// What the relay made of a pane request. Carries no user-facing text of its own beyond the
/// relay's message; callers turn it into theirs.
struct RemoteError
{
    enum class Kind {
        DaemonUnavailable, ///< the relay cannot reach the daemon; `message` says why
        Http,              ///< any other unsuccessful status; `status` and `message`
        NotAuthenticated,  ///< the relay refused the credential
        BadResponse,       ///< not an HTTP answer, not the expected JSON, or no request formed
    };

    Kind kind = Kind::BadResponse;
    int status = 0;
    QString message;

    static RemoteError daemonUnavailable(QString message)
    {
        return {Kind::DaemonUnavailable, 0, std::move(message)};
    }
    static RemoteError http(int status, QString message)
    {
        return {Kind::Http, status, std::move(message)};
    }
    static RemoteError notAuthenticated() { return {Kind::NotAuthenticated, 0, {}}; }
    static RemoteError badResponse() { return {Kind::BadResponse, 0, {}}; }

    QString description() const;

    friend bool operator==(const RemoteError &, const RemoteError &) = default;
};

/// A network transport failure passed on unchanged (time-out, refused, cancelled, …).
struct TransportError
{
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    QString message;

    friend bool operator==(const TransportError &, const TransportError &) = default;
};

/// Why a pane source call failed: the local daemon's control-plane error, the relay's answer,
/// the network's failure, or a reply the decoder refused. Sources pass their own failure on
/// unchanged inside this one type, so a holder of any source handles one error.
using PaneSourceError = std::variant<ControlPlaneCore::ControlError, RemoteError, TransportError,
                                     BrivaneCore::DecodeError>;

template <typename T> using PaneSourceResult = std::expected<T, PaneSourceError>;

/// True for the error a cancelled call ends with (the control-plane client's cancellation, or
/// an aborted network request). Holders treat it as the end of their loop, not as a failure.
bool isCancellation(const PaneSourceError &error);

/// The failure's own description.
QString describe(const PaneSourceError &error);

} // namespace TerminalViewerCore
