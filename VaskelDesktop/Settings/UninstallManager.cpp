/*
 * Uninstalls by running the vaskel tool twice: a dry run whose JSON answer becomes the plan, then
 * an execution that confirms that plan by its id. The public methods check the current state, set
 * the next one and start a coroutine; the coroutine awaits the runner and turns the exit code and
 * output into the following state. A failure carries the plan if there was one, and retry() uses
 * that to decide which step to repeat. The blocking process work runs on a pool thread, while the
 * state changes after the await.
 */
#include "Settings/UninstallManager.h"

#include <BrivaneCore/BrandKit.h>
#include <DaemonProvisionCore/DaemonAutostart.h>
#include <DesktopIsolationCore/DesktopIsolation.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <DesktopIsolationCore/DesktopIsolationGates.h>
#include <DesktopIsolationCore/VaskelIdentity.h>

#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

namespace Isolation = DesktopIsolationCore::DesktopIsolation;
using BrivaneCore::BrandKit::displayName;

constexpr auto kRefusalText = "Open the installed Brivane app to uninstall the stable daemon.";
constexpr int kKillWaitMs = 2000;

QString decodedUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    // One invalid byte discards the whole text. An empty standard output then fails to parse as
    // JSON, and an empty standard error gives way to the fixed message.
    return decoder.hasError() ? QString() : text;
}

DesktopIsolationCore::Environment withTerminalColours(DesktopIsolationCore::Environment environment)
{
    const QString term = environment.value(u"TERM"_s);
    // Only a missing, empty or "dumb" TERM is replaced; a value such as "screen" stays, as does
    // any COLORTERM already set.
    if (term.isEmpty() || term == u"dumb"_s)
        environment.insert(u"TERM"_s, u"xterm-256color"_s);
    if (!environment.contains(u"COLORTERM"_s))
        environment.insert(u"COLORTERM"_s, u"truecolor"_s);
    return environment;
}

// Puts the reason where a failing tool would write its error, with an exit code that is never 0,
// so previewOutcome() and executionOutcome() show it without a case of their own.
UninstallManager::RunResult notRun(const QString &text)
{
    return {-1, {}, text};
}

/// One JSON object, and nothing after it but white space.
template <typename T> BrivaneCore::Decoded<T> decodeAnswer(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(BrivaneCore::DecodeError{error.errorString()});
    if (!document.isObject())
        return std::unexpected(BrivaneCore::DecodeError{u"the answer is not a JSON object"_s});
    return T::fromJson(document.object());
}

} // namespace

BrivaneCore::Decoded<UninstallManager::ManualTCC>
UninstallManager::ManualTCC::fromJson(const QJsonValue &value)
{
    BrivaneCore::JsonReader reader(value, QLatin1StringView("ManualTCC"));
    ManualTCC grant;
    grant.id = reader.requiredString(QLatin1StringView("id"));
    grant.title = reader.requiredString(QLatin1StringView("title"));
    grant.detail = reader.requiredString(QLatin1StringView("detail"));
    grant.settingsURL = reader.requiredString(QLatin1StringView("settingsURL"));
    return reader.finish(std::move(grant));
}

BrivaneCore::Decoded<UninstallManager::Plan>
UninstallManager::Plan::fromJson(const QJsonValue &value)
{
    BrivaneCore::JsonReader reader(value, QLatin1StringView("Plan"));
    Plan plan;
    plan.planId = reader.requiredString(QLatin1StringView("planId"));
    plan.removeLocalData = reader.requiredBool(QLatin1StringView("removeLocalData"));
    plan.willRemove = reader.requiredList<Item>(QLatin1StringView("willRemove"));
    plan.retained = reader.requiredList<Item>(QLatin1StringView("retained"));
    plan.manualTCC = reader.requiredList<ManualTCC>(QLatin1StringView("manualTCC"));
    plan.notice = reader.requiredString(QLatin1StringView("notice"));
    return reader.finish(std::move(plan));
}

BrivaneCore::Decoded<UninstallManager::Execution>
UninstallManager::Execution::fromJson(const QJsonValue &value)
{
    BrivaneCore::JsonReader reader(value, QLatin1StringView("Execution"));
    Execution execution;
    execution.plan = reader.required<Plan>(QLatin1StringView("plan"));
    execution.fullyClean = reader.requiredBool(QLatin1StringView("fullyClean"));
    execution.completion = reader.requiredString(QLatin1StringView("completion"));
    return reader.finish(std::move(execution));
}

UninstallManager::ToolContext UninstallManager::ToolContext::current()
{
    ToolContext context;
    context.dataHome = DesktopIsolationCore::VaskelIdentity::resolvedDataHome();
    context.accountHome = Isolation::passwdHomeDirectory();
    context.isolated = Isolation::isIsolated();
    context.environment = DesktopIsolationCore::processEnvironment();
    return context;
}

UninstallManager &UninstallManager::shared()
{
    // Created at the first call and never deleted, so no destructor runs at exit while other
    // objects may still use it. As a QObject it belongs to the thread that calls first.
    static auto *manager = new UninstallManager(&UninstallManager::runCLI);
    return *manager;
}

UninstallManager::UninstallManager(Runner runner, QObject *parent)
    : QObject(parent), m_runner(std::move(runner))
{}

void UninstallManager::setRemoveLocalData(bool on)
{
    if (m_removeLocalData == on)
        return;
    m_removeLocalData = on;
    emit removeLocalDataChanged();
}

void UninstallManager::preview()
{
    if (m_state.kind == State::Kind::Previewing)
        return;
    // Set before the coroutine starts: a runner that finishes without suspending would otherwise
    // have its result overwritten by Previewing.
    setState(State::previewing());
    QCoro::connect(runPreview(dryRunArguments(m_removeLocalData)), this, [] {});
}

void UninstallManager::execute()
{
    if (m_state.kind != State::Kind::Preview || !m_state.plan)
        return;
    // A copy, since setState() replaces m_state and the plan within it.
    const Plan plan = *m_state.plan;
    if (!Isolation::permits(Isolation::HostAction::uninstall)) {
        // Keeps the plan, so a retry comes back through this check.
        setState(State::failed(u"Uninstall is disabled: this is an isolated instance."_s, plan));
        return;
    }
    setState(State::executing(plan));
    QCoro::connect(runExecution(executeArguments(plan.planId, m_removeLocalData), plan), this,
                   [] {});
}

void UninstallManager::reset()
{
    // A running step cannot be reset, because its result would still arrive and replace Idle.
    if (m_state.kind == State::Kind::Previewing || m_state.kind == State::Kind::Executing)
        return;
    setState(State::idle());
}

void UninstallManager::retry()
{
    if (m_state.kind != State::Kind::Failed)
        return;
    if (const std::optional<Plan> plan = m_state.plan) {
        // execute() accepts only the Preview state, so the kept plan is put back first. The same
        // plan id is confirmed again without a new dry run; without a plan the preview itself
        // failed and is repeated.
        setState(State::preview(*plan));
        execute();
    } else {
        preview();
    }
}

QCoro::Task<UninstallManager::RunResult> UninstallManager::runCLI(QStringList arguments)
{
    // runTool() blocks until the process ends, so it runs on a pool thread. The context is read
    // there afresh for every run.
    QFuture<RunResult> run =
        QtConcurrent::run([arguments] { return runTool(ToolContext::current(), arguments); });
    co_return co_await run;
}

UninstallManager::RunResult UninstallManager::runTool(const ToolContext &context,
                                                      const QStringList &arguments)
{
    // Checked before any process exists: an isolated instance, or a data home that is not the
    // production one of this account, gets only the refusal text.
    if (context.isolated || !DaemonProvisionCore::DaemonAutostart::isProductionUninstallHome(
                                context.dataHome, context.accountHome))
        return notRun(QString::fromLatin1(kRefusalText));

    QProcess process;
    process.setProgram(DesktopIsolationCore::joinPath(context.dataHome, u"bin/vaskel"_s));
    process.setArguments(arguments);
    process.setProcessEnvironment(DesktopIsolationCore::toProcessEnvironment(
        Isolation::childEnvironment(withTerminalColours(context.environment))));
    // Keeps diagnostics out of standard output, which must hold nothing but the JSON object.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start();
    if (!process.waitForStarted()) {
        return notRun(u"Unable to launch the "_s + displayName + u" uninstaller: "_s +
                      process.errorString());
    }
    // QProcess reads both pipes into its buffers while it waits, so a chatty tool never stalls.
    if (!process.waitForFinished(int(context.timeout.count()))) {
        // The second wait is bounded as well, so a process that is slow to die delays the answer
        // by at most kKillWaitMs more.
        process.kill();
        process.waitForFinished(kKillWaitMs);
        return notRun(u"The "_s + displayName + u" uninstaller did not finish within "_s +
                      QString::number(context.timeout.count() / 1000) + u" seconds."_s);
    }
    const QString out = decodedUtf8(process.readAllStandardOutput());
    const QString err = decodedUtf8(process.readAllStandardError());
    // The exit code means nothing after a crash, so -1 makes sure that a crash is never taken for
    // success.
    const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {status, out, err};
}

QStringList UninstallManager::dryRunArguments(bool removeLocalData)
{
    QStringList arguments{u"uninstall"_s, u"--dry-run"_s, u"--json"_s};
    if (removeLocalData)
        arguments << u"--remove-local-data"_s;
    return arguments;
}

QStringList UninstallManager::executeArguments(const QString &planId, bool removeLocalData)
{
    // The id ties the execution to the plan that the dry run returned.
    QStringList arguments{u"uninstall"_s, u"--execute"_s, u"--confirm"_s, planId, u"--json"_s};
    if (removeLocalData)
        arguments << u"--remove-local-data"_s;
    return arguments;
}

UninstallManager::State UninstallManager::previewOutcome(const RunResult &result)
{
    if (result.exitCode != 0) {
        const QString message = result.standardError.trimmed();
        // Carries no plan, which makes retry() run the preview again.
        return State::failed(message.isEmpty() ? u"Uninstall preview failed."_s : message, {});
    }
    const auto plan = decodeAnswer<Plan>(result.standardOutput);
    if (!plan) {
        return State::failed(QString(displayName) +
                                 u" returned an unreadable uninstall preview: "_s +
                                 plan.error().description,
                             {});
    }
    return State::preview(*plan);
}

// Both failures keep the plan, even when the tool exited with 0 and only its answer was
// unreadable, so retry() repeats the execution and not the preview.
UninstallManager::State UninstallManager::executionOutcome(const RunResult &result,
                                                           const Plan &plan)
{
    if (result.exitCode != 0) {
        const QString message = result.standardError.trimmed();
        return State::failed(
            message.isEmpty() ? u"Uninstall stopped safely. You can retry."_s : message, plan);
    }
    const auto execution = decodeAnswer<Execution>(result.standardOutput);
    if (!execution) {
        return State::failed(u"Uninstall finished with an unreadable journal response: "_s +
                                 execution.error().description,
                             plan);
    }
    return State::completed(*execution);
}

void UninstallManager::setState(const State &state)
{
    // An equal state emits nothing, so observers hear only real changes.
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

QCoro::Task<> UninstallManager::runPreview(QStringList arguments)
{
    // The manager may be destroyed while the runner is suspended. The pointer is tested after the
    // await, and members are touched only if it is still set.
    QPointer self(this);
    const QCoro::Task<RunResult> run = m_runner(arguments);
    const RunResult result = co_await run;
    if (self)
        setState(previewOutcome(result));
}

// Takes the plan by value, so the coroutine holds its own copy until the outcome is known,
// whatever happens to m_state meanwhile.
QCoro::Task<> UninstallManager::runExecution(QStringList arguments, Plan plan)
{
    QPointer self(this);
    const QCoro::Task<RunResult> run = m_runner(arguments);
    const RunResult result = co_await run;
    if (self)
        setState(executionOutcome(result, plan));
}

} // namespace VaskelDesktop

#include "moc_UninstallManager.cpp"
