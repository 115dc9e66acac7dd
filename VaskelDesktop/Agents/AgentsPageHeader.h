#pragma once

#include "Crew/CrewRecords.h"

#include <QList>
#include <QPointer>
#include <QToolButton>

class QAction;

namespace VaskelDesktop {

class CreationController;

/// The agent counts the roster summary shows.
struct RosterCounts
{
    /// Members that are not plain shells, plus one manager per team.
    int agents = 0;
    /// Members in the state "working" or "busy", of any role.
    QList<CrewMember> working;
    bool operator==(const RosterCounts &) const = default;
};

/// The counts of `crews` (teams, agent groups and leftover windows alike).
RosterCounts rosterCounts(const QList<CrewInfo> &crews);

/// The Agents page's create menu: a "plus" button whose menu opens the team creation form,
/// the standalone agent form or the plain terminal form of `controller`. Main thread.
class CreateMenuButton : public QToolButton
{
    Q_OBJECT

public:
    explicit CreateMenuButton(CreationController *controller, QWidget *parent = nullptr);

    QAction *teamAction() const { return m_team; }
    QAction *standaloneAction() const { return m_standalone; }
    QAction *terminalAction() const { return m_terminal; }

private:
    QPointer<CreationController> m_controller;
    QAction *m_team;
    QAction *m_standalone;
    QAction *m_terminal;
};

/// The button a team row shows after the guided starter made that team ready: it opens the
/// manager's terminal ("Send the first request", or "Check the sample reply" with the sample
/// task). It hides itself while the hand-off does not match the row (another machine, another
/// tmux source, a roster not loaded, the manager pane not known yet). Main thread.
class StarterHandoffButton : public QWidget
{
    Q_OBJECT

public:
    StarterHandoffButton(CreationController *controller, QString crewId, QWidget *parent = nullptr);
    void sync();

private:
    QPointer<CreationController> m_controller;
    QString m_crewId;
    class GlassButton *m_button;
};

} // namespace VaskelDesktop
