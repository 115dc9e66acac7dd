#pragma once

#include <QPointer>
#include <QWidget>

namespace VaskelDesktop {

class AgentEnablementStore;
class GlassButton;

/// The coding agents this machine's daemon knows, each with a switch (on for the enabled
/// ones), and the button that enables the checked ones and confirms the choice. Main thread.
class AgentEnablementPanel : public QWidget
{
    Q_OBJECT

public:
    explicit AgentEnablementPanel(QWidget *parent = nullptr);
    /// Draws `store`'s settings.
    void sync(AgentEnablementStore *store);

private:
    QPointer<AgentEnablementStore> m_store;
    QWidget *m_checks;
    GlassButton *m_confirm;
};

} // namespace VaskelDesktop
