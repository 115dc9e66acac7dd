/*
 * Shows a check box for each agent in the store's settings and hands the checked ids back to the
 * store on confirmation. `sync` takes in the store's current state and must be called again when
 * that changes, as nothing here listens to the store. Each box carries its agent's id as a
 * property, which both the confirm handler and `sync` read back.
 */
#include "Agents/AgentEnablementPanel.h"

#include "CodingAgents/AgentEnablementStore.h"
#include "GlassChrome/GlassButton.h"
#include "SharedUI/LanguageManager.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

AgentEnablementPanel::AgentEnablementPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"agent-enablement"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *hint = new QLabel(LanguageManager::localized("agent_enablement.confirm_hint"), this);
    hint->setWordWrap(true);
    hint->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(hint);
    m_checks = new QWidget(this);
    auto *row = new QHBoxLayout(m_checks);
    row->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_checks);
    m_confirm = new GlassButton(LanguageManager::localized("agent_enablement.confirm"),
                                {GlassButton::Kind::prominent}, this);
    m_confirm->setObjectName(u"agent-enablement-confirm"_s);
    column->addWidget(m_confirm, 0, Qt::AlignLeft);
    connect(m_confirm, &GlassButton::clicked, this, [this] {
        QStringList ids;
        for (QCheckBox *box : m_checks->findChildren<QCheckBox *>()) {
            if (box->isChecked())
                ids.append(box->property("agentId").toString());
        }
        // Null before the first `sync` and after the store is deleted; the click then does
        // nothing.
        if (m_store)
            m_store->confirmAgents(ids);
    });
}

void AgentEnablementPanel::sync(AgentEnablementStore *store)
{
    m_store = store;
    m_confirm->setEnabled(store && !store->loading());
    // Boxes already drawn stay as they are while there are no settings to replace them.
    if (!store || !store->settings())
        return;
    QStringList shown;
    for (QCheckBox *box : m_checks->findChildren<QCheckBox *>())
        shown.append(box->property("agentId").toString());
    QStringList wanted;
    for (const auto &agent : store->settings()->agents)
        wanted.append(agent.id);
    // Only a change in the ids or their order rebuilds the boxes. A later sync with the same
    // agents keeps ticks the user has not confirmed yet.
    if (shown == wanted)
        return;
    // Deleted at once, not later, so that the old boxes can't be found beside the new ones.
    qDeleteAll(m_checks->findChildren<QCheckBox *>());
    // Without a stored choice, each box starts unchecked.
    const QStringList enabled = store->settings()->enabledAgents.value_or(QStringList());
    for (const auto &agent : store->settings()->agents) {
        auto *box = new QCheckBox(agent.displayName.isEmpty() ? agent.id : agent.displayName,
                                  m_checks);
        box->setObjectName(u"agent-enablement-"_s + agent.id);
        box->setProperty("agentId", agent.id);
        box->setChecked(enabled.contains(agent.id));
        m_checks->layout()->addWidget(box);
        box->show();
    }
}

} // namespace VaskelDesktop

#include "moc_AgentEnablementPanel.cpp"
