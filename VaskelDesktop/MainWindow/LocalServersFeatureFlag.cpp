/*
 * Decides whether the local servers page exists by asking first the local daemon, then the relay.
 * A refresh turns the flag off when the daemon answers or the relay address is unusable; otherwise
 * fetchFlag requests the flag map, decodedFlags checks it and isEnabled reads two names from it.
 * The outcome passes through setEnabled, which signals real changes only. Both coroutines resume
 * after waits during which objects may have gone, so they check guarded pointers first.
 */
#include "MainWindow/LocalServersFeatureFlag.h"

#include "Account/RelaySettings.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/MainWindowRouter.h"
#include "Status/StatusPoller.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroSignal>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr auto kFlagsPath = "/api/feature-flags?platform=linux";

/// The body's "flags" map; absent when the body is not an object with a "flags" object whose
/// every value is a Boolean.
std::optional<QHash<QString, bool>> decodedFlags(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue flags = document.object().value("flags"_L1);
    if (!flags.isObject())
        return std::nullopt;
    QHash<QString, bool> result;
    const QJsonObject object = flags.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One value of another type rejects the whole map: with a true and b 1 the result is
        // absent, which fetchFlag reports as false.
        if (!it.value().isBool())
            return std::nullopt;
        result.insert(it.key(), it.value().toBool());
    }
    return result;
}

} // namespace

LocalServersFeatureFlag::LocalServersFeatureFlag(QObject *parent)
    : LocalServersFeatureFlag(Sources{}, parent)
{}

LocalServersFeatureFlag::LocalServersFeatureFlag(Sources sources, QObject *parent)
    : QObject(parent), m_sources(std::move(sources)),
      m_network(m_sources.network ? m_sources.network : new QNetworkAccessManager(this))
{
    if (!m_sources.localDaemonAnswers) {
        // The limit is passed in seconds, 250 ms becoming 0.25, and the target is read at each
        // call, so a machine switch counts from the next refresh.
        m_sources.localDaemonAnswers = [] {
            return localDaemonAnswersPing(std::chrono::duration<double>(kPingTimeout).count(),
                                          ActiveMachineStore::shared().target());
        };
    }
    if (!m_sources.relayBaseURL)
        m_sources.relayBaseURL = [] { return RelaySettings::shared().endpoint().baseURLText(); };
}

LocalServersFeatureFlag::~LocalServersFeatureFlag() = default;

LocalServersFeatureFlag &LocalServersFeatureFlag::shared()
{
    static LocalServersFeatureFlag flag;
    return flag;
}

bool LocalServersFeatureFlag::isEnabled(const QHash<QString, bool> &flags)
{
    // Either name is enough: the first false or missing and the second true still gives true.
    if (flags.value(u"local_servers_enabled"_s, false))
        return true;
    return flags.value(u"localdev_tunnel"_s, false);
}

void LocalServersFeatureFlag::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged(m_enabled);
}

MainWindowRouter &LocalServersFeatureFlag::router() const
{
    return m_sources.router ? *m_sources.router : MainWindowRouter::shared();
}

QCoro::Task<> LocalServersFeatureFlag::refresh()
{
    QPointer self(this);
    const bool localAnswers = co_await m_sources.localDaemonAnswers();
    if (!self)
        co_return;
    if (localAnswers) {
        setEnabled(false);
        co_return;
    }
    const QString baseText = m_sources.relayBaseURL();
    const QUrl base(baseText, QUrl::StrictMode);
    if (baseText.isEmpty() || !base.isValid()) {
        setEnabled(false);
        co_return;
    }
    // The flags path is absolute, so it replaces the base address's own path and query.
    const QUrl url = base.resolved(QUrl(QString::fromLatin1(kFlagsPath)));
    if (!url.isValid() || url.isEmpty()) {
        setEnabled(false);
        co_return;
    }
    const bool enabled = co_await fetchFlag(url);
    if (!self)
        co_return;
    setEnabled(enabled);
    // Tested even when the flag did not change, and after a failed request too, since fetchFlag
    // then gives false. setEnabled comes first, so listeners hear of the change before the router
    // moves.
    if (!m_enabled && router().selectedSurface() == u"local-servers"_s)
        router().select(u"terminal-viewer"_s);
}

QCoro::Task<bool> LocalServersFeatureFlag::fetchFlag(QUrl url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(int(std::chrono::milliseconds(kFetchTimeout).count()));
    QPointer<QNetworkReply> reply = m_network->get(request);
    // The wait is skipped for a reply already finished, whose signal would not come again.
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    if (!reply)
        co_return false;
    // The caller has to dispose of the reply; deletion is deferred, so it can still be read below.
    reply->deleteLater();
    // Any HTTP answer counts, whatever its status; only no answer at all is a failure.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_return false;
    const std::optional<QHash<QString, bool>> flags = decodedFlags(reply->readAll());
    co_return flags &&isEnabled(*flags);
}

} // namespace VaskelDesktop

#include "moc_LocalServersFeatureFlag.cpp"
