#pragma once

#include <ControlPlaneCore/CrewWindowInventory.h>

#include <QWidget>

#include <functional>

namespace VaskelDesktop {

class CrewRosterHeader;
class TeamActionMenu;

/// How much of a window row fits the page's content width.
enum class CrewWindowRowTier { wide, medium, narrow, compact };

namespace CrewWindowRowPresentation {

CrewWindowRowTier tier(double contentWidth);
bool showsDash(CrewWindowRowTier tier);
bool showsTarget(CrewWindowRowTier tier);
/// The window name, or "-" when empty.
QString displayName(const ControlPlaneCore::CrewWindowEntry &window);
/// The state text key of an exact state word; unknown for any other.
QString stateTextKey(const QString &state);
/// The state text, or "-" for an unknown state.
QString typeLabel(const QString &state);
/// The name's width in the semibold 12-point system font, rounded up.
double nameWidth(const QString &name);
/// The smaller of 32 % of what is left of the width (at least 48) and the measured name, at
/// least 48.
double nameColumnWidth(double contentWidth, double measuredNameWidth);
/// The window's id and pane count in the target format.
QString targetText(const ControlPlaneCore::CrewWindowEntry &window);
/// The target, a line break, and the disband ("disband" exactly) or close confirmation.
QString removalMessage(const ControlPlaneCore::CrewWindowEntry &window);

} // namespace CrewWindowRowPresentation

/// One residual team window: name and state, on wide rows its target, a progress indicator while
/// it is deleted, and a menu to open its terminal or delete it. A click opens its terminal.
class CrewWindowRow : public QWidget
{
    Q_OBJECT

public:
    CrewWindowRow(const ControlPlaneCore::CrewWindowEntry &window, double contentWidth,
                  bool canDelete, bool busy, std::function<void()> openTerminal,
                  std::function<void()> remove, QWidget *parent = nullptr);

    CrewRosterHeader *header() const { return m_header; }
    TeamActionMenu *actionMenu() const { return m_menu; }
    QWidget *dash() const { return m_dash; }
    QWidget *target() const { return m_target; }
    QWidget *progress() const { return m_progress; }

private:
    CrewRosterHeader *m_header = nullptr;
    TeamActionMenu *m_menu = nullptr;
    QWidget *m_dash = nullptr;
    QWidget *m_target = nullptr;
    QWidget *m_progress = nullptr;
};

} // namespace VaskelDesktop
