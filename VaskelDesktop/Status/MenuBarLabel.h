#pragma once

#include <QColor>
#include <QImage>
#include <QLocale>
#include <QSize>
#include <QString>

#include <optional>

/// What the tray item shows: a cloud icon with a status dot, an optional update dot and an
/// optional unread count, laid out left to right. Pure functions of the published state; any
/// thread may call them except `statusBarIcon`, which is for the main thread.
namespace VaskelDesktop::MenuBarLabel {

/// The cloud's size in points.
inline constexpr QSize kIconSize{20, 18};
/// The status dot's diameter, and how far it sits right of and below the cloud's corner.
inline constexpr int kStatusDotDiameter = 6;
inline constexpr int kStatusDotOffsetX = 4;
inline constexpr int kStatusDotOffsetY = 1;
/// Space between items, and after the last one.
inline constexpr int kSpacing = 4;
inline constexpr int kTrailingPadding = 4;
/// The drawn height of the label.
inline constexpr int kHeight = 20;
/// The unread count's font size in points.
inline constexpr int kCountFontSize = 11;

/// The status dot's colour, from the poller's state; the first matching row wins.
enum class StatusDot {
    SystemGreen,  ///< running and actively serving
    ServingInk,   ///< running, not actively serving: the success ink at 80% opacity
    SystemOrange, ///< not running on a paired machine
    SystemRed,    ///< not running, not paired
};

StatusDot statusDot(bool isRunning, bool isActivelyServing, bool isPaired);
QColor statusColor(StatusDot dot, bool darkAppearance);

/// Everything the label is drawn from.
struct State
{
    bool isRunning = false;
    bool isActivelyServing = false;
    bool isPaired = false;
    bool showsUpdateDot = false;
    int unreadCount = 0;

    friend bool operator==(const State &, const State &) = default;
};

/// The unread count as the system locale writes an integer (1,000 in English); absent below 1.
std::optional<QString> unreadCountText(int count, const QLocale &systemLocale = QLocale::system());
/// The update dot's accessibility text.
QString updateDotAccessibilityText();
/// The unread count's accessibility text: "owner.entry.unread_count" with the count.
QString unreadCountAccessibilityText(int count);
/// The tray item's tool tip: the product name, then the update and unread texts when shown.
QString toolTip(const State &state);

/// The cloud image read from `imagePath`, its device pixel ratio set so that it fits
/// `kIconSize`; a drawn cloud when the path is absent or the file does not load.
QImage loadStatusBarIcon(const std::optional<QString> &imagePath);
/// The process-wide cloud from the application resource bundle, loaded on first use.
const QImage &statusBarIcon();

/// The label's width in points for `state` (the count measured in the label's font).
int labelWidth(const State &state, const QLocale &systemLocale = QLocale::system());
/// The label drawn for `state`: `icon` tinted for the appearance (a template image), the dots
/// and the count, at `devicePixelRatio`.
QImage render(const State &state, const QImage &icon, bool darkAppearance,
              qreal devicePixelRatio = 1, const QLocale &systemLocale = QLocale::system());

} // namespace VaskelDesktop::MenuBarLabel
