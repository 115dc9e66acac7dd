/*
 * Probes the machine for tmux and agents on a worker thread, publishes the findings as main-thread
 * properties, and asks the daemon once to attach when tmux is there but no agent runs. A pass goes
 * from `runPreflight` through `shouldRun` to the `probe` coroutine, which hands its findings to
 * `apply`. From there `autoAttachIfNeeded` may start `autoAttach`, whose timer leads back to a
 * forced `runPreflight`. The in-flight flag keeps passes from overlapping, and the attempted flag
 * ends that loop after one round.
 */
#include "Status/TmuxPreflight.h"

#include "Setup/EnvProvisionerManager.h"
#include "Setup/TmuxDiscovery.h"

#include <DaemonProvisionCore/DaemonInstallSlot.h>
#include <DesktopIsolationCore/DataHome.h>
#include <DesktopIsolationCore/DesktopIsolationGates.h>
#include <DesktopIsolationCore/Environment.h>

#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

using DesktopIsolationCore::joinPath;

/// The daemon of the install slot for the data home, or a path that never exists when the
/// slot's layout is refused.
QString installedDaemonBinary(const QString &dataHome, const QString &home)
{
    namespace Isolation = DesktopIsolationCore::DesktopIsolation;
    const auto slot = DaemonProvisionCore::DaemonInstallSlot::path(
        dataHome, Isolation::daemonPlistPath(home), Isolation::launchLabel());
    // The fallback is still a path, so the caller needs no separate case for a refused slot.
    return slot.value_or(joinPath(dataHome, u"bin/.refused-daemon-layout"_s));
}

} // namespace

TmuxPreflight::Services TmuxPreflight::Services::live()
{
    // The lambdas capture nothing, so a worker can still be running one after the preflight is
    // destroyed.
    Services services;
    services.probe = [] {
        const QString home = DesktopIsolationCore::platformHomeDirectory();
        std::optional<QString> ownCopy;
        if (const auto resources = EnvProvisionerManager::resourcesFolder())
            ownCopy = joinPath(*resources, QString::fromLatin1(TmuxDiscovery::kResourceTmuxName));
        Findings findings;
        findings.tmuxPath = TmuxDiscovery::resolveTmuxExecutable(home, ownCopy);
        findings.hasAgentBinary = TmuxDiscovery::hasAgentBinary(home);
        // The pane probe needs a tmux path, so without tmux the answer is false and nothing is
        // run.
        findings.hasAgentRunning =
            findings.tmuxPath && TmuxDiscovery::hasRunningAgentPane(*findings.tmuxPath, home);
        return findings;
    };
    services.autoAttach = []() -> std::optional<QByteArray> {
        const QString home = DesktopIsolationCore::platformHomeDirectory();
        // Resolved once for both the binary and its environment, so the two name the same data
        // home.
        const QString dataHome = DesktopIsolationCore::DataHome::resolve(
            DesktopIsolationCore::processEnvironment(), home);
        return TmuxDiscovery::runCapturingOutput(
            installedDaemonBinary(dataHome, home), {u"daemon"_s, u"auto-attach"_s, u"--json"_s},
            autoAttachEnvironment(home, dataHome), kAutoAttachTimeout);
    };
    services.writeLine = [](const QString &line) {
        std::fputs((line + u'\n').toUtf8().constData(), stdout);
        // Flushed so that the line appears at once even when standard output is a buffered pipe or
        // file.
        std::fflush(stdout);
    };
    return services;
}

TmuxPreflight::TmuxPreflight(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{}

bool TmuxPreflight::shouldRun(bool force, const QDateTime &now, bool inFlight,
                              const std::optional<QDateTime> &lastCheckedAt, bool allPresent)
{
    if (inFlight)
        return false;
    if (force || !lastCheckedAt)
        return true;
    // With everything found 30 s ago, 30 s passes the 10 s limit but not the 60 s one, so the
    // answer is no; with one item missing it is yes.
    const auto elapsed = std::chrono::milliseconds(lastCheckedAt->msecsTo(now));
    if (elapsed < kMinimumInterval)
        return false;
    return !(allPresent && elapsed < kSettledInterval);
}

void TmuxPreflight::runPreflight(bool force, const QDateTime &now)
{
    const bool allPresent = m_hasTmux && m_hasAgentBinary && m_hasAgentRunning;
    if (!shouldRun(force, now, m_inFlight, m_lastCheckedAt, allPresent))
        return;
    // Both are set before the coroutine starts, so a second call during the probes is turned away.
    // The intervals therefore count from the start of a pass, not its end.
    m_inFlight = true;
    m_lastCheckedAt = now;
    QCoro::connect(probe(), this, [] {});
}

QCoro::Task<> TmuxPreflight::probe()
{
    // The object may be destroyed while the worker runs; the guard is checked after the wait,
    // before any member is touched.
    QPointer self(this);
    QFuture<Findings> probing = QtConcurrent::run(m_services.probe);
    const Findings findings = co_await probing;
    if (self)
        apply(findings);
}

void TmuxPreflight::apply(const Findings &findings)
{
    // Cleared before the signals go out, so a slot that asks for a forced pass is not refused as
    // in flight.
    m_inFlight = false;
    const auto publish = [this](bool &field, bool value, void (TmuxPreflight::*notify)(bool)) {
        if (field == value)
            return;
        // Stored before the signal, so a slot that reads the property sees the new value. Fields
        // published later still hold their old values at that point.
        field = value;
        emit(this->*notify)(value);
    };
    publish(m_hasTmux, findings.tmuxPath.has_value(), &TmuxPreflight::hasTmuxChanged);
    publish(m_hasAgentBinary, findings.hasAgentBinary, &TmuxPreflight::hasAgentBinaryChanged);
    publish(m_hasAgentRunning, findings.hasAgentRunning, &TmuxPreflight::hasAgentRunningChanged);
    if (!m_preflightChecked) {
        m_preflightChecked = true;
        emit preflightCheckedChanged();
    }
    if (!findings.hasAgentRunning && m_hasTmux)
        autoAttachIfNeeded();
}

void TmuxPreflight::autoAttachIfNeeded()
{
    if (m_autoAttachAttempted)
        return;
    // Set before the command runs, so the forced re-check that follows cannot start another attach
    // if it still finds no agent.
    m_autoAttachAttempted = true;
    QCoro::connect(autoAttach(), this, [] {});
}

QCoro::Task<> TmuxPreflight::autoAttach()
{
    QPointer self(this);
    QFuture<std::optional<QByteArray>> attaching = QtConcurrent::run(m_services.autoAttach);
    const std::optional<QByteArray> output = co_await attaching;
    // A command that did not start stays silent and is not retried.
    if (!self || !output)
        co_return;
    // Stateless decoding counts a sequence cut off at the end as an error. Any error empties the
    // text, and the bare prefix is still logged.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(*output);
    if (decoder.hasError())
        text.clear();
    m_services.writeLine(u"[auto-attach] "_s + text.trimmed());
    // Forced because the pass that led here is usually less than 10 s old. The timer is dropped if
    // this object goes first.
    QTimer::singleShot(m_services.recheckDelay, this,
                       [this] { runPreflight(true, QDateTime::currentDateTimeUtc()); });
}

QMap<QString, QString> TmuxPreflight::autoAttachEnvironment(const QString &home,
                                                            const QString &dataHome)
{
    // The data home goes along, so the tool attaches this console's daemon and not the one of
    // the default data home under HOME.
    QMap<QString, QString> environment = TmuxDiscovery::childEnvironment(
        home, dataHome + QString::fromLatin1(kAutoAttachPathSuffix));
    environment.insert(u"NELVAR_HOME"_s, dataHome);
    return environment;
}

} // namespace VaskelDesktop

#include "moc_TmuxPreflight.cpp"
