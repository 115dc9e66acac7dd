/*
 * Detects which environment components are present and installs the managed terminal engine,
 * keeping both results as observable state. A refresh goes from Idle through Verifying to
 * Confirming, or straight to Confirming when a usable cache entry exists; start() continues only
 * from Confirming and ends in Done or Failed. The blocking probe and install run through
 * QtConcurrent, and their results come back to finishDetection() and finishInstall(), which change
 * the state. Detection and install share one cache entry in the defaults store: a finished probe
 * writes it and a successful install removes it. State changes go through setters that signal only
 * when a value really differs.
 */
#include "Setup/EnvProvisionerManager.h"

#include "Setup/EnvComponentProbe.h"
#include "Setup/ManagedTmuxDescriptor.h"

#include <DaemonProvisionCore/DaemonProvision.h>
#include <DesktopIsolationCore/DataHome.h>
#include <DesktopIsolationCore/Defaults.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <DesktopIsolationCore/DesktopIsolationGates.h>
#include <DesktopIsolationCore/Environment.h>
#include <DesktopIsolationCore/VaskelIdentity.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <cmath>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

using ComponentState = EnvProvisionerManager::ComponentState;
using DetectedComponents = EnvProvisionerManager::DetectedComponents;

/// 2001-01-01T00:00:00Z, the origin of the cache's time stamps, in Unix seconds.
constexpr double kReferenceDateUnixSeconds = 978'307'200.0;
/// Time stamps further than this from the origin cannot be a detection of ours.
constexpr double kLargestTimestampSeconds = 1e11;

// Ties a JSON key to the member it fills, so that writing and reading the cache walk the same
// table and cannot disagree about names.
struct ComponentField
{
    QString key;
    ComponentState DetectedComponents::*member;
};

// Adding a row makes its key required in fromJson(), so entries stored without it stop decoding
// and the next refresh probes instead.
const QList<ComponentField> &componentFields()
{
    static const QList<ComponentField> fields{
        {u"homebrew"_s, &DetectedComponents::homebrew}, {u"tmux"_s, &DetectedComponents::tmux},
        {u"starship"_s, &DetectedComponents::starship}, {u"fish"_s, &DetectedComponents::fish},
        {u"ghostty"_s, &DetectedComponents::ghostty},
    };
    return fields;
}

const auto kInstalledKey = u"installed"_s;
const auto kWillInstallKey = u"willInstall"_s;

// Reads one state written as an object with a single marker key, such as {"installed": {}}. Only
// the presence of the key matters; what its inner object holds is not looked at.
std::expected<ComponentState, QString> decodeState(const QString &component,
                                                   const QJsonValue &value)
{
    if (!value.isObject())
        return std::unexpected(u"The state of \"%1\" is not an object."_s.arg(component));
    const QJsonObject object = value.toObject();
    const bool installed = object.contains(kInstalledKey);
    // Equality covers both bad cases at once: with both keys it compares true with true, with
    // neither it compares false with false. Past this line exactly one key is present, so
    // `installed` alone decides the result.
    if (installed == object.contains(kWillInstallKey))
        return std::unexpected(u"Invalid number of keys found, expected one."_s);
    if (!object.value(installed ? kInstalledKey : kWillInstallKey).isObject())
        return std::unexpected(u"The state of \"%1\" holds no object."_s.arg(component));
    return installed ? ComponentState::Installed : ComponentState::WillInstall;
}

} // namespace

// setPhase() relies on this to decide whether to signal, so failing again with the same text while
// already Failed notifies nobody.
bool operator==(const EnvProvisionerManager::Phase &a, const EnvProvisionerManager::Phase &b)
{
    using Kind = EnvProvisionerManager::Phase::Kind;
    if (a.kind != b.kind)
        return false;
    return (a.kind != Kind::Failed && a.kind != Kind::VerificationFailed) || a.message == b.message;
}

QByteArray EnvProvisionerManager::DetectionCache::toJson() const
{
    QJsonObject states;
    for (const ComponentField &field : componentFields()) {
        const bool installed = components.*field.member == ComponentState::Installed;
        states.insert(field.key,
                      QJsonObject{{installed ? kInstalledKey : kWillInstallKey, QJsonObject()}});
    }
    // Qt counts from 1970, the cache from 2001, so the offset is subtracted: 2001-01-02T00:00:00Z
    // is 978,393,600 Unix seconds and is stored as 86400. Milliseconds survive as the fraction.
    const double seconds = double(ts.toMSecsSinceEpoch()) / 1000.0 - kReferenceDateUnixSeconds;
    return QJsonDocument(QJsonObject{{u"ts"_s, seconds}, {u"components"_s, states}})
        .toJson(QJsonDocument::Compact);
}

// All or nothing: the first missing or malformed component fails the whole entry, so a caller
// never gets a half-filled set of states.
std::expected<EnvProvisionerManager::DetectionCache, QString>
EnvProvisionerManager::DetectionCache::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(error.errorString());
    if (!document.isObject())
        return std::unexpected(u"The detection cache is not an object."_s);
    const QJsonObject root = document.object();
    const QJsonValue ts = root.value(u"ts"_s);
    // The bound also keeps the conversion below in range: 1e11 seconds plus the offset, times
    // 1000, is about 1e14 and fits a 64-bit integer, whereas rounding an arbitrarily large double
    // would not.
    if (!ts.isDouble() || std::abs(ts.toDouble()) > kLargestTimestampSeconds)
        return std::unexpected(u"\"ts\" is not a time stamp."_s);
    const QJsonValue states = root.value(u"components"_s);
    if (!states.isObject())
        return std::unexpected(u"\"components\" is not an object."_s);

    DetectionCache cache;
    // Reverses the arithmetic of toJson(): 86400.5 becomes 978,393,600,500 ms. Rounding rather
    // than truncating absorbs the small binary error of the stored fraction, which could otherwise
    // lose a millisecond.
    const auto unixMs = std::llround((ts.toDouble() + kReferenceDateUnixSeconds) * 1000.0);
    cache.ts = QDateTime::fromMSecsSinceEpoch(unixMs, Qt::UTC);
    for (const ComponentField &field : componentFields()) {
        const QJsonObject object = states.toObject();
        if (!object.contains(field.key))
            return std::unexpected(u"No value for the key \"%1\"."_s.arg(field.key));
        const auto state = decodeState(field.key, object.value(field.key));
        if (!state)
            return std::unexpected(state.error());
        cache.components.*field.member = *state;
    }
    return cache;
}

// The values are matched to the fields by position, so their order must follow the declaration.
// The lambda around installManagedTmux() also picks the overload without arguments.
EnvProvisionerManager::Services EnvProvisionerManager::Services::live()
{
    return {
        &EnvProvisionerManager::probeComponents,
        [] { return EnvProvisionerManager::resourcesFolder(); },
        [] { return EnvProvisionerManager::installManagedTmux(); },
    };
}

EnvProvisionerManager *EnvProvisionerManager::shared()
{
    // Lives as long as the process; never torn down.
    static EnvProvisionerManager *const manager =
        new EnvProvisionerManager(DesktopIsolationCore::DesktopIsolation::defaults());
    return manager;
}

// `m_defaults` is declared before `m_agentSetupDeferred`, so the pointer has already been moved
// into the member when the flag is read through it. A missing flag counts as not deferred.
EnvProvisionerManager::EnvProvisionerManager(
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults, Services services, QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults)), m_services(std::move(services)),
      m_steps(initialSteps()),
      m_agentSetupDeferred(m_defaults->value(QLatin1String(kAgentSetupDeferredKey), false).toBool())
{}

QList<EnvProvisionerManager::StepStatus> EnvProvisionerManager::initialSteps()
{
    return {{u"tmux"_s, u"Terminal engine"_s, false}};
}

void EnvProvisionerManager::refreshIfIdle()
{
    if (m_agentSetupDeferred)
        return;
    if (m_phase.kind == Phase::Kind::Idle)
        refresh(false);
}

void EnvProvisionerManager::refresh(bool force)
{
    if (!force) {
        // Verifying and Running have work in flight, and Confirming already holds a result waiting
        // for start(); an unforced refresh must not discard either.
        switch (m_phase.kind) {
        case Phase::Kind::Verifying:
        case Phase::Kind::Confirming:
        case Phase::Kind::Running:
            return;
        case Phase::Kind::Idle:
        case Phase::Kind::Done:
        case Phase::Kind::Failed:
        case Phase::Kind::VerificationFailed:
            break;
        }
    }
    resetRun();
    if (!force) {
        if (const auto cached = loadCachedDetection()) {
            // The states are applied before the phase changes, so a listener that reacts to
            // Confirming already reads the detected components. finishDetection() keeps the same
            // order.
            apply(*cached);
            setPhase(Phase::confirming());
            return;
        }
    }
    // Set before the probe is launched, so that a further unforced refresh returns early instead
    // of probing twice.
    setPhase(Phase::verifying());
    // A forced refresh during a probe starts another one; each result is published as it comes.
    QCoro::connect(detectComponentState(), this,
                   [this](const DetectedComponents &components) { finishDetection(components); });
}

void EnvProvisionerManager::finishDetection(const DetectedComponents &components)
{
    apply(components);
    storeCachedDetection(components);
    setPhase(Phase::confirming());
}

void EnvProvisionerManager::start()
{
    namespace Isolation = DesktopIsolationCore::DesktopIsolation;
    if (m_phase.kind != Phase::Kind::Confirming)
        return;
    // The gate and the descriptor check both run before Running is announced, so these refusals go
    // directly from Confirming to Failed without starting a worker.
    if (!Isolation::permits(Isolation::HostAction::packageInstall)) {
        setPhase(Phase::failed(QString::fromLatin1(kIsolatedMessage)));
        return;
    }
    if (!tmuxDescriptorInResources(m_services.resourcesFolder())) {
        setPhase(Phase::failed(QString::fromLatin1(kNotIncludedMessage)));
        return;
    }
    // Leaving Confirming here makes a second start() return at its first check, which keeps it
    // from launching a parallel install.
    setPhase(Phase::running());
    QCoro::connect(QtConcurrent::run(m_services.installManagedTmux), this,
                   [this](bool installed) { finishInstall(installed); });
}

// A failure changes only the phase: steps, cache entry and component states stay as they were.
void EnvProvisionerManager::finishInstall(bool installed)
{
    if (!installed) {
        setPhase(Phase::failed(QString::fromLatin1(kSetupFailedMessage)));
        return;
    }
    // Edited as a copy and handed over whole, so setSteps() can compare old with new and signals
    // once at most.
    QList<StepStatus> steps = m_steps;
    for (StepStatus &step : steps)
        step.done = true;
    setSteps(steps);
    // The next visit probes afresh and sees the new engine.
    m_defaults->remove(QLatin1String(kDetectionCacheKey));
    // The install tells nothing about the other components, so only the engine's state is updated
    // here. Done comes last so that its listeners find steps and state already current.
    setComponentState(m_tmuxState, ComponentState::Installed,
                      &EnvProvisionerManager::tmuxStateChanged);
    setPhase(Phase::done());
}

QCoro::Task<DetectedComponents> EnvProvisionerManager::detectComponentState()
{
    // The coroutine keeps its own copy of the function, so nothing is read from the store once the
    // task is suspended.
    const auto probe = m_services.probe;
    co_return co_await QtConcurrent::run(probe);
}

DetectedComponents EnvProvisionerManager::probeComponents()
{
    const QString home = DesktopIsolationCore::platformHomeDirectory();
    const QString dataHome =
        DesktopIsolationCore::DataHome::resolve(DesktopIsolationCore::processEnvironment(), home);
    return EnvComponentProbe::probe(home, dataHome, EnvComponentProbe::Tests::live());
}

void EnvProvisionerManager::resetRun()
{
    setPhase(Phase::idle());
    setLog({});
    setSteps(initialSteps());
}

void EnvProvisionerManager::apply(const DetectedComponents &components)
{
    setComponentState(m_homebrewState, components.homebrew,
                      &EnvProvisionerManager::homebrewStateChanged);
    setComponentState(m_tmuxState, components.tmux, &EnvProvisionerManager::tmuxStateChanged);
    setComponentState(m_starshipState, components.starship,
                      &EnvProvisionerManager::starshipStateChanged);
    setComponentState(m_fishState, components.fish, &EnvProvisionerManager::fishStateChanged);
    setComponentState(m_ghosttyState, components.ghostty,
                      &EnvProvisionerManager::ghosttyStateChanged);
}

std::optional<DetectedComponents> EnvProvisionerManager::loadCachedDetection() const
{
    // An absent entry reads as an empty byte array. Absent, undecodable and expired entries all
    // end the same way, with no value, and make refresh() run the probe.
    const QByteArray data = m_defaults->value(QLatin1String(kDetectionCacheKey)).toByteArray();
    if (data.isEmpty())
        return std::nullopt;
    const auto cache = DetectionCache::fromJson(data);
    if (!cache)
        return std::nullopt;
    const auto age = std::chrono::milliseconds(cache->ts.msecsTo(QDateTime::currentDateTimeUtc()));
    // The limit itself is already too old: an entry 86,399 seconds old is used, one of 86,400 is
    // not. A stamp in the future gives a negative age and passes.
    if (age >= kDetectionCacheMaxAge)
        return std::nullopt;
    return cache->components;
}

void EnvProvisionerManager::storeCachedDetection(const DetectedComponents &components)
{
    const DetectionCache cache{QDateTime::currentDateTimeUtc(), components};
    m_defaults->setValue(QLatin1String(kDetectionCacheKey), cache.toJson());
}

QString EnvProvisionerManager::tmuxDescriptorFileName()
{
    QString arch = QSysInfo::currentCpuArchitecture();
    // Qt reports "x86_64" where the file names use "x64", giving tmux-linux-x64.json. Other names,
    // such as "arm64", pass through unchanged.
    if (arch == u"x86_64"_s)
        arch = u"x64"_s;
    return u"tmux-linux-%1.json"_s.arg(arch);
}

std::optional<QString> EnvProvisionerManager::resourcesFolder()
{
    // Resolving the link gives the real location of the running binary, independent of the working
    // directory and of any symbolic link it was started through.
    const QString executable = QFileInfo(u"/proc/self/exe"_s).canonicalFilePath();
    // For an executable in /opt/app/bin this yields /opt/app/libexec/nelvar; cleanPath() folds the
    // ".." away textually.
    const QString folder =
        QDir::cleanPath(QFileInfo(executable).absolutePath() + u"/../libexec/nelvar"_s);
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    return folder;
}

bool EnvProvisionerManager::tmuxDescriptorInResources()
{
    return tmuxDescriptorInResources(resourcesFolder());
}

bool EnvProvisionerManager::tmuxDescriptorInResources(const std::optional<QString> &resources)
{
    return resources &&
           QFileInfo::exists(DesktopIsolationCore::joinPath(*resources, tmuxDescriptorFileName()));
}

bool EnvProvisionerManager::installManagedTmux()
{
    return installManagedTmux(resourcesFolder());
}

// Each precondition returns false before any process exists, and the caller cannot tell them apart
// from a failed run: finishInstall() reports one message for them all.
bool EnvProvisionerManager::installManagedTmux(const std::optional<QString> &resources)
{
    namespace DataHome = DesktopIsolationCore::DataHome;
    const QString home = DesktopIsolationCore::platformHomeDirectory();
    const QString dataHome = DataHome::resolve(DesktopIsolationCore::processEnvironment(), home);
    // Resolved with an empty environment, this is the data home without any override. The gate
    // receives it next to the one in effect.
    const QString defaultHome = DataHome::resolve({}, home);
    if (!DesktopIsolationCore::VaskelIdentity::permitsProvisioning(dataHome, defaultHome))
        return false;
    if (!resources)
        return false;
    QFile file(DesktopIsolationCore::joinPath(*resources, tmuxDescriptorFileName()));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto descriptor = ManagedTmuxDescriptor::fromJson(file.readAll());
    if (!descriptor)
        return false;
    const auto daemon = DaemonProvisionCore::DaemonProvision::embeddedDaemonURL(resources);
    if (!daemon)
        return false;

    // Started directly, never through a shell: the descriptor's values stay plain arguments.
    QProcess process;
    // The child reads this process's own standard input, and its output goes to the null device,
    // so no pipe has to be drained while this thread blocks.
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The command expects its values by position: URL, checksum, then the size as decimal digits.
    process.start(*daemon, {QString::fromLatin1(kInstallCommand), descriptor->url,
                            descriptor->sha256, QString::number(descriptor->sizeBytes)});
    // False here means that the program could not be launched at all, in which case there is no
    // exit status to judge.
    if (!process.waitForStarted(-1))
        return false;
    // The return value is ignored because it is also false for a process that has already ended;
    // the verdict comes from the exit status and code.
    process.waitForFinished(-1);
    // Both tests are needed, as the exit code means something only after a normal exit and a
    // crashed child must count as a failure.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The member is assigned before the signal, so a slot that calls phase() sees the new value. The
// other setters follow the same order.
void EnvProvisionerManager::setPhase(const Phase &phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

void EnvProvisionerManager::setLog(const QStringList &log)
{
    if (m_log == log)
        return;
    m_log = log;
    emit logChanged();
}

void EnvProvisionerManager::setSteps(const QList<StepStatus> &steps)
{
    if (m_steps == steps)
        return;
    m_steps = steps;
    emit stepsChanged();
}

// Takes the field and its signal together, so one compare-and-notify routine serves every
// component. The caller must pass a matching pair, since nothing checks that they belong together.
void EnvProvisionerManager::setComponentState(ComponentState &field, ComponentState state,
                                              void (EnvProvisionerManager::*notify)())
{
    if (field == state)
        return;
    field = state;
    emit(this->*notify)();
}

} // namespace VaskelDesktop

#include "moc_EnvProvisionerManager.cpp"
