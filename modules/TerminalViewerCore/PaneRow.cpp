/*
 * Reduces a row's overlapping status fields to one display state and one waiting flag. The checks
 * run from strongest to weakest, and the first that applies decides, so their order is the rule.
 */
#include "PaneRow.h"

using namespace Qt::StringLiterals;
using DesktopIsolationCore::MemberStatus;

namespace TerminalViewerCore {

PaneDisplayState PaneRow::resolvedDisplayState() const
{
    if (displayState == PaneDisplayState::Unavailable)
        return PaneDisplayState::Unavailable;
    if (unavailableReason && !unavailableReason->trimmed().isEmpty())
        return PaneDisplayState::Unavailable;
    // The level is compared in lower case, so "ERROR" also makes the pane unavailable, even when
    // the display state says working.
    if (healthAlert && healthAlert->level && healthAlert->level->toLower() == u"error"_s)
        return PaneDisplayState::Unavailable;
    if (displayState)
        return *displayState;
    // Reached without a display state; this caption outranks the member status.
    if (statusCaption == u"exited"_s)
        return PaneDisplayState::Exited;
    if (memberStatus) {
        switch (memberStatus->state()) {
        case MemberStatus::State::NeedsYou:
            return PaneDisplayState::Blocked;
        case MemberStatus::State::Working:
            return PaneDisplayState::Working;
        case MemberStatus::State::Idle:
            return PaneDisplayState::Idle;
        case MemberStatus::State::Unknown:
            return PaneDisplayState::Unknown;
        case MemberStatus::State::Exited:
            return PaneDisplayState::Exited;
        }
    }
    // The caption matters just for a pane that isn't running: it yields unknown instead of idle.
    if (statusCaption == u"unknown"_s)
        return isRunning ? PaneDisplayState::Working : PaneDisplayState::Unknown;
    return isRunning ? PaneDisplayState::Working : PaneDisplayState::Idle;
}

bool PaneRow::displayAwaiting(bool legacy) const
{
    // A member status of working gives false even if `legacy` is true.
    if (memberStatus)
        return memberStatus->state() == MemberStatus::State::NeedsYou;
    return legacy;
}

} // namespace TerminalViewerCore
