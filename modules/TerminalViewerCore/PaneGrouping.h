#pragma once

#include "PaneAgentKind.h"
#include "PaneGroup.h"
#include "PaneRow.h"

#include <ControlPlaneCore/PaneEntry.h>

#include <QList>
#include <QString>

#include <optional>

/// Pure rules that turn roster entries into rows, layout sections and sidebar groups. No state;
/// callable from any thread. "Trimmed" means white space and line breaks removed from both ends.
namespace TerminalViewerCore::PaneGrouping {

/// The most characters of a short label before the ellipsis.
inline constexpr qsizetype kLabelBudget = 42;

// Rows.

/// The row of one entry.
PaneRow row(const ControlPlaneCore::PaneEntry &entry);
/// The daemon's kind when it names one, else a kind read from the command, title and window.
PaneAgentKind classifyKind(const ControlPlaneCore::PaneEntry &entry);
/// The first kind named in `lowerText` (already lower-cased); absent when none is.
std::optional<PaneAgentKind> kindFromText(const QString &lowerText);
/// A plain shell command ("zsh", "/usr/bin/fish", …); `lowerCommand` is lower-cased.
bool isShellCommand(const QString &lowerCommand);
/// The whole friendly label; never empty.
QString friendlyLabel(const ControlPlaneCore::PaneEntry &entry);
/// `text` without the leading white space, status glyphs and spinner frames.
QString stripLeadingStatusGlyph(const QString &text);

bool looksLikePath(const QString &text);
struct PathParts
{
    QString base;
    std::optional<QString> parent;
    bool operator==(const PathParts &) const = default;
};
PathParts splitPath(const QString &text);
/// `text` trimmed, cut at a word boundary to at most `max` characters and then followed by "…".
QString elide(const QString &text, qsizetype max);
struct DisplayComponents
{
    QString label;
    std::optional<QString> parentChip;
    bool operator==(const DisplayComponents &) const = default;
};
DisplayComponents displayComponents(const QString &label);

/// "manager" for "manager", "worker" for "worker" and "coworker", otherwise absent.
std::optional<QString> normalizeRole(const std::optional<QString> &role);
std::optional<QString> resolveRole(const ControlPlaneCore::PaneEntry &entry);

/// The model name shown on the row.
std::optional<QString> modelChipLabel(const ControlPlaneCore::PaneEntry &entry);
/// A readable name for a model identifier ("claude-opus-4-5" gives "Opus 4.5"); absent for
/// placeholders ("auto", "default", …) and identifiers that name nothing.
std::optional<QString> modelIdLabel(const QString &modelId);

bool isRunning(const ControlPlaneCore::PaneEntry &entry);
/// A throw-away tmux session (test, scratch, worktree).
bool isStaleSession(const QString &sessionName);

// Layout.

/// The facts of one pane that decide where it is shown.
struct LayoutMember
{
    QString paneId;
    /// The pane id read as a number; the largest 64-bit integer when it does not read.
    qint64 paneNumber = 0;
    bool isManager = false;
    /// The window the pane belongs to while it is parked in another one.
    std::optional<QString> homeWindowId;
    QString windowId;
    QString windowName;
    qint64 windowIndex = 0;
    std::optional<QString> windowKind;
    bool soloWindow = false;
    QString sessionName;
    std::optional<QString> crewId;
    std::optional<QString> crewDisplayName;
    std::optional<QString> crewProject;

    bool operator==(const LayoutMember &) const = default;
};

/// One sidebar section: `indices` are positions in the list of layout members (and of rows),
/// in display order.
struct Section
{
    /// "crew:" + crew id, or "window:" + window id (or session ":" window index).
    QString id;
    QString title;
    QList<qsizetype> indices;

    bool operator==(const Section &) const = default;
};

LayoutMember layoutMember(const ControlPlaneCore::PaneEntry &entry);
/// The ordered sections of a roster's layout members.
QList<Section> sections(const QList<LayoutMember> &members);
/// One group per section, its rows located relative to its title. Every section index must be
/// a position in `rows`.
QList<PaneGroup> groups(const QList<Section> &sections, const QList<PaneRow> &rows);
/// Rows, sections and groups of a roster in one call.
QList<PaneGroup> group(const QList<ControlPlaneCore::PaneEntry> &entries);
/// `location` without a leading "<groupTitle>:" or "<groupTitle>-".
QString displayLocation(const QString &location, const QString &groupTitle);
/// A heading for a window: its name unless that is empty, the session's name or a program's.
QString groupTitle(const QString &sessionName, const QString &windowName);
/// The last "-"-separated piece of a crew id ("crew-7f3a" gives "7f3a").
QString shortCrewId(const QString &crewId);
/// The pane id without one leading "%", read as a number; the largest 64-bit integer otherwise.
qint64 paneNumber(const QString &paneId);

} // namespace TerminalViewerCore::PaneGrouping
