#pragma once

#include "RelayHttp.h"
#include "RelayMacRecoveryCandidate.h"

#include <BrivaneCore/JsonFields.h>
// core and owner prompt call failures
#include <BrivaneCore/CoreNativeRecords.h>
#include <BrivaneCore/CoreRecords.h>
#include <BrivaneCore/ManagedOwnerRecords.h>
// end core and owner prompt call failures
// board read failures
#include <BrivaneCore/BoardRecords.h>
#include <BrivaneCore/LocalTaskTrace.h>
// end board read failures

#include <QNetworkReply>
#include <QString>

#include <expected>
#include <optional>
#include <variant>

/// The failures of relay calls and the mapping of refused replies. Pure; any thread.
namespace RelayClientCore {

/// A refused relay reply: its status (-1 without an HTTP reply), the text for the user, the
/// relay's machine-readable reason and a reference id the user can quote.
struct RelayError
{
    qint64 status = -1;
    QString message;
    std::optional<QString> reason;
    /// Always of the accepted shape (`RelayReference::normalizedIdentifier`), else none.
    std::optional<QString> referenceId;

    /// Builds the error, passing `referenceId` through the shape check.
    static RelayError make(qint64 status, QString message, std::optional<QString> reason = {},
                           std::optional<QString> referenceId = {});

    /// "Ref: " and the reference id; none without one.
    std::optional<QString> referenceText() const;

    bool operator==(const RelayError &) const = default;
};

/// A request that never got an HTTP reply (connection, time-out, refused address). The attempt
/// reference is the "X-Attempt-Id" the request was sent with.
struct TransportError
{
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    QString message;
    std::optional<QString> attemptReference;

    bool operator==(const TransportError &) const = default;
};

/// A result overtaken by a credential change (signed out, or another account signed in while
/// the request ran): callers treat it as no result.
struct RelayCancelled
{
    bool operator==(const RelayCancelled &) const = default;
};

/// The local board source cannot serve; `reason` is also its description.
struct BoardSourceUnavailable
{
    QString reason;

    bool operator==(const BoardSourceUnavailable &) const = default;
};

/// The relay asks to replace one of the account's earlier Macs before this one can pair.
struct RelayMacReplacementRequired
{
    QList<RelayMacRecoveryCandidate> candidates;

    bool operator==(const RelayMacReplacementRequired &) const = default;
};

/// A call refused on this side before anything was sent, or a reply that breaks the call's own
/// checks: the kinds follow the URL-loading codes the callers branch on.
struct RelayCallRefused
{
    enum class Code : quint8 {
        /// A malformed identifier or argument.
        BadURL,
        /// No account token, or it changed under the call.
        UserAuthenticationRequired,
        /// Nothing to address.
        ResourceUnavailable,
        CannotParseResponse,
        BadServerResponse,
    };

    Code code = Code::BadURL;
    QString message;

    bool operator==(const RelayCallRefused &) const = default;
};

// inbox and board call failures
/// The relay is still building the inbox index: ask again after `retryAfterMs` (250…5000).
struct InboxIndexBuilding
{
    qint64 retryAfterMs = 1000;

    bool operator==(const InboxIndexBuilding &) const = default;
};

/// A body of end-to-end traffic that could not be sealed for its daemon or opened: nothing was
/// sent in the clear, or nothing usable came back.
struct E2eeBodyFailure
{
    QString description;

    bool operator==(const E2eeBodyFailure &) const = default;
};
// end inbox and board call failures
// delegated work failures
/// A delegated-work, message-source, managed-team or task-trace read that is not addressed to
/// a valid scope, or whose reply does not belong to it. Callers choose their own text.
enum class DelegatedWorkReadError : quint8 {
    /// Malformed id, empty team, slug outside its pattern, no account token or no user id in it.
    InvalidScope,
    /// The message anchor (thread slug, message id) of a source read is malformed.
    InvalidAnchor,
    /// No usable account token, or a token of another account.
    AccountMismatch,
    /// The account token changed or disappeared while the request ran.
    CredentialChanged,
    /// The reply describes something other than what was asked for.
    ContextMismatch,
};
// end delegated work failures

using RelayFailure =
    std::variant<RelayError, TransportError, BrivaneCore::DecodeError, RelayCancelled,
                 BoardSourceUnavailable, RelayMacReplacementRequired, RelayCallRefused,
                 // inbox and board call failures
                 InboxIndexBuilding, E2eeBodyFailure,
                 // end inbox and board call failures
                 // delegated work failures
                 DelegatedWorkReadError
                 // end delegated work failures
                 // core and owner prompt call failures
                 , BrivaneCore::CoreReadError, BrivaneCore::CoreNativeReadError,
                 BrivaneCore::ManagedOwnerAccessDenied
                 // end core and owner prompt call failures
                 // board read failures
                 , BrivaneCore::RelayBoardPageFailure, BrivaneCore::BoardDetailReadError,
                 BrivaneCore::LocalTaskTraceProjection::MergeError
                 // end board read failures
                 >;

template <typename T> using RelayResult = std::expected<T, RelayFailure>;

/// The text a view shows for `failure`.
QString failureDescription(const RelayFailure &failure);

/// The reference id of `failure`: a relay error's own, or a transport error's attempt
/// reference when it has the accepted shape; none otherwise.
std::optional<QString> referenceId(const RelayFailure &failure);

/// Nothing for a 2xx reply; otherwise the refusal as a `RelayError`: message from the body's
/// "message", else its "error", else the body as UTF-8 text, else "HTTP <status>"; reason from
/// "reason"; the reference from "X-Request-Id". "daemon_capability_required" becomes the
/// update notice. A reply that is not HTTP gives status -1 and "no HTTP response".
std::expected<void, RelayError> validate(const RelayReply &reply, const QByteArray &data);

/// The message of a refused terminal or agent spawn, from its status and the relay's error
/// text (`body`).
QString terminalSpawnErrorMessage(qint64 status, const std::optional<QString> &body);

} // namespace RelayClientCore
