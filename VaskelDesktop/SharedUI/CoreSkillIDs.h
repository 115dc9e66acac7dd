#pragma once

#include <QStringList>

namespace VaskelDesktop {

/// The core skills of the skills page, in this order: "agent-ask", "plimsor-await",
/// "send-file", "task-board". Built once; any thread.
const QStringList &coreSkillIDs();

} // namespace VaskelDesktop
