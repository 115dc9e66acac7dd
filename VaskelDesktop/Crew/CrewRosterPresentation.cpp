#include "CrewRosterPresentation.h"

#include "SharedUI/LanguageManager.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;
using TerminalViewerCore::PaneAgentKind;

namespace VaskelDesktop::CrewRosterPresentation {

namespace {

constexpr QLatin1StringView kPacketHeader("[TASK PACKET]");
constexpr QLatin1StringView kTaskTitle("# Task:");
constexpr QStringView kSeparator = u" \u00b7 ";

QString kindLabel(PaneAgentKind kind)
{
    return TerminalViewerCore::displayLabel(kind).value_or(TerminalViewerCore::rawValue(kind));
}

QString trimmedOfSpaces(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start).isSpace() && text.at(start) != u'\n')
        ++start;
    while (end > start && text.at(end - 1).isSpace() && text.at(end - 1) != u'\n')
        --end;
    return text.mid(start, end - start);
}

} // namespace

std::optional<QString> meaningfulText(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QString lower = trimmed.toLower();
    if (lower == u"\u2014"_s || lower == u"-"_s || lower == u"<synthetic>"_s ||
        lower == u"unknown"_s || lower.startsWith(u"mgr %"_s))
        return std::nullopt;
    return trimmed;
}

std::optional<QString> taskSummary(const std::optional<QString> &task)
{
    const std::optional<QString> text = meaningfulText(task);
    if (!text)
        return std::nullopt;
    static const QRegularExpression breaks(u"\\r\\n|[\\n\\x{0B}\\f\\r\\x{85}\\x{2028}\\x{2029}]"_s);
    const QStringList lines = text->split(breaks, Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return std::nullopt;
    if (!lines.first().startsWith(kPacketHeader))
        return meaningfulText(lines.first());
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(kTaskTitle))
            return meaningfulText(lines.at(i).mid(kTaskTitle.size()));
    }
    const QString rest = trimmedOfSpaces(lines.first().mid(kPacketHeader.size()));
    if (rest.startsWith(u"dispatch-"_s))
        return std::nullopt;
    return meaningfulText(rest);
}

std::optional<PaneAgentKind> kindForLabel(const std::optional<QString> &label)
{
    if (!label)
        return std::nullopt;
    const QString word = label->trimmed().toLower();
    for (int i = 0; i <= int(PaneAgentKind::Unknown); ++i) {
        const auto kind = PaneAgentKind(i);
        if (kind == PaneAgentKind::Unknown)
            continue;
        if (word == TerminalViewerCore::rawValue(kind) ||
            word == TerminalViewerCore::displayLabel(kind).value_or(QString()).toLower())
            return kind;
    }
    return std::nullopt;
}

QString memberLabel(const CrewMember &member, qsizetype index)
{
    if (const auto name = meaningfulText(member.name))
        return *name;
    if (member.role == u"manager"_s)
        return LanguageManager::localized("Manager");
    if (member.role == u"shell"_s) {
        return meaningfulText(member.processName)
            .value_or(LanguageManager::localized("macos.agents.shell_label"));
    }
    if (const auto task = meaningfulText(member.task))
        return *task;
    return LanguageManager::localized("macos.agent.worker_index")
        .arg(LanguageManager::shared().locale().toString(int(index + 1)));
}

QList<KindCount> kindCounts(const QList<CrewMember> &members)
{
    QList<KindCount> counts;
    for (const CrewMember &member : members) {
        std::optional<PaneAgentKind> kind = kindForLabel(member.agentKind);
        if (!kind)
            kind = kindForLabel(member.model);
        if (!kind)
            continue;
        const auto found = std::find_if(counts.begin(), counts.end(),
                                        [&](const KindCount &c) { return c.kind == *kind; });
        if (found != counts.end())
            ++found->count;
        else
            counts.append({*kind, 1});
    }
    return counts;
}

QString specializationSummary(const CrewInfo &crew)
{
    QStringList parts;
    // The map is ordered by QString's operator<, which compares code units: code-point order
    // outside the surrogates.
    for (const auto &[specialization, count] : crew.workerKindCounts())
        parts.append(specialization + u": "_s + QString::number(count));
    return parts.join(kSeparator);
}

QString compositionSummary(const CrewInfo &crew)
{
    QStringList parts;
    if (!crew.isAgentGroup) {
        if (const auto kind = kindForLabel(crew.managerKind)) {
            const QString label = *kind == PaneAgentKind::Claude ? u"Claude Code"_s : kindLabel(*kind);
            parts.append(label + u' ' + LanguageManager::localized("macos.agents.manager_suffix"));
        }
    }
    for (const KindCount &count : kindCounts(crew.members))
        parts.append(QString::number(count.count) + u' ' + kindLabel(count.kind));
    parts.append(specializationSummary(crew));
    parts.removeAll(QString());
    return parts.join(kSeparator);
}

QString compactText(const std::optional<QString> &text, const QString &fallback)
{
    const QString joined = text.value_or(QString()).simplified();
    if (joined.isEmpty() || joined == u"-"_s)
        return fallback;
    return joined;
}

} // namespace VaskelDesktop::CrewRosterPresentation
