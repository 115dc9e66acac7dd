#pragma once

#include "Agents/CreationDialog.h"

#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;

namespace VaskelDesktop {

class CreationController;
class GlassButton;
class StatusBanner;

/// "New Standalone Agent": a grid of provider tiles (the usable kinds first, the rest behind
/// "More"), the folder, an optional first prompt, the status line and the readiness banner;
/// Cancel and "Create Agent" (also Return). Main thread.
class StandaloneAgentDialog : public CreationDialog
{
    Q_OBJECT

public:
    explicit StandaloneAgentDialog(CreationController *controller, QWidget *parent = nullptr);
    void sync();

private:
    QPointer<CreationController> m_controller;
    QWidget *m_grid;
    QPushButton *m_more;
    QLineEdit *m_directory;
    QPushButton *m_promptToggle;
    QLineEdit *m_prompt;
    QLabel *m_status;
    StatusBanner *m_readiness;
    GlassButton *m_cancel;
    GlassButton *m_submit;
};

/// "Create a terminal": a label of at most 40 characters, the status line, Cancel and
/// "Create Terminal" (also Return). Main thread.
class PlainTerminalDialog : public CreationDialog
{
    Q_OBJECT

public:
    explicit PlainTerminalDialog(CreationController *controller, QWidget *parent = nullptr);
    void sync();

private:
    QPointer<CreationController> m_controller;
    QLineEdit *m_label;
    QLabel *m_status;
    GlassButton *m_cancel;
    GlassButton *m_submit;
};

/// The guided starter: a project name, the sample switch, the problem banner, Cancel and the
/// start (or retry) button, over the controller's starter store. Main thread.
class GuidedStarterDialog : public CreationDialog
{
    Q_OBJECT

public:
    explicit GuidedStarterDialog(CreationController *controller, QWidget *parent = nullptr);
    void sync();

private:
    QPointer<CreationController> m_controller;
    StatusBanner *m_unavailable;
    QLabel *m_checking;
    class AgentEnablementPanel *m_enablement;
    QLineEdit *m_project;
    QPushButton *m_sample;
    StatusBanner *m_issue = nullptr;
    QLabel *m_progress;
    GlassButton *m_cancel;
    GlassButton *m_submit;
};

/// The question asked when a team's folder does not exist: create it and the team, or go back
/// to the form (also Escape).
class DirectoryConfirmationDialog : public CreationDialog
{
    Q_OBJECT

public:
    DirectoryConfirmationDialog(CreationController *controller, const QString &resolvedPath,
                                QWidget *parent = nullptr);

private:
    QPointer<CreationController> m_controller;
    GlassButton *m_confirm;
};

} // namespace VaskelDesktop
