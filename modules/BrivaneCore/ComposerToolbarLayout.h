#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

/// The forms of the composer bar's toolbar and the rule that picks one from the bar's width.
/// Widths are in points. Pure; any thread.
namespace BrivaneCore::ComposerToolbarLayout {

enum class Form : quint8 { Full, Compact, Minimal };

/// Every form, widest first.
inline constexpr std::array kAllForms{Form::Full, Form::Compact, Form::Minimal};

/// Narrowest width that keeps the full toolbar, before the trailing reserve.
inline constexpr double kFullThreshold = 318;
/// Narrowest width that keeps the compact toolbar, before the trailing reserve.
inline constexpr double kCompactThreshold = 174;
/// Gap kept beside a trailing accessory.
inline constexpr double kTrailingGap = 6;
/// What a narrowed bar must gain beyond a threshold before it widens back.
inline constexpr double kWidenHysteresis = 8;

/// "full", "compact" or "minimal".
QString text(Form form);
/// The form whose text is exactly `text`; absent for any other text.
std::optional<Form> formFromText(const QString &text);

/// The form for a bar `width` wide whose trailing accessory is `trailingWidth` wide, coming
/// from `current`. A width that is not a finite number above 0 gives `Full`.
Form form(double width, double trailingWidth, Form current);

} // namespace BrivaneCore::ComposerToolbarLayout
