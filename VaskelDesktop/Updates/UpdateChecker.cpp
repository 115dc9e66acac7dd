#include "Updates/UpdateChecker.h"

#include "Account/RelaySettings.h"
#include "App/AppBuildInfo.h"
#include "App/AppResourceBundle.h"
#include "App/StartupPresentationGate.h"

#include <DesktopIsolationCore/Defaults.h>
#include <DesktopIsolationCore/Environment.h>
#include <LaunchLocationCore/InstallTree.h>
#include <UpdateCheckerCore/PendingRestartMarker.h>

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

using namespace Qt::StringLiterals;
using UpdateCheckerCore::PendingRestartVerdict;
namespace PendingRestartMarker = UpdateCheckerCore::PendingRestartMarker;

namespace VaskelDesktop {

namespace {

QCoro::Task<std::expected<UpdateChecker::CatalogResponse, QString>>
loadWithNetwork(QNetworkRequest request)
{
    QNetworkAccessManager network;
    QPointer<QNetworkReply> reply = network.get(request);
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    std::unique_ptr<QNetworkReply> owned(reply.get());
    const QVariant status = owned->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        co_return UpdateChecker::CatalogResponse{owned->readAll(), status.toInt()};
    switch (owned->error()) {
    case QNetworkReply::NoError:
        // Answered, but not over HTTP (a file address in the override).
        co_return UpdateChecker::CatalogResponse{owned->readAll(), std::nullopt};
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        // The transfer time-out cancels the request.
        co_return std::unexpected(u"The request timed out."_s);
    default:
        co_return std::unexpected(owned->errorString());
    }
}

QCoro::Task<> checkOnceShown(QPointer<UpdateChecker> checker, StartupPresentationGate *gate)
{
    co_await gate->wait();
    if (checker)
        co_await checker->check();
}

} // namespace

UpdateChecker::UpdateChecker(std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                             QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults))
{
    if (m_defaults)
        m_channel = UpdateCheckerCore::UpdateChannelPreference::load(*m_defaults);
}

UpdateChecker::~UpdateChecker() = default;

void UpdateChecker::setUpdateChannel(Channel channel, bool recheck)
{
    if (channel == m_channel)
        return;
    if (m_defaults)
        UpdateCheckerCore::UpdateChannelPreference::save(channel, *m_defaults);
    m_channel = channel;
    emit updateChannelChanged(channel);
    if (recheck)
        check();
}

qint64 UpdateChecker::ownBuild() const
{
    if (m_ownBuildOverride)
        return *m_ownBuildOverride;
    const QString text = AppBuildInfo::infoString(QLatin1String(AppBuildInfo::kBuildNumberKey));
    return LaunchLocationCore::InstallTree::decimalBuildNumber(text.isEmpty() ? u"0"_s : text)
        .value_or(0);
}

void UpdateChecker::startFirstCheck(StartupPresentationGate &gate)
{
    checkOnceShown(QPointer(this), &gate);
}

QCoro::Task<> UpdateChecker::check()
{
    const int generation = ++m_generation;
    bool unreadableTarget = false;
    if (PendingRestartMarker::exists()) {
        switch (UpdateCheckerCore::PendingRestartVerification::verdict(
            ownBuild(), PendingRestartMarker::targetBuild())) {
        case PendingRestartVerdict::StillPending:
            setResult(UpdateResult::pendingRestart());
            co_return;
        case PendingRestartVerdict::VerifiedOnTarget:
            PendingRestartMarker::clear();
            break;
        case PendingRestartVerdict::UnknownTarget:
            unreadableTarget = true;
            break;
        }
    }
    setResult(UpdateResult::checking());
    QPointer self(this);
    std::expected<Evaluation, QString> evaluation;
    if (m_source) {
        auto reading = m_source();
        evaluation = co_await std::move(reading);
    } else {
        bool superseded = false;
        auto fetching = fetchAndEvaluate(generation, &superseded);
        evaluation = co_await std::move(fetching);
        if (superseded)
            co_return;
    }
    if (!self || generation != m_generation)
        co_return;
    if (!evaluation) {
        setResult(UpdateResult::failed(evaluation.error()));
        co_return;
    }
    const auto kind = evaluation->result.kind;
    if (unreadableTarget && kind != UpdateResult::Kind::Failed &&
        kind != UpdateResult::Kind::RetryableFailure)
        PendingRestartMarker::clear();
    setAllowsCatalogInstall(evaluation->allowsCatalogInstall);
    setResult(evaluation->result);
}

QCoro::Task<std::expected<UpdateChecker::Evaluation, QString>>
UpdateChecker::fetchAndEvaluate(int generation, bool *superseded)
{
    const QString host = relayHost();
    const auto environment = DesktopIsolationCore::processEnvironment();
    const QString variable = QLatin1String(kUrlOverrideVariable);
    const QString address = environment.contains(variable)
                                ? environment.value(variable)
                                : UpdateCheckerCore::UpdateParser::releasesURLString(host);
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid())
        co_return Evaluation{UpdateResult::failed(u"Invalid update URL."_s), m_allowsCatalogInstall};

    QNetworkRequest request(url);
    request.setTransferTimeout(int(kRequestTimeout.count()));
    QPointer self(this);
    const DataLoader loader = m_loader ? m_loader : DataLoader(loadWithNetwork);
    // Tasks are held before they are awaited: GCC 12 destroys the temporaries of an awaited
    // call's full expression twice.
    auto loading = loader(request);
    const auto response = co_await std::move(loading);
    if (!self || generation != m_generation) {
        *superseded = true;
        co_return std::unexpected(QString());
    }
    if (!response)
        co_return std::unexpected(response.error());
    if (!response->status)
        co_return Evaluation{
            UpdateResult::failed(u"The update catalog returned an invalid response."_s),
            m_allowsCatalogInstall};

    const QByteArray body = response->body;
    const int status = *response->status;
    const qint64 build = ownBuild();
    const Channel channel = m_channel;
    const std::optional<QString> policy = withdrawnListPath();
    auto evaluating = QtConcurrent::run([=] {
        return UpdateCheckerCore::UpdateParser::evaluateResponse(body, status, build, host,
                                                                 channel, policy);
    });
    std::expected<Evaluation, QString> evaluation = co_await evaluating;
    co_return evaluation;
}

void UpdateChecker::setResult(const UpdateResult &result)
{
    if (m_result == result)
        return;
    m_result = result;
    emit resultChanged(result);
}

void UpdateChecker::setAllowsCatalogInstall(bool allows)
{
    if (m_allowsCatalogInstall == allows)
        return;
    m_allowsCatalogInstall = allows;
    emit allowsCatalogInstallChanged(allows);
}

QString UpdateChecker::relayHost() const
{
    const QString address =
        m_relayAddress ? m_relayAddress() : RelaySettings::shared().endpoint().baseURLText();
    const QString host = QUrl(address).host();
    return host.isEmpty() ? address : host;
}

std::optional<QString> UpdateChecker::withdrawnListPath() const
{
    if (m_withdrawnListPath)
        return *m_withdrawnListPath;
    const auto bundle = AppResourceBundle::bundle();
    if (!bundle)
        return std::nullopt;
    const QString path = QDir(*bundle).filePath(QLatin1String(kWithdrawnListFileName));
    return QFileInfo::exists(path) ? std::optional(path) : std::nullopt;
}

} // namespace VaskelDesktop

#include "moc_UpdateChecker.cpp"
