#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

/// The application's own artwork for a closed set of icons, and the system symbol names drawn
/// from the small SVG set in the resources, tinted with one colour.
namespace VaskelDesktop::SharedIcon {

/// The shared icons, in their fixed order; each has a stable id ("tab-inbox", …) and artwork
/// "shared-<id>.svg" in the resources, drawn in its own colours.
enum class Icon {
    tabTerminal,
    tabTeam,
    tabBoard,
    tabInbox,
    tabSettings,
    tabAiEngine,
    tabGetStarted,
    tabDevices,
    tabAccount,
    statusWorking,
    statusNeedsYou,
    statusDone,
    statusError,
    statusOffline,
    cardProgress,
    cardReport,
    cardDecision,
    cardIssue,
    cardRelease,
    actionVerify,
    actionReopen,
    actionStillBroken,
    actionSend,
    actionMore,
    actionAdd,
    chevronRight,
    chevronDown,
    navBack,
    branchPR,
    filesChanged,
    handOff,
    deviceMac,
    deviceMacOffline,
    actionUpgrade,
    actionReturn,
    actionAttention
};

QString rawValue(Icon icon);
/// The icon whose id is exactly `raw`.
std::optional<Icon> fromRawValue(const QString &raw);
/// The icon that stands for the system symbol `systemName` (exact, case-sensitive); none for a
/// name without one.
std::optional<Icon> fromSystemName(const QString &systemName);
QList<Icon> allCases();
/// The icon's artwork from the image table, built once on first use; a null image when the
/// artwork is missing or unreadable.
QImage artwork(Icon icon);
/// Draws the artwork into `bounds`, aspect kept and centred; nothing when it is missing.
void paintArtwork(QPainter &painter, const QRectF &bounds, Icon icon);

/// Whether the set holds a drawing for `systemName`.
bool contains(const QString &systemName);
/// Draws the symbol into `bounds` (aspect kept, centred) in `tint`; draws nothing for a name the
/// set lacks and returns false.
bool paint(QPainter &painter, const QRectF &bounds, const QString &systemName, const QColor &tint);

} // namespace VaskelDesktop::SharedIcon
