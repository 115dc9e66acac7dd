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

} // namespace VaskelDesktop
