#pragma once

#include "AgentAsk.h"

#include <ControlPlaneCore/PaneEntry.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>

/// A canned, fully local demonstration: one machine running four crews of coding agents with
/// one pending owner decision. Constants only; nothing here touches the daemon, the relay or
/// the disk. Safe from any thread.
namespace TerminalViewerCore::FlagshipDemoPreset {

inline constexpr QStringView envKey = u"NELVAR_DEMO_FLAGSHIP";
inline constexpr QStringView launchArg = u"-NELVAR_DEMO_FLAGSHIP";
inline constexpr QStringView machineName = u"Mac Studio";
inline constexpr QStringView connectionStatusLabel = u"Connected · Mac Studio";
inline constexpr QStringView accountName = u"Demo Owner";
inline constexpr QStringView accountEmail = u"demo.owner@example.com";
inline constexpr int hostCpuPct = 28;
inline constexpr int hostMemPct = 54;
inline constexpr std::array<QStringView, 4> teamNames{u"frontend", u"api", u"mobile", u"infra"};
inline constexpr QStringView defaultSelectedPaneId = u"%demo-8";
inline constexpr QStringView decisionAskId = u"agent-ask:nelvar-flagship-pg-index";
inline constexpr QStringView decisionPaneId = u"%demo-8";
inline constexpr QStringView decisionQuestion =
    u"Approve zero-downtime migration plan for orders_created_at_idx?";
inline constexpr QStringView decisionOptionRecommended =
    u"Run concurrent index migration (Recommended)";
inline constexpr QStringView decisionOptionDefer = u"Defer to maintenance window";

/// The switch for this process: its environment and `QCoreApplication::arguments()` (none
/// before the application object exists). Evaluated on every call.
bool isEnabled();
/// On when `environment` maps `envKey` to exactly "1", or else when `arguments` holds an
/// element equal to `launchArg`.
bool isEnabled(const QHash<QString, QString> &environment, const QStringList &arguments);

/// The nine demo panes in table order, decoded from JSON like a real roster entry; built once.
const QList<ControlPlaneCore::PaneEntry> &panes();

/// The pending demo decision, created at `now` and expiring an hour later.
AgentAsk decisionCard(const QDateTime &now);
/// The same, at the current time.
AgentAsk decisionCard();

/// The lines the demo terminal shows for `paneId` (empty strings for blank lines); the infra
/// set, for any pane id of no other crew, ends differently once a decision was approved.
QStringList terminalLines(const QString &paneId, const std::optional<QString> &approvedOptionLabel);

} // namespace TerminalViewerCore::FlagshipDemoPreset
