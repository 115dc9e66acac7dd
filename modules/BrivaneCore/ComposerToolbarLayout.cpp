#include "ComposerToolbarLayout.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace BrivaneCore::ComposerToolbarLayout {

QString text(Form form)
{
    switch (form) {
    case Form::Full:
        return u"full"_s;
    case Form::Compact:
        return u"compact"_s;
    case Form::Minimal:
        return u"minimal"_s;
    }
    return {};
}

std::optional<Form> formFromText(const QString &value)
{
    for (const Form candidate : kAllForms) {
        if (text(candidate) == value)
            return candidate;
    }
    return std::nullopt;
}

Form form(double width, double trailingWidth, Form current)
{
    if (!std::isfinite(width) || width <= 0)
        return Form::Full;
    double reserve = trailingWidth > 0 ? trailingWidth + kTrailingGap : 0;
    if (!std::isfinite(reserve))
        reserve = 0;
    double full = kFullThreshold + reserve;
    double compact = kCompactThreshold + reserve;
    // A narrowed bar widens back only once it has gained a little more than it lost.
    if (current != Form::Full)
        full += kWidenHysteresis;
    if (current == Form::Minimal)
        compact += kWidenHysteresis;
    if (width >= full)
        return Form::Full;
    if (width >= compact)
        return Form::Compact;
    return Form::Minimal;
}

} // namespace BrivaneCore::ComposerToolbarLayout
