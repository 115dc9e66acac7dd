/*
 * Answers the daemon's requests about tmux panes, windows, agents and sources. Registration builds
 * one State and binds each command name to a coroutine that checks its JSON arguments, works
 * through the shared Tmux object and shapes the reply. Handlers suspend while tmux runs, so
 * another handler may change the State between two steps of the first. Malformed arguments give a
 * failed outcome, while several commands report an action that did not work as a successful
 * outcome whose "ok" is false; a changed handler should keep the form its callers already receive.
 */
#include "TmuxCommands.h"

#include "AgentCatalog.h"
#include "CommandRegistry.h"
#include "CrewGroups.h"
#include "DaemonContext.h"
#include "PaneImages.h"
#include "PaneInput.h"
#include "SendLedger.h"
#include "TerminalAttachRegistry.h"
#include "Tmux.h"
#include "TmuxPanes.h"
#include "TmuxSpawn.h"

#include <BrivaneCore/JsonFields.h>
#include <ControlPlaneCore/ClaudeHistoryStreamEvent.h>
#include <ControlPlaneCore/CommandResults.h>

#include <QCoro/QCoroTimer>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcessEnvironment>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

Q_LOGGING_CATEGORY(lcTmuxCommands, "vaskel.daemon.tmux")

using namespace ControlPlaneCore;

/// The longest window name taken; tmux refuses command lines much past 16 KiB.
constexpr qsizetype kMaxWindowName = 1024;
/// tmux's own limit on a window's width.
constexpr qint64 kMaxColumns = 10000;

// One instance serves all the one-shot handlers, and every running coroutine holds a share, so it
// lives until the last of them ends. It has no lock: consistency rests on handlers running on one
// thread and on not spreading a check and its update across a co_await.
struct State
{
    // Shared with whoever passed it to the registration, so a source chosen by tmux-source-set
    // takes effect for all holders.
    std::shared_ptr<Tmux> tmux;
    AgentCatalog agents;
    PaneImages images;
    /// Where spawned shells start.
    QString home;
    /// Sends that carried a client request id.
    SendLedger sends;
    /// This run of the daemon; a restarted daemon has another.
    QString sessionId;
    /// The latest submit reported per pane, client and composer session, by its "seq".
    QHash<QString, qint64> submits;
};
using StatePtr = std::shared_ptr<State>;
using Handler = QCoro::Task<CommandOutcome> (*)(StatePtr, QJsonObject);

// Success means that the command was handled. The data may still say "ok" false when the action
// itself did not work.
CommandOutcome success(const QJsonObject &data)
{
    return CommandOutcome::ok(data);
}

// The id is checked because it goes to tmux as a target, where the name of a session or window
// would be understood too and could select another pane.
std::expected<QString, QString> paneIdArgument(const QJsonObject &args)
{
    const QJsonValue value = args.value("paneId"_L1);
    if (!value.isString())
        return std::unexpected(u"paneId must be a string"_s);
    if (!isPaneId(value.toString()))
        return std::unexpected(u"invalid paneId: expected \"%\" and digits"_s);
    return value.toString();
}

/// A missing or null key is absent; another type than a string is refused.
std::expected<std::optional<QString>, QString> optionalString(const QJsonObject &args,
                                                              QLatin1StringView key)
{
    // Callers have two things to test: the outer value for a wrong type, the inner one for
    // absence. A null "submitKey" is absent, while "" is present and empty, a difference
    // sendCommand depends on.
    const QJsonValue value = args.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<QString>{};
    if (!value.isString())
        return std::unexpected(QString(key) + u" must be a string"_s);
    return std::optional<QString>(value.toString());
}

/// Why tmux could not keep `name` as it is: a NUL ends a command-line argument, an unpaired
/// surrogate has no UTF-8 form, and a very long name makes the command line too long.
std::optional<QString> windowNameRefusal(const QString &name)
{
    if (name.contains(QChar(u'\0')))
        return u"windowName must not contain a NUL character"_s;
    if (!QStringView(name).isValidUtf16())
        return u"windowName is not valid Unicode"_s;
    // The size counts UTF-16 units, so a character outside the basic plane counts twice: 600 emoji
    // of that kind make 1200 and are refused. The longest accepted name takes at most 3072 bytes
    // as UTF-8.
    if (name.size() > kMaxWindowName)
        return u"windowName is longer than %1 characters"_s.arg(kMaxWindowName);
    return std::nullopt;
}

QString startFolder(const DaemonContext &context)
{
    // An unset HOME, or one that is no longer a folder, falls back to the home of the daemon's own
    // process. The folder is looked up once, at registration.
    const QString home = context.environment.value(u"HOME"_s);
    return QFileInfo(home).isDir() ? home : QDir::homePath();
}

/// The text of a joined capture: trailing spaces dropped from every line (joining keeps them),
/// and the blank rows below the last written line left out.
QString paneText(const QByteArray &captured)
{
    // Spaces go first, so that a row of nothing but spaces turns into an empty line the second
    // loop can drop. For example "a  ", "   " and the empty piece after the final newline come out
    // as "a". Blank lines between written ones stay.
    QList<QByteArray> lines = captured.split('\n');
    for (QByteArray &line : lines) {
        qsizetype end = line.size();
        while (end > 0 && line.at(end - 1) == ' ')
            --end;
        line.truncate(end);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return QString::fromUtf8(lines.join('\n'));
}

QCoro::Task<CommandOutcome> listPanesCommand(StatePtr state, QJsonObject)
{
    // An empty listing gives an empty "panes" array; only an error from listPanes fails the
    // command.
    const QCoro::Task<std::expected<QList<PaneEntry>, QString>> listing = listPanes(*state->tmux);
    const std::expected<QList<PaneEntry>, QString> panes = co_await listing;
    if (!panes)
        co_return CommandOutcome::fail(panes.error());
    QJsonArray rows;
    for (const PaneEntry &pane : *panes)
        rows.append(pane.toJson());
    co_return success({{"panes"_L1, rows}});
}

// The start line -2000 counts back from the top of the visible screen, so the text covers up to
// 2000 lines of scroll-back and then the screen itself.
QCoro::Task<CommandOutcome> captureCommand(StatePtr state, QJsonObject args)
{
    const auto paneId = paneIdArgument(args);
    if (!paneId)
        co_return CommandOutcome::fail(paneId.error());
    // The screen and some history, with its colours as escape sequences. Wrapped lines are
    // joined, so text the pane wrapped (an awaiting marker, say) reads as it was written.
    const QCoro::Task<TmuxResult> capturing = state->tmux->run(
        {u"capture-pane"_s, u"-p"_s, u"-e"_s, u"-J"_s, u"-S"_s, u"-2000"_s, u"-t"_s, *paneId});
    const TmuxResult result = co_await capturing;
    if (!result.ok())
        co_return CommandOutcome::fail(result.errorText());
    co_return success(PaneCapture{*paneId, paneText(result.output)}.toJson());
}

// Every argument is checked before the ledger is touched, so a refused request leaves no entry and
// can be repeated with the same id once corrected. From there an id goes through begin, delivery
// and finish.
QCoro::Task<CommandOutcome> sendCommand(StatePtr state, QJsonObject args)
{
    const auto paneId = paneIdArgument(args);
    if (!paneId)
        co_return CommandOutcome::fail(paneId.error());
    const QJsonValue text = args.value("text"_L1);
    if (!text.isString())
        co_return CommandOutcome::fail(u"text must be a string"_s);
    // Both are read before either is judged; when both are wrong, the error for submitKey is the
    // one reported.
    const auto submitKey = optionalString(args, "submitKey"_L1);
    const auto requestId = optionalString(args, "clientRequestId"_L1);
    if (!submitKey || !requestId)
        co_return CommandOutcome::fail(!submitKey ? submitKey.error() : requestId.error());
    // No submit key means Enter; an empty one means the text is only typed.
    const QString key = submitKey->value_or(u"Enter"_s);
    if (!key.isEmpty() && !isKeyName(key))
        co_return CommandOutcome::fail(u"invalid submitKey"_s);

    // Upper case makes two spellings of one id the same entry; sendQueueStatusCommand converts its
    // id in the same way. A send without an id skips the ledger, so repeating it types the text
    // again.
    const QString id = requestId->value_or(QString()).toUpper();
    if (!id.isEmpty()) {
        // A known id gets the recorded result and types nothing. There is no co_await between this
        // lookup and begin, so a second request with the same id cannot slip in between them.
        if (const auto repeated = state->sends.repeated(id, *paneId))
            co_return success(repeated->toJson());
        // Taken before typing, so a retry that races this send is not typed as well.
        state->sends.begin(id, *paneId);
    }
    // The submit key is a key name such as Enter, hence literalKeys is false; the digits of an
    // answer are sent with true. With an empty key the list stays empty and only the text is
    // delivered.
    PaneWrite write{.text = text.toString(), .keys = {}, .literalKeys = false};
    if (!key.isEmpty())
        write.keys = {key};
    const QCoro::Task<PaneDelivery> delivering = deliverToPane(state->tmux, *paneId, write);
    // A failed delivery is recorded as well, so the entry that begin opened is closed in either
    // case and a later question about the id finds the result.
    const SendResult sent = sendResultOf(co_await delivering);
    if (!id.isEmpty())
        state->sends.finish(id, *paneId, sent);
    co_return success(sent.toJson());
}

QCoro::Task<CommandOutcome> sendQueueStatusCommand(StatePtr state, QJsonObject args)
{
    const QJsonValue id = args.value("id"_L1);
    if (!id.isString() || id.toString().isEmpty())
        co_return CommandOutcome::fail(u"id must be a non-empty string"_s);
    // The id must be converted exactly as sendCommand does it, or a lower-case id would miss its
    // own entry.
    co_return success(state->sends.queueStatus(id.toString().toUpper()));
}

QCoro::Task<CommandOutcome> sendKeyCommand(StatePtr state, QJsonObject args)
{
    const auto paneId = paneIdArgument(args);
    if (!paneId)
        co_return CommandOutcome::fail(paneId.error());
    // A missing key or one of another type reads as an empty string and goes through the same
    // check as a real one. Key presses are not kept in the ledger, so a retried request presses
    // the key again.
    const QString key = args.value("key"_L1).toString();
    if (!isKeyName(key))
        co_return CommandOutcome::fail(u"invalid key"_s);
    const QCoro::Task<std::expected<void, QString>> pressing =
        pressKeys(state->tmux, *paneId, {key}, false);
    const std::expected<void, QString> pressed = co_await pressing;
    // A press that tmux refused is an answer with "ok" false, which keeps it apart from the
    // malformed request above.
    if (!pressed)
        co_return success({{"ok"_L1, false}, {"error"_L1, pressed.error()}});
    co_return success({{"ok"_L1, true}});
}

/// The digit to press for the option at `position`: the option's own index when the request
/// lists it, else the position counted from 1.
std::optional<QString> answerDigits(qint64 position, const QJsonArray &options)
{
    // With options whose indexes are 3 and 5, position 1 gives "5"; without options it gives "2".
    if (position < 0)
        return std::nullopt;
    if (position < options.size()) {
        // An entry that is no object, has no whole-number index or has a negative one falls
        // through to the counted position. An index of 0 is used as it is.
        if (const auto index = BrivaneCore::jsonInteger(options.at(position)["index"_L1]);
            index && *index >= 0)
            return QString::number(*index);
    }
    return QString::number(position + 1);
}

/// Whether `screen` still shows the open awaiting marker of `awaitingId`: one was printed and
/// no resolution of that id came after it.
bool promptShown(const QString &screen, const QString &awaitingId)
{
    // The space after the id keeps "7" from matching the marker of "70". The last marker counts,
    // because the same prompt may have been printed more than once.
    const qsizetype opened = screen.lastIndexOf(u"<<<PLIMSOR-AWAITING id="_s + awaitingId + u' ');
    if (opened < 0)
        return false;
    const qsizetype resolved = screen.lastIndexOf(
        u"<<<PLIMSOR-RESOLVED id="_s + awaitingId + u">>>"_s, -1, Qt::CaseInsensitive);
    // A missing resolution gives -1, which lies before every opening marker. With the marker at 40
    // and no resolution the prompt is open; with a resolution at 90 it is closed.
    return resolved < opened;
}

// Reads the visible screen alone, so a prompt that has scrolled into the history counts as gone.
// Wrapped lines are joined and colours left out, since a line break or an escape sequence inside a
// marker would hide it from promptShown. An empty optional means that the capture failed, not that
// the screen is blank.
QCoro::Task<std::optional<QString>> paneScreen(std::shared_ptr<Tmux> tmux, QString paneId)
{
    const QCoro::Task<TmuxResult> capturing =
        tmux->run({u"capture-pane"_s, u"-p"_s, u"-J"_s, u"-t"_s, paneId});
    const TmuxResult result = co_await capturing;
    if (!result.ok())
        co_return std::nullopt;
    co_return QString::fromUtf8(result.output);
}

/// The answer to a prompt the console read from the pane: pressed only while the pane still
/// shows that prompt, and "submit-verified" once it no longer does.
QCoro::Task<CommandOutcome> answerApproval(StatePtr state, QString paneId, QJsonObject approval)
{
    // Thirty looks with 100 ms after each give the prompt at least three seconds to disappear,
    // plus the time the captures take.
    constexpr std::chrono::milliseconds kLook{100};
    constexpr int kLooks = 30;
    const QString awaitingId = approval.value("awaitingId"_L1).toString();
    const auto choice = BrivaneCore::jsonInteger(approval.value("choice"_L1));
    const QJsonArray options = approval.value("options"_L1).toArray();
    // Here the choice must be one of the listed options, so an empty list refuses every choice.
    // The plain path in answerCommand is looser and also accepts positions beyond the list.
    if (awaitingId.isEmpty() || !choice || *choice < 0 || *choice >= options.size())
        co_return CommandOutcome::fail(u"invalid approval"_s);
    const auto digit = answerDigits(*choice, options);
    if (!digit)
        co_return CommandOutcome::fail(u"invalid choice"_s);
    QCoro::Task<std::optional<QString>> looking = paneScreen(state->tmux, paneId);
    // The look comes right before the press, because a digit sent after the prompt has closed
    // would go to whatever the pane is running by then. A failed capture counts as not shown, so
    // nothing is pressed on a guess.
    const std::optional<QString> before = co_await looking;
    if (!before || !promptShown(*before, awaitingId))
        co_return success({{"ok"_L1, false}, {"error"_L1, u"the prompt is no longer shown"_s}});
    const QCoro::Task<std::expected<void, QString>> pressing =
        pressKeys(state->tmux, paneId, {*digit}, true);
    const std::expected<void, QString> pressed = co_await pressing;
    if (!pressed)
        co_return success({{"ok"_L1, false}, {"error"_L1, pressed.error()}});
    for (int look = 0; look < kLooks; ++look) {
        QCoro::Task<std::optional<QString>> next = paneScreen(state->tmux, paneId);
        const std::optional<QString> screen = co_await next;
        // A failed capture proves nothing and only leads to the next look. The first look follows
        // the press without a pause.
        if (screen && !promptShown(*screen, awaitingId))
            co_return success({{"ok"_L1, true}, {"receipt"_L1, u"submit-verified"_s}});
        co_await QCoro::sleepFor(kLook);
    }
    // The digit did go out, so "ok" stays true; the receipt alone tells that the prompt was not
    // seen to close.
    co_return success({{"ok"_L1, true}, {"receipt"_L1, u"submit-unverified"_s}});
}

QCoro::Task<CommandOutcome> answerCommand(StatePtr state, QJsonObject args)
{
    const auto paneId = paneIdArgument(args);
    if (!paneId)
        co_return CommandOutcome::fail(paneId.error());
    // An approval object takes precedence and makes any "choice" or "choices" beside it
    // irrelevant. A value of another type is passed over and the plain answer is tried.
    if (args.value("approval"_L1).isObject()) {
        QCoro::Task<CommandOutcome> answering =
            answerApproval(state, *paneId, args.value("approval"_L1).toObject());
        co_return co_await std::move(answering);
    }
    QJsonArray positions;
    // A single choice is handled as a list of one, and it wins when both members are given.
    if (args.contains("choice"_L1))
        positions.append(args.value("choice"_L1));
    else
        positions = args.value("choices"_L1).toArray();
    if (positions.isEmpty())
        co_return CommandOutcome::fail(u"choice is required"_s);
    const QJsonArray options = args.value("options"_L1).toArray();
    QStringList digits;
    // All positions are turned into digits before any is pressed, so a bad one in the middle
    // leaves the pane untouched. Without options, the choices 0 and 2 become "1" and "3".
    for (const QJsonValue &position : std::as_const(positions)) {
        const auto number = BrivaneCore::jsonInteger(position);
        const auto digit = number ? answerDigits(*number, options) : std::nullopt;
        if (!digit)
            co_return CommandOutcome::fail(u"invalid choice"_s);
        digits.append(*digit);
    }
    // The text is empty, so the delivery consists of the digits alone, and no Enter is added after
    // them.
    const QCoro::Task<PaneDelivery> delivering =
        deliverToPane(state->tmux, *paneId, {.text = {}, .keys = digits, .literalKeys = true});
    const SendResult pressed = sendResultOf(co_await delivering);
    // The answer's reply is the send's without the write stage.
    QJsonObject reply{{"ok"_L1, pressed.ok}};
    if (pressed.receipt)
        reply.insert("receipt"_L1, *pressed.receipt);
    if (pressed.error)
        reply.insert("error"_L1, *pressed.error);
    co_return success(reply);
}

QCoro::Task<CommandOutcome> sendImageCommand(StatePtr state, QJsonObject args)
{
    const auto paneId = paneIdArgument(args);
    if (!paneId)
        co_return CommandOutcome::fail(paneId.error());
    if (!args.value("images"_L1).isArray())
        co_return CommandOutcome::fail(u"images must be an array"_s);
    // Checked before the images are stored, so that a request refused for its text leaves no files
    // behind.
    const auto text = optionalString(args, "text"_L1);
    if (!text)
        co_return CommandOutcome::fail(text.error());
    const std::expected<QStringList, QString> paths =
        state->images.store(args.value("images"_L1).toArray());
    // Images that could not be stored end the command before anything is typed into the pane.
    if (!paths)
        co_return success(ImageSendResult{.ok = false, .error = paths.error()}.toJson());
    // The agent reads the files from their paths, then the message that goes with them.
    QString typed = paths->join(u' ');
    // A non-empty value proves that the inner optional holds one, which makes the double
    // dereference valid. Two paths and the text "look" are typed as one line: first path, second
    // path, look.
    if (!text->value_or(QString()).isEmpty())
        typed += u' ' + **text;
    const QCoro::Task<PaneDelivery> delivering =
        deliverToPane(state->tmux, *paneId, {.text = typed, .keys = {u"Enter"_s}});
    const PaneDelivery sent = co_await delivering;
    // Both conditions must hold: the delivery reached the Received stage and carries no error. The
    // paths are returned on failure too, since the files have already been stored.
    if (sent.stage != PaneDelivery::Stage::Received || !sent.error.isEmpty()) {
        co_return success(
            ImageSendResult{.ok = false, .error = sent.error, .paths = *paths}.toJson());
    }
    co_return success(ImageSendResult{.ok = true, .paths = *paths}.toJson());
}

QCoro::Task<CommandOutcome> sendFileCommand(StatePtr state, QJsonObject args)
{
    const auto paneId = paneIdArgument(args);
    if (!paneId)
        co_return CommandOutcome::fail(paneId.error());
    if (!args.value("files"_L1).isArray())
        co_return CommandOutcome::fail(u"files must be an array"_s);
    const auto text = optionalString(args, "text"_L1);
    if (!text)
        co_return CommandOutcome::fail(text.error());
    // The reply for files gets its error text added to the finished JSON, and it lists the stored
    // paths when there are any. It remains a successful outcome with "ok" false.
    const auto refusal = [](const QString &error, const QStringList &paths = {}) {
        QJsonObject reply = FileSendResult{.ok = false, .paths = paths}.toJson();
        reply.insert("error"_L1, error);
        return success(reply);
    };
    // From here the flow is that of sendImageCommand: store, type the paths and the message as one
    // line, press Enter, then judge the delivery by its stage and error.
    const std::expected<QStringList, QString> paths =
        state->images.storeFiles(args.value("files"_L1).toArray());
    if (!paths)
        co_return refusal(paths.error());
    QString typed = paths->join(u' ');
    if (!text->value_or(QString()).isEmpty())
        typed += u' ' + **text;
    const QCoro::Task<PaneDelivery> delivering =
        deliverToPane(state->tmux, *paneId, {.text = typed, .keys = {u"Enter"_s}});
    const PaneDelivery sent = co_await delivering;
    // The delivery is the last point of failure; the stored paths go along with the refusal so
    // that the caller still learns them.
    if (sent.stage != PaneDelivery::Stage::Received || !sent.error.isEmpty())
        co_return refusal(sent.error, *paths);
    co_return success(FileSendResult{.ok = true, .paths = *paths}.toJson());
}

/// A composer's report that it submitted `text`: "ok" true when it is news, false for a
/// repeated or older "seq" of the same client and session.
QCoro::Task<CommandOutcome> inputStateCommand(StatePtr state, QJsonObject args)
{
    const auto paneId = paneIdArgument(args);
    if (!paneId)
        co_return CommandOutcome::fail(paneId.error());
    if (args.value("event"_L1).toString() != u"submit"_s)
        co_return CommandOutcome::fail(u"event must be \"submit\""_s);
    // These loops settle the types before the key is built, because toString would turn a wrong
    // type into an empty string and let different senders share one key.
    for (const auto name : {"clientId"_L1, "sessionId"_L1, "text"_L1}) {
        if (!args.value(name).isString())
            co_return CommandOutcome::fail(QString(name) + u" must be a string"_s);
    }
    for (const auto name : {"seq"_L1, "ts"_L1}) {
        if (!args.value(name).isDouble())
            co_return CommandOutcome::fail(QString(name) + u" must be a number"_s);
    }
    // The separator keeps the parts distinct: client "ab" with session "c" would otherwise give
    // the same key as client "a" with session "bc".
    const QString key = *paneId + u'\x1f' + args.value("clientId"_L1).toString() + u'\x1f' +
                        args.value("sessionId"_L1).toString();
    const qint64 seq = args.value("seq"_L1).toInteger();
    const auto last = state->submits.constFind(key);
    // The first report for a key is fresh whatever its number. After 5 has been stored, 5 and 4
    // are stale and 6 is fresh.
    const bool fresh = last == state->submits.cend() || seq > *last;
    if (fresh) {
        // Bounded: a long-running daemon sees many composer sessions come and go.
        if (state->submits.size() >= 4096 && !state->submits.contains(key))
            state->submits.clear();
        // Only fresh numbers are stored, so the value for a key rises until the map is cleared.
        // Clearing happens when a new key meets 4096 stored ones and forgets them all, so a
        // repeated report may pass as fresh once afterwards.
        state->submits.insert(key, seq);
    }
    co_return success(QJsonObject{{"ok"_L1, fresh}});
}

QCoro::Task<CommandOutcome> spawnShellCommand(StatePtr state, QJsonObject)
{
    // The empty fields are the window name and the command; without a command the pane runs tmux's
    // default shell.
    const QCoro::Task<std::expected<QString, QString>> spawning =
        spawnPane(state->tmux, {{}, state->home, {}, u"shell"_s});
    const std::expected<QString, QString> paneId = co_await spawning;
    if (!paneId)
        co_return CommandOutcome::fail(paneId.error());
    qCInfo(lcTmuxCommands) << "spawned a shell in" << *paneId;
    co_return success(SpawnShellResult{true, *paneId}.toJson());
}

QCoro::Task<CommandOutcome> spawnPlainTerminalCommand(StatePtr state, QJsonObject args)
{
    const auto name = optionalString(args, "windowName"_L1);
    if (!name)
        co_return CommandOutcome::fail(name.error());
    // An absent name and an empty one are treated alike and both pass. A bad name is refused here,
    // before tmux is started.
    if (const auto refused = windowNameRefusal(name->value_or(QString())))
        co_return CommandOutcome::fail(*refused);
    const QCoro::Task<std::expected<QString, QString>> spawning =
        spawnPane(state->tmux, {name->value_or(QString()), state->home, {}, u"shell"_s});
    const std::expected<QString, QString> paneId = co_await spawning;
    if (!paneId)
        co_return CommandOutcome::fail(paneId.error());
    qCInfo(lcTmuxCommands) << "spawned a terminal in" << *paneId;
    co_return success(SpawnPlainTerminalResult{true, *paneId}.toJson());
}

/// The request for an agent of `args`' kind, or the reason it cannot start.
std::expected<SpawnRequest, QString> agentRequest(const State &state, const QJsonObject &args)
{
    // An absent model reads as an empty string here; spawnAgentCommand has already made sure that
    // it is a string.
    const QString id = args.value("model"_L1).toString();
    const AgentKind *kind = AgentCatalog::find(id);
    if (!kind)
        return std::unexpected(u"unknown agent kind: "_s + id);
    const std::optional<QString> executable = state.agents.locate(*kind);
    if (!executable) {
        return std::unexpected(kind->displayName + u" is not installed: no \""_s +
                               kind->executable + u"\" on PATH"_s);
    }
    // The kind's id serves as both the window name and the agent kind. The start folder is the
    // home until a valid agentRoot replaces it, and the command stays empty for a kind without a
    // program.
    SpawnRequest request{kind->id, state.home, {}, kind->id};
    // A solo agent's window is its own, outside any crew.
    request.solo = args.value("solo"_L1).toBool(false);
    const QString root = args.value("agentRoot"_L1).toString();
    if (!root.isEmpty()) {
        const QFileInfo folder(root);
        // A relative folder is refused because it would be resolved against the daemon's own
        // working folder, which the caller does not know.
        if (!folder.isAbsolute() || !folder.isDir())
            return std::unexpected(u"agentRoot is not a folder: "_s + root);
        request.startFolder = folder.absoluteFilePath();
    }
    // The shell is tmux's default command; an agent gets its program and goal.
    if (!kind->executable.isEmpty()) {
        // The located path is used instead of the bare name, so the program that was found is the
        // one that starts.
        request.command = {*executable};
        const QString goal = args.value("goal"_L1).toString();
        // The goal stays one list element, spaces included, and follows the kind's own option. For
        // a kind without a program it is ignored.
        if (!goal.isEmpty())
            request.command += kind->goalOption + QStringList{goal};
    }
    return request;
}

QCoro::Task<CommandOutcome> spawnAgentCommand(StatePtr state, QJsonObject args)
{
    // The types are checked first because agentRequest reads these members with toString, which
    // would silently turn a number into an empty string.
    for (const auto key : {"model"_L1, "agentRoot"_L1, "goal"_L1}) {
        if (const auto checked = optionalString(args, key); !checked)
            co_return CommandOutcome::fail(checked.error());
    }
    // The loop lets a missing or null model pass as absent, so the one required member needs this
    // second check.
    if (!args.value("model"_L1).isString())
        co_return CommandOutcome::fail(u"model must be a string"_s);
    const std::expected<SpawnRequest, QString> request = agentRequest(*state, args);
    // An unknown kind, a program that is not installed or a bad folder is an answer with "ok"
    // false, not a failed command.
    if (!request)
        co_return success(SpawnAgentResult{.ok = false, .error = request.error()}.toJson());
    const QCoro::Task<std::expected<QString, QString>> spawning = spawnPane(state->tmux, *request);
    const std::expected<QString, QString> paneId = co_await spawning;
    if (!paneId)
        co_return success(SpawnAgentResult{.ok = false, .error = paneId.error()}.toJson());
    qCInfo(lcTmuxCommands) << "spawned" << request->agentKind << "in" << *paneId;
    co_return success(SpawnAgentResult{.ok = true, .paneId = *paneId}.toJson());
}

// There are three ways through: a window by its id, the whole window of a pane, or the pane alone.
// A windowId decides at once, and any paneId sent with it is not looked at.
QCoro::Task<CommandOutcome> killCommand(StatePtr state, QJsonObject args)
{
    if (args.contains("windowId"_L1)) {
        const QString windowId = args.value("windowId"_L1).toString();
        if (!isWindowId(windowId))
            co_return CommandOutcome::fail(u"invalid windowId: expected \"@\" and digits"_s);
        const QCoro::Task<CommandOutcome> killing =
            CrewGroups::killWindow(state->tmux, state->tmux->dataHome(), windowId);
        co_return co_await killing;
    }
    const auto paneId = paneIdArgument(args);
    if (!paneId)
        co_return CommandOutcome::fail(paneId.error());
    // "scope" "window" ends the pane's whole window, as closing a group by one of its panes.
    if (args.value("scope"_L1).toString() == u"window"_s) {
        const QCoro::Task<TmuxResult> asking =
            state->tmux->run({u"display-message"_s, u"-p"_s, u"-t"_s, *paneId, u"#{window_id}"_s});
        const TmuxResult window = co_await asking;
        const QString windowId = QString::fromUtf8(window.output).trimmed();
        // A successful exit is not enough, because tmux prints an empty value for a pane that does
        // not exist. The check of the id catches that before anything is killed.
        if (!window.ok() || !isWindowId(windowId))
            co_return CommandOutcome::fail(u"no pane "_s + *paneId);
        const QCoro::Task<CommandOutcome> killing =
            CrewGroups::killWindow(state->tmux, state->tmux->dataHome(), windowId);
        co_return co_await killing;
    }
    // The reason is noted before the kill, since the pane can be gone before this coroutine
    // resumes, and it would then come too late for whoever asks why the pane ended.
    TerminalAttachRegistry::noteRemoval(*paneId, u"pane_deleted"_s);
    const QCoro::Task<TmuxResult> killing = state->tmux->run({u"kill-pane"_s, u"-t"_s, *paneId});
    const TmuxResult result = co_await killing;
    if (!result.ok()) {
        // The kill failed, so the reason is taken back; otherwise it would stay on record for a
        // pane that may live on and end later for another cause.
        TerminalAttachRegistry::takeRemovalReason(*paneId);
        co_return CommandOutcome::fail(result.errorText());
    }
    qCInfo(lcTmuxCommands) << "killed" << *paneId;
    co_return success(KillResult{u"pane"_s, *paneId}.toJson());
}

QCoro::Task<CommandOutcome> resizeWindowCommand(StatePtr state, QJsonObject args)
{
    const auto paneId = paneIdArgument(args);
    if (!paneId)
        co_return CommandOutcome::fail(paneId.error());
    // A missing mode, or one that is not a string, means "auto".
    const QString mode = args.value("mode"_L1).toString(u"auto"_s);
    // Placed last in each sequence, so the reply tells the size the window really has afterwards,
    // not the one asked for. It must stay the only command that prints, because the output is
    // parsed as two numbers.
    const QStringList size{u"display-message"_s, u"-p"_s, u"-t"_s, *paneId,
                           u"#{window_width} #{window_height}"_s};
    QList<QStringList> commands;
    if (mode == u"manual"_s) {
        // Only the width can be set; the window keeps its height.
        const auto cols = BrivaneCore::jsonInteger(args.value("cols"_L1));
        if (!cols || *cols < 1 || *cols > kMaxColumns)
            co_return CommandOutcome::fail(u"cols must be a whole number from 1 to 10000"_s);
        commands = {{u"resize-window"_s, u"-t"_s, *paneId, u"-x"_s, QString::number(*cols)}, size};
    } else if (mode == u"auto"_s) {
        // Sized by its clients again: resize-window leaves the window's size manual, so the
        // window option is dropped after it.
        commands = {{u"resize-window"_s, u"-A"_s, u"-t"_s, *paneId},
                    {u"set-option"_s, u"-w"_s, u"-u"_s, u"-t"_s, *paneId, u"window-size"_s},
                    size};
    } else {
        co_return CommandOutcome::fail(u"mode must be \"auto\" or \"manual\""_s);
    }
    // One process runs the whole sequence, and tmux stops at the first failure, so a size is
    // printed only when the resize before it succeeded.
    const QCoro::Task<TmuxResult> resizing = state->tmux->runSequence(commands);
    const TmuxResult result = co_await resizing;
    if (!result.ok())
        co_return CommandOutcome::fail(result.errorText());
    const QStringList measured = QString::fromUtf8(result.output).trimmed().split(u' ');
    WindowResizeResult resized{.ok = true, .mode = mode};
    // An output of "120 40" gives 120 columns and 40 rows. Output of another shape leaves both at
    // their defaults instead of failing a resize that has already happened.
    if (measured.size() == 2) {
        resized.cols = measured.at(0).toLongLong();
        resized.rows = measured.at(1).toLongLong();
    }
    co_return success(resized.toJson());
}

// Tells a caller how to run its own tmux client: the program, the arguments that select the server
// and the session to attach to. Without a pane the answer concerns the session for spawned panes;
// with one, the place where that pane lives.
QCoro::Task<CommandOutcome> attachInfoCommand(StatePtr state, QJsonObject args)
{
    const auto requested = optionalString(args, "paneId"_L1);
    if (!requested)
        co_return CommandOutcome::fail(requested.error());
    const QString paneId = requested->value_or(QString());
    if (!paneId.isEmpty() && !isPaneId(paneId))
        co_return CommandOutcome::fail(u"invalid paneId: expected \"%\" and digits"_s);
    AttachInfoResult info{.ok = true,
                          .tmuxBin = state->tmux->program(),
                          .socketArgs = state->tmux->serverArguments()};
    if (paneId.isEmpty()) {
        const QString session = QString::fromLatin1(kSpawnSessionName);
        // The "=" asks tmux for this exact name; without it a session whose name merely begins the
        // same way would match.
        const QCoro::Task<TmuxResult> checking =
            state->tmux->run({u"has-session"_s, u"-t"_s, u'=' + session});
        const TmuxResult exists = co_await checking;
        // A session that does not exist yet is no fault: "ok" stays true and the session is left
        // unset.
        if (exists.ok())
            info.session = session;
        co_return success(info.toJson());
    }
    // tmux prints an empty pane id, not an error, for a pane that does not exist.
    const QCoro::Task<TmuxResult> locating =
        state->tmux->run({u"display-message"_s, u"-p"_s, u"-t"_s, paneId,
                          u"#{pane_id}\x1f#{window_id}\x1f#{session_name}"_s});
    const TmuxResult result = co_await locating;
    QString place = QString::fromUtf8(result.output);
    // Only the line end tmux adds is cut. Trimming would also remove spaces that belong to the
    // session name in the last field.
    if (place.endsWith(u'\n'))
        place.chop(1);
    const QStringList fields = place.split(u'\x1f');
    // For a missing pane tmux prints the two separators alone, which still split into three
    // fields, all empty, so the first one is compared with the requested id. The size is tested
    // before that, because at(0) needs a field to read.
    if (!result.ok() || fields.size() != 3 || fields.at(0) != paneId) {
        info.ok = false;
        co_return success(info.toJson());
    }
    info.windowId = fields.at(1);
    info.session = fields.at(2);
    co_return success(info.toJson());
}

QCoro::Task<CommandOutcome> tmuxSourceListCommand(StatePtr state, QJsonObject)
{
    TmuxSourceListResult list{.current = state->tmux->source()};
    for (const QString &source : Tmux::sources()) {
        // Each server is asked by name through runOn, so listing leaves the current source as it
        // is. The servers are asked one after the other, and a slow one delays the whole reply.
        const QCoro::Task<TmuxResult> counting =
            state->tmux->runOn(source, {u"list-sessions"_s, u"-F"_s, u"#{session_id}"_s});
        const TmuxResult result = co_await counting;
        // One line per session; a server that is not running has none.
        const qint64 sessions = result.ok() ? result.output.count('\n') : 0;
        const QString label =
            source == Tmux::kVaskelSource ? u"Vaskel tmux server"_s : u"Default tmux server"_s;
        list.candidates.append({source, label, sessions});
    }
    co_return success(list.toJson());
}

QCoro::Task<CommandOutcome> tmuxSourceSetCommand(StatePtr state, QJsonObject args)
{
    const QJsonValue value = args.value("value"_L1);
    if (!value.isString())
        co_return CommandOutcome::fail(u"value must be a string"_s);
    // Kept for the comparison after the switch, because setSource may find the source already in
    // use.
    const QString before = state->tmux->source();
    QString wanted = value.toString();
    bool fellBack = false;
    // An unknown name skips the probe and is left for setSource to refuse. The private server is
    // accepted without a probe, being the one to fall back to.
    if (wanted != Tmux::kVaskelSource && Tmux::sources().contains(wanted)) {
        // A server that is not running has nothing to show: the daemon's own socket instead.
        const QCoro::Task<TmuxResult> probing =
            state->tmux->runOn(wanted, {u"list-sessions"_s, u"-F"_s, u"#{session_id}"_s});
        // Any failed run counts as no live server, a time-out included.
        if (!(co_await probing).ok()) {
            qCInfo(lcTmuxCommands) << "tmux source" << wanted << "has no live server";
            wanted = Tmux::kVaskelSource;
            fellBack = true;
        }
    }
    // On a refusal the old source remains in use, and "current" reports it beside the error.
    if (const auto refused = state->tmux->setSource(wanted)) {
        TmuxSourceSetResult result{
            .ok = false, .current = state->tmux->source(), .error = *refused};
        co_return success(result.toJson());
    }
    qCInfo(lcTmuxCommands) << "tmux source is now" << state->tmux->source();
    // Panes of the old server are not the new server's, even where their ids are equal.
    if (state->tmux->source() != before)
        TerminalAttachRegistry::endAll(u"tmux_source_changed"_s);
    // A fallback is still a success: asking for "default" without a live server answers "ok" true,
    // "applied" as "vaskel" and "fellBack" true, so the caller can see that its wish was not
    // granted.
    TmuxSourceSetResult result{.ok = true,
                               .current = state->tmux->source(),
                               .applied = state->tmux->source(),
                               .fellBack = fellBack};
    co_return success(result.toJson());
}

QCoro::Task<CommandOutcome> getAgentConfigCommand(StatePtr state, QJsonObject args)
{
    QJsonObject settings = state->agents.settings();
    // Availability is looked up only on request. A given list is answered in its own order with
    // duplicates kept, an empty list gives an empty array, and a missing or null one stands for
    // every kind.
    if (args.value("checkUsability"_L1).toBool()) {
        QStringList ids;
        const QJsonValue kinds = args.value("kinds"_L1);
        if (kinds.isArray()) {
            for (const QJsonValue &kind : kinds.toArray()) {
                if (!kind.isString())
                    co_return CommandOutcome::fail(u"kinds must be an array of strings"_s);
                ids.append(kind.toString());
            }
        } else if (!kinds.isUndefined() && !kinds.isNull()) {
            co_return CommandOutcome::fail(u"kinds must be an array of strings"_s);
        } else {
            for (const AgentKind &kind : AgentCatalog::kinds())
                ids.append(kind.id);
        }
        QJsonArray usability;
        for (const QString &id : std::as_const(ids))
            usability.append(state->agents.availability(id));
        settings.insert("agentUsability"_L1, usability);
    }
    co_return success(settings);
}

QCoro::Task<CommandOutcome> setEnabledAgentsCommand(StatePtr state, QJsonObject args)
{
    const QJsonValue enabled = args.value("enabled"_L1);
    QStringList ids;
    // For a value that is no array the loop sees an empty list and does nothing, which is why the
    // type is tested after it. Without that test a missing "enabled" would reach setEnabled as an
    // empty selection.
    for (const QJsonValue &id : enabled.toArray()) {
        if (!id.isString())
            co_return CommandOutcome::fail(u"enabled must be an array of strings"_s);
        ids.append(id.toString());
    }
    if (!enabled.isArray())
        co_return CommandOutcome::fail(u"enabled must be an array of strings"_s);
    // A request that does not mention the confirmation, or gives it as something other than a
    // boolean, counts as confirmed.
    const bool confirmed = args.value("confirmed"_L1).toBool(true);
    if (const auto refused = state->agents.setEnabled(ids, confirmed))
        co_return CommandOutcome::fail(*refused);
    // Read again after the change, so the caller gets the settings as they now stand.
    co_return success(state->agents.settings());
}

QCoro::Task<CommandOutcome> relayStatusCommand(StatePtr state, QJsonObject)
{
    // The connection fields are constant; only the session id differs from one run of the daemon
    // to another.
    co_return success({{"connected"_L1, false},
                       {"transportState"_L1, "disabled"_L1},
                       {"daemonSessionId"_L1, state->sessionId}});
}

void claudeHistoryStream(const std::shared_ptr<StreamReply> &reply, const QJsonObject &args)
{
    // A plain function suffices, as nothing is awaited. Each path must finish the reply, here with
    // fail and below with done, or the stream would stay open.
    const auto paneId = paneIdArgument(args);
    if (!paneId) {
        reply->fail(paneId.error());
        return;
    }
    // No agent history is kept: the console falls back to the pane's screen.
    ClaudeHistoryStreamEvent event;
    event.type = u"disabled"_s;
    event.paneId = *paneId;
    event.reason = u"no agent history for this pane"_s;
    // The event goes out before done, since it is the only line the viewer receives.
    reply->line(event.toJson());
    reply->done();
}

// The registry keeps the closure, and with it a share of the State, for as long as the command is
// registered.
void add(CommandRegistry &registry, const StatePtr &state, const QString &name, Handler handler)
{
    // The coroutine gets its own copies of the state pointer and the arguments.
    registry.addOneShot(name,
                        [state, handler](const QJsonObject &args) { return handler(state, args); });
}

} // namespace

// A Tmux reads the persisted source only when it is built and keeps its own copy afterwards. Two
// objects for the same data home would not notice each other's switch, so code that needs the
// current source should share one.
std::shared_ptr<Tmux> makeTmux(const DaemonContext &context)
{
    return std::make_shared<Tmux>(context.paths.dataHome,
                                  DesktopIsolationCore::toProcessEnvironment(context.environment));
}

// Takes snapshots of the environment and the start folder; later changes to the context do not
// reach the handlers. Use this overload when the same Tmux also serves other parts of the daemon.
void registerTmuxCommands(CommandRegistry &registry, DaemonContext &context,
                          std::shared_ptr<Tmux> tmux)
{
    const QProcessEnvironment environment =
        DesktopIsolationCore::toProcessEnvironment(context.environment);
    auto state = std::make_shared<State>(State{
        .tmux = std::move(tmux),
        .agents = AgentCatalog(context.paths.dataHome, environment),
        .images = PaneImages(context.paths.dataHome),
        .home = startFolder(context),
        .sends = SendLedger(context.paths.dataHome + u"/daemon/send-journal.json"_s),
        .sessionId = context.sessionId,
        .submits = {},
    });
    add(registry, state, u"list-panes"_s, &listPanesCommand);
    add(registry, state, u"capture"_s, &captureCommand);
    add(registry, state, u"send"_s, &sendCommand);
    add(registry, state, u"send-key"_s, &sendKeyCommand);
    add(registry, state, u"send-queue-status"_s, &sendQueueStatusCommand);
    add(registry, state, u"answer"_s, &answerCommand);
    add(registry, state, u"send-image"_s, &sendImageCommand);
    add(registry, state, u"send-file"_s, &sendFileCommand);
    add(registry, state, u"input-state"_s, &inputStateCommand);
    add(registry, state, u"spawn-shell"_s, &spawnShellCommand);
    add(registry, state, u"spawn-plain-terminal"_s, &spawnPlainTerminalCommand);
    add(registry, state, u"spawn-agent"_s, &spawnAgentCommand);
    add(registry, state, u"kill"_s, &killCommand);
    add(registry, state, u"resize-window"_s, &resizeWindowCommand);
    add(registry, state, u"attach-info"_s, &attachInfoCommand);
    add(registry, state, u"tmux-source-list"_s, &tmuxSourceListCommand);
    add(registry, state, u"tmux-source-set"_s, &tmuxSourceSetCommand);
    add(registry, state, u"get-agent-config"_s, &getAgentConfigCommand);
    add(registry, state, u"set-enabled-agents"_s, &setEnabledAgentsCommand);
    add(registry, state, u"relay-status"_s, &relayStatusCommand);
    // The stream handler needs no State, so it is registered directly and not through add.
    registry.addStream(u"claude-history"_s, &claudeHistoryStream);
}

void registerTmuxCommands(CommandRegistry &registry, DaemonContext &context)
{
    // For callers that do not need the Tmux themselves; it then belongs to the State alone.
    registerTmuxCommands(registry, context, makeTmux(context));
}

} // namespace Daemon
