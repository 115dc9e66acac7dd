#include "BackoffSchedule.h"

#include <algorithm>
#include <cmath>

namespace ControlPlaneCore {

double BackoffSchedule::delay(int attempt) const
{
    if (attempt <= 0)
        return base;
    // The exponent stops at 30, so a long run of failures cannot overflow the product.
    const double exponent = std::min(30, attempt);
    return std::min(base * std::pow(2.0, exponent), cap);
}

} // namespace ControlPlaneCore
