#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

class QNetworkAccessManager;

namespace VaskelDesktop {

class MainWindowRouter;

/// Whether the local servers page exists: false at every launch, switched on by the relay's
/// feature flags. While false the router refuses "local-servers" and the rail and the "Go" menu
/// leave it out. Main thread only.
class LocalServersFeatureFlag : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    /// What a refresh asks. Every field left empty takes the application's own: the local
    /// daemon's ping (0.25 s, false while a remote machine is active), the relay settings' base
    /// address, a network manager of the flag's own and the shared router.
    struct Sources
    {
        std::function<QCoro::Task<bool>()> localDaemonAnswers;
        std::function<QString()> relayBaseURL;
        QNetworkAccessManager *network = nullptr;
        MainWindowRouter *router = nullptr;
    };

    static constexpr std::chrono::milliseconds kPingTimeout{250};
    static constexpr std::chrono::seconds kFetchTimeout{60};
    /// How often the main window refreshes the flag while it is in the foreground.
    static constexpr std::chrono::seconds kRefreshInterval{300};

    /// A flag that is off. The application uses `shared()`; tests make their own.
    explicit LocalServersFeatureFlag(QObject *parent = nullptr);
    explicit LocalServersFeatureFlag(Sources sources, QObject *parent = nullptr);
    ~LocalServersFeatureFlag() override;

    /// The process-wide flag, created on first use.
    static LocalServersFeatureFlag &shared();

    /// True when "local_servers_enabled" is true, else the value of "localdev_tunnel", else false.
    static bool isEnabled(const QHash<QString, bool> &flags);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    /// Asks the relay (unless the local daemon answers, which turns the flag off) and updates
    /// `enabled`; every failure turns it off silently. When an answer from the relay leaves the
    /// flag off while "local-servers" is shown, the router moves to "terminal-viewer".
    QCoro::Task<> refresh();

signals:
    void enabledChanged(bool enabled);

private:
    QCoro::Task<bool> fetchFlag(QUrl url);
    MainWindowRouter &router() const;

    Sources m_sources;
    QNetworkAccessManager *m_network;
    bool m_enabled = false;
};

} // namespace VaskelDesktop
