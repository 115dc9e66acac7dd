/*
 * Turns a pane row into the short strings and the line height of its views. The functions build on
 * each other: the coordinate chip and the display title fall back to the pane id text, the chip
 * help joins the coordinate and the id, and the header title normalizes the display title. The
 * status summary collects its parts in reading order and drops the empty ones just before joining
 * them.
 */
#include "Terminal/PaneRowLabels.h"

#include "SharedUI/AgentKindBadge.h"
#include "SharedUI/LanguageManager.h"

#include <BrivaneUI/DesktopTypography.h>
#include <TerminalViewerCore/TaskTitleNormalizer.h>

#include <QFont>
#include <QFontMetricsF>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using TerminalViewerCore::PaneDisplayState;
using TerminalViewerCore::PaneRow;

namespace VaskelDesktop::PaneRowLabels {

namespace {

constexpr QStringView kSeparator = u" · ";

// The names are in lower case because paneRowDisplayTitle() lowers the prefix before looking it
// up; a name added with a capital would never match.
const QSet<QString> &knownAgentNames()
{
    static const QSet<QString> names{
        u"claude code"_s, u"claude"_s,   u"codex"_s, u"opencode"_s, u"codebuddy"_s,
        u"cursor"_s,      u"gemini"_s,   u"agy"_s,   u"pi"_s,       u"qwen"_s,
        u"qodercli"_s,    u"qoder"_s,    u"terminal"_s, u"shell"_s,
    };
    return names;
}

// False for empty text, so "2." and ".1" do not pass as coordinates. isDigit() accepts decimal
// digits of other scripts too, not just 0 to 9.
bool onlyDigits(const QString &text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}


// A member status decides alone when there is one: awaitingInput is then ignored, even when true.
bool needsUser(const PaneRow &row, bool awaitingInput)
{
    if (row.memberStatus)
        return row.memberStatus->state() == DesktopIsolationCore::MemberStatus::State::NeedsYou;
    return awaitingInput;
}

// The order is the priority. Blocked, unavailable and exited come before a request for the user,
// which comes before unknown and working: a working pane that awaits input reads as needing the
// user, while an exited one still reads as exited.
const char *statusKey(const PaneRow &row, bool awaitingInput)
{
    switch (row.resolvedDisplayState()) {
    case PaneDisplayState::Blocked: return "macos.agent.needs_you";
    case PaneDisplayState::Unavailable: return "macos.storage.unavailable";
    case PaneDisplayState::Exited: return "dispatch.status.exited";
    default: break;
    }
    if (needsUser(row, awaitingInput))
        return "macos.agent.needs_you";
    switch (row.resolvedDisplayState()) {
    case PaneDisplayState::Unknown: return "macos.agent.status_unknown";
    case PaneDisplayState::Working: return "macos.agent.running";
    default: return "macos.agent.idle";
    }
}

} // namespace

double paneRowLineHeight(double fontSize)
{
    const double size = BrivaneUI::DesktopTypography::normalizedInterfaceSize(fontSize);
    QFont font;
    font.setPointSizeF(size);
    const QFontMetricsF metrics(font);
    // Qt's descent is positive below the baseline: ascender minus descender is their sum.
    return std::max(1.0, std::ceil(metrics.ascent() + metrics.descent() + metrics.leading()));
}

QString paneIdText(const PaneRow &row)
{
    QString id = row.id.trimmed();
    if (id.startsWith(u'%'))
        id.remove(0, 1);
    return id;
}

QString paneCoordinateChipText(const PaneRow &row)
{
    // "main:2.1" gives the pieces "main" and "2.1", and the last one splits into "2" and "1", so
    // the chip reads "2.1". A last piece of "2.1.3" has three parts and falls back to the id text,
    // as does a blank location.
    const QStringList pieces = row.paneLocation.trimmed().split(u':', Qt::SkipEmptyParts);
    const QString last = pieces.isEmpty() ? QString() : pieces.last();
    const QStringList parts = last.split(u'.');
    if (parts.size() == 2 && onlyDigits(parts[0]) && onlyDigits(parts[1]))
        return parts[0] + u'.' + parts[1];
    return paneIdText(row);
}

QString paneCoordinateChipHelp(const PaneRow &row)
{
    const QString chip = paneCoordinateChipText(row);
    const QString id = paneIdText(row);
    return chip == id ? chip : chip + u"·"_s + id;
}

QString paneRowDisplayTitle(const PaneRow &row)
{
    QString candidate = row.label.trimmed();
    // Only a known agent name is cut: "Codex · Fix login" becomes "Fix login", but "Deploy · Fix
    // login" stays whole. Later separators are left in the title.
    if (const qsizetype at = candidate.indexOf(kSeparator); at >= 0) {
        if (knownAgentNames().contains(candidate.left(at).trimmed().toLower()))
            candidate = candidate.mid(at + kSeparator.size());
    }
    candidate = candidate.trimmed();
    return candidate.isEmpty() ? paneIdText(row) : candidate;
}

QString paneHeaderTitle(const PaneRow &row, const QString &groupId, const QString &groupTitle)
{
    // A crew group with a blank title falls through to the row's own title.
    if (groupId.startsWith(u"crew:"_s) && !groupTitle.trimmed().isEmpty())
        return groupTitle.trimmed();
    return TerminalViewerCore::normalizeTaskTitle(paneRowDisplayTitle(row));
}

QString paneRowStatusSummary(const PaneRow &row, bool awaitingInput)
{
    QStringList parts;
    if (const auto agent = AgentKindBadge::label(row.agentKind, row.isManager))
        parts << *agent;
    if (row.modelLabel && !row.modelLabel->isEmpty())
        parts << *row.modelLabel;
    parts << LanguageManager::localized(statusKey(row, awaitingInput));
    if (row.resolvedDisplayState() == PaneDisplayState::Unavailable) {
        QString reason;
        // The health alert's summary goes first; the row's own reason serves when there is no
        // alert or its summary is empty. If both are empty, the blank part is removed before the
        // join.
        if (row.healthAlert)
            reason = row.healthAlert->displaySummary().value_or(QString());
        if (reason.isEmpty())
            reason = row.unavailableReason.value_or(QString());
        parts << reason;
    }
    // The id keeps its leading "%" here, unlike in paneIdText().
    if (const QString id = row.id.trimmed(); !id.isEmpty())
        parts << LanguageManager::localized("macos.sidebar.paneIdChip.accessibility").arg(id);
    if (const QString window = row.windowId.value_or(QString()); !window.isEmpty())
        parts << LanguageManager::localized("macos.sidebar.paneWindowChip.accessibility")
                     .arg(window);
    // Without this an empty part would leave two separators side by side.
    parts.removeAll(QString());
    return parts.join(kSeparator);
}

} // namespace VaskelDesktop::PaneRowLabels
