#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace TerminalViewerCore {

/// How the viewer sizes a pane's terminal: leave it alone, fit the visible canvas, or pin it
/// to a fixed number of columns. The raw value is also the mode's identifier.
enum class FitWidthMode {
    Off,
    Fit,
    Cols80,
    Cols120,
    Cols160,
};

/// Every mode, in the order a picker lists them.
QList<FitWidthMode> allFitWidthModes();
/// "off", "fit", "cols80", "cols120" or "cols160".
QString rawValue(FitWidthMode mode);
/// The same as `rawValue`.
QString id(FitWidthMode mode);
/// "Off", "Fit", "80", "120" or "160".
QString label(FitWidthMode mode);
/// The pinned column count of a fixed mode; absent for `Off` and `Fit`.
std::optional<int> fixedCols(FitWidthMode mode);
/// The mode with exactly this raw value (case-sensitive); absent for any other text.
std::optional<FitWidthMode> fitWidthModeFromRawValue(QStringView raw);

/// The column count that fits a canvas.
namespace FitWidth {

inline constexpr int kMinCols = 40;
inline constexpr int kMaxCols = 400;

/// Whole characters of `charWidth` across `canvasWidth` (same unit), clamped to
/// [kMinCols, kMaxCols]. Absent when either width is not greater than 0 (NaN included).
std::optional<int> cols(double canvasWidth, double charWidth);

} // namespace FitWidth

} // namespace TerminalViewerCore
