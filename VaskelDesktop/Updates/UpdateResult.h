#pragma once

#include <UpdateCheckerCore/UpdateResult.h>

namespace VaskelDesktop {

using UpdateCheckerCore::UpdateResult;

} // namespace VaskelDesktop
