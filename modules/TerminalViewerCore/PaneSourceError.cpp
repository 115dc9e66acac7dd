/*
 * Gives the alternatives of the pane source error one text form and one cancellation test, so
 * callers needn't inspect the variant.
 */
#include "PaneSourceError.h"

namespace TerminalViewerCore {

QString RemoteError::description() const
{
    switch (kind) {
    // The status number isn't part of the text; an HTTP error with an empty message describes
    // itself as empty.
    case Kind::DaemonUnavailable:
        return message;
    case Kind::Http:
        return message;
    case Kind::NotAuthenticated:
        return QStringLiteral("not authenticated");
    case Kind::BadResponse:
        return QStringLiteral("bad response");
    }
    return {};
}

bool isCancellation(const PaneSourceError &error)
{
    if (const auto *control = std::get_if<ControlPlaneCore::ControlError>(&error))
        return std::holds_alternative<ControlPlaneCore::RequestCancelled>(*control);
    if (const auto *transport = std::get_if<TransportError>(&error))
        return transport->code == QNetworkReply::OperationCanceledError;
    // Relay answers and decode errors don't count as cancellations.
    return false;
}

QString describe(const PaneSourceError &error)
{
    return std::visit(
        [](const auto &e) -> QString {
            using E = std::decay_t<decltype(e)>;
            // The branches must be resolved at compile time, because `description` is a method on
            // one type and a field on another.
            if constexpr (std::is_same_v<E, ControlPlaneCore::ControlError>)
                return ControlPlaneCore::describe(e);
            else if constexpr (std::is_same_v<E, RemoteError>)
                return e.description();
            else if constexpr (std::is_same_v<E, TransportError>)
                return e.message;
            else
                return e.description;
        },
        error);
}

} // namespace TerminalViewerCore
