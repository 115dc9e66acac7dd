#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

/// Tells every viewer that a teams sidebar setting was written, by whichever control wrote it.
class TeamsSidebarPreferencesNotifier : public QObject
{
    Q_OBJECT

public:
    static TeamsSidebarPreferencesNotifier &shared();

signals:
    void changed();
};

/// The terminal viewer's teams sidebar settings, kept in a preferences store (the isolation
/// context's by default). Reads and writes go straight to the store.
class TeamsSidebarPreferences
{
public:
    static constexpr auto kExpandedWidthKey = "plimsor.macSidebarWidth";
    static constexpr auto kIsNarrowKey = "brivane.terminal.sidebarCollapsedRail";
    static constexpr auto kIsHiddenKey = "brivane.terminal.sidebarHidden";
    static constexpr double kDefaultExpandedWidth = 188;
    static constexpr double kNarrowWidth = 74;
    static constexpr double kMinimumExpandedWidth = 160;
    static constexpr double kMaximumWidth = 400;
    /// A committed width below this hides the sidebar.
    static constexpr double kHideBelow = 37;
    /// A width below this shows the compact rail (committed: the narrow mode).
    static constexpr double kRailBelow = 132;

    /// Preferences in `defaults`; the isolation context's store when null.
    explicit TeamsSidebarPreferences(std::shared_ptr<DesktopIsolationCore::Defaults> defaults = {});

    /// The sidebar's width when wide; 188 when unset.
    double expandedWidth() const;
    void setExpandedWidth(double width);
    /// Whether the sidebar is the narrow rail; false when unset.
    bool isNarrow() const;
    void setNarrow(bool narrow);
    /// Whether the sidebar is hidden; false when unset.
    bool isHidden() const;
    void setHidden(bool hidden);

    /// 0 when hidden, 74 when narrow, else the expanded width held to 160–400.
    double baseWidth() const;
    /// The column's width with a drag of `dragTranslation` in progress (none: no drag), held to
    /// 0–400.
    double width(std::optional<double> dragTranslation = std::nullopt) const;
    /// A finished drag: below 37 hides, below 132 narrows, else sets the expanded width.
    void commitDrag(double translation);
    /// Shows a hidden sidebar in its previous mode, else swaps narrow and expanded.
    void toggleWidth();

private:
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
};

} // namespace VaskelDesktop
