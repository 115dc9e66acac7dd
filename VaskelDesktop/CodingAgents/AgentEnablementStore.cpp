/*
 * Loads the daemon's agent settings, saves a new agent choice, and turns the agent catalogue into
 * lists of kinds. A successful save is followed by a refresh, which replaces the cached settings
 * and hands any reported availability to the coding agents store. Cached settings survive a failed
 * call, so the loading and failure flags tell whether they are current.
 */
#include "CodingAgents/AgentEnablementStore.h"

#include "CodingAgents/CodingAgentsStore.h"

#include <QPointer>

using namespace Qt::StringLiterals;
using TerminalViewerCore::PaneAgentKind;

namespace VaskelDesktop {

AgentEnablementStore::AgentEnablementStore(ControlPlaneCore::ControlPlaneClient client,
                                           CodingAgentsStore *codingAgents, QObject *parent)
    : QObject(parent), m_client(std::move(client)), m_codingAgents(codingAgents)
{
}

AgentEnablementStore::~AgentEnablementStore()
{
    *m_alive = false;
}

bool AgentEnablementStore::needsAgentConfirmation() const
{
    // A missing confirmation flag counts as unconfirmed. Without settings the answer is false, so
    // "not loaded" never reads as "not confirmed".
    return m_settings && !m_settings->agentsConfirmed.value_or(false);
}

bool AgentEnablementStore::isAgentChoiceConfirmed() const
{
    return m_settings && !m_loading && !m_loadFailed && m_settings->agentsConfirmed.value_or(false);
}

QCoro::Task<> AgentEnablementStore::refresh()
{
    // The coroutine frame holds its own share of the flag, so it stays readable after the await
    // even when the store is gone. No member may be touched before that check.
    const std::shared_ptr<bool> alive = m_alive;
    setLoading(true);
    auto fetching = m_client.fetchAgentSettings();
    const auto fetched = co_await fetching;
    if (!*alive)
        co_return;
    setLoading(false);
    if (!fetched) {
        setLoadFailed(true);
        co_return;
    }
    // Both flags are settled before settingsChanged goes out, so a slot calling
    // isAgentChoiceConfirmed() gets the answer for the new settings.
    setLoadFailed(false);
    setSettings(*fetched);
    if (m_codingAgents && fetched->agentsAvailability)
        m_codingAgents->applyAvailability(*fetched->agentsAvailability);
}

QCoro::Task<> AgentEnablementStore::confirmAgents(QStringList ids)
{
    const std::shared_ptr<bool> alive = m_alive;
    setLoading(true);
    auto saving = m_client.setEnabledAgents(ids);
    const auto saved = co_await saving;
    if (!*alive)
        co_return;
    setLoading(false);
    if (!saved) {
        setLoadFailed(true);
        co_return;
    }
    // No member is used after this await, so the check inside refresh() is enough.
    co_await refresh();
}

void AgentEnablementStore::setSettings(const std::optional<ControlPlaneCore::AgentSettings> &settings)
{
    m_settings = settings;
    emit settingsChanged();
}

QList<PaneAgentKind> AgentEnablementStore::normalizedAgentIDs(const QStringList &ids)
{
    QList<PaneAgentKind> kinds;
    for (const QString &id : ids) {
        const auto kind = TerminalViewerCore::paneAgentKindFromRaw(id == u"dsh"_s ? u"dshtui"_s : id);
        if (!kind || !TerminalViewerCore::displayLabel(*kind) || kinds.contains(*kind))
            continue;
        kinds.append(*kind);
    }
    return kinds;
}

QList<PaneAgentKind>
AgentEnablementStore::enabledAgentKinds(const ControlPlaneCore::AgentSettings &settings,
                                        const std::optional<QList<PaneAgentKind>> &limitedTo)
{
    if (!settings.enabledAgents)
        return {};
    // Walking the catalogue sets the order and drops enabled ids it lacks: agents claude, codex,
    // cursor with enabled cursor, claude give claude, cursor.
    QStringList ids;
    for (const auto &agent : settings.agents) {
        if (!settings.enabledAgents->contains(agent.id))
            continue;
        ids.append(agent.id);
    }
    QList<PaneAgentKind> kinds = normalizedAgentIDs(ids);
    // An absent limit keeps every kind, while an empty list removes them all.
    if (limitedTo)
        kinds.removeIf([&](PaneAgentKind kind) { return !limitedTo->contains(kind); });
    return kinds;
}

QList<PaneAgentKind>
AgentEnablementStore::disabledAgentKinds(const ControlPlaneCore::AgentSettings &settings)
{
    if (!settings.enabledAgents)
        return {};
    QStringList ids;
    for (const auto &agent : settings.agents) {
        if (!settings.enabledAgents->contains(agent.id))
            ids.append(agent.id);
    }
    return normalizedAgentIDs(ids);
}

void AgentEnablementStore::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

void AgentEnablementStore::setLoadFailed(bool failed)
{
    if (m_loadFailed == failed)
        return;
    m_loadFailed = failed;
    emit loadFailedChanged();
}

} // namespace VaskelDesktop

#include "moc_AgentEnablementStore.cpp"
