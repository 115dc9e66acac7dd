#pragma once

#include "JSONValue.h"

#include <QString>

#include <expected>
#include <variant>

namespace ControlPlaneCore {

/// The daemon could not be reached, or the connection ended before the answer.
struct DaemonUnavailable
{
    QString reason;
    /// True when the command may already have reached the daemon, so repeating it could run it
    /// twice; false when nothing was written.
    bool requestMayHaveBeenSent = false;

    QString description() const { return reason; }

    friend bool operator==(const DaemonUnavailable &, const DaemonUnavailable &) = default;
};

/// The daemon answered with a failure, did not answer in time, or answered unreadably.
struct ControlPlaneError
{
    enum class Kind {
        RequestFailed, ///< `text` is the daemon's message
        Timeout,       ///< `text` is the command name
        ProtocolError, ///< `text` is the detail
    };

    Kind kind = Kind::RequestFailed;
    QString text;

    static ControlPlaneError requestFailed(const QString &message)
    {
        return {Kind::RequestFailed, message};
    }
    static ControlPlaneError timeout(const QString &cmd) { return {Kind::Timeout, cmd}; }
    static ControlPlaneError protocolError(const QString &detail)
    {
        return {Kind::ProtocolError, detail};
    }

    /// The message; "request timed out: " + the command; "protocol error: " + the detail.
    QString description() const;

    friend bool operator==(const ControlPlaneError &, const ControlPlaneError &) = default;
};

/// The socket failed after the connection was ready; `description` is the socket's own text.
struct ConnectionError
{
    QString description;

    friend bool operator==(const ConnectionError &, const ConnectionError &) = default;
};

/// The calling task was cancelled, or the consumer of a stream stopped it.
struct RequestCancelled
{
    QString description() const;

    friend bool operator==(const RequestCancelled &, const RequestCancelled &) = default;
};

/// The daemon does not know "runtime-info": it predates protocol versioning.
struct ControlRuntimeInfoError
{
    enum class Kind { LegacyUnknownCommand };

    Kind kind = Kind::LegacyUnknownCommand;

    /// "This daemon does not support runtime-info; protocol compatibility is unknown."
    QString description() const;

    friend bool operator==(const ControlRuntimeInfoError &,
                           const ControlRuntimeInfoError &) = default;
};

/// A terminal session ended while typed input may or may not have reached the pane.
struct InputDeliveryUnknown
{
    /// "Terminal input delivery unknown. Check the terminal before typing it again."
    QString description() const;

    friend bool operator==(const InputDeliveryUnknown &, const InputDeliveryUnknown &) = default;
};

/// Every way a control request, stream or terminal session can fail. `EncodingError` is the
/// JSON encoder's refusal of a request's arguments, passed on unchanged.
using ControlError = std::variant<ControlPlaneError, DaemonUnavailable, ConnectionError,
                                  RequestCancelled, EncodingError, ControlRuntimeInfoError,
                                  InputDeliveryUnknown>;

/// The user-facing description of `error`.
QString describe(const ControlError &error);

template <typename T> using ControlResult = std::expected<T, ControlError>;

} // namespace ControlPlaneCore
