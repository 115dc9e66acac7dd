#include "Status/StatusPoller.h"

#include "Account/RelayLatencyMonitor.h"

#include <ControlPlaneCore/ControlPlaneClient.h>
#include <DesktopIsolationCore/DataHome.h>
#include <DesktopIsolationCore/VaskelIdentity.h>

#include <BrivaneCore/JsonObject.h>

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QPromise>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

Q_LOGGING_CATEGORY(lcProvision, "com.bremaldoun.vaskel-status.daemon-provision")

constexpr auto kPermissionLossMarker = "permission-lost-on-update.json";
constexpr auto kFdaNeededMarker = "fda-needed.json";
constexpr auto kProvisionLogName = "daemon-provision.log";
constexpr auto kProvisionLogDirVar = "VASKEL_DESKTOP_PROVISION_LOG_DIR";

/// The list under "lost"; empty unless it is an array of texts.
QStringList decodePermissionLoss(const QByteArray &json)
{
    const QJsonValue lost = QJsonDocument::fromJson(json).object().value(u"lost"_s);
    if (!lost.isArray())
        return {};
    QStringList names;
    for (const QJsonValue &name : lost.toArray()) {
        if (!name.isString())
            return {};
        names.append(name.toString());
    }
    return names;
}

std::optional<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QString provisionLogFolder(const DesktopIsolationCore::Environment &environment)
{
    const QString explicitFolder = environment.value(QString::fromLatin1(kProvisionLogDirVar));
    if (!explicitFolder.isEmpty())
        return explicitFolder;
    QString state = environment.value(u"XDG_STATE_HOME"_s);
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = DesktopIsolationCore::platformHomeDirectory() + u"/.local/state"_s;
    return state + u"/Nelvar/logs"_s;
}

} // namespace

std::optional<FdaNeededMarker> FdaNeededMarker::decode(const QByteArray &json)
{
    const auto parsed = BrivaneCore::parseJsonObject(json);
    if (!parsed)
        return std::nullopt;
    const QJsonObject &object = *parsed;
    const QJsonValue paneId = object.value(u"paneId"_s);
    const QJsonValue path = object.value(u"path"_s);
    const QJsonValue ts = object.value(u"ts"_s);
    if (!paneId.isString() || !path.isString() || !ts.isDouble())
        return std::nullopt;
    return FdaNeededMarker{paneId.toString(), path.toString(), ts.toDouble()};
}

StatusPoller::StatusPoller(QObject *parent)
    : QObject(parent), m_latencyMonitor(new RelayLatencyMonitor(this))
{}

StatusPoller::~StatusPoller() = default;

void StatusPoller::refreshPermissionMarkers()
{
    refreshPermissionMarkers(DesktopIsolationCore::DataHome::resolve(
        DesktopIsolationCore::processEnvironment(), DesktopIsolationCore::platformHomeDirectory()));
}

void StatusPoller::refreshPermissionMarkers(const QString &dataHome)
{
    const QDir home(dataHome);
    const QStringList lost = decodePermissionLoss(
        readFile(home.filePath(QString::fromLatin1(kPermissionLossMarker))).value_or(QByteArray()));
    if (lost != m_permissionLostOnUpdate) {
        m_permissionLostOnUpdate = lost;
        emit permissionLostOnUpdateChanged(lost);
    }
    const auto bytes = readFile(home.filePath(QString::fromLatin1(kFdaNeededMarker)));
    const std::optional<FdaNeededMarker> fda =
        bytes ? FdaNeededMarker::decode(*bytes) : std::nullopt;
    if (fda != m_fdaNeeded) {
        m_fdaNeeded = fda;
        emit fdaNeededChanged();
    }
}

QCoro::Task<> StatusPoller::pingDaemon()
{
    QPointer self(this);
    bool answered = co_await ping();
    if (!self)
        co_return;
    if (!answered && co_await runDaemonOperation()) {
        if (!self)
            co_return;
        answered = co_await ping();
        if (!self)
            co_return;
    }
    if (self)
        setRunning(answered);
}

void StatusPoller::setPingOverride(Ping ping)
{
    m_pingOverride = std::move(ping);
}

void StatusPoller::setDaemonOperation(DaemonOperation operation)
{
    m_daemonOperation = std::move(operation);
}

QCoro::Task<bool> StatusPoller::ping()
{
    if (const Ping pingOverride = m_pingOverride)
        co_return co_await pingOverride();
    const ControlPlaneCore::ControlPlaneClient client(
        ControlPlaneCore::ControlPlaneClient::defaultSocketPath(), controlTokenFromEnvironment(),
        kPingTimeout);
    const auto result = co_await client.ping();
    co_return result && result->alive;
}

QCoro::Task<bool> StatusPoller::runDaemonOperation()
{
    if (m_operation) {
        const QFuture<bool> running = *m_operation;
        co_return co_await running;
    }
    const DaemonOperation operation = m_daemonOperation;
    if (!operation)
        co_return false; // provisioning is not available in this build
    QPointer self(this);
    QPromise<bool> promise;
    promise.start();
    m_operation = promise.future();
    const bool succeeded = co_await operation();
    if (self)
        m_operation.reset();
    promise.addResult(succeeded);
    promise.finish();
    co_return succeeded;
}

void StatusPoller::setRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    emit isRunningChanged(running);
}

void StatusPoller::setActivelyServing(bool serving)
{
    if (m_isActivelyServing == serving)
        return;
    m_isActivelyServing = serving;
    emit isActivelyServingChanged(serving);
}

void StatusPoller::setPaired(bool paired)
{
    if (m_isPaired == paired)
        return;
    m_isPaired = paired;
    emit isPairedChanged(paired);
}

std::optional<QString> controlTokenFromEnvironment()
{
    if (!qEnvironmentVariableIsSet("CONTROL_TOKEN"))
        return std::nullopt;
    return qEnvironmentVariable("CONTROL_TOKEN");
}

void recordBuildSmokeProvisioning(const QString &dataHome)
{
    const QString record =
        DesktopIsolationCore::VaskelIdentity::explicitHomeWasRedirected(dataHome)
            ? u"failure=redirectedHomeRefused disposition=buildSmokeSkipped reason=Provisioning "
              "was refused: this app was launched with an explicit VASKEL_HOME, but the running "
              "daemon's home is a different directory. Nelvar does not replace the daemon of an "
              "install it was not pointed at."_s
            : u"event=buildSmokeProvisioningSkipped reason=Staged build smoke mode does not "
              "provision or control a daemon."_s;
    const QString folder = provisionLogFolder(DesktopIsolationCore::processEnvironment());
    const QString line =
        QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + u' ' + record + u'\n';
    QFile log(QDir(folder).filePath(QString::fromLatin1(kProvisionLogName)));
    if (!QDir().mkpath(folder) || !log.open(QIODevice::WriteOnly | QIODevice::Append) ||
        log.write(line.toUtf8()) < 0)
        qCWarning(lcProvision, "could not persist provisioning failure: %s",
                  qUtf8Printable(log.errorString()));
    qCInfo(lcProvision,
           "provisionDaemonIfNeeded: skipped in explicit staged-build smoke mode (home='%s').",
           qUtf8Printable(dataHome));
}

} // namespace VaskelDesktop

#include "moc_StatusPoller.cpp"
