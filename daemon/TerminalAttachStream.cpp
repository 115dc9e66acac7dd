/*
 * Connects one viewer to one tmux pane: pane output leaves as binary frames led by an opcode byte,
 * and the viewer's frames enter through input() and become tmux commands. start() attaches a
 * control client and queues queries for the pane's facts, history and screen; the last reply sends
 * the opening frames and turns on live output. Whatever the cause, a stream finishes in end(),
 * which takes effect once, leaves the registry, stops the client and resumes inputs that wait for
 * it. Before that, exitWith() tells the viewer a reason and fail() an error.
 */
#include "TerminalAttachStream.h"

#include "TerminalAttachOpenLog.h"
#include "TerminalAttachOwnerInput.h"
#include "TerminalAttachRegistry.h"
#include "Tmux.h"
#include "TmuxControlClient.h"
#include "TmuxPanes.h"

#include <BrivaneCore/JsonFields.h>
#include <BrivaneCore/TerminalProtocol.h>
#include <DesktopIsolationCore/PrivateDirectory.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTimer>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace Protocol = BrivaneCore::TerminalProtocol;

namespace {

Q_LOGGING_CATEGORY(lcAttach, "vaskel.daemon.attach")

// What the daemon reads back about the pane before the first frame. The id comes first:
// display-message prints an empty line for a pane that does not exist.
constexpr auto kPaneFactsFormat =
    "#{pane_id} #{pane_width} #{pane_height} #{cursor_x} #{cursor_y} #{pid}-#{start_time} "
    "#{mouse_any_flag} #{alternate_on} #{keypad_cursor_flag} #{history_size} #{mouse_sgr_flag}";
// The server's pid and start time are joined by a hyphen and count as one word. paneFacts() reads
// the words by position, so the format, this number and the indexes there must change together.
constexpr int kPaneFactsWords = 11;

// The receipt identifier in front of the bytes of an input-with-receipt frame.
constexpr qsizetype kReceiptBytes = 36;

// Notifications after which the pane may be gone.
bool mayEndPane(const QByteArray &name)
{
    // A match only makes checkPane() ask tmux. A layout-change also comes when the window is
    // merely resized, and that is how a new size reaches the viewer as a geometry frame.
    return name == "layout-change" || name == "window-close" || name == "unlinked-window-close" ||
           name == "window-pane-changed" || name == "sessions-changed";
}

// Has three results: an absent or null value is a valid "no size", a whole number in range is the
// size, and everything else is an error naming the key.
std::expected<std::optional<qint64>, QString> sizeArgument(const QJsonObject &args,
                                                           QLatin1StringView key)
{
    const QJsonValue value = args.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    const std::optional<qint64> size = BrivaneCore::jsonInteger(value);
    if (!size || *size < 1 || *size > AttachArguments::kMaxSize)
        return std::unexpected(u"invalid %1: expected a whole number from 1 to %2"_s.arg(
            key, QString::number(AttachArguments::kMaxSize)));
    return size;
}

// The outcome of an input command: tmux's message when it failed.
CommandOutcome outcomeOf(const TmuxControlReply &reply)
{
    if (reply.status == TmuxControlReply::Status::Lost)
        return CommandOutcome::fail(u"terminal session has ended"_s);
    if (!reply.ok())
        return CommandOutcome::fail(reply.text());
    return CommandOutcome::ok(QJsonObject());
}

// The opcode is the first byte and the compact JSON follows it directly, with no length or
// separator.
QByteArray frameWithJson(quint8 opcode, const QJsonObject &body)
{
    QByteArray frame(1, char(opcode));
    frame += QJsonDocument(body).toJson(QJsonDocument::Compact);
    return frame;
}

} // namespace

// Strict about the pane, the sizes and the history limit, where a bad value refuses the
// attachment. The optional identifiers are lenient: a wrong type or an empty string counts as not
// given. The mode is not checked here; screenCaptured() reports whatever is neither mirror nor
// owned as takeover.
std::expected<AttachArguments, QString> AttachArguments::fromJson(const QJsonObject &args)
{
    AttachArguments arguments;
    const QJsonValue pane = args.value("paneId"_L1);
    if (!pane.isString())
        return std::unexpected(u"paneId must be a string"_s);
    if (!isPaneId(pane.toString()))
        return std::unexpected(u"invalid paneId: expected \"%\" and digits"_s);
    arguments.paneId = pane.toString();
    const auto cols = sizeArgument(args, "cols"_L1);
    if (!cols)
        return std::unexpected(cols.error());
    const auto rows = sizeArgument(args, "rows"_L1);
    if (!rows)
        return std::unexpected(rows.error());
    // A lone cols or rows is refused, as the refresh-client command needs both to set a size.
    if (cols->has_value() != rows->has_value())
        return std::unexpected(u"cols and rows go together"_s);
    arguments.cols = *cols;
    arguments.rows = *rows;
    arguments.mode = args.value("mode"_L1).toString();
    const QJsonValue history = args.value("historyLimit"_L1);
    if (!history.isUndefined() && !history.isNull()) {
        const std::optional<qint64> limit = BrivaneCore::jsonInteger(history);
        if (!limit || *limit < 0 || *limit > kMaxHistoryLimit)
            return std::unexpected(u"invalid historyLimit: expected a whole number from 0 to %1"_s.arg(
                kMaxHistoryLimit));
        // Zero is accepted and means that no history is captured while attaching.
        arguments.historyLimit = *limit;
    }
    const QJsonValue epoch = args.value("tmuxEpoch"_L1);
    if (epoch.isString() && !epoch.toString().isEmpty())
        arguments.tmuxEpoch = epoch.toString();
    const QJsonValue instance = args.value("clientInstanceId"_L1);
    if (instance.isString() && !instance.toString().isEmpty())
        arguments.clientInstanceId = instance.toString();
    arguments.open = args.value("open"_L1).toBool();
    const QJsonValue prior = args.value("priorAttachmentEpoch"_L1);
    if (prior.isString() && !prior.toString().isEmpty())
        arguments.priorAttachmentEpoch = prior.toString();
    const QJsonValue openLatency = args.value("openLatency"_L1);
    if (openLatency.isObject())
        arguments.openTrace = TerminalAttachOpenLog::openTraceFields(openLatency.toObject());
    return arguments;
}

// The reply is the parent, so the stream cannot outlive it, and a closed reply ends the stream.
// The random prefix keeps this stream's paste buffers apart from those of others, since tmux
// buffers are shared by the whole server. The pane id is also kept as bytes, for comparing with
// each output notification without converting it.
TerminalAttachStream::TerminalAttachStream(std::shared_ptr<Tmux> tmux, StreamReply *reply,
                                           AttachArguments arguments)
    : QObject(reply), m_tmux(std::move(tmux)), m_reply(reply), m_arguments(std::move(arguments)),
      m_paneKey(m_arguments.paneId.toLatin1()),
      m_bufferPrefix(u"vaskel-attach-"_s +
                     QString::number(QRandomGenerator::global()->generate64(), 16) + u'-'),
      m_attachmentEpoch(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    connect(reply, &StreamReply::closed, this, &TerminalAttachStream::end);
}

TerminalAttachStream::~TerminalAttachStream()
{
    // Inputs waiting for the end are answered even when the stream goes without one.
    end();
    TerminalAttachRegistry::remove(this);
}

// Builds the bytes that redraw a captured screen: home and clear, the lines, a colour reset, then
// the cursor position. Rows are separated by line breaks, not ended by them, because a break after
// the last row of a full screen would scroll it up by one.
QByteArray TerminalAttachStream::paintScreen(const QList<QByteArray> &lines, int cursorX,
                                             int cursorY)
{
    // Blank lines at the bottom are dropped, as the clear already left those rows empty. The lines
    // "a", "" and "b" followed by two blank ones give a count of 3, so the blank line in the
    // middle stays.
    qsizetype count = lines.size();
    while (count > 0 && lines.at(count - 1).trimmed().isEmpty())
        --count;
    QByteArray bytes = "\x1b[H\x1b[2J";
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            bytes += "\r\n";
        bytes += lines.at(i);
    }
    bytes += "\x1b[0m\x1b[";
    // tmux counts the cursor from 0 and the escape sequence from 1, row first: cursorX 4 and
    // cursorY 2 become "3;5H".
    bytes += QByteArray::number(cursorY + 1) + ';' + QByteArray::number(cursorX + 1) + 'H';
    return bytes;
}

void TerminalAttachStream::start()
{
    // The viewer may have left before the start; then no tmux client is launched and the stream
    // ends at once.
    if (!m_reply || !m_reply->isOpen()) {
        end();
        return;
    }
    TerminalAttachRegistry::add(this);
    attachClient();
}

void TerminalAttachStream::attachClient()
{
    TmuxControlClient::Options options;
    options.program = m_tmux->program();
    options.serverArguments = m_tmux->serverArguments();
    // Targeting the pane makes its window the session's current one, so the client's size
    // applies to it.
    // A mirror's client never counts for the window's size.
    options.clientArguments = isMirror() ? QStringList{u"attach-session"_s, u"-f"_s,
                                                       u"ignore-size"_s, u"-t"_s, m_arguments.paneId}
                                         : QStringList{u"attach-session"_s, u"-t"_s,
                                                       m_arguments.paneId};
    options.environment = m_tmux->environment();
    m_client = new TmuxControlClient(options, this);
    connect(m_client, &TmuxControlClient::output, this, &TerminalAttachStream::paneOutput);
    // Until the stream is live, the queued queries themselves find out whether the pane exists, so
    // notifications are ignored up to then.
    connect(m_client, &TmuxControlClient::notification, this,
            [this](const QByteArray &name, const QByteArray &) {
                if (m_live && mayEndPane(name))
                    checkPane();
            });
    connect(m_client, &TmuxControlClient::finished, this, &TerminalAttachStream::clientFinished);
    m_client->start();

    // Held by the client until tmux lets it in, then run in this order. The replies are read
    // in order with the pane's output, so output before the capture (already on the screen it
    // gives) is told apart from output after it.
    if (m_arguments.cols && m_arguments.rows && !isMirror())
        m_client->send({u"refresh-client"_s, u"-C"_s,
                        u"%1,%2"_s.arg(*m_arguments.cols).arg(*m_arguments.rows)});
    m_client->send({u"display-message"_s, u"-p"_s, u"-t"_s, m_arguments.paneId,
                    QString::fromLatin1(kPaneFactsFormat)},
                   [this](const TmuxControlReply &reply) { paneFacts(reply); });
    // tmux numbers history lines backwards from the screen, -1 being the line just above it. A
    // limit of 200 captures lines -200 to -1. With a limit of 0 nothing is queued, and the opening
    // has no history frame.
    if (m_arguments.historyLimit > 0) {
        m_client->send({u"capture-pane"_s, u"-p"_s, u"-e"_s, u"-J"_s, u"-S"_s,
                        QString::number(-m_arguments.historyLimit), u"-E"_s, u"-1"_s, u"-t"_s,
                        m_arguments.paneId},
                       [this](const TmuxControlReply &reply) { historyCaptured(reply); });
    }
    // Without -S and -E this captures the visible screen. It has to stay the last query, because
    // its reply sends the opening frames, which use the results of the ones before it.
    m_client->send({u"capture-pane"_s, u"-p"_s, u"-e"_s, u"-J"_s, u"-t"_s, m_arguments.paneId},
                   [this](const TmuxControlReply &reply) { screenCaptured(reply); });
}

void TerminalAttachStream::paneFacts(const TmuxControlReply &reply)
{
    if (m_ended)
        return;
    // A failed or empty reply becomes an empty list, so it takes the same error path as a missing
    // pane. The word count must be checked before the indexed reads below, since at() requires a
    // valid index.
    const QStringList words = reply.ok() && !reply.lines.isEmpty()
                                  ? QString::fromUtf8(reply.lines.first()).split(u' ')
                                  : QStringList();
    if (words.size() != kPaneFactsWords || words.at(0) != m_arguments.paneId) {
        fail(u"can't find pane: "_s + m_arguments.paneId);
        return;
    }
    m_cols = words.at(1).toInt();
    m_rows = words.at(2).toInt();
    m_cursorX = words.at(3).toInt();
    m_cursorY = words.at(4).toInt();
    // Pid and start time together name one run of the tmux server, as in "812-1700000000". It is
    // stored before the comparison below so that the EXIT frame already carries the current
    // server's value.
    m_serverEpoch = words.at(5);
    m_mouseAny = words.at(6) == u"1"_s;
    m_alternate = words.at(7) == u"1"_s;
    m_applicationCursor = words.at(8) == u"1"_s;
    m_historySize = words.at(9).toLongLong();
    m_mouseSgr = words.at(10) == u"1"_s;
    // A new server reuses pane ids: a pane of another server than the one the viewer saw is
    // never shown as if it were the same.
    if (m_arguments.tmuxEpoch && *m_arguments.tmuxEpoch != m_serverEpoch)
        exitWith(u"terminal_source_unavailable"_s);
}

// A failed history capture does not stop the attachment: the flag stays false and the viewer gets
// the screen without history. The flag is separate from the list because a pane with empty history
// still gets its history frame.
void TerminalAttachStream::historyCaptured(const TmuxControlReply &reply)
{
    if (m_ended || !reply.ok())
        return;
    m_history = reply.lines;
    m_historyLoaded = true;
}

// Sends the opening frames in a fixed order: ready, history if it was captured, end of history,
// the painted screen, the mouse mode. Only then does the stream go live.
void TerminalAttachStream::screenCaptured(const TmuxControlReply &reply)
{
    if (m_ended)
        return;
    if (!reply.ok()) {
        fail(reply.text());
        return;
    }
    // Done only after the screen capture has succeeded, so an attachment that fails earlier does
    // not throw out the viewer who holds the pane.
    if (controlsPane()) {
        // The newcomer takes the pane: an earlier takeover or owned viewer of it ends, mirrors
        // stay. A tap on the pane opened it there; anything else took control of it.
        TerminalAttachRegistry::displaceControllers(
            m_arguments.paneId, this,
            QJsonObject{{u"id"_s, m_arguments.clientInstanceId.value_or(QString())},
                        {u"platform"_s, u"linux"_s}},
            QString(m_arguments.open ? Protocol::displacedByOpenReason
                                     : Protocol::displacedByOtherDeviceReason));
    }
    const QString mode = isMirror() ? u"mirror"_s
                         : m_arguments.mode == u"owned"_s ? u"owned"_s
                                                          : u"takeover"_s;
    QJsonObject ready{{u"paneId"_s, m_arguments.paneId},
                      {u"cols"_s, m_cols},
                      {u"rows"_s, m_rows},
                      {u"mode"_s, mode},
                      {u"attachmentEpoch"_s, m_attachmentEpoch},
                      {u"tmuxEpoch"_s, m_serverEpoch},
                      {u"tmuxSource"_s, m_tmux->source()},
                      {u"wheelInputVersion"_s, 1}};
    // Tells the mirror how things stand at this moment only; input() asks the registry again for
    // each frame of keys.
    if (isMirror())
        ready.insert(u"readOnly"_s,
                     TerminalAttachRegistry::otherControllerHolds(m_arguments.paneId, this));
    sendFrame(frameWithJson(Protocol::Op::ready, ready));
    if (!m_arguments.openTrace.isEmpty()) {
        QJsonObject line = m_arguments.openTrace;
        line.insert(u"event"_s, u"attach"_s);
        line.insert(u"paneId"_s, m_arguments.paneId);
        line.insert(u"mode"_s, mode);
        line.insert(u"open"_s, m_arguments.open);
        line.insert(u"attachmentEpoch"_s, m_attachmentEpoch);
        if (m_arguments.priorAttachmentEpoch)
            line.insert(u"priorAttachmentEpoch"_s, *m_arguments.priorAttachmentEpoch);
        TerminalAttachOpenLog::append(m_tmux->dataHome(), line);
    }
    if (m_historyLoaded) {
        // The lines, then enough line feeds to move every one of them above the screen.
        QByteArray history(1, char(Protocol::Op::history));
        for (const QByteArray &line : std::as_const(m_history))
            history += line + "\r\n";
        // On an empty screen of 24 rows, two history lines leave the cursor on the third row. Of
        // the 24 line feeds, 21 bring it to the bottom and the other 3 scroll both lines out of
        // view, clear of the screen painted next.
        for (int i = 0; i < m_rows; ++i)
            history += "\r\n";
        sendFrame(history);
        // Remembers how far back the viewer already has lines; sendOlderHistory() continues from
        // there. The lines themselves are not needed after this.
        m_historySent = m_history.size();
        m_history.clear();
    }
    // Sent even when there was no history, so the painted screen has the same marker before it in
    // either case.
    sendFrame(QByteArray(1, char(Protocol::Op::historyEnd)));
    QByteArray screen(1, char(Protocol::Op::output));
    screen += paintScreen(reply.lines, m_cursorX, m_cursorY);
    sendFrame(screen);
    QJsonObject mouse{{u"enabled"_s, m_mouseAny},
                      {u"alternate"_s, m_alternate},
                      {u"applicationCursor"_s, m_applicationCursor}};
    if (m_mouseSgr)
        mouse.insert(u"mouseEncoding"_s, u"sgr"_s);
    sendFrame(frameWithJson(Protocol::Op::mouseMode, mouse));
    // Set after the opening frames, so that live output cannot reach the viewer ahead of the
    // screen it belongs on.
    m_live = true;
    qCInfo(lcAttach) << "attached" << m_arguments.paneId << m_cols << "x" << m_rows;
}

void TerminalAttachStream::paneOutput(const QByteArray &paneId, const QByteArray &bytes)
{
    // The control client reports output from the session's other panes too, so it is filtered by
    // pane id. Output before the stream is live is dropped, as the captured screen already shows
    // it.
    if (!m_live || m_ended || paneId != m_paneKey)
        return;
    QByteArray frame;
    frame.reserve(bytes.size() + 1);
    frame.append(char(Protocol::Op::output));
    frame.append(bytes);
    sendFrame(frame);
}

void TerminalAttachStream::checkPane()
{
    m_client->send({u"display-message"_s, u"-p"_s, u"-t"_s, m_arguments.paneId,
                    u"#{pane_id} #{pane_width} #{pane_height}"_s},
                   [this](const TmuxControlReply &reply) {
                       // A failed command is no proof that the pane is gone. If the client itself
                       // went, clientFinished() finds out what happened.
                       if (!reply.ok() || m_ended)
                           return;
                       const QList<QByteArray> words = reply.lines.value(0).split(' ');
                       // A missing pane gives an empty line, whose first word differs from the
                       // pane id. Using value() yields an empty word or a zero size for a short
                       // reply, where at() would need the index to exist.
                       if (words.value(0) != m_paneKey) {
                           paneDeleted();
                           return;
                       }
                       const int cols = words.value(1).toInt();
                       const int rows = words.value(2).toInt();
                       if (cols > 0 && rows > 0 && (cols != m_cols || rows != m_rows)) {
                           m_cols = cols;
                           m_rows = rows;
                           // encodeResize() puts its own opcode first; that byte is cut off and
                           // the geometry opcode takes its place in front of the encoded size.
                           sendFrame(QByteArray(1, char(Protocol::Op::geometry)) +
                                     Protocol::encodeResize(cols, rows).sliced(1));
                       }
                   });
}

// Fetches the block just above what the viewer already has. With 200 lines sent and a limit of 200
// it asks for lines -400 to -201. An attachment made with limit 0 has no block size of its own, so
// 500 is used.
void TerminalAttachStream::sendOlderHistory()
{
    const qint64 limit = m_arguments.historyLimit > 0 ? m_arguments.historyLimit : 500;
    const qint64 from = m_historySent + limit;
    m_client->send({u"capture-pane"_s, u"-p"_s, u"-e"_s, u"-J"_s, u"-S"_s, QString::number(-from),
                    u"-E"_s, QString::number(-m_historySent - 1), u"-t"_s, m_arguments.paneId},
                   [this, limit](const TmuxControlReply &reply) {
                       if (m_ended)
                           return;
                       const qint64 top = m_historySize;
                       QList<QByteArray> lines = reply.ok() ? reply.lines : QList<QByteArray>();
                       // Past the top tmux repeats its oldest line; only what exists is sent.
                       const qint64 available = std::max<qint64>(0, top - m_historySent);
                       // Repeated lines come first in the reply, so the tail is the part to keep.
                       // With 450 lines of history, 400 sent and a limit of 200, only the last 50
                       // are kept; that makes 450 sent, and atTop becomes true.
                       if (lines.size() > available)
                           lines = lines.mid(lines.size() - available);
                       QByteArray older(1, char(Protocol::Op::historyOlder));
                       for (const QByteArray &line : std::as_const(lines))
                           older += line + "\r\n";
                       sendFrame(older);
                       m_historySent += lines.size();
                       // Each request is closed by this frame, even if the capture failed: that
                       // case reports 0 lines and atTop true, because 0 is below the limit.
                       sendFrame(frameWithJson(Protocol::Op::historyOlderEnd,
                                               {{u"atTop"_s, m_historySent >= top ||
                                                                 lines.size() < limit},
                                                {u"lines"_s, qint64(lines.size())}}));
                   });
}

void TerminalAttachStream::clientFinished(const QString &reason)
{
    if (m_ended)
        return;
    // The opening frames have not gone out yet, so the viewer gets a plain error instead of an
    // EXIT.
    if (!m_live) {
        fail(reason);
        return;
    }
    // The session went, the server went, or someone detached the client: only a pane that is
    // gone is reported as deleted.
    reportClientEnd(reason);
}

// The reason is taken by value because the coroutine goes on after its caller has returned. Asks
// tmux through a separate command, as the control client can no longer answer.
QCoro::Task<> TerminalAttachStream::reportClientEnd(QString reason)
{
    const QPointer self(this);
    // This copy keeps the Tmux object alive for the whole query, even if the stream is destroyed
    // meanwhile.
    const std::shared_ptr<Tmux> tmux = m_tmux;
    const QCoro::Task<TmuxResult> probe =
        tmux->run({u"display-message"_s, u"-p"_s, u"-t"_s, m_arguments.paneId, u"#{pane_id}"_s});
    const TmuxResult result = co_await probe;
    // The pointer is tested first; reading m_ended on a destroyed stream would be invalid.
    if (!self || m_ended)
        co_return;
    if (result.ok() && result.output.trimmed() == m_arguments.paneId.toLatin1())
        fail(u"terminal-attach: tmux client ended: "_s + reason);
    else
        paneDeleted();
}

void TerminalAttachStream::paneDeleted()
{
    // Removed through the daemon (a kill, a disbanded crew), or its process ended by itself.
    exitWith(TerminalAttachRegistry::removalReason(m_arguments.paneId)
                 .value_or(u"pane_exited"_s));
}

// Order matters: the EXIT frame goes out while the reply is still open, then the reply is
// finished, then the stream ends. The server epoch is left out if the pane's facts had not arrived
// yet.
void TerminalAttachStream::exitWith(const QString &reason, const QJsonObject &viewer)
{
    if (m_ended)
        return;
    QJsonObject exit{{u"reason"_s, reason}};
    if (!viewer.isEmpty())
        exit.insert(u"viewer"_s, viewer);
    if (!m_serverEpoch.isEmpty())
        exit.insert(u"tmuxEpoch"_s, m_serverEpoch);
    exit.insert(u"tmuxSource"_s, m_tmux->source());
    sendFrame(frameWithJson(Protocol::Op::exit, exit));
    if (m_reply)
        m_reply->done();
    end();
}

// The reply carries JSON events, which cannot hold raw bytes, so the frame travels as base64. If
// the reply object is gone the frame is dropped.
void TerminalAttachStream::sendFrame(const QByteArray &frame)
{
    if (m_reply)
        m_reply->event(QJsonObject{{u"data"_s, QString::fromLatin1(frame.toBase64())}});
}

void TerminalAttachStream::fail(const QString &error)
{
    if (m_ended)
        return;
    if (m_reply)
        m_reply->fail(error);
    end();
}

void TerminalAttachStream::detach()
{
    if (m_ended)
        return;
    // Ends first, so no more output is forwarded while the reply waits to be finished. The timer
    // holds its own pointer to the reply and does not use the stream, which may be gone by then.
    end();
    // From the event loop, so the detach request's answer goes out first.
    if (m_reply)
        QTimer::singleShot(0, m_reply.data(), [reply = m_reply] {
            if (reply)
                reply->done();
        });
}

void TerminalAttachStream::end()
{
    if (m_ended)
        return;
    // Set before anything else, so that a call coming back in through stop() or the ended signal
    // returns at once, and the registry no longer counts this stream for its pane.
    m_ended = true;
    m_live = false;
    TerminalAttachRegistry::remove(this);
    if (m_client)
        m_client->stop();
    emit ended();
    // The list is emptied before anyone is resumed, so the loop walks a list nobody else can
    // change. The destructor gets here too, so answerAfterEnd() must not touch the stream after it
    // resumes.
    for (const std::coroutine_handle<> waiting : std::exchange(m_endWaiters, {}))
        waiting.resume();
}

// Sorts a viewer's frame by its opcode. Frames that carry keys fall through to the mirror check
// and typeBytes(); the others are answered in their own branch. Empty and unknown frames succeed
// without effect.
QCoro::Task<CommandOutcome> TerminalAttachStream::input(QByteArray frame)
{
    if (m_ended || !m_client)
        co_return CommandOutcome::fail(u"terminal session has ended"_s);
    if (frame.isEmpty())
        co_return CommandOutcome::ok(QJsonObject());
    const quint8 opcode = quint8(frame.front());
    if (opcode == Protocol::Op::historyMore) {
        // Before the opening is finished the request is ignored but still answered as a success,
        // since the history position is not settled yet.
        if (m_live)
            sendOlderHistory();
        co_return CommandOutcome::ok(QJsonObject());
    }
    if (opcode == Protocol::Op::resize) {
        if (frame.size() < 5)
            co_return CommandOutcome::fail(u"malformed resize frame"_s);
        if (isMirror())
            co_return CommandOutcome::ok(QJsonObject()); // a mirror never sizes the window
        // Each size is two bytes, high byte first: 0 and 120 give 120 columns, 1 and 4 give 260.
        // The cast to unsigned keeps bytes above 127 from turning negative.
        const auto byte = [&frame](int i) { return qint64(quint8(frame.at(i))); };
        const QPointer self(this);
        const QCoro::Task<CommandOutcome> resizing =
            resize(byte(1) * 256 + byte(2), byte(3) * 256 + byte(4));
        const CommandOutcome resized = co_await resizing;
        // The stream may have gone with its connection while tmux answered.
        if (!self)
            co_return CommandOutcome::fail(u"terminal session has ended"_s);
        const QCoro::Task<CommandOutcome> answering = answerAfterEnd(resized);
        co_return co_await answering;
    }
    QByteArray bytes;
    if (opcode == Protocol::Op::input || opcode == Protocol::Op::wheelInput) {
        bytes = frame.sliced(1);
    } else if (opcode == Protocol::Op::inputWithReceipt) {
        if (frame.size() < 1 + kReceiptBytes)
            co_return CommandOutcome::fail(u"malformed input frame"_s);
        // The identifier is skipped, not read: only what follows byte 37 of the frame is typed.
        bytes = frame.sliced(1 + kReceiptBytes);
    } else if (opcode == Protocol::Op::ownerInputActivity) {
        // This report and the next one type nothing, so they return before the mirror check and
        // also work for a mirror whose pane someone else controls.
        co_return ownerInputActivity(QByteArrayView(frame).sliced(1));
    } else if (opcode == Protocol::Op::openLatency) {
        co_return openLatencyReport(QByteArrayView(frame).sliced(1));
    } else if (opcode == Protocol::Op::ping || frame == QByteArrayView("\x05")) {
        // The session's probe and the viewer's keep-alive.
        const QCoro::Task<CommandOutcome> probing = probe();
        co_return co_await probing;
    } else {
        // Frames this stream does not act on.
        co_return CommandOutcome::ok(QJsonObject());
    }
    if (isMirror() && TerminalAttachRegistry::otherControllerHolds(m_arguments.paneId, this)) {
        // Another viewer holds control: the mirror's keys are not typed, and it is told so.
        sendFrame(frameWithJson(Protocol::Op::notice, {{u"kind"_s, u"input-refused"_s},
                                                       {u"reason"_s, u"pane_controlled"_s}}));
        // Counts as a success because the frame was handled; the refusal is told by the notice
        // alone.
        co_return CommandOutcome::ok(QJsonObject());
    }
    const QPointer self(this);
    const QCoro::Task<CommandOutcome> typing = typeBytes(std::move(bytes));
    const CommandOutcome typed = co_await typing;
    if (!self)
        co_return CommandOutcome::fail(u"terminal session has ended"_s);
    const QCoro::Task<CommandOutcome> answering = answerAfterEnd(typed);
    co_return co_await answering;
}

CommandOutcome TerminalAttachStream::ownerInputActivity(QByteArrayView body)
{
    const auto event = TerminalAttachOwnerInput::parse(body);
    if (!event)
        return CommandOutcome::fail(event.error());
    // A frame that names no pane is accepted. The event is filed under this stream's own pane and
    // epoch, so a viewer can report only for the pane it is attached to.
    if (event->paneId && *event->paneId != m_arguments.paneId)
        return CommandOutcome::fail(u"owner-input frame names another pane"_s);
    TerminalAttachOwnerInput::record(m_arguments.paneId, *event, m_attachmentEpoch,
                                     QDateTime::currentMSecsSinceEpoch());
    return CommandOutcome::ok(QJsonObject());
}

CommandOutcome TerminalAttachStream::openLatencyReport(QByteArrayView body)
{
    auto report = TerminalAttachOpenLog::parseReport(body);
    if (!report)
        return CommandOutcome::fail(report.error());
    // insert() replaces an existing key, so these three fields hold the daemon's values even if
    // the report brought its own.
    report->insert(u"event"_s, u"first-readable"_s);
    report->insert(u"paneId"_s, m_arguments.paneId);
    report->insert(u"attachmentEpoch"_s, m_attachmentEpoch);
    TerminalAttachOpenLog::append(m_tmux->dataHome(), *report);
    return CommandOutcome::ok(QJsonObject());
}

// Can be true while m_ended is still false: that is the gap in which reportClientEnd() is asking
// tmux about the pane.
bool TerminalAttachStream::clientEnded() const
{
    return m_client && m_client->state() == TmuxControlClient::State::Finished;
}

// Holds back a failure until the attachment has ended. If a pane is killed while keys are on their
// way, the client finishes, the keys fail, and this waits; reportClientEnd() then sends the EXIT,
// end() resumes the wait, and the failure is answered last.
QCoro::Task<CommandOutcome> TerminalAttachStream::answerAfterEnd(CommandOutcome outcome)
{
    // The control client went (with its pane, its session or the server) while the input was
    // on its way, and the attachment's end is still being found out. A viewer that read this
    // failure before that EXIT would take a deleted pane for a broken stream.
    if (outcome.succeeded() || m_ended || !clientEnded())
        co_return outcome;
    struct UntilEnded
    {
        TerminalAttachStream *stream;
        // An already ended stream must not suspend, since end() has run its one pass over the
        // waiters and nobody would resume it.
        bool await_ready() const noexcept { return stream->m_ended; }
        void await_suspend(std::coroutine_handle<> waiting)
        {
            stream->m_endWaiters.push_back(waiting);
        }
        void await_resume() const noexcept {}
    };
    co_await UntilEnded{this};
    co_return outcome;
}

QCoro::Task<CommandOutcome> TerminalAttachStream::typeBytes(QByteArray bytes)
{
    // Every command is written before the first answer is awaited, so input that arrives
    // meanwhile cannot get between them; tmux runs them in order.
    if (bytes.size() <= kKeysPerCommand) {
        // With -H each byte is passed as a hex number, so no text is mistaken for a key name. "é"
        // in UTF-8 is sent as c3 and a9; the unsigned cast keeps c3 from becoming a negative
        // number first.
        QStringList arguments{u"send-keys"_s, u"-t"_s, m_arguments.paneId, u"-H"_s};
        for (const char byte : std::as_const(bytes))
            arguments += QString::number(quint8(byte), 16);
        QCoro::Task<TmuxControlReply> typing = m_client->command(std::move(arguments));
        co_return outcomeOf(co_await typing);
    }

    // tmux reads a file as it is, where a command's words go through its parser byte by byte.
    const QString buffer = m_bufferPrefix + QString::number(++m_pastes);
    // The buffer's name is also the file's name; the counter in it keeps two pastes under way at
    // the same time apart.
    const std::expected<QString, QString> file = writePasteFile(buffer, bytes);
    if (!file)
        co_return CommandOutcome::fail(file.error());
    const QPointer self(this);
    QCoro::Task<TmuxControlReply> loading =
        m_client->command({u"load-buffer"_s, u"-b"_s, buffer, *file});
    // -r keeps line feeds as they are; without -p the paste is not bracketed.
    QCoro::Task<TmuxControlReply> pasting = m_client->command(
        {u"paste-buffer"_s, u"-r"_s, u"-d"_s, u"-b"_s, buffer, u"-t"_s, m_arguments.paneId});
    const TmuxControlReply loaded = co_await loading;
    // tmux has answered the load by now, so the file is no longer needed, whether it worked or
    // not. This uses only local values and therefore also runs when the stream is gone.
    QFile::remove(*file);
    const TmuxControlReply pasted = co_await pasting;
    // The -d option drops the buffer as part of a paste that works. If the paste failed, the text
    // would stay in the tmux server, so it is deleted here.
    if (loaded.ok() && !pasted.ok() && self && !m_ended)
        m_client->send({u"delete-buffer"_s, u"-b"_s, buffer});
    // If the load failed, the paste had no buffer to work with, so the load's message is the one
    // that explains the failure.
    co_return outcomeOf(loaded.ok() ? pasted : loaded);
}

std::expected<QString, QString> TerminalAttachStream::writePasteFile(const QString &name,
                                                                     const QByteArray &bytes)
{
    // In memory when the session has a runtime folder: pasted text may be secret.
    const QString runtime = m_tmux->environment().value(u"XDG_RUNTIME_DIR"_s);
    const QString folder = !runtime.isEmpty() && QFileInfo(runtime).isDir()
                               ? runtime + u"/vaskel-paste"_s
                               : m_tmux->dataHome() + u"/tmux/paste"_s;
    DesktopIsolationCore::makePrivateDirectories(folder);
    if (const std::optional<QString> refused = DesktopIsolationCore::ensurePrivateDirectory(folder))
        return std::unexpected(u"terminal-input: "_s + *refused);
    QFile file(folder + u'/' + name);
    // The permissions are narrowed to the owner before the first byte is written. A partial write
    // counts as a failure, so a cut-off paste is not typed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes) != bytes.size()) {
        // The message is built before remove(), which can reset the file's error.
        const QString error =
            u"terminal-input: cannot write "_s + file.fileName() + u": "_s + file.errorString();
        file.remove();
        return std::unexpected(error);
    }
    // The file is closed and its buffered data written out as the function returns, which is
    // before the caller has tmux load it.
    return file.fileName();
}

// Tells three cases apart: the client answered, the client has finished, or it is still there but
// silent. Only silence ends the stream here, with an error; a finished client already has its end
// under way.
QCoro::Task<CommandOutcome> TerminalAttachStream::probe()
{
    const QPointer self(this);
    const QCoro::Task<bool> probing = m_client->probe(kProbeSilence);
    const bool answered = co_await probing;
    // Must come before clientEnded(), which reads a member of the stream.
    if (!self)
        co_return CommandOutcome::fail(u"terminal session has ended"_s);
    if (answered)
        co_return CommandOutcome::ok(QJsonObject());
    if (clientEnded()) {
        // Not silence: the client ended, and its end is told by the attachment.
        const QCoro::Task<CommandOutcome> answering =
            answerAfterEnd(CommandOutcome::fail(u"terminal session has ended"_s));
        co_return co_await answering;
    }
    const QString error = u"terminal-attach: tmux client not answering"_s;
    fail(error);
    co_return CommandOutcome::fail(error);
}

// Asks tmux for the new client size but leaves m_cols and m_rows alone; checkPane() updates them
// once the pane has really changed. No stream member is used after the wait, so no guard pointer
// is needed.
QCoro::Task<CommandOutcome> TerminalAttachStream::resize(qint64 cols, qint64 rows)
{
    if (cols < 1 || rows < 1)
        co_return CommandOutcome::ok(QJsonObject()); // nothing to show at that size
    // Two bytes can hold up to 65535. A larger size than kMaxSize is lowered to it here, whereas
    // fromJson() refuses it.
    cols = std::min(cols, AttachArguments::kMaxSize);
    rows = std::min(rows, AttachArguments::kMaxSize);
    QCoro::Task<TmuxControlReply> sent =
        m_client->command({u"refresh-client"_s, u"-C"_s, u"%1,%2"_s.arg(cols).arg(rows)});
    const TmuxControlReply reply = co_await sent;
    if (reply.status == TmuxControlReply::Status::Lost)
        co_return CommandOutcome::fail(u"terminal session has ended"_s);
    if (!reply.ok())
        co_return CommandOutcome::fail(reply.text());
    co_return CommandOutcome::ok(QJsonObject());
}

} // namespace Daemon

#include "moc_TerminalAttachStream.cpp"
