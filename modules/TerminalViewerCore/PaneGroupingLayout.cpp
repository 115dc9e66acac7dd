// The layout half of PaneGrouping: layout members, sections and groups.
#include "PaneGrouping.h"

#include "DecimalText.h"

#include <QCollator>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;
using ControlPlaneCore::PaneEntry;

namespace TerminalViewerCore::PaneGrouping {

namespace {

// An empty home id means the same as none: the pane sits in its own window.
bool hasNoHome(const LayoutMember &member)
{
    return !member.homeWindowId || member.homeWindowId->isEmpty();
}

QString trimmedCrewId(const LayoutMember &member)
{
    return member.crewId ? member.crewId->trimmed() : QString();
}

// Titles of every crew in `members`, keyed by trimmed crew id, duplicates told apart.
QHash<QString, QString> crewTitles(const QList<LayoutMember> &members)
{
    // The hash has no stable order, so crews are remembered as first seen to keep the passes below
    // repeatable. `byCrew` holds pointers into `members`, which must stay unchanged while they are
    // in use.
    QStringList order;
    QHash<QString, QList<const LayoutMember *>> byCrew;
    for (const LayoutMember &member : members) {
        const QString crewId = trimmedCrewId(member);
        if (crewId.isEmpty())
            continue;
        if (!byCrew.contains(crewId))
            order.append(crewId);
        byCrew[crewId].append(&member);
    }

    QHash<QString, QString> titles;
    QHash<QString, int> titleUse;
    for (const QString &crewId : order) {
        const QList<const LayoutMember *> &crew = byCrew[crewId];
        QString name;
        for (const LayoutMember *member : crew) {
            name = member->crewDisplayName ? member->crewDisplayName->trimmed() : QString();
            if (!name.isEmpty())
                break;
        }
        QString project;
        // The manager's project speaks for the crew. Without it a project is used only if all
        // members that name one agree: "api" and "web" together are ambiguous and lead to the
        // "Team" title.
        const auto manager = std::find_if(crew.begin(), crew.end(),
                                          [](const LayoutMember *m) { return m->isManager; });
        if (manager != crew.end() && (*manager)->crewProject)
            project = (*manager)->crewProject->trimmed();
        if (project.isEmpty()) {
            QStringList distinct;
            for (const LayoutMember *member : crew) {
                const QString p = member->crewProject ? member->crewProject->trimmed() : QString();
                if (!p.isEmpty() && !distinct.contains(p))
                    distinct.append(p);
            }
            if (distinct.size() == 1)
                project = distinct.first();
        }
        const QString title = !name.isEmpty()      ? name
                              : !project.isEmpty() ? project
                                                   : u"Team "_s + shortCrewId(crewId);
        titles.insert(crewId, title);
        ++titleUse[title];
    }
    // Needs a second pass, because the use counts are complete only after every crew has its
    // title. Two crews titled "Docs" with ids "crew-7f3a" and "crew-9b20" become "Docs (7f3a)" and
    // "Docs (9b20)".
    for (const QString &crewId : order) {
        QString &title = titles[crewId];
        if (titleUse.value(title) > 1)
            title += u" ("_s + shortCrewId(crewId) + u')';
    }
    return titles;
}

QString windowTitle(const QList<LayoutMember> &members, const QList<qsizetype> &indices)
{
    // The first member in list order that sits in its own window, else the first member.
    QList<qsizetype> inListOrder = indices;
    std::sort(inListOrder.begin(), inListOrder.end());
    const auto own = std::find_if(inListOrder.begin(), inListOrder.end(),
                                  [&members](qsizetype i) { return hasNoHome(members[i]); });
    // `indices` must not be empty; sections() ensures this by adding a member to each section
    // right after creating it.
    const qsizetype representative = own != inListOrder.end() ? *own : inListOrder.first();
    const LayoutMember &m = members[representative];
    if (m.windowKind == u"group"_s)
        return m.windowName.isEmpty() ? u"Team (no manager)"_s : m.windowName;
    if (m.soloWindow || m.windowName == u"Solo"_s)
        return u"Solo"_s;
    if (m.windowName.isEmpty())
        return m.sessionName;
    return m.windowName;
}

} // namespace

// "%12" gives 12. Text that is not a number gives the maximum, which places such panes after the
// numbered ones.
qint64 paneNumber(const QString &paneId)
{
    QStringView digits(paneId);
    if (digits.startsWith(u'%'))
        digits = digits.sliced(1);
    return parseDecimalInt64(digits).value_or(std::numeric_limits<qint64>::max());
}

// Empty pieces are skipped, so "crew-" gives "crew"; an id of dashes alone has no pieces and is
// returned trimmed.
QString shortCrewId(const QString &crewId)
{
    const QString trimmed = crewId.trimmed();
    const QStringList pieces = trimmed.split(u'-', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? trimmed : pieces.last();
}

LayoutMember layoutMember(const PaneEntry &entry)
{
    LayoutMember member;
    member.paneId = entry.paneId;
    member.paneNumber = paneNumber(entry.paneId);
    // Uses the same role rule as row(), so the member sorted first as manager is also the one its
    // row marks.
    member.isManager = resolveRole(entry) == u"manager"_s;
    member.homeWindowId = entry.takeoverHomeWindowId;
    member.windowId = entry.windowId;
    member.windowName = entry.windowName;
    member.windowIndex = entry.windowIndex;
    member.windowKind = entry.windowKind;
    member.soloWindow = entry.soloWindow.value_or(false);
    member.sessionName = entry.sessionName;
    member.crewId = entry.crewId;
    member.crewDisplayName = entry.crewDisplayName;
    member.crewProject = entry.crewProject;
    return member;
}

// Works in four steps: find the windows that still have a pane of their own, give each member a
// section key, title and order the members of each section, then order the sections. Members are
// referred to by position throughout, so the caller can apply the same indices to its rows.
QList<Section> sections(const QList<LayoutMember> &members)
{
    // A parked pane is listed under its home window only while that window is in this set;
    // otherwise it goes to the window it is in now. With home "@1" and current window "@5", it
    // joins "@1" if some unparked pane is there, else "@5".
    QSet<QString> occupied;
    for (const LayoutMember &member : members) {
        if (hasNoHome(member))
            occupied.insert(member.windowId);
    }
    const QHash<QString, QString> titles = crewTitles(members);

    QList<Section> result;
    QHash<QString, qsizetype> sectionOfKey;
    for (qsizetype i = 0; i < members.size(); ++i) {
        const LayoutMember &member = members[i];
        QString key;
        // A crew id takes precedence over any window, so a crew spread over several windows forms
        // one section.
        if (const QString crewId = trimmedCrewId(member); !crewId.isEmpty()) {
            key = u"crew:"_s + crewId;
        } else {
            const QString window = member.homeWindowId && occupied.contains(*member.homeWindowId)
                                       ? *member.homeWindowId
                                       : member.windowId;
            // Without a window id, session and index stand in for it: session "main" with index 3
            // gives "window:main:3".
            key = !window.isEmpty() ? u"window:"_s + window
                                    : u"window:"_s + member.sessionName + u':' +
                                          QString::number(member.windowIndex);
        }
        // The map stores positions, not references, because appending to `result` may move its
        // elements.
        auto it = sectionOfKey.find(key);
        if (it == sectionOfKey.end()) {
            it = sectionOfKey.insert(key, result.size());
            result.append(Section{key, QString(), {}});
        }
        result[*it].indices.append(i);
    }

    for (Section &section : result) {
        if (section.id.startsWith(u"crew:"_s)) {
            // 5 is the length of "crew:", so this recovers the trimmed id that keys `titles`.
            const QString crewId = section.id.sliced(5);
            section.title = titles.value(crewId, u"Team "_s + shortCrewId(crewId));
        } else {
            section.title = windowTitle(members, section.indices);
        }
        // Managers come first, then lower pane numbers, so "%2" precedes "%10", which a text
        // comparison would reverse. Ids that do not read as numbers share the maximum and are
        // ordered by their text.
        std::stable_sort(section.indices.begin(), section.indices.end(),
                         [&members](qsizetype a, qsizetype b) {
                             const LayoutMember &x = members[a];
                             const LayoutMember &y = members[b];
                             if (x.isManager != y.isManager)
                                 return x.isManager;
                             if (x.paneNumber != y.paneNumber)
                                 return x.paneNumber < y.paneNumber;
                             return x.paneId < y.paneId;
                         });
    }

    // Titles that differ only in case compare equal here; the section id then decides. Ids are
    // unique within `result`, so the order does not depend on the order of the roster.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(result.begin(), result.end(), [&collator](const Section &a, const Section &b) {
        const int order = collator.compare(a.title, b.title);
        if (order != 0)
            return order < 0;
        return a.id < b.id;
    });
    return result;
}

QList<PaneGroup> groups(const QList<Section> &sections, const QList<PaneRow> &rows)
{
    QList<PaneGroup> result;
    result.reserve(sections.size());
    for (const Section &section : sections) {
        PaneGroup group{section.id, section.title, {}, false, 0};
        group.rows.reserve(section.indices.size());
        for (qsizetype index : section.indices) {
            // Works on a copy, so the shortened location does not reach the caller's rows.
            PaneRow row = rows.at(index);
            row.paneLocation = displayLocation(row.paneLocation, section.title);
            if (row.isRunning)
                ++group.runningCount;
            group.rows.append(std::move(row));
        }
        result.append(std::move(group));
    }
    return result;
}

QList<PaneGroup> group(const QList<PaneEntry> &entries)
{
    QList<PaneRow> rows;
    QList<LayoutMember> members;
    rows.reserve(entries.size());
    members.reserve(entries.size());
    // Both lists grow in step, which makes a member's position valid as a row index in groups().
    for (const PaneEntry &entry : entries) {
        rows.append(row(entry));
        members.append(layoutMember(entry));
    }
    return groups(sections(members), rows);
}

QString displayLocation(const QString &location, const QString &groupTitle)
{
    if (groupTitle.isEmpty())
        return location;
    // At most one prefix is removed, with ":" tried first. For the title "api", "api:2.0" becomes
    // "2.0" and "api-web:2.0" becomes "web:2.0"; "apiary:2.0" stays whole because a separator must
    // follow the title.
    for (const QChar separator : {u':', u'-'}) {
        const QString prefix = groupTitle + separator;
        if (location.startsWith(prefix))
            return location.sliced(prefix.size());
    }
    return location;
}

QString groupTitle(const QString &sessionName, const QString &windowName)
{
    static const QSet<QString> generic{
        u"fish"_s, u"bash"_s,   u"zsh"_s,   u"sh"_s,     u"node"_s,   u"claude"_s,  u"claude.exe"_s,
        u"tmux"_s, u"cursor"_s, u"codex"_s, u"gemini"_s, u"python"_s, u"python3"_s,
    };
    // Trimming moves a view over `windowName`, so text is copied only for the lookup and the
    // result.
    QStringView w(windowName);
    while (!w.isEmpty() && (w.front() == u' ' || w.front() == u'\t'))
        w = w.sliced(1);
    while (!w.isEmpty() && (w.back() == u' ' || w.back() == u'\t'))
        w.chop(1);
    // The session name is compared exactly, program names without regard to case: " Node " is
    // trimmed, found in the set, and gives the session's name.
    if (!w.isEmpty() && w != sessionName && !generic.contains(w.toString().toLower()))
        return w.toString();
    return sessionName;
}

} // namespace TerminalViewerCore::PaneGrouping
