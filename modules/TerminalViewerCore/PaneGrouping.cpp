/*
 * Turns one roster entry into the row shown for its pane. row() drives the rest: it settles
 * availability first, then derives the label, running flag, caption, kind, model, location and
 * role through the smaller rules, which can also be called on their own. The label rules run in
 * sequence: friendlyLabel() picks the full text, and displayComponents() shortens it either as a
 * path or by eliding. Most rules are ladders in which the first usable source wins, so the order
 * of their checks is part of the result. No state is kept between calls apart from constant tables
 * and patterns built on first use.
 */
#include "PaneGrouping.h"

#include "DecimalText.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;
using ControlPlaneCore::PaneEntry;
using DesktopIsolationCore::MemberStatus;

namespace TerminalViewerCore::PaneGrouping {

namespace {

constexpr QChar kEllipsis = u'\u2026';

// Glyphs agents print in front of their terminal title to show a status.
constexpr std::array<char32_t, 25> kStatusGlyphs{
    0x2733, 0x273D, 0x2736, 0x2735, 0x2734, 0x2737, 0x2738, 0x274B, 0x23FA,
    0x25CF, 0x25CB, 0x25C9, 0x25D0, 0x25D1, 0x25D2, 0x25D3, 0x2022, 0x00B7,
    0x2217, 0x002A, 0x25AA, 0x25AB, 0x25C6, 0x25C7, 0x005F,
};

struct TextKind
{
    QStringView needle;
    PaneAgentKind kind;
};

// Tried in this order; the first substring present decides.
constexpr std::array kTextKinds{
    TextKind{u"dsh-tui", PaneAgentKind::DshTui},
    TextKind{u"claude", PaneAgentKind::Claude},
    TextKind{u"agy", PaneAgentKind::Agy},
    TextKind{u"codebuddy", PaneAgentKind::CodeBuddy},
    TextKind{u"opencode", PaneAgentKind::OpenCode},
    TextKind{u"cursor", PaneAgentKind::Cursor},
    TextKind{u"codex", PaneAgentKind::Codex},
    TextKind{u"gemini", PaneAgentKind::Gemini},
};

// Compared with the whole lower-cased identifier, so "auto" is a placeholder while "auto-large" is
// not.
constexpr std::array<QStringView, 4> kPlaceholderModels{u"unknown", u"unavailable", u"default",
                                                        u"auto"};

// Titles that are plumbing text of the crew tooling, not names.
const QRegularExpression &machineryPattern()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression re(
            uR"(tmux[- ]target|crew-dispatch|crew-worktree\.sh|BOARD-SUPPLEMENT|COMPLETION CONTRACT|\[(?:VASKEL-MACHINERY|QD:[a-z0-9-]+)\]|\[CREW CONTRACT]|vaskel crew worker contract|cursor agent force)"_s,
            QRegularExpression::CaseInsensitiveOption);
        re.optimize();
        return re;
    }();
    return pattern;
}

// Narrower than QString::trimmed(): line breaks and other white space at the ends stay.
QString trimSpacesAndTabs(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

// Offsets of the user-perceived characters of `text`: 0, each boundary, text.size().
QList<qsizetype> graphemeBoundaries(const QString &text)
{
    // The list starts with 0 even for empty text, so its size minus one is the number of
    // characters, and callers can index it without a check.
    QList<qsizetype> bounds{0};
    if (text.isEmpty())
        return bounds;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1)
        bounds.append(finder.position());
    // Guarantees that the last character has an end offset, which callers need to slice it.
    if (bounds.last() != text.size())
        bounds.append(text.size());
    return bounds;
}

// Decides on a whole user-perceived character. White space is judged by its first code point, a
// status glyph must stand alone without combining marks, and a spinner frame needs every code
// point inside the range.
bool isSkippedTitleCharacter(QStringView character)
{
    const QList<uint> points = character.toUcs4();
    // Keeps first() valid, and keeps all_of from accepting an empty list.
    if (points.isEmpty())
        return false;
    if (QChar::isSpace(points.first()))
        return true;
    if (points.size() == 1 && std::find(kStatusGlyphs.begin(), kStatusGlyphs.end(),
                                        points.first()) != kStatusGlyphs.end())
        return true;
    return std::all_of(points.begin(), points.end(),
                       [](uint p) { return p >= 0x2800 && p <= 0x28FF; });
}

// Lower-cases everything after the first letter of a word, and only white space starts a new word:
// "PRO max" gives "Pro Max".
QString capitalized(const QString &word)
{
    QString result;
    result.reserve(word.size());
    bool atWordStart = true;
    for (const QChar c : word) {
        result.append(atWordStart ? c.toUpper() : c.toLower());
        atWordStart = c.isSpace();
    }
    return result;
}

// Absent and blank text both come back as an empty string, so callers need a single isEmpty() test
// to move on to their next source.
QString nonEmptyTrimmed(const std::optional<QString> &text)
{
    return text ? text->trimmed() : QString();
}

} // namespace

std::optional<PaneAgentKind> kindFromText(const QString &lowerText)
{
    // Table order decides, not position in the text: "codex via claude" gives Claude, because that
    // needle is tried first.
    for (const TextKind &candidate : kTextKinds) {
        if (lowerText.contains(candidate.needle))
            return candidate.kind;
    }
    return std::nullopt;
}

bool isShellCommand(const QString &lowerCommand)
{
    // The whole command must match or end in one of the paths, so "bash -l" is not taken for a
    // shell.
    static const QStringList shells{u"fish"_s, u"bash"_s, u"zsh"_s, u"sh"_s};
    return shells.contains(lowerCommand) || lowerCommand.endsWith(u"/fish"_s) ||
           lowerCommand.endsWith(u"/bash"_s) || lowerCommand.endsWith(u"/zsh"_s);
}

PaneAgentKind classifyKind(const PaneEntry &entry)
{
    // A kind that does not read, or reads as Unknown, is not final; the entry's other texts may
    // still name one.
    if (entry.agentKind) {
        const QString raw = entry.agentKind->trimmed().toLower();
        if (const auto kind = paneAgentKindFromRaw(raw); kind && *kind != PaneAgentKind::Unknown)
            return *kind;
    }
    // The command is settled before the title is looked at, so a pane running "zsh" is a shell
    // even when its title still mentions an agent.
    const QString command = entry.cmd.trimmed().toLower();
    if (const auto kind = kindFromText(command))
        return *kind;
    if (isShellCommand(command))
        return PaneAgentKind::Shell;
    // No needle contains a space, so the joining space prevents a match made of the end of the
    // title and the start of the window name.
    const QString text = (entry.paneTitle + u' ' + entry.windowName).toLower();
    return kindFromText(text).value_or(PaneAgentKind::Unknown);
}

QString stripLeadingStatusGlyph(const QString &text)
{
    const QList<qsizetype> bounds = graphemeBoundaries(text);
    // Stays at the end when every character is skipped, which leaves `rest` empty and selects the
    // fallback below. "* Fix bug" starts at offset 2 and gives "Fix bug"; "***" has nothing left
    // and is returned as it is.
    qsizetype start = text.size();
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        const QStringView character =
            QStringView(text).sliced(bounds[i], bounds[i + 1] - bounds[i]);
        if (!isSkippedTitleCharacter(character)) {
            start = bounds[i];
            break;
        }
    }
    const QString rest = trimSpacesAndTabs(QStringView(text).sliced(start));
    if (!rest.isEmpty())
        return rest;
    return trimSpacesAndTabs(text);
}

// Tries sources from the most deliberate to the most generic: custom name, display title, agent
// label with context, cleaned pane title, shell command, entry label, fixed word. Each step is
// taken only when its text is usable, and the last one keeps the result from being empty.
QString friendlyLabel(const PaneEntry &entry)
{
    // Returned exactly as stored, without trimming.
    if (entry.paneLabel && entry.paneLabel->customName && !entry.paneLabel->customName->isEmpty())
        return *entry.paneLabel->customName;
    if (const QString title = nonEmptyTrimmed(entry.displayTitle); !title.isEmpty())
        return title;

    // A kind that has a display label returns here, so the pane title serves only kinds without
    // one. The context is the crew name, else the crew project, else the directory, else the
    // window name; with none of them the label stands alone.
    const PaneAgentKind kind = classifyKind(entry);
    if (const auto label = displayLabel(kind)) {
        QString context = nonEmptyTrimmed(entry.crewDisplayName);
        if (context.isEmpty())
            context = nonEmptyTrimmed(entry.crewProject);
        if (context.isEmpty())
            context = entry.cwdBasename.isEmpty() ? entry.windowName : entry.cwdBasename;
        return context.isEmpty() ? *label : *label + u" \u00B7 "_s + context;
    }

    // The glyph is stripped first, so the prefix and machinery tests see the real start of the
    // title. Rejected titles fall through to the command or the entry label.
    const QString title = stripLeadingStatusGlyph(entry.paneTitle);
    if (!title.isEmpty() && !title.startsWith(u'.') && !title.startsWith(u"cd "_s) &&
        !machineryPattern().match(title).hasMatch())
        return title;
    if (kind == PaneAgentKind::Shell && !entry.cmd.isEmpty())
        return entry.cmd;
    if (!entry.label.isEmpty())
        return entry.label;
    return u"Terminal"_s;
}

// A leading "/" or "~" settles it even when spaces follow. Otherwise a space rules a path out, so
// "fix a/b test" is ordinary text while "src/app" is a path.
bool looksLikePath(const QString &text)
{
    if (text.startsWith(u'/') || text.startsWith(u'~'))
        return true;
    if (text.contains(u' '))
        return false;
    return text.contains(u'/');
}

// Splits off the last piece and the one before it: "~/work/app" gives base "app" and parent
// "work", while "~/app" gives no parent. Text made only of slashes has no pieces and is returned
// whole as the base.
PathParts splitPath(const QString &text)
{
    const QStringList pieces = text.split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return {text, std::nullopt};
    if (pieces.size() == 1)
        return {pieces.first(), std::nullopt};
    const QString &parent = pieces[pieces.size() - 2];
    // The boundary list holds one more offset than there are characters, so this drops the home
    // sign and one-character parents.
    const bool usable = parent != u"~"_s && graphemeBoundaries(parent).size() - 1 > 1;
    return {pieces.last(), usable ? std::optional(parent) : std::nullopt};
}

QString elide(const QString &text, qsizetype max)
{
    const QString trimmed = text.trimmed();
    const QList<qsizetype> bounds = graphemeBoundaries(trimmed);
    const qsizetype count = bounds.size() - 1;
    if (count <= max)
        return trimmed;
    // Cuts at a character boundary, then backs up to the last space before it. With max 7, "hello
    // big world" is cut to "hello b", the space is at 5, and the result is "hello…". A single long
    // word has no space and is cut at the limit itself. A negative max counts as 0.
    const qsizetype cut = bounds[std::max<qsizetype>(max, 0)];
    const qsizetype space = QStringView(trimmed).first(cut).lastIndexOf(u' ');
    const qsizetype end = space >= 0 ? space : cut;
    return trimSpacesAndTabs(QStringView(trimmed).first(end)) + kEllipsis;
}

// Paths are shortened by keeping the last piece, with the parent as a chip, and are not elided;
// only other text is held to the budget.
DisplayComponents displayComponents(const QString &label)
{
    if (looksLikePath(label)) {
        PathParts parts = splitPath(label);
        return {std::move(parts.base), std::move(parts.parent)};
    }
    return {elide(label, kLabelBudget), std::nullopt};
}

std::optional<QString> normalizeRole(const std::optional<QString> &role)
{
    // An absent role equals neither text, so it needs no separate check.
    if (role == u"manager"_s)
        return u"manager"_s;
    if (role == u"worker"_s || role == u"coworker"_s)
        return u"worker"_s;
    return std::nullopt;
}

std::optional<QString> resolveRole(const PaneEntry &entry)
{
    // A role the entry states but that does not normalize counts as missing, so the pane label is
    // still asked.
    if (auto role = normalizeRole(entry.role))
        return role;
    if (entry.paneLabel)
        return normalizeRole(entry.paneLabel->role);
    return std::nullopt;
}

std::optional<QString> modelChipLabel(const PaneEntry &entry)
{
    // A label beginning with "unknown" is passed over in favour of the model identifier, apart
    // from the one exact text that has its own short name.
    const QString label = nonEmptyTrimmed(entry.modelLabel);
    if (!label.isEmpty()) {
        if (label == u"Unknown (Cursor Auto)"_s)
            return u"Cursor Auto"_s;
        if (!label.toLower().startsWith(u"unknown"_s))
            return label;
    }
    if (entry.model)
        return modelIdLabel(*entry.model);
    return std::nullopt;
}

std::optional<QString> modelIdLabel(const QString &modelId)
{
    const QString trimmed = modelId.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QString lower = trimmed.toLower();
    if (lower == u"unknown (cursor auto)"_s)
        return u"Cursor Auto"_s;
    if (std::find(kPlaceholderModels.begin(), kPlaceholderModels.end(), lower) !=
        kPlaceholderModels.end())
        return std::nullopt;

    // Traced: "claude-opus-4-5-123456" splits into five tokens, loses "claude" and the long
    // number, and the rest gives "Opus 4.5". "gpt-4.1-mini" gives "GPT-4.1 Mini".
    static const QRegularExpression separators(u"[-._]"_s);
    QStringList tokens = lower.split(separators, Qt::SkipEmptyParts);
    if (!tokens.isEmpty() && tokens.first() == u"claude"_s)
        tokens.removeFirst();
    // The length limit of six keeps short version numbers such as "4" from being dropped here.
    if (!tokens.isEmpty() && tokens.last().size() >= 6 && parseDecimalInt64(tokens.last()))
        tokens.removeLast(); // a date stamp
    // Reached by a bare "claude" or by separators alone. The first() below needs this check.
    if (tokens.isEmpty())
        return std::nullopt;

    const bool isGpt = tokens.first() == u"gpt"_s;
    QString result = isGpt ? u"GPT"_s : capitalized(tokens.first());
    qsizetype next = 1;
    QStringList version;
    // Only numbers directly after the name form the version. Once another token appears, later
    // numbers join the suffix: "gemini-pro-2" gives "Gemini Pro 2", and "gpt-4o" gives "GPT 4o"
    // because "4o" is not a number.
    while (next < tokens.size() && parseDecimalInt64(tokens[next]))
        version.append(tokens[next++]);
    QStringList suffix;
    for (; next < tokens.size(); ++next)
        suffix.append(capitalized(tokens[next]));
    if (!version.isEmpty())
        result += (isGpt ? u"-"_s : u" "_s) + version.join(u'.');
    if (!suffix.isEmpty())
        result += u' ' + suffix.join(u' ');
    return result;
}

// A member status, when present, decides alone; the load is read only without one, and an exited
// agent is not running whatever its load says.
bool isRunning(const PaneEntry &entry)
{
    if (const auto &status = entry.memberStatus.wrappedValue)
        return status->state() == MemberStatus::State::Working;
    if (entry.agentStatus == u"exited"_s)
        return false;
    return entry.load == u"light"_s || entry.load == u"heavy"_s;
}

// "test" must be a whole "-"-separated piece, so "latest" and "contest" are not stale, while
// "scratch" and "worktree" count anywhere in the name.
bool isStaleSession(const QString &sessionName)
{
    const QString n = sessionName.toLower();
    return n == u"test"_s || n.startsWith(u"test-"_s) || n.endsWith(u"-test"_s) ||
           n.contains(u"-test-"_s) || n.contains(u"scratch"_s) || n.contains(u"worktree"_s) ||
           n.startsWith(u"wt-"_s) || n.endsWith(u"-wt"_s);
}

PaneRow row(const PaneEntry &entry)
{
    // Text that names no known state leaves this absent, as if the entry had sent none.
    std::optional<PaneDisplayState> state;
    if (entry.displayState)
        state = paneDisplayStateFromRaw(entry.displayState->trimmed().toLower());
    // Any one of three signs is enough: the state itself, a non-blank reason, or a health alert at
    // error level. The result overrides the state, running flag, caption and context percentage
    // below.
    const bool unavailable = state == PaneDisplayState::Unavailable ||
                             !nonEmptyTrimmed(entry.unavailableReason).isEmpty() ||
                             (entry.healthAlert && entry.healthAlert->level &&
                              entry.healthAlert->level->toLower() == u"error"_s);
    const auto &status = entry.memberStatus.wrappedValue;

    PaneRow row;
    row.memberStatus = status;
    row.displayState = unavailable ? std::optional(PaneDisplayState::Unavailable) : state;
    row.unavailableReason = entry.unavailableReason;
    row.healthAlert = entry.healthAlert;
    row.id = entry.paneId;
    row.fullLabel = friendlyLabel(entry);
    DisplayComponents components = displayComponents(row.fullLabel);
    row.label = std::move(components.label);
    row.parentChip = std::move(components.parentChip);
    // A readable display state outranks isRunning(), which is consulted only when there is none.
    if (unavailable)
        row.isRunning = false;
    else if (!state)
        row.isRunning = isRunning(entry);
    else
        row.isRunning = state == PaneDisplayState::Working;
    row.isStale = isStaleSession(entry.sessionName);

    // The caption asks the member status before the running flag. The display state reaches it
    // only through `unavailable` or, in the last branch, through `row.isRunning`.
    if (unavailable) {
        row.statusCaption = u"unavailable"_s;
    } else if (status) {
        switch (status->state()) {
        case MemberStatus::State::Working:
            row.statusCaption = u"running"_s;
            break;
        case MemberStatus::State::Idle:
            row.statusCaption = u"idle"_s;
            break;
        case MemberStatus::State::Unknown:
            row.statusCaption = u"unknown"_s;
            break;
        case MemberStatus::State::Exited:
            row.statusCaption = u"exited"_s;
            break;
        case MemberStatus::State::NeedsYou:
            row.statusCaption = u"needs-you"_s;
            break;
        }
    } else if (entry.agentStatus == u"exited"_s) {
        row.statusCaption = u"exited"_s;
    } else if (entry.statusConfidence == u"unknown"_s) {
        row.statusCaption = u"unknown"_s;
    } else {
        row.statusCaption = row.isRunning ? u"running"_s : u"idle"_s;
    }

    row.processName = entry.cmd;
    row.agentKind = classifyKind(entry);
    row.modelLabel = modelChipLabel(entry);
    row.modelReason = entry.modelReason;
    // An unavailable pane keeps the row's default instead of showing a percentage.
    if (!unavailable)
        row.contextPct = MemberStatus::contextPct(entry.contextPct, status);
    // Window "api" with index 2 and pane 0 gives "api:2.0". groups() later removes the part that
    // repeats the section title.
    row.paneLocation = (entry.windowName.isEmpty() ? entry.sessionName : entry.windowName) + u':' +
                       QString::number(entry.windowIndex) + u'.' + QString::number(entry.paneIndex);
    row.role = resolveRole(entry);
    row.isManager = row.role == u"manager"_s;
    row.crewId = entry.crewId;
    row.windowId = entry.windowId;
    row.windowKind = entry.windowKind;
    row.isTakeoverParked = entry.takeoverHomeWindowId && !entry.takeoverHomeWindowId->isEmpty();
    return row;
}

} // namespace TerminalViewerCore::PaneGrouping
