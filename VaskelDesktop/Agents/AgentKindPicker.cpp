/*
 * A button that opens a pop-up grid of agent kinds and reports the one clicked. `setChoices`
 * stores the lists, and `openMenu` builds a new menu from them each time, so a change made while a
 * menu is open shows at the next opening. Choosing a tile emits `chosen` but leaves the stored
 * selection alone; the owner passes the new kind back through `setChoices`. While a menu is open,
 * the picker filters its window's events so that it can close the menu when the window moves or
 * goes away.
 */
#include "Agents/AgentKindPicker.h"

#include "SharedUI/LanguageManager.h"

#include <QEvent>
#include <QGridLayout>
#include <QScreen>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using TerminalViewerCore::PaneAgentKind;

namespace VaskelDesktop {

namespace {

constexpr int kColumns = 3;
constexpr int kTileWidth = 84;

// Both styles have a border of the same width, so marking a tile doesn't shift its contents.
QString tileStyle(bool selected)
{
    return selected ? u"padding: 4px; border-radius: 12px; border: 1.5px solid palette(highlight);"_s
                    : u"padding: 4px; border-radius: 12px; border: 1.5px solid transparent;"_s;
}

// Builds the tiles for both lists. When not `choosable`, they are disabled, unconnected and never
// marked as selected.
QWidget *tileGrid(const QList<PaneAgentKind> &kinds, std::optional<PaneAgentKind> selected,
                  bool choosable, AgentKindPicker *picker, QWidget *parent)
{
    auto *grid = new QWidget(parent);
    auto *layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (int index = 0; index < kinds.size(); ++index) {
        const PaneAgentKind kind = kinds.at(index);
        auto *tile = new QPushButton(agentKindName(kind), grid);
        tile->setObjectName(u"agent-kind-tile-"_s + TerminalViewerCore::rawValue(kind));
        tile->setFixedWidth(kTileWidth);
        tile->setFlat(true);
        tile->setStyleSheet(tileStyle(choosable && selected == kind));
        tile->setEnabled(choosable);
        if (choosable) {
            QObject::connect(tile, &QPushButton::clicked, picker, [picker, kind] {
                // Closed first, so a slot on `chosen` finds no open menu. The clicked tile
                // survives this call because the menu is deleted later, not at once.
                picker->closeMenu();
                emit picker->chosen(kind);
            });
        }
        // Fills row by row: with three columns, index 4 lands in row 1, column 1.
        layout->addWidget(tile, index / kColumns, index % kColumns);
    }
    return grid;
}

} // namespace

QString agentKindName(PaneAgentKind kind)
{
    return TerminalViewerCore::displayLabel(kind).value_or(TerminalViewerCore::rawValue(kind));
}

QString agentKindPickerText(const QList<PaneAgentKind> &offered, PaneAgentKind selected,
                            bool thisMachine)
{
    // With only Claude offered and Codex selected, this machine shows the choose text, while
    // another machine still shows the name of Codex.
    if (offered.contains(selected) || !thisMachine)
        return agentKindName(selected);
    return LanguageManager::localized("agent_enablement.choose");
}

AgentKindPicker::AgentKindPicker(QWidget *parent) : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, &AgentKindPicker::openMenu);
}

AgentKindPicker::~AgentKindPicker()
{
    // The menu is a child of the window and not of the picker, so it would outlive the picker
    // without this.
    closeMenu();
}

void AgentKindPicker::setChoices(const QList<PaneAgentKind> &offered,
                                 const QList<PaneAgentKind> &disabled, PaneAgentKind selected,
                                 bool thisMachine)
{
    m_offered = offered;
    m_disabled = disabled;
    m_selected = selected;
    setText(agentKindPickerText(offered, selected, thisMachine) + u"  \u2195"_s);
}

void AgentKindPicker::openMenu()
{
    // A click elsewhere only hides a pop-up, so an earlier menu and its event filter may still be
    // here; this clears both before new ones are made.
    closeMenu();
    auto *menu = new AgentKindMenu(this);
    m_menu = menu;
    menu->adjustSize();
    const QRect anchor(mapToGlobal(QPoint(0, 0)), size());
    QRect visible = screen() ? screen()->availableGeometry() : anchor;
    const QSize wanted = menu->sizeHint();
    // `QRect::right` is one less than left plus width, hence the 1 added back: on a screen
    // spanning 0 to 1919, a menu 300 wide starts at 1620 at the latest.
    const int x = std::clamp(anchor.left(), visible.left(), visible.right() + 1 - wanted.width());
    const int y =
        std::clamp(anchor.bottom() + 1, visible.top(), visible.bottom() + 1 - wanted.height());
    menu->move(x, y);
    menu->show();
    m_watchedWindow = window();
    m_watchedWindow->installEventFilter(this);
}

void AgentKindPicker::closeMenu()
{
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = nullptr;
    if (AgentKindMenu *menu = m_menu) {
        // Cleared before hiding, so a nested call finds no menu to close.
        m_menu = nullptr;
        menu->hide();
        menu->deleteLater();
    }
}

bool AgentKindPicker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
         event->type() == QEvent::Close || event->type() == QEvent::Hide))
        closeMenu();
    // The event is only observed, so the window still gets it.
    return QPushButton::eventFilter(watched, event);
}

// `Qt::Popup` makes Qt close the menu on a click outside it. The menu copies the picker's lists
// into tiles here and doesn't follow later changes.
AgentKindMenu::AgentKindMenu(AgentKindPicker *picker)
    : QFrame(picker->window(), Qt::Popup | Qt::FramelessWindowHint), m_picker(picker)
{
    setObjectName(u"agent-kind-menu"_s);
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    column->addWidget(tileGrid(picker->offered(), picker->selected(), true, picker, this));
    // With nothing disabled there is no disclosure, and `disclosure()` stays null.
    if (!picker->disabled().isEmpty()) {
        m_disclosure = new QPushButton(
            u"\u25B8 "_s + LanguageManager::localized("agent_enablement.disabled"), this);
        m_disclosure->setObjectName(u"agent-kind-disabled"_s);
        m_disclosure->setFlat(true);
        m_disclosure->setCheckable(true);
        QWidget *disabled = tileGrid(picker->disabled(), std::nullopt, false, picker, this);
        disabled->setVisible(false);
        connect(m_disclosure, &QPushButton::toggled, this, [this, disabled](bool open) {
            disabled->setVisible(open);
            m_disclosure->setText((open ? u"\u25BE "_s : u"\u25B8 "_s) +
                                  LanguageManager::localized("agent_enablement.disabled"));
            // A top-level pop-up doesn't resize itself when the lower grid appears or goes.
            adjustSize();
        });
        column->addWidget(m_disclosure);
        column->addWidget(disabled);
    }
}

QPushButton *AgentKindMenu::tile(PaneAgentKind kind) const
{
    // The search goes through both grids, so it also finds disabled tiles, even while they are
    // folded away.
    return findChild<QPushButton *>(u"agent-kind-tile-"_s + TerminalViewerCore::rawValue(kind));
}

} // namespace VaskelDesktop

#include "moc_AgentKindPicker.cpp"
