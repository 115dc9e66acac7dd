#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace VaskelDesktop {

/// What a refused pair code most likely was, from the relay's view of it. Its text is the
/// localized "setup.pairCode.<case>".
enum class PairCodeRecovery { Expired, Consumed, RegionMismatch, Unrecognized };

namespace PairCodeRecoveries {

/// A code's status as "/api/daemons/pair-token-status" reports it.
enum class Status { Valid, Expired, Consumed, NotFound };

/// The status named by `text` exactly; none for any other text.
std::optional<Status> statusFromText(const QString &text);

using OtherRegionCheck = std::function<QCoro::Task<std::optional<Status>>()>;

/// The diagnosis of a code whose status is `current`. `checkOtherRegion` is awaited only for a
/// code the relay does not know, at most once.
QCoro::Task<PairCodeRecovery> diagnose(std::optional<Status> current,
                                       OtherRegionCheck checkOtherRegion);

/// "setup.pairCode.expired", "….consumed", "….regionMismatch" or "….unrecognized".
QString textKey(PairCodeRecovery recovery);

} // namespace PairCodeRecoveries

} // namespace VaskelDesktop
