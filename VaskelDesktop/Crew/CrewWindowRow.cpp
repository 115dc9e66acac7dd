/*
 * Lays out one crew window as a card row, with the decisions about text and width kept in free
 * functions that need no widget. The constructor turns the content width into a tier, which
 * settles whether the dash and the target text are built, then fills a content widget and hands it
 * with the action menu to the roster header. The row is a snapshot: nothing here updates it after
 * construction, so a new width, state or busy flag calls for a new row.
 */
#include "Crew/CrewWindowRow.h"

#include "Crew/CrewRosterHeader.h"
#include "GlassChrome/DesktopCardSurface.h"
#include "GlassChrome/GlassObservation.h"
#include "SharedUI/LanguageManager.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFontModifier.h>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace P = CrewWindowRowPresentation;

namespace {

QString localized(const char *key)
{
    return LanguageManager::localized(QString::fromLatin1(key));
}

// Limits a 64-bit count to what an int can hold instead of letting it wrap: 3000000000 becomes
// 2147483647.
int clamped32(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

/// A one-line label in the secondary content ink of where it is drawn.
class SecondaryLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void showEvent(QShowEvent *event) override
    {
        applyInk(); // before the first paint, once the label knows where it sits
        QLabel::showEvent(event);
    }
    void paintEvent(QPaintEvent *event) override
    {
        applyInk();
        QLabel::paintEvent(event);
    }

private:
    void applyInk()
    {
        const QColor ink = BrivaneUI::DesignTokens::secondaryContentInk(GlassObservation::isDark(this));
        // Both roles are compared, so a palette that already fits is left alone; setting it on
        // every paint would keep asking for new paints.
        if (palette().color(QPalette::WindowText) != ink
            || palette().color(QPalette::ButtonText) != ink) {
            // Inside a button the label draws in the button's text role.
            QPalette inked = palette();
            inked.setColor(QPalette::WindowText, ink);
            inked.setColor(QPalette::ButtonText, ink);
            setPalette(inked);
        }
    }
};

QLabel *secondaryText(const QString &text, QWidget *parent)
{
    auto *label = new SecondaryLabel(text, parent);
    new BrivaneUI::DesktopReadingFontModifier(label, BrivaneUI::DesktopReadingFont::reading11());
    return label;
}

} // namespace

CrewWindowRowTier P::tier(double contentWidth)
{
    // Each limit belongs to the wider tier: 760 is wide, 759.5 is medium, 640 is still medium and
    // 520 is still narrow. The tests must run from the largest down.
    if (contentWidth >= 760)
        return CrewWindowRowTier::wide;
    if (contentWidth >= 640)
        return CrewWindowRowTier::medium;
    if (contentWidth >= 520)
        return CrewWindowRowTier::narrow;
    return CrewWindowRowTier::compact;
}

bool P::showsDash(CrewWindowRowTier tier)
{
    // The dash needs a width of 640 or more and the target text 760 or more, so the target is the
    // first to go as the row shrinks. Narrow and compact rows show neither.
    return tier == CrewWindowRowTier::wide || tier == CrewWindowRowTier::medium;
}

bool P::showsTarget(CrewWindowRowTier tier)
{
    return tier == CrewWindowRowTier::wide;
}

QString P::displayName(const ControlPlaneCore::CrewWindowEntry &window)
{
    return window.windowName.isEmpty() ? u"-"_s : window.windowName;
}

QString P::stateTextKey(const QString &state)
{
    if (state == u"missing-team-info")
        return u"macos.agents.windows.missing_info"_s;
    if (state == u"not-running")
        return u"macos.agents.windows.not_running"_s;
    if (state == u"terminal")
        return u"macos.agents.windows.terminal"_s;
    // States not listed above share one key, and typeLabel relies on that key to recognise them.
    return u"macos.agents.windows.unknown"_s;
}

QString P::typeLabel(const QString &state)
{
    const QString key = stateTextKey(state);
    // The unknown state becomes a dash in the row, while the header text built in the constructor
    // still spells it out.
    return key == u"macos.agents.windows.unknown" ? u"-"_s : LanguageManager::localized(key);
}

double P::nameWidth(const QString &name)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(12);
    font.setWeight(QFont::DemiBold);
    // Rounded up so that a fraction of a pixel does not leave the column narrower than the name.
    return std::ceil(QFontMetricsF(font).horizontalAdvance(name));
}

double P::nameColumnWidth(double contentWidth, double measuredNameWidth)
{
    // Example: a width of 700 leaves 628, of which 32% is 200.96. A name 150 wide gets 150, and
    // one 300 wide gets 200.96. At a width of 100 the share is 8.96, so the floor of 48 applies;
    // that floor also holds for very short names.
    const double available = std::max(0.0, contentWidth - 12 - 8 - 52);
    const double proposed = std::max(available * 0.32, 48.0);
    return std::max(std::min(proposed, measuredNameWidth), 48.0);
}

QString P::targetText(const ControlPlaneCore::CrewWindowEntry &window)
{
    return localized("macos.agents.windows.target")
        .arg(window.windowId)
        .arg(clamped32(window.panes.size()));
}

QString P::removalMessage(const ControlPlaneCore::CrewWindowEntry &window)
{
    // Any mode other than "disband" gets the wording for closing.
    const char *key = window.deleteMode == u"disband" ? "macos.agents.windows.confirm_disband"
                                                      : "macos.agents.windows.confirm_close";
    // The count is filled into the second text before the two are joined, so a percent sign in the
    // target line is not taken for a placeholder.
    return targetText(window) + u"\n"_s + localized(key).arg(clamped32(window.liveAgentCount));
}

CrewWindowRow::CrewWindowRow(const ControlPlaneCore::CrewWindowEntry &window, double contentWidth,
                             bool canDelete, bool busy, std::function<void()> openTerminal,
                             std::function<void()> remove, QWidget *parent)
    : QWidget(parent)
{
    // The source is part of the id, so equal window ids from different sources stay distinct in
    // the object name, the identity and the menu.
    const QString id = window.source + u":"_s + window.windowId;
    const QString name = P::displayName(window);
    const CrewWindowRowTier tier = P::tier(contentWidth);
    const bool hasPanes = !window.panes.isEmpty();
    setObjectName(u"crew-window-"_s + id);
    // Without a reason the tooltip is empty, and Qt then shows none.
    setToolTip(window.deleteReason.value_or(QString()));

    auto *card = new DesktopCardSurface(DesktopCardSurface::Role::content, this);
    card->setTeamGlass(true);
    card->setShadow(false);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);

    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *identity = new CrewRosterIdentity(
        id, name, P::nameColumnWidth(contentWidth, P::nameWidth(name)), u"chevron.right"_s,
        QColor(), P::typeLabel(window.state), std::nullopt, std::nullopt, content);
    row->addWidget(identity);
    if (P::showsDash(tier)) {
        m_dash = secondaryText(u"-"_s, content);
        row->addWidget(m_dash);
    }
    row->addSpacing(8);
    // The stretch takes the spare width, which keeps the target text and progress bar at the right
    // edge.
    row->addStretch(1);
    if (P::showsTarget(tier)) {
        m_target = secondaryText(P::targetText(window), content);
        row->addWidget(m_target);
    }
    // Busy adds the bar and nothing else; whether the delete item is enabled depends on canDelete.
    if (busy) {
        auto *progress = new QProgressBar(content);
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(40, 6);
        m_progress = progress;
        row->addWidget(progress);
    }

    // Opening a terminal needs at least one pane. The same hasPanes and openTerminal go to the
    // header below, so the menu item and the header agree on it.
    const QList<TeamActionMenu::Item> items{
        {u"open"_s, localized("macos.agents.open_terminal"), u"terminal"_s, hasPanes, false, false,
         openTerminal},
        {u"delete"_s, localized("macos.agents.menu.delete"), u"trash"_s, canDelete, true, true,
         remove},
    };
    // Made before the header, which takes the finished menu as an argument.
    m_menu = new TeamActionMenu(id, items,
                                localized("macos.agents.menu.actions") + u" · "_s + name, 12,
                                u"ellipsis"_s, true);
    m_header = new CrewRosterHeader(
        name + u", "_s + LanguageManager::localized(P::stateTextKey(window.state)),
        localized("macos.agents.open_terminal"), hasPanes, openTerminal, content, m_menu, card);
    auto *inside = new QHBoxLayout(card);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->addWidget(m_header);
}

} // namespace VaskelDesktop

#include "moc_CrewWindowRow.cpp"
