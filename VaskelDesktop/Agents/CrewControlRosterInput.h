/*
 * Gathers the values behind the roster column into one snapshot that compares member by member, so
 * a value that affects the drawing must be a member here, or a change in it alone leaves two
 * snapshots equal and the old column standing.
 */
#pragma once

#include "Agents/CrewControlView.h"

namespace VaskelDesktop {

/// Everything the roster column is drawn from; an equal input draws nothing anew.
struct CrewControlView::RosterInput
{
    CrewRosterSections sections;
    QString query;
    CrewCardAccordion::Mode mode;
    QString openId;
    QSet<QString> collapsed;
    double width = 0;
    QList<ManagerApproval> approvals;
    std::optional<qint64> localDaemonId;
    std::optional<QString> recovering;
    std::optional<QString> adding;
    std::optional<QString> removingWindow;
    bool current = false;
    bool crossDevice = false;
    bool windowsFailed = false;
    bool mutationInFlight = false;
    QList<SpecializationOption> options;
    MachineTarget machine;
    std::optional<MachineTarget> rosterMachine;
    bool probes = false;
    bool presenter = false;
    bool operator==(const RosterInput &) const = default;
};

} // namespace VaskelDesktop
