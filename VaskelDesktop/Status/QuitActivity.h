#pragma once

#include <QString>

namespace VaskelDesktop {

/// What quitting or stopping the daemon would interrupt, as the quit activity check found it.
struct QuitActivity
{
    enum class Kind { OpenPanes, NothingActive, ActiveAgentOrRemote, ActivityUnknown };

    Kind kind = Kind::ActivityUnknown;
    /// The number of open panes; meaningful only for `OpenPanes`.
    int openPaneCount = 0;

    static QuitActivity openPanes(int count) { return {Kind::OpenPanes, count}; }
    static QuitActivity nothingActive() { return {Kind::NothingActive, 0}; }
    static QuitActivity activeAgentOrRemote() { return {Kind::ActiveAgentOrRemote, 0}; }
    static QuitActivity activityUnknown() { return {Kind::ActivityUnknown, 0}; }

    bool operator==(const QuitActivity &) const = default;
};

/// The warning shown before stopping the daemon and quitting; empty for `NothingActive`.
QString quitWarningText(const QuitActivity &activity);

} // namespace VaskelDesktop
