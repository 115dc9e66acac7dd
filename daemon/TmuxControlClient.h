#pragma once

#include "TmuxControlParser.h"

#include <ControlPlaneCore/ResumeOnce.h>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

class QProcess;

namespace Daemon {

/// The answer to one control-mode command.
struct TmuxControlReply
{
    enum class Status {
        Ok,     ///< "%end": `lines` is the command's output
        Failed, ///< "%error": `lines` is tmux's message; also a command that could not be sent
        Lost,   ///< the client ended (or never ran) before the answer came
    };

    Status status = Status::Lost;
    QList<QByteArray> lines;

    bool ok() const { return status == Status::Ok; }
    /// The lines joined with line feeds, as text.
    QString text() const;
};

/// One `tmux -C` client over pipes. Commands go to its standard input one line each and are
/// answered in order by their "%begin"/"%end" blocks; pane output and notifications arrive as
/// signals. The process is a tmux client only: ending it (or this object) detaches it and
/// leaves the server and its sessions running. Main thread only.
class TmuxControlClient : public QObject
{
    Q_OBJECT

public:
    /// The terminal type the client announces to tmux (its TERM).
    static constexpr QLatin1StringView kTerminalType{"xterm-256color"};

    struct Options
    {
        /// The tmux executable.
        QString program = QStringLiteral("tmux");
        /// Arguments that pick the server, placed before "-C" (e.g. "-S" and a socket path).
        QStringList serverArguments;
        /// The control client's command, after "-C": e.g. "attach-session", "-t", "%3".
        QStringList clientArguments;
        /// The process environment; LC_ALL is set to C.UTF-8 and TERM to `kTerminalType` on
        /// top of it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    };

    enum class State { Idle, Starting, Attached, Finished };

    explicit TmuxControlClient(Options options, QObject *parent = nullptr);
    /// Kills a client still running; commands still waiting come back `Lost`.
    ~TmuxControlClient() override;

    /// Starts the process (with "-u" for UTF-8 and "-N", so it never starts a server). `attached`
    /// follows once tmux accepted the client, `finished` when it could not start or was refused.
    void start();
    /// Detaches: closes the client's input once tmux has answered its attach, and kills it if it
    /// has not gone a moment later.
    void stop();

    State state() const { return m_state; }

    /// Sends one command, built from `arguments` with every word quoted for tmux's parser (no
    /// shell is involved), and gives its answer. Commands may be sent before `attached`: they
    /// are held until the client is in. An argument holding a line break or NUL is not sent
    /// (`Failed`); a client that is not running answers `Lost`.
    QCoro::Task<TmuxControlReply> command(QStringList arguments);
    /// As `command`, without waiting for the answer.
    void send(const QStringList &arguments);
    /// As `command`, with the answer handed to `onReply` at the moment it is read: in order
    /// with the `output` and `notification` signals around it (a coroutine resumes later).
    /// Not called when the client ends first; `finished` tells.
    using ReplyHandler = std::function<void(const TmuxControlReply &reply)>;
    void send(const QStringList &arguments, ReplyHandler onReply);

    /// Proves the client still answers: a round trip to tmux. True when its answer came; false
    /// when the client ended, or when tmux answered nothing at all (neither this nor a command
    /// sent before it) for `silence`, so a client busy with earlier commands is not mistaken
    /// for a hung one.
    QCoro::Task<bool> probe(std::chrono::milliseconds silence);

    /// One command line for tmux's parser: every word in single quotes; absent when a word
    /// holds a line break or NUL.
    static std::optional<QByteArray> commandLine(const QStringList &arguments);

signals:
    /// tmux accepted the client.
    void attached();
    /// Bytes a pane wrote; runs of one pane read together are joined into one signal.
    void output(const QByteArray &paneId, const QByteArray &bytes);
    /// A notification, e.g. name "window-add" with arguments "@3".
    void notification(const QByteArray &name, const QByteArray &arguments);
    /// The client ended: tmux's "%exit" reason, its refusal, or the process's own failure.
    /// Emitted once; the object may be deleted from a slot connected to it.
    void finished(const QString &reason);

private:
    using Latch = ControlPlaneCore::ResumeOnce<TmuxControlReply>;
    /// A command sent and not yet answered; either may be null when nobody waits.
    struct Pending
    {
        std::shared_ptr<Latch> latch;
        ReplyHandler onReply;
    };

    void readOutput();
    void handleMessages(std::vector<TmuxControlMessage> messages);
    void handleBlock(TmuxReplyBlock block);
    void processEnded();
    /// Queues `line` for an answer; false when it cannot be written.
    bool write(const QByteArray &line, Pending pending);
    void failPending();
    QCoro::Task<TmuxControlReply> awaitAnswer(const QByteArray &line);

    Options m_options;
    QProcess *m_process = nullptr;
    TmuxControlParser m_parser;
    State m_state = State::Idle;
    std::deque<Pending> m_pending;
    /// Command lines written before the attach finished.
    QByteArray m_unsent;
    QString m_reason;
    bool m_stopping = false;
    /// Whether tmux has answered the client's own command (its first block has ended).
    std::shared_ptr<bool> m_answered = std::make_shared<bool>(false);
    /// When tmux last answered a command of this client.
    std::chrono::steady_clock::time_point m_lastAnswer;
};

} // namespace Daemon
