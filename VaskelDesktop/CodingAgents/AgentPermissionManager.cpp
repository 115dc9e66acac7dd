/*
 * Decides from a JSON document in the data home whether autonomous mode is on and, if so, runs one
 * permission pass. The pass is bracketed by a counter, from which the updating state and its
 * signal are derived. With the mode off the counter is never touched, so no signal is sent.
 */
#include "CodingAgents/AgentPermissionManager.h"

#include <DesktopIsolationCore/DataHome.h>
#include <DesktopIsolationCore/Environment.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <QCoro/QCoroTimer>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace VaskelDesktop {

namespace {

constexpr int kDocumentVersion = 1;

QString dataHome()
{
    return DesktopIsolationCore::DataHome::resolve(DesktopIsolationCore::processEnvironment(),
                                                   DesktopIsolationCore::platformHomeDirectory());
}

/// Re-applies the agents' permission settings. There are no settings to apply yet, so the pass
/// only lets the event loop turn once, as a pass on its own queue would.
QCoro::Task<> runPermissionPass()
{
    co_await QCoro::sleepFor(0ms);
}

} // namespace

AgentPermissionManager::AgentPermissionManager(QObject *parent) : QObject(parent) {}

AgentPermissionManager &AgentPermissionManager::shared()
{
    // Never deleted, so its destructor cannot run during static teardown.
    static auto *const manager = new AgentPermissionManager;
    return *manager;
}

QCoro::Task<> AgentPermissionManager::reconcile()
{
    if (!storedModeIsEnabled(dataHome()))
        co_return;
    // The manager may be destroyed while the pass is suspended; the guarded pointer then turns
    // null and the decrement is skipped.
    QPointer self(this);
    addPendingOperations(1);
    co_await runPermissionPass();
    if (self)
        self->addPendingOperations(-1);
}

bool AgentPermissionManager::storedModeIsEnabled(const QString &dataHome)
{
    QFile file(DesktopIsolationCore::joinPath(dataHome, QLatin1String(kModeDocument)));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return false;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(u"version"_s);
    // A missing key yields an undefined value, which fails the type check just as the string "1"
    // does.
    if (!version.isDouble() || version.toDouble() != kDocumentVersion)
        return false;
    const QJsonValue enabled = object.value(u"enabled"_s);
    if (!enabled.isBool() || !object.value(u"updatedAtMs"_s).isDouble())
        return false;
    // Enabled without a recorded consent reads as off.
    return enabled.toBool() && object.value(u"consentedAtMs"_s).isDouble();
}

void AgentPermissionManager::addPendingOperations(int delta)
{
    // Signals only when the count crosses zero: 0 to 1 emits true, 1 to 2 and back emit nothing, 1
    // to 0 emits false.
    const bool wasUpdating = isUpdating();
    m_pendingOperations += delta;
    if (isUpdating() != wasUpdating)
        emit isUpdatingChanged(isUpdating());
}

} // namespace VaskelDesktop

#include "moc_AgentPermissionManager.cpp"
