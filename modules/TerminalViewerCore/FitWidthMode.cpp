/*
 * Translates the fit-width modes to raw texts, labels and fixed column counts, and works out how
 * many character columns a canvas holds. Reading a raw text back tries the modes of
 * `allFitWidthModes` against `rawValue`, so a mode left out of that list could be written but not
 * read.
 */
#include "FitWidthMode.h"

#include <cmath>

namespace TerminalViewerCore {

using namespace Qt::StringLiterals;

QList<FitWidthMode> allFitWidthModes()
{
    return {FitWidthMode::Off, FitWidthMode::Fit, FitWidthMode::Cols80, FitWidthMode::Cols120,
            FitWidthMode::Cols160};
}

QString rawValue(FitWidthMode mode)
{
    switch (mode) {
    case FitWidthMode::Off:
        return u"off"_s;
    case FitWidthMode::Fit:
        return u"fit"_s;
    case FitWidthMode::Cols80:
        return u"cols80"_s;
    case FitWidthMode::Cols120:
        return u"cols120"_s;
    case FitWidthMode::Cols160:
        return u"cols160"_s;
    }
    return {};
}

QString id(FitWidthMode mode)
{
    return rawValue(mode);
}

QString label(FitWidthMode mode)
{
    switch (mode) {
    case FitWidthMode::Off:
        return u"Off"_s;
    case FitWidthMode::Fit:
        return u"Fit"_s;
    case FitWidthMode::Cols80:
        return u"80"_s;
    case FitWidthMode::Cols120:
        return u"120"_s;
    case FitWidthMode::Cols160:
        return u"160"_s;
    }
    return {};
}

std::optional<int> fixedCols(FitWidthMode mode)
{
    switch (mode) {
    case FitWidthMode::Off:
    case FitWidthMode::Fit:
        // Neither mode names a column count, so this result alone does not tell them apart.
        return std::nullopt;
    case FitWidthMode::Cols80:
        return 80;
    case FitWidthMode::Cols120:
        return 120;
    case FitWidthMode::Cols160:
        return 160;
    }
    return std::nullopt;
}

std::optional<FitWidthMode> fitWidthModeFromRawValue(QStringView raw)
{
    for (const FitWidthMode mode : allFitWidthModes()) {
        if (raw == rawValue(mode))
            return mode;
    }
    return std::nullopt;
}

namespace FitWidth {

std::optional<int> cols(double canvasWidth, double charWidth)
{
    // Written so NaN fails both tests.
    if (!(canvasWidth > 0) || !(charWidth > 0))
        return std::nullopt;
    // Rounds down so that a partly fitting column is not counted: 805 / 10 gives 80 before the
    // limits apply.
    const double whole = std::floor(canvasWidth / charWidth);
    // Compared as doubles first: an infinite or huge quotient must not reach the int cast.
    if (whole >= kMaxCols)
        return kMaxCols;
    // A canvas too narrow for `kMinCols` columns still reports that many, so the columns may then
    // need more width than there is.
    return std::max(kMinCols, static_cast<int>(whole));
}

} // namespace FitWidth

} // namespace TerminalViewerCore
