#pragma once

#include <QString>

#include <memory>

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

/// The terminal viewer's teams sidebar settings, kept in a preferences store (the isolation
/// context's by default). Reads and writes go straight to the store.
class TeamsSidebarPreferences
{
public:
    static constexpr auto kExpandedWidthKey = "plimsor.macSidebarWidth";
    static constexpr auto kIsNarrowKey = "brivane.terminal.sidebarCollapsedRail";
    static constexpr auto kIsHiddenKey = "brivane.terminal.sidebarHidden";
    static constexpr double kDefaultExpandedWidth = 188;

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

private:
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
};

} // namespace VaskelDesktop
