#pragma once

#include <TerminalViewerCore/PaneRow.h>

#include <QString>

/// The short texts of a pane row: its coordinate, title, spoken status and line height. Pure
/// functions of their arguments and the text tables; main thread (the fonts need the GUI).
namespace VaskelDesktop::PaneRowLabels {

/// The line height of the interface font: the size rounded and kept within 11…16 (11 when
/// not finite); ascent plus descent plus leading of the system font, rounded up, at least 1.
double paneRowLineHeight(double fontSize);
/// The row's id trimmed, one leading "%" removed.
QString paneIdText(const TerminalViewerCore::PaneRow &row);
/// "window.pane" from the last ":" piece of the location when it is two runs of digits joined
/// by one ".", else the pane id text.
QString paneCoordinateChipText(const TerminalViewerCore::PaneRow &row);
/// The chip text, and "·" with the pane id text when they differ ("2.1·14").
QString paneCoordinateChipHelp(const TerminalViewerCore::PaneRow &row);
/// The label, less an agent name before its first " · "; the pane id text when that is blank.
QString paneRowDisplayTitle(const TerminalViewerCore::PaneRow &row);
/// A crew group's trimmed title; otherwise the row's display title, normalized as a task title.
QString paneHeaderTitle(const TerminalViewerCore::PaneRow &row, const QString &groupId,
                        const QString &groupTitle);
/// One line read out for the row: agent, model, state, the reason of an unavailable pane, the
/// pane id and the window, joined by " · ", none of them empty.
QString paneRowStatusSummary(const TerminalViewerCore::PaneRow &row, bool awaitingInput);

} // namespace VaskelDesktop::PaneRowLabels
