#pragma once

#include "Updates/UpdateResult.h"

#include <UpdateCheckerCore/UpdateChannel.h>
#include <UpdateCheckerCore/UpdateParser.h>

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

class StartupPresentationGate;

/// Whether a newer build is offered to this installation, and whether the release catalogue
/// allows installing it from here. One instance, owned by the application; main thread only.
/// A check reads "/downloads/releases.json" on the relay host once (8 s, no retry), or the
/// address in VASKEL_UPDATE_URL_OVERRIDE, and judges it against the running build on the
/// user's channel. Only the newest check publishes.
class UpdateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(VaskelDesktop::UpdateResult result READ result NOTIFY resultChanged)

public:
    using Evaluation = UpdateCheckerCore::UpdateParser::Evaluation;
    using CatalogSource = std::function<QCoro::Task<Evaluation>()>;
    using Channel = UpdateCheckerCore::UpdateChannel;

    /// What the network gave for the catalogue request.
    struct CatalogResponse
    {
        QByteArray body;
        /// The HTTP status; absent when the answer was not an HTTP response.
        std::optional<int> status;
    };
    /// Loads one request; the error is the failure's description.
    using DataLoader =
        std::function<QCoro::Task<std::expected<CatalogResponse, QString>>(QNetworkRequest)>;

    static constexpr std::chrono::milliseconds kRequestTimeout{8000};
    static constexpr auto kUrlOverrideVariable = "VASKEL_UPDATE_URL_OVERRIDE";
    /// The withdrawn-builds list among the console's resources.
    static constexpr auto kWithdrawnListFileName = "releases-withdrawn.json";

    /// A checker whose channel choice lives in `defaults` (the application passes the standard
    /// store, not the isolated one; null reads and keeps the channel in memory only).
    explicit UpdateChecker(std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                           QObject *parent = nullptr);
    ~UpdateChecker() override;

    UpdateResult result() const { return m_result; }
    /// True until an evaluation says otherwise.
    bool allowsCatalogInstall() const { return m_allowsCatalogInstall; }
    Channel updateChannel() const { return m_channel; }
    /// Stores and publishes a different channel, then checks again when `recheck` is true;
    /// the same channel does nothing at all.
    void setUpdateChannel(Channel channel, bool recheck);

    /// The running build: the override, else the build number compiled in (a sign and leading
    /// zeros allowed, nothing trimmed), else 0.
    qint64 ownBuild() const;

    /// Runs one check: a pending restart that is still ahead is published without fetching;
    /// otherwise `Checking`, then the catalogue's outcome unless a newer check started meanwhile.
    QCoro::Task<> check();
    /// Waits for the first window to be presented, then checks once.
    void startFirstCheck(StartupPresentationGate &gate);
    /// How many checks were started.
    int checksStarted() const { return m_generation; }
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults() const { return m_defaults; }

    /// Test hooks. A catalogue source stands in for the fetch and the evaluation.
    void setCatalogSource(CatalogSource source) { m_source = std::move(source); }
    void setDataLoader(DataLoader loader) { m_loader = std::move(loader); }
    void setOwnBuildOverride(std::optional<qint64> build) { m_ownBuildOverride = build; }
    /// The relay base address the host comes from; the relay settings' by default.
    void setRelayAddress(std::function<QString()> address) { m_relayAddress = std::move(address); }
    /// The withdrawn-builds list; the resource bundle's by default (none when it lacks one).
    void setWithdrawnListPath(std::optional<QString> path) { m_withdrawnListPath = std::move(path); }

signals:
    void resultChanged(const VaskelDesktop::UpdateResult &result);
    void allowsCatalogInstallChanged(bool allows);
    void updateChannelChanged(VaskelDesktop::UpdateChecker::Channel channel);

protected:
    /// Publishes `result`; emits only when it differs from the current one.
    void setResult(const UpdateResult &result);

private:
    QCoro::Task<std::expected<Evaluation, QString>> fetchAndEvaluate(int generation,
                                                                      bool *superseded);
    void setAllowsCatalogInstall(bool allows);
    QString relayHost() const;
    std::optional<QString> withdrawnListPath() const;

    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    UpdateResult m_result;
    bool m_allowsCatalogInstall = true;
    Channel m_channel = Channel::Stable;
    CatalogSource m_source;
    DataLoader m_loader;
    std::optional<qint64> m_ownBuildOverride;
    std::function<QString()> m_relayAddress;
    std::optional<std::optional<QString>> m_withdrawnListPath;
    int m_generation = 0;
};

} // namespace VaskelDesktop
