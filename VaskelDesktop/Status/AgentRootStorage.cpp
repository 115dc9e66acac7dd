/*
 * Moves the agent root between its file, the host and the account's preferences. Reads and writes
 * run as jobs on the serial queue, and their results come back to the main thread, where
 * applyAgentRoot updates the host and starts the publish check. The jobs capture plain values and
 * call static functions, so they stay valid if this object goes away first; each coroutine checks
 * that before it touches a member again.
 */
#include "AgentRootStorage.h"

#include "AccountPrefsClient.h"
#include "AgentRootQueue.h"
#include "SetupActionHost.h"

#include <DesktopIsolationCore/Environment.h>

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QStringDecoder>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

QString agentRootFile(const QString &dataHome)
{
    return DesktopIsolationCore::joinPath(dataHome,
                                          QString::fromLatin1(AgentRootStorage::kFileName));
}

} // namespace

AgentRootStorage::AgentRootStorage(SetupActionHost &host, QObject *parent)
    : QObject(parent), m_host(host), m_writeLine([](const QString &line) {
          // Flushed per line because standard output is block-buffered when it is not a terminal.
          std::fputs((line + u'\n').toUtf8().constData(), stdout);
          std::fflush(stdout);
      })
{}

void AgentRootStorage::setWriteLine(std::function<void(const QString &line)> writeLine)
{
    m_writeLine = std::move(writeLine);
}

QCoro::Task<> AgentRootStorage::reloadAgentRoot()
{
    // The flag is set before the first suspension and cleared on resumption, so overlapping calls
    // queue one read between them.
    if (m_readingAgentRoot)
        co_return;
    m_readingAgentRoot = true;
    QPointer self(this);
    const QString file = agentRootFile(m_host.dataHome());
    QFuture<std::optional<QString>> read =
        AgentRootQueue::run([file] { return readAgentRootFile(file); });
    const std::optional<QString> value = co_await read;
    if (!self)
        co_return;
    m_readingAgentRoot = false;
    applyAgentRoot(value);
}

QCoro::Task<> AgentRootStorage::saveAgentRoot(QString path)
{
    QPointer self(this);
    const QString home = m_host.dataHome();
    QFuture<SetupFileResult<void>> write =
        AgentRootQueue::run([home, path] { return writeAgentRootFile(home, path); });
    const SetupFileResult<void> written = co_await write;
    if (!self)
        co_return;
    // Publishing a path that was not stored would show and send a value that the next launch
    // reverts, so a failed write is reported and nothing changes.
    if (!written) {
        m_host.showErrorAlert(written.error().description);
        co_return;
    }
    applyAgentRoot(path);
}

void AgentRootStorage::applyAgentRoot(const std::optional<QString> &value)
{
    // The host is set only on a change, but the publish check runs regardless, so a reload retries
    // a send that failed or was not yet possible. Its task is not awaited: callers may finish
    // before the put does.
    if (value != m_host.agentRootPath())
        m_host.setAgentRootPath(value);
    publishAgentRootIfNeeded();
}

QCoro::Task<> AgentRootStorage::publishAgentRootIfNeeded()
{
    if (m_host.activeMachineTarget().isLocal())
        co_return;
    const std::optional<QString> path = m_host.agentRootPath();
    if (!path || path->isEmpty())
        co_return;
    AccountPrefsClient *client = m_host.relayAccountClient();
    const bool signedIn = client && client->isAuthenticated();
    // Only the last accepted value is remembered: after A and then B were accepted, A is sent
    // again. A null client counts as signed out.
    if (m_lastPublished == path || !signedIn)
        co_return;
    // No in-flight guard: a second apply before this put ends sends the value again.
    QPointer self(this);
    const QString sent = *path;
    auto put = client->putAgentRoot(sent);
    const std::expected<void, AccountPrefsError> result = co_await std::move(put);
    if (!self)
        co_return;
    // Recorded only on success, so a refused value stays eligible for the next check.
    if (result)
        m_lastPublished = sent;
    else
        m_writeLine(QString::fromLatin1(kPublishFailedPrefix) + result.error().description);
}

std::optional<QString> AgentRootStorage::readAgentRootFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll reports no failure itself; without this check a partly read path would pass as the
    // whole one.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // QString::fromUtf8 would silently put replacement characters in place of invalid bytes; the
    // decoder records the error, so damaged content counts as absent.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

SetupFileResult<void> AgentRootStorage::writeAgentRootFile(const QString &dataHome,
                                                           const QString &path)
{
    // The result is ignored because a folder that could not be created makes the open below fail.
    QDir().mkpath(dataHome);
    const QString file = agentRootFile(dataHome);
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return std::unexpected(SetupFileError::writeFailed(file, out.errorString()));
    const QByteArray bytes = (path + u'\n').toUtf8();
    // The count is in encoded bytes, not characters. Returning without a successful commit
    // discards the temporary file, so the previous content stays in place.
    if (out.write(bytes) != bytes.size() || !out.commit())
        return std::unexpected(SetupFileError::writeFailed(file, out.errorString()));
    return {};
}

} // namespace VaskelDesktop

#include "moc_AgentRootStorage.cpp"
