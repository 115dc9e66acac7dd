#pragma once

#include "CommandRegistry.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <coroutine>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace Daemon {

class Tmux;
class TmuxControlClient;
struct TmuxControlReply;

/// What a "terminal-attach" request asks for; other members of its "args" are not read.
struct AttachArguments
{
    /// A tmux pane id ("%" and digits).
    QString paneId;
    /// The viewer's size; both or neither.
    std::optional<qint64> cols;
    std::optional<qint64> rows;
    /// "mirror", "owned" or "takeover" (any other text); READY grants it.
    QString mode;
    /// Lines of scroll-back sent as HISTORY before the screen; 0 sends none.
    qint64 historyLimit = 0;
    /// The tmux server epoch ("<pid>-<start time>") the viewer expects; another ends the attach.
    std::optional<QString> tmuxEpoch;
    /// The viewer's own id, named to the attachment it displaces; absent when not given.
    std::optional<QString> clientInstanceId;
    /// A new open of the pane (a tap), rather than a reattach or a takeover of it.
    bool open = false;
    /// The epoch of the viewer's previous attachment; absent when not given or empty.
    std::optional<QString> priorAttachmentEpoch;
    /// The open-trace fields of "openLatency" (`TerminalAttachOpenLog::openTraceFields`);
    /// empty when the request had none.
    QJsonObject openTrace;

    /// The arguments, or the error text for the reply: a missing or malformed "paneId", a
    /// size that is not a whole number from 1 to `kMaxSize`, or only one of the two.
    static std::expected<AttachArguments, QString> fromJson(const QJsonObject &args);

    static constexpr qint64 kMaxSize = 10000;
    static constexpr qint64 kMaxHistoryLimit = 100000;

    bool operator==(const AttachArguments &) const = default;
};

/// One live attachment of a viewer to a pane, in terminal frames on a "terminal-attach" stream:
/// a control client attached to the pane's session (sized to the viewer when it gave a size),
/// then READY with the pane's size, the pane's current screen as one output frame, and from
/// then on every byte the pane writes as output frames. Input frames go into the pane byte for
/// byte and in order, resize frames resize the client. The session's probe (the
/// single byte 5) and ping frames are acknowledged once the control client has answered a round
/// trip; a client that answers nothing for `kProbeSilence` ends the stream with an error. Other
/// frames are acknowledged and ignored. The pane's end gives an EXIT frame ("pane_deleted") and the
/// stream's end.
///
/// Lives as a child of its reply, so it goes with it; the reply's close (detach, cancel, the
/// connection's end) detaches the control client. Main thread only.
class TerminalAttachStream : public QObject
{
    Q_OBJECT

public:
    /// Input of up to this many bytes is typed as keys, as a keyboard sends it (a pane in copy
    /// mode reads them as its keys); longer input is pasted raw and unbracketed, through a tmux
    /// buffer loaded from a file of the user's own that goes once tmux has read it.
    static constexpr qsizetype kKeysPerCommand = 256;
    /// How long the control client may answer nothing before a probe gives it up.
    static constexpr std::chrono::milliseconds kProbeSilence{3000};

    TerminalAttachStream(std::shared_ptr<Tmux> tmux, StreamReply *reply, AttachArguments arguments);
    ~TerminalAttachStream() override;

    /// Attaches the control client and starts the frames.
    void start();

    /// Handles one input frame; succeeds once tmux has taken its bytes (or the new size), fails
    /// with tmux's message or when the attachment has ended.
    QCoro::Task<CommandOutcome> input(QByteArray frame);
    /// Ends the attachment; the stream's "done" follows from the event loop, after the detach
    /// request has been answered.
    void detach();

    bool hasEnded() const { return m_ended; }
    const QString &paneId() const { return m_arguments.paneId; }
    /// A takeover or owned attachment sizes the pane and holds its input; a mirror does neither.
    bool controlsPane() const { return !isMirror(); }
    bool isMirror() const { return m_arguments.mode == QLatin1String("mirror"); }
    /// Ends the attachment with an EXIT frame of `reason` (and the `viewer` that caused it,
    /// when given), then the stream's end.
    void exitWith(const QString &reason, const QJsonObject &viewer = {});

    /// The bytes that paint a captured screen: home and clear, the lines (trailing blank ones
    /// dropped) separated by CR LF, attributes reset, then the cursor moved to the 0-based
    /// column `cursorX` and row `cursorY`.
    static QByteArray paintScreen(const QList<QByteArray> &lines, int cursorX, int cursorY);

signals:
    /// The attachment ended, by any way; emitted once.
    void ended();

private:
    void attachClient();
    void paneFacts(const TmuxControlReply &reply);
    void screenCaptured(const TmuxControlReply &reply);
    void historyCaptured(const TmuxControlReply &reply);
    void sendOlderHistory();
    void paneOutput(const QByteArray &paneId, const QByteArray &bytes);
    void checkPane();
    void clientFinished(const QString &reason);
    QCoro::Task<> reportClientEnd(QString reason);
    void sendFrame(const QByteArray &frame);
    void paneDeleted();
    void fail(const QString &error);
    void end();
    QCoro::Task<CommandOutcome> typeBytes(QByteArray bytes);
    QCoro::Task<CommandOutcome> resize(qint64 cols, qint64 rows);
    QCoro::Task<CommandOutcome> probe();
    CommandOutcome ownerInputActivity(QByteArrayView body);
    CommandOutcome openLatencyReport(QByteArrayView body);
    /// `outcome`, once the attachment's end has gone out when the control client ended under
    /// a failed input.
    QCoro::Task<CommandOutcome> answerAfterEnd(CommandOutcome outcome);
    bool clientEnded() const;
    /// The file a paste goes through, in a private folder: under XDG_RUNTIME_DIR when set, else
    /// in the data home; or why it could not be written.
    std::expected<QString, QString> writePasteFile(const QString &name, const QByteArray &bytes);

    std::shared_ptr<Tmux> m_tmux;
    QPointer<StreamReply> m_reply;
    const AttachArguments m_arguments;
    /// The pane id as the control client names it.
    const QByteArray m_paneKey;
    /// The names of the tmux buffers (and files) pastes go through: the attachment's own, then
    /// a number.
    const QString m_bufferPrefix;
    quint64 m_pastes = 0;
    TmuxControlClient *m_client = nullptr;
    /// Pane output is forwarded once the screen has been captured; earlier output is in it.
    bool m_live = false;
    bool m_ended = false;
    int m_cols = 0;
    int m_rows = 0;
    int m_cursorX = 0;
    int m_cursorY = 0;
    /// This attachment's own epoch, sent with READY.
    const QString m_attachmentEpoch;
    QString m_serverEpoch;
    bool m_mouseAny = false;
    bool m_alternate = false;
    bool m_applicationCursor = false;
    bool m_mouseSgr = false;
    qint64 m_historySize = 0;
    /// Scroll-back lines above the screen sent so far (first page and older pages).
    qint64 m_historySent = 0;
    QList<QByteArray> m_history;
    bool m_historyLoaded = false;
    /// Inputs answered once the attachment has ended; resumed by `end`.
    std::vector<std::coroutine_handle<>> m_endWaiters;
};

} // namespace Daemon
