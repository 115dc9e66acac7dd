/*
 * Keeps the launch-at-login state on the owner's thread while the blocking service calls run in
 * the thread pool. setEnabled() and applyPolicyIfNeeded() raise m_isUpdating, await the worker,
 * check that the object still exists and then store the result through setters that signal only
 * real changes. m_isUpdating turns away overlapping switches and refreshes, m_statusRevision
 * discards overtaken refreshes, and m_hasAppliedPolicy lets the start-up rule take over from the
 * first read.
 */
#include "App/LaunchAtLoginSettings.h"

#include "App/MainAppLoginItemService.h"

#include <DesktopIsolationCore/Defaults.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <BuildIdentityValues.h>

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

QString fileURLText(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

} // namespace

LaunchAtLoginSettings::LaunchAtLoginSettings(
    std::shared_ptr<HostPlatform::LoginItemService> service,
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults, QString currentBundleURL,
    QString installedLocationPrefix, QObject *parent)
    : QObject(parent), m_service(std::move(service)), m_defaults(std::move(defaults)),
      m_currentBundleURL(std::move(currentBundleURL)),
      m_installedLocationPrefix(std::move(installedLocationPrefix))
{
    // Set before the read starts, so setEnabled() and refreshStatus() return at once until the
    // first status is known or the start-up rule has finished.
    m_isUpdating = true;
    readInitialStatus();
}

LaunchAtLoginSettings &LaunchAtLoginSettings::shared()
{
    // Allocated once and not deleted, so the store is not torn down by static destruction at exit.
    static auto *settings = new LaunchAtLoginSettings(
        std::make_shared<MainAppLoginItemService>(),
        DesktopIsolationCore::DesktopIsolation::defaults(), runningCopyURL(), installPrefixURL());
    return *settings;
}

QString LaunchAtLoginSettings::runningCopyURL()
{
    return fileURLText(QCoreApplication::applicationFilePath());
}

QString LaunchAtLoginSettings::installPrefixURL()
{
    QString prefix = QString::fromUtf8(VASKEL_VALUE_INSTALL_PREFIX);
    while (prefix.size() > 1 && prefix.endsWith(u'/'))
        prefix.chop(1);
    return fileURLText(prefix == u"/"_s ? prefix : prefix + u'/');
}

std::optional<bool> LaunchAtLoginSettings::ownerPreference() const
{
    return m_defaults->boolValue(QString::fromLatin1(kOwnerPreferenceKey));
}

QCoro::Task<> LaunchAtLoginSettings::setEnabled(bool enabled)
{
    if (m_isUpdating)
        co_return;
    // Makes a start-up rule asked for meanwhile return without counting as applied, so it can
    // still run on a later call.
    m_writingPreference = true;
    ++m_statusRevision;
    setIsUpdating(true);
    // Stored before the service call, so the owner's choice stays even when the registration
    // fails.
    m_defaults->setValue(QString::fromLatin1(kOwnerPreferenceKey), enabled);

    // The object may be destroyed while this coroutine is suspended, so no member may be used
    // after the await until the pointer has been checked.
    QPointer self(this);
    // The future is made outside the await: GCC 12 mishandles temporaries with destructors
    // inside a co_await expression.
    QFuture<LaunchAtLoginPolicy::RegistrationOutcome> registration =
        QtConcurrent::run([service = m_service, enabled] {
            // The lambda holds its own shared_ptr to the service, which keeps it alive for the
            // worker even if this object is gone.
            return LaunchAtLoginPolicy::setRegistered(enabled, *service);
        });
    const auto outcome = co_await registration;
    if (!self)
        co_return;

    setStatus(outcome.status);
    setLastError(outcome.error);
    // After a failure the recorded location stays as it was.
    if (!outcome.error) {
        if (enabled)
            m_defaults->setValue(QString::fromLatin1(kRecordedBundleURLKey), m_currentBundleURL);
        else
            m_defaults->remove(QString::fromLatin1(kRecordedBundleURLKey));
    }
    m_writingPreference = false;
    setIsUpdating(false);
}

QCoro::Task<> LaunchAtLoginSettings::refreshStatus()
{
    if (m_isUpdating)
        co_return;
    // If one refresh takes revision 5 and a second takes 6 before the first returns, the first
    // finds 6 and drops its status.
    const qint64 revision = ++m_statusRevision;
    QPointer self(this);
    const LaunchAtLoginPolicy::Status status = co_await readStatus();
    if (self && m_statusRevision == revision)
        setStatus(status);
}

QCoro::Task<>
LaunchAtLoginSettings::applyPolicyIfNeeded(DesktopIsolationCore::Environment environment)
{
    if (environment.value(QString::fromLatin1(kSkipPolicyVariable)) == u"1"_s)
        co_return;
    if (!m_currentBundleURL.startsWith(m_installedLocationPrefix))
        co_return;
    // m_isUpdating is deliberately not a condition here: it is still true during the first status
    // read, and the rule may start before that read ends.
    if (m_hasAppliedPolicy || m_writingPreference)
        co_return;
    m_hasAppliedPolicy = true;
    // Overtakes a refresh still in flight, whose older status would otherwise replace the rule's
    // result.
    ++m_statusRevision;
    setIsUpdating(true);

    const std::optional<bool> preference = ownerPreference();
    const QVariant recordedValue = m_defaults->value(QString::fromLatin1(kRecordedBundleURLKey));
    // Keeps "never recorded" apart from a stored text; with no record, an enabled item is
    // registered again.
    const std::optional<QString> recorded =
        recordedValue.isValid() ? std::optional(recordedValue.toString()) : std::nullopt;

    QPointer self(this);
    QFuture<LaunchAtLoginPolicy::ReconcileOutcome> reconciliation = QtConcurrent::run(
        [service = m_service, preference, recorded, current = m_currentBundleURL] {
            return LaunchAtLoginPolicy::reconcileAtLaunch(preference, recorded, current, *service);
        });
    const auto outcome = co_await reconciliation;
    if (!self)
        co_return;

    setStatus(outcome.status);
    // When the rule registered nothing, an earlier error and the recorded location are left alone.
    if (outcome.registered) {
        setLastError(outcome.error);
        if (!outcome.error)
            m_defaults->setValue(QString::fromLatin1(kRecordedBundleURLKey), m_currentBundleURL);
    }
    setIsUpdating(false);
}

QCoro::Task<> LaunchAtLoginSettings::readInitialStatus()
{
    QPointer self(this);
    const LaunchAtLoginPolicy::Status status = co_await readStatus();
    // Once the start-up rule has begun it sets both fields itself.
    if (!self || m_hasAppliedPolicy)
        co_return;
    // Only the start-up rule can overtake this read, since the other operations turn back while
    // m_isUpdating is true.
    setStatus(status);
    setIsUpdating(false);
}

QCoro::Task<LaunchAtLoginPolicy::Status> LaunchAtLoginSettings::readStatus() const
{
    QFuture<LaunchAtLoginPolicy::Status> status =
        QtConcurrent::run([service = m_service] { return service->status(); });
    co_return co_await status;
}

void LaunchAtLoginSettings::setStatus(LaunchAtLoginPolicy::Status status)
{
    if (m_status == status)
        return;
    // Stored before the signal, so a slot that calls status() already sees the new value.
    m_status = status;
    emit statusChanged(m_status);
}

void LaunchAtLoginSettings::setLastError(const std::optional<QString> &error)
{
    if (m_lastError == error)
        return;
    m_lastError = error;
    emit lastErrorChanged();
}

void LaunchAtLoginSettings::setIsUpdating(bool updating)
{
    if (m_isUpdating == updating)
        return;
    m_isUpdating = updating;
    emit isUpdatingChanged(m_isUpdating);
}

} // namespace VaskelDesktop

#include "moc_LaunchAtLoginSettings.cpp"
