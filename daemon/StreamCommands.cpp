/*
 * Connects live terminal streams to the command registry and routes later one-shot requests to the
 * stream they belong to. An attach request creates a stream and enters it in a shared map under
 * its session id; input and detach look it up there, and the stream's `ended` signal takes it out
 * again. The handlers for watching, attaching, input and detaching hold that shared state
 * together. The owner-input query stands apart: it needs only a pane id and reads what
 * `TerminalAttachOwnerInput` has recorded.
 */
#include "StreamCommands.h"

#include "CommandRegistry.h"
#include "DaemonContext.h"
#include "RosterMonitor.h"
#include "TerminalAttachOwnerInput.h"
#include "TerminalAttachStream.h"
#include "Tmux.h"
#include "TmuxCommands.h"
#include "TmuxPanes.h"

#include <BrivaneCore/TerminalProtocol.h>

#include <QPointer>

#include <map>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

// What the stream commands share: the roster behind every watch, and the live attachments by
// session id. The registry's one-shot handlers do not learn which connection a request came
// on, so input and detach find their attachment by the session id alone; that id is the
// attach request's random id, which only its own client knows.
struct StreamState
{
    std::shared_ptr<Tmux> tmux;
    std::unique_ptr<RosterMonitor> roster;
    // The map does not own the streams. A `QPointer` turns null when its stream is destroyed, so
    // an entry left behind can be recognised instead of dangling.
    std::map<QString, QPointer<TerminalAttachStream>> attachments;

    // Lookup also tidies up: an entry whose stream is gone or has ended is erased and reported as
    // absent. The result is a plain pointer, good only while the stream lives, so it should not be
    // kept.
    TerminalAttachStream *attachment(const QString &sessionId)
    {
        const auto found = attachments.find(sessionId);
        if (found == attachments.end())
            return nullptr;
        if (!found->second || found->second->hasEnded()) {
            attachments.erase(found);
            return nullptr;
        }
        return found->second;
    }
};

// Request id "7" gives "local-7"; clients must send this full form as "sessionId".
QString sessionIdOf(const QString &attachId)
{
    return u"local-"_s + attachId;
}

void startAttach(const std::shared_ptr<StreamState> &state, std::shared_ptr<StreamReply> reply,
                 const QJsonObject &args)
{
    const std::expected<AttachArguments, QString> arguments = AttachArguments::fromJson(args);
    if (!arguments) {
        reply->fail(arguments.error());
        return;
    }
    const QString sessionId = sessionIdOf(reply->id());
    if (state->attachment(sessionId)) {
        reply->fail(u"terminal session already attached"_s);
        return;
    }
    auto *stream = new TerminalAttachStream(state->tmux, reply.get(), *arguments);
    state->attachments.insert_or_assign(sessionId, stream);
    // The connection lasts as long as the stream, so a strong pointer here would keep the roster
    // and the map alive after the registry has dropped its handlers.
    const std::weak_ptr<StreamState> weak = state;
    QObject::connect(stream, &TerminalAttachStream::ended, stream, [weak, sessionId, stream] {
        const std::shared_ptr<StreamState> shared = weak.lock();
        if (!shared)
            return;
        const auto found = shared->attachments.find(sessionId);
        // After a lookup has pruned an ended stream, a new one may hold the same session id.
        // Comparing pointers keeps a late signal of the old stream from removing its successor.
        if (found != shared->attachments.end() && found->second == stream)
            shared->attachments.erase(found);
    });
    // Started last, since a stream that ends at once must already find its map entry and the
    // `ended` handler in place.
    stream->start();
}

// State and arguments are taken by value so that they live in the coroutine's frame; references
// could dangle once it suspends.
QCoro::Task<CommandOutcome> terminalInput(std::shared_ptr<StreamState> state, QJsonObject args)
{
    const QJsonValue data = args.value("data"_L1);
    if (!data.isString())
        co_return CommandOutcome::fail(u"data must be a string"_s);
    const std::optional<QByteArray> frame =
        BrivaneCore::TerminalProtocol::frameFromBase64(data.toString());
    if (!frame)
        co_return CommandOutcome::fail(u"terminal-input: data not valid base64"_s);
    // A missing "sessionId" matches nothing, because every key starts with "local-", and so ends
    // as "not found".
    TerminalAttachStream *stream = state->attachment(args.value("sessionId"_L1).toString());
    if (!stream)
        co_return CommandOutcome::fail(u"terminal session not found"_s);
    // `stream` is used before the wait and not after it, as the attachment may end in the
    // meantime.
    const QCoro::Task<CommandOutcome> handled = stream->input(*frame);
    co_return co_await handled;
}

QCoro::Task<CommandOutcome> terminalDetach(std::shared_ptr<StreamState> state, QJsonObject args)
{
    TerminalAttachStream *stream = state->attachment(args.value("sessionId"_L1).toString());
    if (!stream)
        co_return CommandOutcome::fail(u"terminal session not found"_s);
    // The map entry is not erased here; that is left to the `ended` handler or to the next lookup.
    stream->detach();
    co_return CommandOutcome::ok(QJsonObject());
}

// Taking `args` by reference works because this body never awaits: the task runs to its end within
// the call. An added `co_await` would need a copy.
QCoro::Task<CommandOutcome> ownerInputState(const QJsonObject &args)
{
    const QJsonValue pane = args.value("paneId"_L1);
    if (!pane.isString() || !isPaneId(pane.toString()))
        co_return CommandOutcome::fail(u"invalid paneId: expected \"%\" and digits"_s);
    co_return CommandOutcome::ok(TerminalAttachOwnerInput::state(pane.toString()));
}

} // namespace

void registerStreamCommands(CommandRegistry &registry, DaemonContext &, std::shared_ptr<Tmux> tmux)
{
    auto state = std::make_shared<StreamState>();
    state->tmux = tmux;
    // The pointer is copied into the state before it is moved here, so attachments and roster
    // share one `Tmux`; swapping these two lines would leave the state with null.
    state->roster = std::make_unique<RosterMonitor>(std::move(tmux));

    registry.addStream(u"watch"_s,
                       [state](std::shared_ptr<StreamReply> reply, const QJsonObject &) {
                           state->roster->addWatcher(std::move(reply));
                       });
    registry.addStream(u"terminal-attach"_s,
                       [state](std::shared_ptr<StreamReply> reply, const QJsonObject &args) {
                           startAttach(state, std::move(reply), args);
                       });
    registry.addOneShot(u"terminal-input"_s,
                        [state](const QJsonObject &args) { return terminalInput(state, args); });
    registry.addOneShot(u"terminal-detach"_s,
                        [state](const QJsonObject &args) { return terminalDetach(state, args); });
    registry.addOneShot(u"owner-input-state"_s, ownerInputState);
}

void registerStreamCommands(CommandRegistry &registry, DaemonContext &context)
{
    registerStreamCommands(registry, context, makeTmux(context));
}

} // namespace Daemon
