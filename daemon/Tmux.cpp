/*
 * Turns tmux commands into child processes for one of two servers and hands each outcome back as a
 * TmuxResult. Construction settles the environment, the program, the socket path and the persisted
 * source. A run then goes through prepare, which makes the socket folders the private server
 * needs, through serverArguments and escapedArguments, which build the command line, and into
 * runProcess, which waits for tmux. A refused folder, a failed start, a crash or a time-out shows
 * up as exit code -1 with a message, so callers check the result and need no exception handling.
 */
#include "Tmux.h"

#include "JsonStateFile.h"
#include "WorkInFlight.h"

#include <DesktopIsolationCore/PrivateDirectory.h>

#include <QCoroProcess>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

#include <sys/un.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace Daemon {

namespace {

// An explicit program is taken without a check, and the bare name stands in when the search finds
// nothing. A missing tmux therefore does not stop construction; runProcess reports it on each run.
QString resolveProgram(const QProcessEnvironment &environment)
{
    const QString chosen = environment.value(u"VASKEL_TMUX"_s);
    if (!chosen.isEmpty())
        return chosen;
    // The search uses the PATH of the given environment. Empty entries, which a shell would read
    // as the current folder, are dropped.
    const QStringList path = environment.value(u"PATH"_s).split(u':', Qt::SkipEmptyParts);
    const QString found = QStandardPaths::findExecutable(u"tmux"_s, path);
    return found.isEmpty() ? u"tmux"_s : found;
}

/// `<data home>/tmux/vaskel.sock`, or when that is too long for a socket address (tmux refuses
/// it), a name derived from the data home in the trusted socket folder: the same data home
/// always reaches the same server.
QString privateSocketPath(const QString &dataHome, const QProcessEnvironment &environment)
{
    const QString canonical = dataHome + u"/tmux/vaskel.sock"_s;
    // The size is taken in encoded bytes, since one non-ASCII letter can take several. The strict
    // comparison leaves room for the closing NUL: with the 108 bytes Linux gives sun_path, a path
    // of 107 bytes fits and one of 108 does not.
    if (size_t(QFile::encodeName(canonical).size()) < sizeof(sockaddr_un::sun_path))
        return canonical;
    const QString folder =
        DesktopIsolationCore::trustedSocketFolder(environment.value(u"XDG_RUNTIME_DIR"_s));
    if (folder.isEmpty())
        return canonical;
    // The key has a fixed length, so the socket name does not grow with the data home.
    const QByteArray key =
        QCryptographicHash::hash(dataHome.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return folder + u'/' + QString::fromLatin1(key) + u".tmux"_s;
}

// Parameters are taken by value because the coroutine frame must own them across every suspension.
// Start and finish each get kTimeout, so a run can last about 10 s + 10 s, and one second more
// after a kill.
QCoro::Task<TmuxResult> runProcess(QString program, QStringList arguments,
                                   QProcessEnvironment environment, QByteArray input)
{
    TmuxResult result;
    // QProcess reports a program that cannot start only after the start time-out.
    if (!QFileInfo(program).isExecutable()) {
        result.errorOutput = (u"cannot run "_s + program + u": no such program"_s).toUtf8();
        co_return result;
    }
    // Held in the coroutine frame, and so until the run has ended by whichever return.
    const WorkInFlight::Token running;
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessEnvironment(environment);
    // Without input, a command that reads standard input sees its end at once instead of waiting
    // for it.
    if (input.isEmpty())
        process->setStandardInputFile(QProcess::nullDevice());
    auto awaitable = qCoro(*process);
    const QCoro::Task<bool> starting = awaitable.start(QIODevice::ReadWrite, Tmux::kTimeout);
    if (!(co_await starting)) {
        result.errorOutput =
            (u"cannot run "_s + program + u": "_s + process->errorString()).toUtf8();
        co_return result;
    }
    // Closing the channel gives tmux the end of input; a command that reads up to it would
    // otherwise wait until the time-out.
    if (!input.isEmpty()) {
        process->write(input);
        process->closeWriteChannel();
    }
    const QCoro::Task<bool> finishing = awaitable.waitForFinished(Tmux::kTimeout);
    if (!(co_await finishing)) {
        // The process is given a moment to die, because destroying a QProcess that still runs
        // blocks the thread.
        process->kill();
        const QCoro::Task<bool> killing = awaitable.waitForFinished(1s);
        co_await killing;
        result.errorOutput = "tmux did not answer in time";
        co_return result;
    }
    result.output = process->readAllStandardOutput();
    result.errorOutput = process->readAllStandardError();
    // After a crash the exit code stays -1, and whatever tmux wrote to standard error is preferred
    // to the general message.
    if (process->exitStatus() == QProcess::NormalExit)
        result.exitCode = process->exitCode();
    else if (result.errorOutput.isEmpty())
        result.errorOutput = "tmux crashed";
    co_return result;
}

} // namespace

QString TmuxResult::errorText() const
{
    const QString text = QString::fromUtf8(errorOutput).trimmed();
    if (!text.isEmpty())
        return text;
    return exitCode < 0 ? u"tmux did not run"_s : u"tmux failed with exit code %1"_s.arg(exitCode);
}

// Other connection errors, such as a denied permission, do not count as a missing server and
// remain real failures.
bool TmuxResult::serverMissing() const
{
    if (ok())
        return false;
    // "no server running on …", or "error connecting to … (No such file or directory)" when the
    // socket file is gone, "(Connection refused)" when it is stale.
    return errorOutput.contains("no server running") ||
           (errorOutput.contains("error connecting to") &&
            (errorOutput.contains("No such file or directory") ||
             errorOutput.contains("Connection refused")));
}

Tmux::Tmux(QString dataHome, QProcessEnvironment environment, QObject *parent)
    : QObject(parent), m_dataHome(std::move(dataHome)), m_environment(std::move(environment)),
      m_source(kVaskelSource)
{
    // A daemon started from inside tmux must not talk to that server by accident.
    m_environment.remove(u"TMUX"_s);
    m_environment.remove(u"TMUX_PANE"_s);
    m_program = resolveProgram(m_environment);
    m_vaskelSocketPath = privateSocketPath(m_dataHome, m_environment);
    // The private server stays selected when nothing could be read or the stored name is not a
    // known source.
    if (const auto stored = JsonStateFile::read(sourceFilePath())) {
        const QString value = stored->value("source"_L1).toString();
        if (sources().contains(value))
            m_source = value;
    }
}

QStringList Tmux::sources()
{
    return {kVaskelSource, kDefaultSource};
}

std::optional<QString> Tmux::setSource(const QString &source)
{
    if (!sources().contains(source))
        return u"unknown tmux source: "_s + source;
    // Written before the member changes, so a failed write leaves the file and the running daemon
    // in agreement. Choosing the current source again rewrites the file but emits no signal.
    if (const auto failed = JsonStateFile::write(sourceFilePath(), {{"source"_L1, source}}))
        return failed;
    if (m_source != source) {
        m_source = source;
        emit sourceChanged(m_source);
    }
    return std::nullopt;
}

QStringList Tmux::serverArguments(const QString &source) const
{
    // The default server by name, so a TMUX variable never redirects it.
    if (source == kDefaultSource)
        return {u"-L"_s, u"default"_s};
    return {u"-S"_s, m_vaskelSocketPath};
}

QCoro::Task<TmuxResult> Tmux::run(QStringList arguments, QByteArray input) const
{
    return runOn(m_source, std::move(arguments), std::move(input));
}

QCoro::Task<TmuxResult> Tmux::runOn(QString source, QStringList arguments, QByteArray input) const
{
    // Checked before every run; on a refusal no process starts and the exit code stays -1.
    if (const auto refused = prepare(source)) {
        TmuxResult result;
        result.errorOutput = refused->toUtf8();
        co_return result;
    }
    QStringList full = QStringList{u"-u"_s} + serverArguments(source);
    full += escapedArguments(arguments);
    // Nothing of this object is touched once the process runs.
    const QCoro::Task<TmuxResult> running =
        runProcess(m_program, std::move(full), m_environment, std::move(input));
    co_return co_await running;
}

QCoro::Task<TmuxResult> Tmux::runSequence(QList<QStringList> commands, QByteArray input) const
{
    if (const auto refused = prepare(m_source)) {
        TmuxResult result;
        result.errorOutput = refused->toUtf8();
        co_return result;
    }
    QStringList full = QStringList{u"-u"_s} + serverArguments(m_source);
    for (qsizetype i = 0; i < commands.size(); ++i) {
        // The separator is added after escaping, so tmux sees a bare ";" only between commands. A
        // caller's own ";" argument arrives as "\;" and stays data.
        if (i > 0)
            full += u";"_s;
        full += escapedArguments(commands.at(i));
    }
    const QCoro::Task<TmuxResult> running =
        runProcess(m_program, std::move(full), m_environment, std::move(input));
    co_return co_await running;
}

QString Tmux::formatLiteral(QString text)
{
    // tmux copies a run of "#" that ends in "[" (a style) as it stands and turns "##" into "#".
    QString escaped;
    escaped.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size();) {
        if (text.at(i) != u'#') {
            escaped += text.at(i++);
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && text.at(end) == u'#')
            ++end;
        // For example "a##b" becomes "a####b", while "##[x" is copied unchanged.
        const bool style = end < text.size() && text.at(end) == u'[';
        escaped += QString(style ? end - i : 2 * (end - i), u'#');
        i = end;
    }
    return escaped;
}

QStringList Tmux::escapedArguments(const QStringList &arguments)
{
    QStringList escaped;
    escaped.reserve(arguments.size());
    for (const QString &argument : arguments) {
        // Only the last character matters: "a;b" passes as it is, "ls;" becomes "ls\;" and "a;;"
        // becomes "a;\;".
        if (argument.endsWith(u';'))
            escaped += argument.first(argument.size() - 1) + u"\\;"_s;
        else
            escaped += argument;
    }
    return escaped;
}

QString Tmux::sourceFilePath() const
{
    return m_dataHome + u"/daemon/tmux-source.json"_s;
}

// An empty result means the run may go ahead; a text is the reason to refuse it. The default
// source needs no folder from the daemon.
std::optional<QString> Tmux::prepare(const QString &source) const
{
    if (source != kVaskelSource)
        return std::nullopt;
    const QString folder = m_dataHome + u"/tmux"_s;
    if (const auto refused = DesktopIsolationCore::ensurePrivateDirectory(folder))
        return refused;
    // A short socket's folder may have been cleaned away since.
    const QString socketFolder = QFileInfo(m_vaskelSocketPath).path();
    if (socketFolder == folder)
        return std::nullopt;
    return DesktopIsolationCore::ensurePrivateDirectory(socketFolder);
}

} // namespace Daemon

#include "moc_Tmux.cpp"
