/*
 * Shows teams as a narrow column of round badges, each with a short monogram and a status dot.
 * CompactRailTeamStore::makeItems condenses pane groups into items, choosing a representative row,
 * a status and a monogram that no other item in the list has; setItems keeps a list and signals
 * when it changes. CompactRailTeamSwitcher builds one button per item and passes a clicked item to
 * its callback. The buttons ask the switcher for their inks, so the text colours follow one set of
 * rules.
 */
#include "Crew/CompactRailTeamSwitcher.h"

#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "SharedUI/GlassControlPalette.h"
#include "Terminal/MacTerminalWallpaperSettings.h"

#include <BrivaneUI/DesignTokens.h>
#include <DesktopIsolationCore/MemberStatus.h>
#include <TerminalViewerCore/PaneAgentKind.h>

#include <QAbstractButton>
#include <QHash>
#include <QPainter>
#include <QSet>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

namespace Palette = BrivaneUI::DesignTokens::Palette;
namespace G = GlassControlPalette;
using TerminalViewerCore::PaneDisplayState;

/// A title's characters as code points, one per entry.
using Word = QList<char32_t>;

// Letters, marks and numbers build words; punctuation, symbols and spaces end them. Marks must
// count, or an accent stored as a separate combining character would split its word in two.
bool isWordCharacter(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// Covers kana, the ideographs up to U+FFFF and Hangul syllables. Such a character stands as a
// monogram by itself, where other scripts use two letters.
bool isCJK(char32_t c)
{
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF)
           || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF)
           || (c >= 0xF900 && c <= 0xFAFF);
}

// Splits "api-server 2" into "api", "server" and "2". No word in the result is empty, which lets
// the callers read a word's first character unchecked; a title of nothing but symbols gives an
// empty list.
QList<Word> wordsOf(const QString &title)
{
    QList<Word> words;
    Word current;
    // Going through code points keeps characters beyond U+FFFF whole instead of as two surrogates.
    for (const char32_t c : title.trimmed().toUcs4()) {
        if (isWordCharacter(c)) {
            current.append(c);
        } else if (!current.isEmpty()) {
            words.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        words.append(current);
    return words;
}

QString text(char32_t c)
{
    return QString::fromUcs4(&c, 1);
}

// Returns a string because one character can become several: "ß" turns into "SS".
QString upper(char32_t c)
{
    return text(c).toUpper();
}

QString lower(char32_t c)
{
    return text(c).toLower();
}

// The monogram a title gets when nothing competes for it: "Alpha" gives "Al", "X ray" gives "Xr",
// a lone "X" stays "X", and a title without words gives "T".
QString baseMonogram(const QList<Word> &words)
{
    if (words.isEmpty())
        return u"T"_s;
    const Word &first = words.first();
    if (isCJK(first[0]))
        return text(first[0]);
    if (first.size() >= 2)
        return upper(first[0]) + lower(first[1]);
    if (words.size() > 1 && !isCJK(words[1][0]))
        return upper(first[0]) + lower(words[1][0]);
    return upper(first[0]);
}

// Lists alternatives in order of preference. "Alpha Beta Gamma" gives Ab, Ag, Al, Ap, Ah, Aa:
// initials of later words first, then the base, then further letters of the first word. A title
// starting with a CJK character offers each of its characters singly. The list can contain
// duplicates, which the caller passes over.
QStringList candidates(const QList<Word> &words, const QString &base)
{
    if (words.isEmpty())
        return {base};
    const Word &first = words.first();
    QStringList result;
    if (!isCJK(first[0])) {
        const QString f = upper(first[0]);
        for (qsizetype i = 1; i < words.size(); ++i) {
            if (!words[i].isEmpty() && !isCJK(words[i][0]))
                result.append(f + lower(words[i][0]));
        }
        result.append(base);
        for (qsizetype i = 2; i < first.size(); ++i) {
            if (!isCJK(first[i]))
                result.append(f + lower(first[i]));
        }
        return result;
    }
    result.append(text(first[0]));
    bool skippedFirst = false;
    for (const Word &word : words) {
        for (char32_t c : word) {
            // The title's first character is already in the list, so it is left out once here.
            if (!skippedFirst) {
                skippedFirst = true;
                continue;
            }
            result.append(text(c));
        }
    }
    return result;
}

// Either callback may be empty and then counts as "no". Pending questions come first and outweigh
// the rest; a member status, if present, is consulted instead of isAwaiting. An unavailable pane
// needs attention just as a blocked one does.
bool rowNeedsAttention(const TerminalViewerCore::PaneRow &row,
                       const std::function<bool(const QString &)> &isAwaiting,
                       const std::function<int(const QString &)> &pendingAskCount)
{
    if (pendingAskCount && pendingAskCount(row.id) >= 1)
        return true;
    const bool awaiting = row.memberStatus
                              ? row.memberStatus->state() == DesktopIsolationCore::MemberStatus::State::NeedsYou
                              : (isAwaiting && isAwaiting(row.id));
    if (awaiting)
        return true;
    const PaneDisplayState shown = row.resolvedDisplayState();
    return shown == PaneDisplayState::Blocked || shown == PaneDisplayState::Unavailable;
}

// The "Manager" suffix goes with a known kind only; the fallback to the row's own label leaves it
// out, even for a manager.
std::optional<QString> managerLabelOf(const TerminalViewerCore::PaneRow &row)
{
    const auto kindLabel = TerminalViewerCore::displayLabel(row.agentKind);
    if (kindLabel && !kindLabel->isEmpty())
        return row.isManager ? *kindLabel + u" · Manager"_s : *kindLabel;
    const QString trimmed = row.label.trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    return std::nullopt;
}

/// One round monogram badge with its status dot.
class BadgeButton : public QAbstractButton
{
public:
    BadgeButton(CompactRailTeamItem item, CompactRailTeamSwitcher *switcher)
        : QAbstractButton(switcher), m_item(std::move(item)), m_switcher(switcher)
    {
        setFixedSize(28, 26);
        setAttribute(Qt::WA_Hover);
        setToolTip(m_item.helpText());
        setAccessibleName(m_item.helpText());
        setObjectName(u"compact-rail-team-"_s + m_item.id);
        setCheckable(true);
        setChecked(m_item.isActive); // the selected trait
        // A click on a checkable button toggles it, so the checked state is put back to what the
        // item says. Slots run in the order they were connected, so this happens before the
        // switcher's handler calls the selection callback.
        connect(this, &QAbstractButton::clicked, this, [this] { setChecked(m_item.isActive); });
    }

    const CompactRailTeamItem &item() const { return m_item; }

protected:
    void enterEvent(QEnterEvent *) override
    {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        m_hovered = false;
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        const bool dark = GlassObservation::isDark(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(3, 2, 22, 22);
        QColor fill = Qt::transparent;
        // Being active takes precedence over hovering, so the selected badge doesn't change under
        // the pointer.
        if (m_item.isActive)
            fill = G::withOpacity(Palette::accent.resolved(dark), 0.22);
        else if (m_hovered)
            fill = GlassObservation::rendersGlass(this)
                       ? G::glassHoverFill().resolved(dark)
                       : G::withOpacity(Palette::bgSunken.resolved(dark), 0.55);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(circle);
        if (m_item.isActive) {
            QPen ring(G::withOpacity(Palette::accent.resolved(dark), 0.45), 1.25, Qt::SolidLine,
                      Qt::FlatCap, Qt::MiterJoin);
            painter.setPen(ring);
            painter.setBrush(Qt::NoBrush);
            // Inset by half the 1.25 pen width, which keeps the ring inside the filled circle.
            painter.drawEllipse(circle.adjusted(0.625, 0.625, -0.625, -0.625));
        }
        QFont font = this->font();
        font.setPointSizeF(10);
        font.setWeight(m_item.isActive ? QFont::DemiBold : QFont::Medium);
        font.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
        painter.setFont(font);
        const QColor ink = m_item.isActive ? m_switcher->selectedInk()
                           : m_hovered     ? m_switcher->inactiveInk()
                                           : G::withOpacity(m_switcher->inactiveInk(), 0.72);
        painter.setPen(ink);
        painter.drawText(circle, Qt::AlignCenter, m_item.monogram);
        QColor dot;
        switch (m_item.status) {
        case CompactRailTeamStatus::attention:
            dot = Palette::statusWarn.resolved(dark);
            break;
        case CompactRailTeamStatus::working:
            dot = Palette::running.resolved(dark);
            break;
        case CompactRailTeamStatus::idle:
            dot = BrivaneUI::DesignTokens::secondaryContentInk(dark);
            break;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(dot);
        // QRectF's right and bottom are true edges, 25 and 24 here, so the dot spans 20 to 25
        // across and 19 to 24 down.
        painter.drawEllipse(QRectF(circle.right() - 5, circle.bottom() - 5, 5, 5));
    }

private:
    CompactRailTeamItem m_item;
    // Not owned. The switcher is this button's parent and therefore outlives it.
    CompactRailTeamSwitcher *m_switcher;
    bool m_hovered = false;
};

} // namespace

QString CompactRailTeamItem::helpText() const
{
    if (managerLabel && !managerLabel->isEmpty())
        return title + u" — "_s + *managerLabel;
    return title;
}

// Returns one distinct monogram per title, in the same order. A first pass counts how often each
// base occurs; the second hands them out from first to last. A shared base sends all its titles to
// their alternatives, so "Alpha One" and "Alpha Two" become "Ao" and "At" rather than one of them
// keeping "Al".
QStringList compactRailMonograms(const QStringList &titles)
{
    QList<QList<Word>> words;
    QStringList bases;
    QHash<QString, int> counts;
    for (const QString &title : titles) {
        words.append(wordsOf(title));
        bases.append(baseMonogram(words.last()));
        ++counts[bases.last()];
    }
    QSet<QString> given;
    QStringList result;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const QString &base = bases[i];
        QString chosen;
        // A base that occurs once can still be taken: after "Alpha Beta" and "Alpha Gamma" have
        // received "Ab" and "Ag", "Above" finds "Ab" gone and gets "Ao".
        if (counts.value(base) == 1 && !given.contains(base)) {
            chosen = base;
        } else {
            for (const QString &candidate : candidates(words[i], base)) {
                if (!given.contains(candidate)) {
                    chosen = candidate;
                    break;
                }
            }
        }
        // Every alternative is taken, so the base's first character is numbered from 2: three
        // teams called "X" become "X", "X2" and "X3". The loop ends because only finitely many
        // monograms have been given.
        if (chosen.isEmpty()) {
            const QString prefix = text(base.toUcs4().value(0));
            for (int n = 2; chosen.isEmpty(); ++n) {
                if (!given.contains(prefix + QString::number(n)))
                    chosen = prefix + QString::number(n);
            }
        }
        given.insert(chosen);
        result.append(chosen);
    }
    return result;
}

// Gives no group when nothing is selected or the pane is in none of them; otherwise the first
// group holding it.
std::optional<QString> activeGroupID(const QList<TerminalViewerCore::PaneGroup> &groups,
                                     const std::optional<QString> &selectedPaneID)
{
    if (!selectedPaneID || selectedPaneID->isEmpty())
        return std::nullopt;
    for (const auto &group : groups) {
        for (const auto &row : group.rows) {
            if (row.id == *selectedPaneID)
                return group.id;
        }
    }
    return std::nullopt;
}

CompactRailTeamStore &CompactRailTeamStore::shared()
{
    // Deliberately never deleted, so it remains usable while other static objects are being
    // destroyed at exit.
    static auto *const store = new CompactRailTeamStore;
    return *store;
}

QList<CompactRailTeamItem> CompactRailTeamStore::makeItems(
    const QList<TerminalViewerCore::PaneGroup> &groups, const std::optional<QString> &selectedPaneID,
    const std::function<bool(const QString &)> &isAwaiting,
    const std::function<int(const QString &)> &pendingAskCount)
{
    // Points into `groups`, which must stay unchanged until the items are built. Empty groups are
    // skipped without using up a place under the limit.
    QList<const TerminalViewerCore::PaneGroup *> kept;
    for (const auto &group : groups) {
        if (!group.rows.isEmpty() && kept.size() < kMaximumTeams)
            kept.append(&group);
    }
    // Looked up among all groups, not just the kept ones; if the selected pane's group was cut off
    // by the limit, no item is active.
    const std::optional<QString> active = activeGroupID(groups, selectedPaneID);
    QStringList titles;
    for (const auto *group : kept)
        titles.append(group->title);
    const QStringList monograms = compactRailMonograms(titles);
    QList<CompactRailTeamItem> items;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const auto &group = *kept[i];
        const auto manager = std::find_if(group.rows.cbegin(), group.rows.cend(),
                                          [](const auto &row) { return row.isManager; });
        // Falling back to the first row is valid because groups without rows were dropped above.
        const auto &representative = manager != group.rows.cend() ? *manager : group.rows.first();
        CompactRailTeamStatus status = CompactRailTeamStatus::idle;
        bool working = group.runningCount >= 1;
        for (const auto &row : group.rows) {
            if (rowNeedsAttention(row, isAwaiting, pendingAskCount)) {
                status = CompactRailTeamStatus::attention;
                // Nothing outranks attention, so the remaining rows needn't be checked.
                break;
            }
            // One running or working row is enough, even when the group's own running count is 0.
            working = working || row.isRunning || row.resolvedDisplayState() == PaneDisplayState::Working;
        }
        if (status != CompactRailTeamStatus::attention && working)
            status = CompactRailTeamStatus::working;
        items.append({group.id, group.title, monograms[i], representative.id,
                      managerLabelOf(representative), status, active && *active == group.id});
    }
    return items;
}

void CompactRailTeamStore::setItems(const QList<CompactRailTeamItem> &items)
{
    // An equal list is ignored, so listeners aren't made to rebuild their badges for nothing.
    // Otherwise the list is stored before the signal, and a listener reading it back sees the new
    // one.
    if (items == m_items)
        return;
    m_items = items;
    emit itemsChanged();
}

// onSelect must hold a callable, as calling an empty std::function throws. It is called for the
// active team's badge too.
CompactRailTeamSwitcher::CompactRailTeamSwitcher(
    QList<CompactRailTeamItem> items, std::function<void(const CompactRailTeamItem &)> onSelect,
    QWidget *parent)
    : QWidget(parent), m_items(std::move(items))
{
    setObjectName(u"compact-rail-team-switcher"_s);
    auto *column = new QVBoxLayout(this);
    // The hairline drawn in paintEvent sits at this left margin, in the 3 pixels a badge leaves
    // free beside its circle.
    column->setContentsMargins(5, 3, 0, 3);
    column->setSpacing(2);
    for (qsizetype i = 0; i < m_items.size() && i < CompactRailTeamStore::kMaximumTeams; ++i) {
        auto *badge = new BadgeButton(m_items[i], this);
        connect(badge, &QAbstractButton::clicked, this,
                [onSelect, badge] { onSelect(badge->item()); });
        column->addWidget(badge, 0, Qt::AlignHCenter);
        m_badges.append(badge);
    }
    // Room for the separator that paintEvent draws 4 pixels below the last badge.
    column->addSpacing(6);
    GlassObservation::follow(this);
}

QColor CompactRailTeamSwitcher::selectedInk() const
{
    const bool dark = GlassObservation::isDark(this);
    if (dark)
        return Palette::accent.dark;
    return MacTerminalWallpaperSettings::shared().glassWallpaperActive() ? Palette::accentStrong.light
                                                                         : Palette::accent.light;
}

// In dark mode the wallpaper alone doesn't change the ink; continuous terminal glass must be on as
// well.
QColor CompactRailTeamSwitcher::inactiveInk() const
{
    if (!GlassObservation::isDark(this))
        return Palette::fgPrimary.light;
    const bool continuous =
        GlassEnvironment::flag(this, GlassEnvironment::Key::continuousTerminalGlass);
    return MacTerminalWallpaperSettings::shared().glassWallpaperActive() && continuous
               ? Palette::bgElevated.light
               : Palette::fgPrimary.dark;
}

void CompactRailTeamSwitcher::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The hairline along the badge column, and the separator below it.
    const double columnBottom = m_badges.isEmpty() ? 3 : m_badges.last()->geometry().bottom();
    painter.setPen(Qt::NoPen);
    painter.setBrush(G::withOpacity(inactiveInk(), 0.24));
    // Runs from 7 down to 4 above the column's bottom. Without badges columnBottom is 3, and the
    // limit at 0 keeps the height from becoming -8.
    painter.drawRoundedRect(QRectF(5, 7, 1, std::max(0.0, columnBottom - 11)), 0.5, 0.5);
    painter.setBrush(G::withOpacity(G::softBorder().resolved(GlassObservation::isDark(this)), 0.55));
    painter.drawRoundedRect(QRectF((width() - 16) / 2.0, columnBottom + 4, 16, 0.5), 0.25, 0.25);
}

} // namespace VaskelDesktop

#include "moc_CompactRailTeamSwitcher.cpp"
