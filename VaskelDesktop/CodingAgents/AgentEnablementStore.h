#pragma once

#include <ControlPlaneCore/AgentSettings.h>
#include <ControlPlaneCore/ControlPlaneClient.h>
#include <TerminalViewerCore/PaneAgentKind.h>

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace VaskelDesktop {

class CodingAgentsStore;

/// The local daemon's agent settings (which agents are enabled, whether the choice was
/// confirmed) as the creation forms read them. Absent until loaded. Main thread.
class AgentEnablementStore : public QObject
{
    Q_OBJECT

public:
    AgentEnablementStore(ControlPlaneCore::ControlPlaneClient client,
                         CodingAgentsStore *codingAgents = nullptr, QObject *parent = nullptr);
    ~AgentEnablementStore() override;

    const std::optional<ControlPlaneCore::AgentSettings> &settings() const { return m_settings; }
    bool loadFailed() const { return m_loadFailed; }
    bool loading() const { return m_loading; }
    /// The loaded settings say the agent choice was never confirmed.
    bool needsAgentConfirmation() const;
    /// Loaded, nothing loading or failed, and confirmed.
    bool isAgentChoiceConfirmed() const;

    /// Fetches the settings; the usable agents of the coding agents store follow the
    /// availability the daemon reports with them.
    QCoro::Task<> refresh();
    /// Enables exactly `ids` and confirms the choice, then loads the settings again.
    QCoro::Task<> confirmAgents(QStringList ids);
    /// Stands in for a load (previews and tests).
    void setSettings(const std::optional<ControlPlaneCore::AgentSettings> &settings);

    /// The entries of `agents` that `enabledAgents` enables (and `limitedTo` holds, when
    /// given), in catalogue order, each kind once; none when `enabledAgents` is absent.
    static QList<TerminalViewerCore::PaneAgentKind>
    enabledAgentKinds(const ControlPlaneCore::AgentSettings &settings,
                      const std::optional<QList<TerminalViewerCore::PaneAgentKind>> &limitedTo);
    /// The catalogue's kinds that `enabledAgents` leaves out; none when it is absent.
    static QList<TerminalViewerCore::PaneAgentKind>
    disabledAgentKinds(const ControlPlaneCore::AgentSettings &settings);
    /// Kinds from agent ids: "dsh" read as dshtui, unknown ids and kinds without a display
    /// label dropped, each kind once.
    static QList<TerminalViewerCore::PaneAgentKind> normalizedAgentIDs(const QStringList &ids);

signals:
    void settingsChanged();
    void loadFailedChanged();
    void loadingChanged();

private:
    void setLoading(bool loading);
    void setLoadFailed(bool failed);

    ControlPlaneCore::ControlPlaneClient m_client;
    CodingAgentsStore *m_codingAgents;
    std::optional<ControlPlaneCore::AgentSettings> m_settings;
    bool m_loadFailed = false;
    bool m_loading = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace VaskelDesktop
