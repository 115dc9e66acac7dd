/*
 * Answers every path with no original location, without examining it.
 */
#include "App/AppTranslocation.h"

namespace VaskelDesktop::AppTranslocation {

std::optional<QString> originalBundlePath([[maybe_unused]] const QString &path)
{
    return std::nullopt;
}

} // namespace VaskelDesktop::AppTranslocation
