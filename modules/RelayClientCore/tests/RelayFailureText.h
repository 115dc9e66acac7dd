#pragma once

#include <RelayClientCore/RelayError.h>

#include <QString>

namespace RelayClientCore::Testing {

/// A failure as one comparable line: its kind and the fields a caller acts on.
inline QString failureText(const RelayFailure &failure)
{
    struct Text
    {
        QString operator()(const RelayError &e) const
        {
            return QStringLiteral("RelayError %1 %2").arg(e.status).arg(e.message);
        }
        QString operator()(const TransportError &) const { return QStringLiteral("TransportError"); }
        QString operator()(const BrivaneCore::DecodeError &) const
        {
            return QStringLiteral("DecodeError");
        }
        QString operator()(const RelayCancelled &) const { return QStringLiteral("Cancelled"); }
        QString operator()(const BoardSourceUnavailable &e) const
        {
            return QStringLiteral("BoardSourceUnavailable ") + e.reason;
        }
        QString operator()(const RelayMacReplacementRequired &) const
        {
            return QStringLiteral("MacReplacementRequired");
        }
        QString operator()(const RelayCallRefused &e) const
        {
            return QStringLiteral("RelayCallRefused %1").arg(int(e.code));
        }
        QString operator()(const InboxIndexBuilding &e) const
        {
            return QStringLiteral("InboxIndexBuilding %1").arg(e.retryAfterMs);
        }
        QString operator()(const E2eeBodyFailure &) const
        {
            return QStringLiteral("E2eeBodyFailure");
        }
        QString operator()(DelegatedWorkReadError e) const
        {
            return QStringLiteral("DelegatedWorkReadError %1").arg(int(e));
        }
        // core and owner prompt call failures
        QString operator()(BrivaneCore::CoreReadError e) const
        {
            return QStringLiteral("CoreReadError %1").arg(int(e));
        }
        QString operator()(BrivaneCore::CoreNativeReadError e) const
        {
            return QStringLiteral("CoreNativeReadError %1").arg(int(e));
        }
        QString operator()(const BrivaneCore::ManagedOwnerAccessDenied &) const
        {
            return QStringLiteral("ManagedOwnerAccessDenied");
        }
        // end core and owner prompt call failures
        // board read failures
        QString operator()(const BrivaneCore::RelayBoardPageFailure &e) const
        {
            return QStringLiteral("RelayBoardPageFailure ") +
                   BrivaneCore::RelayBoardPageFailure::invariantText(e.invariant);
        }
        QString operator()(const BrivaneCore::BoardDetailReadError &) const
        {
            return QStringLiteral("BoardDetailReadError");
        }
        QString operator()(BrivaneCore::LocalTaskTraceProjection::MergeError e) const
        {
            return QStringLiteral("MergeError %1").arg(int(e));
        }
        // end board read failures
    };
    return std::visit(Text{}, failure);
}

/// "ok" for a success, else the failure's line.
template <typename T> QString outcomeText(const RelayResult<T> &result)
{
    return result ? QStringLiteral("ok") : failureText(result.error());
}

} // namespace RelayClientCore::Testing
