#include "TmuxControlClient.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <array>
#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace Daemon {

namespace {

Q_LOGGING_CATEGORY(lcTmuxControl, "vaskel.daemon.tmux-control")

using Clock = std::chrono::steady_clock;

// How long a detached client may take to leave before it is killed.
constexpr auto kStopGrace = 2s;
// tmux 3.3a's server can crash when a control client goes away before tmux has answered the
// client's own command (the attach): killed during its hello, or its input closed before that
// answer ends. So a client is ended only after that answer, or when none came for this long.
constexpr auto kHelloLimit = 30s;
// What a control client passes on of its environment: what tmux itself reads, and the default
// "update-environment" variables, which an attach copies into the session.
constexpr std::array<QStringView, 17> kClientEnvironment{
    u"PATH",       u"HOME",        u"USER",          u"LOGNAME",         u"SHELL",
    u"LANG",       u"TMPDIR",      u"TMUX_TMPDIR",   u"XDG_RUNTIME_DIR", u"DISPLAY",
    u"KRB5CCNAME", u"SSH_ASKPASS", u"SSH_AUTH_SOCK", u"SSH_AGENT_PID",   u"SSH_CONNECTION",
    u"WINDOWID",   u"XAUTHORITY"};
// How often a client waiting for that answer is looked at.
constexpr auto kHelloPoll = 50ms;

// Whether `output`, read so far from a client, holds the end of its first answer block.
bool holdsFirstAnswerEnd(const QByteArray &output)
{
    for (const QByteArray &line : output.split('\n'))
        if (line.startsWith("%end ") || line.startsWith("%error "))
            return true;
    return false;
}

// Detaches `process` once it is safe: closes its input, and kills it if it has not left after
// the grace.
void endWhenSafe(QProcess *process, std::shared_ptr<bool> answered, Clock::time_point deadline)
{
    if (process->state() == QProcess::NotRunning)
        return;
    if (!*answered && Clock::now() < deadline) {
        QTimer::singleShot(kHelloPoll, process, [process, answered, deadline] {
            endWhenSafe(process, answered, deadline);
        });
        return;
    }
    process->closeWriteChannel();
    QTimer::singleShot(kStopGrace, process, [process] {
        if (process->state() != QProcess::NotRunning)
            process->kill();
    });
}

QByteArray quoteWord(const QString &word)
{
    // Inside single quotes tmux's parser expands nothing; a quote itself is closed, escaped and
    // reopened.
    QByteArray quoted = "'";
    quoted += word.toUtf8().replace('\'', "'\\''");
    quoted += '\'';
    return quoted;
}

QCoro::Task<TmuxControlReply> failedTask(QByteArray message)
{
    co_return TmuxControlReply{TmuxControlReply::Status::Failed, {message}};
}

} // namespace

QString TmuxControlReply::text() const
{
    QByteArray joined;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            joined += '\n';
        joined += lines.at(i);
    }
    return QString::fromUtf8(joined);
}

TmuxControlClient::TmuxControlClient(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{}

TmuxControlClient::~TmuxControlClient()
{
    if (m_process) {
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            // Only the client goes: detached, and killed later if it stays. Reaped from the
            // event loop, since QProcess would otherwise wait for it here. The application
            // takes any left at its end.
            QProcess *process = m_process;
            process->setParent(QCoreApplication::instance());
            connect(process, &QProcess::finished, process, &QObject::deleteLater);
            const std::shared_ptr<bool> answered = m_answered;
            if (!*answered) {
                // Watched for the end of that answer from here on.
                auto output = std::make_shared<QByteArray>(m_parser.pendingLine());
                const auto read = [process, answered, output] {
                    *output += process->readAllStandardOutput();
                    *answered = *answered || holdsFirstAnswerEnd(*output);
                    if (output->size() > 65536)
                        *output = output->right(1024);
                };
                read();
                connect(process, &QProcess::readyReadStandardOutput, process, read);
            }
            endWhenSafe(process, answered, Clock::now() + kHelloLimit);
        }
    }
    failPending();
}

std::optional<QByteArray> TmuxControlClient::commandLine(const QStringList &arguments)
{
    QByteArray line;
    for (const QString &word : arguments) {
        if (word.contains(u'\n') || word.contains(u'\r') || word.contains(QChar(0)))
            return std::nullopt;
        if (!line.isEmpty())
            line += ' ';
        line += quoteWord(word);
    }
    return line;
}

void TmuxControlClient::start()
{
    if (m_state != State::Idle)
        return;
    m_state = State::Starting;
    m_process = new QProcess(this);
    // A client sends tmux its environment one variable at a time during its hello, when a
    // tmux 3.3a server is at risk (above): only what tmux reads of a client goes.
    QProcessEnvironment environment;
    for (const QStringView name : kClientEnvironment) {
        if (const QString key = name.toString(); m_options.environment.contains(key))
            environment.insert(key, m_options.environment.value(key));
    }
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    environment.insert(u"TERM"_s, kTerminalType);
    m_process->setProcessEnvironment(environment);
    m_process->setProgram(m_options.program);
    QStringList arguments{u"-u"_s, u"-N"_s};
    arguments += m_options.serverArguments;
    arguments += u"-C"_s;
    arguments += m_options.clientArguments;
    m_process->setArguments(arguments);

    connect(m_process, &QProcess::readyReadStandardOutput, this, &TmuxControlClient::readOutput);
    connect(m_process, &QProcess::finished, this, &TmuxControlClient::processEnded);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            m_reason = u"tmux could not be started: "_s + m_process->errorString();
            processEnded();
        }
    });
    m_process->start();
}

void TmuxControlClient::stop()
{
    if (!m_process || m_state == State::Finished || m_stopping)
        return;
    m_stopping = true;
    endWhenSafe(m_process, m_answered, Clock::now() + kHelloLimit);
}

QCoro::Task<TmuxControlReply> TmuxControlClient::command(QStringList arguments)
{
    const std::optional<QByteArray> line = commandLine(arguments);
    if (!line)
        return failedTask("argument holds a line break");
    return awaitAnswer(*line);
}

QCoro::Task<TmuxControlReply> TmuxControlClient::awaitAnswer(const QByteArray &line)
{
    // Written before the first suspension, so commands go out in the order they were asked for.
    auto latch = std::make_shared<Latch>();
    if (!write(line, Pending{latch, {}}))
        co_return TmuxControlReply{};
    // The latch outlives this client: its end answers every waiting command with `Lost`.
    Latch::Awaiter awaiter = latch->wait();
    TmuxControlReply reply = co_await awaiter;
    co_return reply;
}

QCoro::Task<bool> TmuxControlClient::probe(std::chrono::milliseconds silence)
{
    auto latch = std::make_shared<Latch>();
    const Clock::time_point sent = Clock::now();
    if (!write("display-message -p probe", Pending{latch, {}}))
        co_return false;
    // Checked at the end of every quiet spell: an answer to an earlier command starts a new
    // one. Once it fires, the answer that may still come finds the latch resumed and is
    // dropped; its place in the queue keeps the later answers matched.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, timer, [this, timer, latch, sent, silence] {
        const Clock::time_point quietSince = std::max(sent, m_lastAnswer);
        const auto left = quietSince + silence - Clock::now();
        if (left <= Clock::duration::zero()) {
            qCWarning(lcTmuxControl) << "tmux answered nothing for" << silence.count() << "ms";
            latch->resume(TmuxControlReply{TmuxControlReply::Status::Lost, {"no answer"}});
            return;
        }
        timer->start(std::chrono::ceil<std::chrono::milliseconds>(left));
    });
    latch->setOnResume([timer = QPointer(timer)] {
        if (timer)
            timer->deleteLater();
    });
    timer->start(silence);
    Latch::Awaiter awaiter = latch->wait();
    const TmuxControlReply reply = co_await awaiter;
    co_return reply.ok();
}

void TmuxControlClient::send(const QStringList &arguments)
{
    if (const std::optional<QByteArray> line = commandLine(arguments))
        write(*line, {});
}

void TmuxControlClient::send(const QStringList &arguments, ReplyHandler onReply)
{
    const std::optional<QByteArray> line = commandLine(arguments);
    if (!line) {
        onReply(
            TmuxControlReply{TmuxControlReply::Status::Failed, {"argument holds a line break"}});
        return;
    }
    write(*line, Pending{nullptr, std::move(onReply)});
}

bool TmuxControlClient::write(const QByteArray &line, Pending pending)
{
    if (!m_process || m_state == State::Finished || m_stopping)
        return false;
    m_pending.push_back(std::move(pending));
    // tmux runs a command that arrives before the attach has finished without a client, so
    // commands that need one ("refresh-client") would fail: they wait here until then.
    if (m_state == State::Attached)
        m_process->write(line + '\n');
    else
        m_unsent += line + '\n';
    return true;
}

void TmuxControlClient::readOutput()
{
    if (!m_process)
        return;
    handleMessages(m_parser.feed(m_process->readAllStandardOutput()));
}

void TmuxControlClient::handleMessages(std::vector<TmuxControlMessage> messages)
{
    const QPointer self(this);
    std::optional<TmuxPaneOutput> run;
    const auto flush = [&] {
        if (run)
            emit output(run->paneId, run->bytes);
        run.reset();
        return bool(self);
    };
    for (TmuxControlMessage &message : messages) {
        if (auto *out = std::get_if<TmuxPaneOutput>(&message)) {
            if (run && run->paneId == out->paneId) {
                run->bytes += out->bytes;
                continue;
            }
            if (!flush())
                return;
            run = std::move(*out);
            continue;
        }
        if (!flush())
            return;
        if (auto *block = std::get_if<TmuxReplyBlock>(&message)) {
            handleBlock(std::move(*block));
        } else if (const auto *note = std::get_if<TmuxNotification>(&message)) {
            emit notification(note->name, note->arguments);
        } else if (const auto *exit = std::get_if<TmuxExit>(&message)) {
            if (m_reason.isEmpty())
                m_reason = QString::fromUtf8(exit->reason);
        }
        if (!self)
            return;
    }
    flush();
}

void TmuxControlClient::handleBlock(TmuxReplyBlock block)
{
    if (!block.fromClient) {
        // The first block answers the attach itself: its end lets the client in, its error
        // (no such session, say) says why tmux refuses.
        if (m_state != State::Starting)
            return;
        *m_answered = true;
        if (block.ok) {
            m_state = State::Attached;
            if (!m_unsent.isEmpty())
                m_process->write(std::exchange(m_unsent, {}));
            emit attached();
        } else {
            m_reason = QString::fromUtf8(block.lines.join('\n'));
        }
        return;
    }
    if (m_pending.empty()) {
        qCWarning(lcTmuxControl) << "answer without a waiting command";
        return;
    }
    m_lastAnswer = std::chrono::steady_clock::now();
    const Pending pending = std::move(m_pending.front());
    m_pending.pop_front();
    TmuxControlReply reply{block.ok ? TmuxControlReply::Status::Ok
                                    : TmuxControlReply::Status::Failed,
                           std::move(block.lines)};
    if (pending.onReply)
        pending.onReply(reply);
    if (pending.latch)
        pending.latch->resume(std::move(reply));
}

void TmuxControlClient::processEnded()
{
    if (m_state == State::Finished)
        return;
    const QPointer self(this);
    readOutput();
    if (!self || m_state == State::Finished)
        return;
    m_state = State::Finished;
    if (m_reason.isEmpty() && m_process)
        m_reason = QString::fromUtf8(m_process->readAllStandardError()).trimmed();
    if (m_reason.isEmpty())
        m_reason = u"tmux client ended"_s;
    failPending();
    emit finished(m_reason);
}

void TmuxControlClient::failPending()
{
    for (const Pending &pending : std::exchange(m_pending, {}))
        if (pending.latch)
            pending.latch->resume(TmuxControlReply{});
}

} // namespace Daemon

#include "moc_TmuxControlClient.cpp"
