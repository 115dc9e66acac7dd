#pragma once

#include "Agents/CreationDialog.h"

#include <QPointer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace VaskelDesktop {

class AgentKindPicker;
class CreationController;
class CreationFormRow;
class CreationMenuPicker;
class GlassButton;
class GlassStepper;
class StatusBanner;

/// The "Create Team" dialog: project, folder, whether a manager leads (else an agent group),
/// the agent preset, manager and worker kinds and models, worker count, first task, the result
/// line, Cancel, the readiness warning and Create (also Return). It draws the controller's
/// state and calls its actions. Main thread.
class TeamCreationDialog : public CreationDialog
{
    Q_OBJECT

public:
    explicit TeamCreationDialog(CreationController *controller, QWidget *parent = nullptr);

    /// Draws the controller's state again.
    void sync();

private:
    void syncStrip();

    QPointer<CreationController> m_controller;
    GlassButton *m_guided;
    QWidget *m_strip;
    class ScenarioTeamGoalEditor *m_goal;
    QWidget *m_stripGrid;
    QLabel *m_stripHeading;
    QLabel *m_stripHint;
    class AgentEnablementPanel *m_enablement;
    CreationFormRow *m_projectRow;
    QLineEdit *m_project;
    CreationFormRow *m_directoryRow;
    QLineEdit *m_directory;
    QLabel *m_shapeText;
    QCheckBox *m_manager;
    QLabel *m_groupSubtitle;
    CreationFormRow *m_groupKindRow;
    AgentKindPicker *m_groupKind;
    CreationFormRow *m_groupCountRow;
    GlassStepper *m_groupCount;
    CreationFormRow *m_presetRow;
    GlassButton *m_mixed;
    GlassButton *m_single;
    QLabel *m_noTeamAgents;
    QLabel *m_mixedKinds;
    CreationFormRow *m_managerRow;
    AgentKindPicker *m_managerKind;
    CreationMenuPicker *m_managerModel;
    CreationFormRow *m_workersRow;
    GlassStepper *m_workers;
    QLabel *m_composition;
    CreationFormRow *m_workerAgentRow;
    AgentKindPicker *m_workerKind;
    CreationMenuPicker *m_workerModel;
    CreationFormRow *m_firstTaskRow;
    QLineEdit *m_firstTask;
    QLabel *m_result;
    GlassButton *m_cancel;
    StatusBanner *m_readiness;
    GlassButton *m_submit;
};

} // namespace VaskelDesktop
