#pragma once

#include "AwaitingPrompt.h"

#include <QString>

#include <optional>

/// Reads the markers agents and crew members print into their panes:
///   <<<PLIMSOR-AWAITING id=… question_b64=… options_b64=… style=…>>>, settled by a later
///   <<<PLIMSOR-RESOLVED id=…>>> of the same id (any letter case);
///   <<<CREW-SIGNAL state=needs-you kind=… reason_b64=… id=…>>>, settled by any later
///   <<<CREW-SIGNAL state=done id=…>>>.
/// Nothing else on the screen is interpreted. Stateless; safe from any thread.
namespace TerminalViewerCore::AwaitingDetector {

/// The open prompt of `text`: the last open, well-formed awaiting marker, or else the last open
/// needs-you signal; absent when neither exists. Malformed markers are skipped silently.
std::optional<AwaitingPrompt> detect(const QString &text);

} // namespace TerminalViewerCore::AwaitingDetector
