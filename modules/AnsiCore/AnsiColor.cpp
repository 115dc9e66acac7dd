#include "AnsiColor.h"

namespace AnsiCore {

QColor resolvedColor(std::optional<Appearance> appearance, const QColor &dark, const QColor &light)
{
    return appearance == Appearance::Dark ? dark : light;
}

} // namespace AnsiCore
