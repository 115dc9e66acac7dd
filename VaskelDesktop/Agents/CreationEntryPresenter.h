#pragma once

#include <QStringList>

#include <optional>

class QWidget;

namespace VaskelDesktop {

class CrewControlView;

/// What the Agents page asks of the creation dialogs. The page calls these entries; the
/// creation code opens its dialogs over the page (as window modals of `page`) and drives the
/// page's crew control manager (`page.manager()`) and state (`page.state()`).
///
/// The page shows an entry's control only while a presenter is installed
/// (`CrewControlView::setCreationEntryPresenter`). `headerControls` is placed in the page
/// header between the title and the reload button (the create menu belongs there); it may be
/// null. Main thread.
class CreationEntryPresenter
{
public:
    virtual ~CreationEntryPresenter() = default;

    /// The Create Team form; on this machine with the guided starter first (`guided`).
    virtual void openTeamCreation(CrewControlView &page, bool guided) = 0;
    /// The header's controls for `page` (the create menu), owned by the page once given.
    virtual QWidget *headerControls(CrewControlView &page) = 0;
    /// The page came on screen: the forms prepare what they offer.
    virtual void pageShown(CrewControlView &) {}
    /// What a team card shows below its header for team `crewId` (the guided starter's
    /// hand-off); owned by the card. Null for nothing.
    virtual QWidget *teamCardExtras(CrewControlView &, const QString &) { return nullptr; }
    /// The kinds the add-agents form offers (raw values), from what the forms know of the
    /// machine's agents; none to keep the page's own list.
    virtual std::optional<QStringList> addAgentKinds(CrewControlView &) { return std::nullopt; }
};

} // namespace VaskelDesktop
