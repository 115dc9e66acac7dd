/*
 * Each factory fills the aggregate in member order (kind, version, build, dmgURL, message),
 * leaving fields its kind does not use empty so that equal outcomes compare equal.
 */
#include "UpdateResult.h"

namespace UpdateCheckerCore {

UpdateResult UpdateResult::updateAvailable(const QString &version, qint64 build, const QUrl &dmgURL)
{
    return {Kind::UpdateAvailable, version, build, dmgURL, {}};
}

UpdateResult UpdateResult::upToDate(qint64 build)
{
    return {Kind::UpToDate, {}, build, {}, {}};
}

UpdateResult UpdateResult::failed(const QString &message)
{
    return {Kind::Failed, {}, 0, {}, message};
}

UpdateResult UpdateResult::retryableFailure(const QString &message)
{
    return {Kind::RetryableFailure, {}, 0, {}, message};
}

UpdateResult UpdateResult::checking()
{
    // The member defaults already spell Checking.
    return {};
}

UpdateResult UpdateResult::pendingRestart()
{
    return {Kind::PendingRestart, {}, 0, {}, {}};
}

} // namespace UpdateCheckerCore
