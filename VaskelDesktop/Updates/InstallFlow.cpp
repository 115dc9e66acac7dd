#include "Updates/InstallFlow.h"

#include "Updates/UpdateResult.h"

namespace VaskelDesktop::InstallFlow {

bool showsUpdateIndicator(const UpdateResult &result)
{
    switch (result.kind) {
    case UpdateResult::Kind::UpdateAvailable:
    case UpdateResult::Kind::RetryableFailure:
        return true;
    case UpdateResult::Kind::UpToDate:
    case UpdateResult::Kind::Failed:
    case UpdateResult::Kind::Checking:
    case UpdateResult::Kind::PendingRestart:
        return false;
    }
    return false;
}

} // namespace VaskelDesktop::InstallFlow
