#pragma once

#include "Settings/TmuxSourceSettingsModel.h"

#include <ControlPlaneCore/ControlPlaneClient.h>

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <stop_token>

namespace VaskelDesktop {

/// The daemon's tmux source choice, read and changed through the control socket. The daemon's
/// answer is the truth: nothing is kept between runs. Main thread only.
class LiveTmuxSourceSettings : public TmuxSourceSettingsModel
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kRequestTimeout{10};

    /// The instance on the default socket with the control token of the environment.
    static LiveTmuxSourceSettings &shared();

    /// Settings that ask the daemon behind `client`.
    explicit LiveTmuxSourceSettings(ControlPlaneCore::ControlPlaneClient client,
                                    QObject *parent = nullptr);

    const ControlPlaneCore::ControlPlaneClient &client() const { return m_client; }

    /// "vaskel" until the first listing.
    QString currentSource() const override { return m_currentSource; }
    QList<TmuxSourceCandidate> candidates() const override { return m_candidates; }
    bool isRefreshing() const override { return m_refreshing; }
    bool isSwitching() const override { return m_switching; }
    std::optional<QString> lastError() const override { return m_lastError; }

    /// Lists the daemon's sources; the result is dropped when `stop` was requested meanwhile.
    QCoro::Task<> refreshSources(std::stop_token stop) override;
    /// Asks the daemon to read `source`; true when it accepted, even when it fell back.
    QCoro::Task<bool> switchSource(QString source) override;

private:
    LiveTmuxSourceSettings();

    ControlPlaneCore::ControlPlaneClient m_client;
    QString m_currentSource;
    QList<TmuxSourceCandidate> m_candidates;
    bool m_refreshing = false;
    bool m_switching = false;
    std::optional<QString> m_lastError;
};

} // namespace VaskelDesktop
