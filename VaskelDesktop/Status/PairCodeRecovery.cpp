/*
 * Turns the relay's word for a pair code into a diagnosis and then into the key of a localized
 * text. The word is parsed to a status, the status is weighed by the coroutine, and a second relay
 * is asked only if the first does not know the code. Nothing is kept between calls.
 */
#include "PairCodeRecovery.h"

using namespace Qt::StringLiterals;

namespace VaskelDesktop::PairCodeRecoveries {

std::optional<Status> statusFromText(const QString &text)
{
    if (text == u"valid"_s)
        return Status::Valid;
    if (text == u"expired"_s)
        return Status::Expired;
    if (text == u"consumed"_s)
        return Status::Consumed;
    if (text == u"not_found"_s)
        return Status::NotFound;
    return std::nullopt;
}

QCoro::Task<PairCodeRecovery> diagnose(std::optional<Status> current,
                                       OtherRegionCheck checkOtherRegion)
{
    if (!current)
        co_return PairCodeRecovery::Unrecognized;
    switch (*current) {
    // A code the relay still calls valid gives no reason for the refusal, so it gets the general
    // text.
    case Status::Valid:
        co_return PairCodeRecovery::Unrecognized;
    case Status::Expired:
        co_return PairCodeRecovery::Expired;
    case Status::Consumed:
        co_return PairCodeRecovery::Consumed;
    case Status::NotFound:
        break;
    }
    if (!checkOtherRegion)
        co_return PairCodeRecovery::Unrecognized;
    auto checking = checkOtherRegion();
    const std::optional<Status> other = co_await std::move(checking);
    // An empty optional is unequal to Valid, so a check without an answer ends as Unrecognized,
    // just like NotFound on both relays.
    co_return other == Status::Valid ? PairCodeRecovery::RegionMismatch
                                     : PairCodeRecovery::Unrecognized;
}

QString textKey(PairCodeRecovery recovery)
{
    switch (recovery) {
    case PairCodeRecovery::Expired:
        return u"setup.pairCode.expired"_s;
    case PairCodeRecovery::Consumed:
        return u"setup.pairCode.consumed"_s;
    case PairCodeRecovery::RegionMismatch:
        return u"setup.pairCode.regionMismatch"_s;
    case PairCodeRecovery::Unrecognized:
        break;
    }
    return u"setup.pairCode.unrecognized"_s;
}

} // namespace VaskelDesktop::PairCodeRecoveries
