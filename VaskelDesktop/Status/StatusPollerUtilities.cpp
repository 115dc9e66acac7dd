/*
 * Runs the status poller's blocking tool calls on worker threads and hands the results back
 * through awaited tasks. It also asks whether the daemon job runs, derives the quick-start page
 * from the relay address, and turns the pairing prompt's answer into a started pairing. The
 * functions share no state. The coroutines take their arguments by value, because a suspended
 * frame can outlive the caller's variables.
 */
#include "StatusPollerUtilities.h"

#include <BrivaneCore/BrandKit.h>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::StatusPollerUtilities {

namespace {

namespace Provision = DaemonProvisionCore::DaemonProvision;

bool isTrimmedSpace(QChar c)
{
    // Covers the tab and the Unicode space separators, such as the no-break space. Line breaks
    // belong to other categories, so they end the trimming.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QCoro::Task<std::optional<bool>> pairIfPresent(QString code, QPointer<QObject> poller,
                                               PairWithCode pair)
{
    // Checked once, before `pair` is called. An empty result means the poller was gone, while
    // false is the pairing's own answer; a poller destroyed during the wait does not change the
    // result.
    if (!poller)
        co_return std::nullopt;
    const QCoro::Task<bool> pairing = pair(code);
    const bool paired = co_await pairing;
    co_return paired;
}

} // namespace

QCoro::Task<ToolRunner::DaemonCommandResult> runDaemonCommandOffMain(QString executablePath,
                                                                     QStringList arguments,
                                                                     std::optional<QString> qrToken,
                                                                     DaemonCommand run)
{
    // The lambda holds its own copies of the inputs, since the worker reads them while this
    // coroutine is suspended.
    const QFuture<ToolRunner::DaemonCommandResult> running =
        QtConcurrent::run([run = std::move(run), executablePath, arguments, qrToken] {
            return run(executablePath, arguments, qrToken);
        });
    co_return co_await running;
}

QCoro::Task<ToolRunner::DaemonCommandResult> runDaemonCommandOffMain(QStringList arguments,
                                                                     std::optional<QString> qrToken)
{
    const QCoro::Task<ToolRunner::DaemonCommandResult> running = runDaemonCommandOffMain(
        ToolRunner::daemonExecutablePath(), std::move(arguments), std::move(qrToken),
        [](const QString &path, const QStringList &args, const std::optional<QString> &token) {
            return ToolRunner::runDaemonCommand(path, args, token);
        });
    co_return co_await running;
}

bool daemonLaunchdJobRuns(const Provision::LaunchctlRunner &run)
{
    return Provision::daemonIsRunning(uint(::getuid()), run);
}

bool daemonLaunchdJobRuns()
{
    return Provision::daemonIsRunning(uint(::getuid()));
}

QString relayAddress(const RelayEndpointChoice &choice)
{
    switch (choice.kind) {
    case RelayEndpointChoice::Kind::Default:
        return BrivaneCore::BrandKit::relayGlobalURL;
    case RelayEndpointChoice::Kind::Alternative:
        return BrivaneCore::BrandKit::relayChinaURL;
    case RelayEndpointChoice::Kind::Custom:
        // Custom leaves the switch for the return below, where a single slash is cut: "host//"
        // becomes "host/", and empty text stays empty.
        break;
    }
    return choice.custom.endsWith(u'/') ? choice.custom.chopped(1) : choice.custom;
}

QUrl quickstartURL(const RelayEndpointChoice &choice)
{
    // Decided by the address text and not by the kind, so a custom address with the host word also
    // gets the alternative page. The match is case-sensitive.
    const bool alternative = relayAddress(choice).contains(kAlternativeHostWord);
    const QString origin = alternative ? QString(BrivaneCore::BrandKit::marketingChinaURL)
                                       : QString(BrivaneCore::BrandKit::marketingGlobalURL);
    return QUrl(origin + u"/quickstart"_s);
}

QString normalizedPairingCode(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // The bounds keep the two indexes from crossing, so text made only of spaces gives an empty
    // code.
    while (begin < end && isTrimmedSpace(text[begin]))
        ++begin;
    while (end > begin && isTrimmedSpace(text[end - 1]))
        --end;
    QString code = text.sliced(begin, end - begin);
    // Takes out U+0020 only: " ab 1" followed by a tab becomes "AB1", while a tab between two
    // characters stays.
    code.remove(u' ');
    return code.toUpper();
}

std::optional<QCoro::Task<std::optional<bool>>> handlePairWithCodeResponse(int response,
                                                                           const QString &fieldText,
                                                                           QPointer<QObject> poller,
                                                                           PairWithCode pair)
{
    if (response != kFirstButtonResponse)
        return std::nullopt;
    // `fieldText` is read before this plain function returns, and the task gets its own string, so
    // the caller's reference need not outlive the call.
    const QString code = normalizedPairingCode(fieldText);
    if (code.isEmpty())
        return std::nullopt;
    return pairIfPresent(code, std::move(poller), std::move(pair));
}

QCoro::Task<std::optional<double>> processAgeSeconds(std::optional<qint64> pid)
{
    // Without a pid the task finishes at once and uses no worker thread.
    if (!pid)
        co_return std::nullopt;
    const qint64 id = *pid;
    const QFuture<std::optional<double>> measuring =
        QtConcurrent::run([id] { return ToolRunner::processElapsedSeconds(id); });
    co_return co_await measuring;
}

} // namespace VaskelDesktop::StatusPollerUtilities
