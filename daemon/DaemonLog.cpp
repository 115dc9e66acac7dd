/*
 * Turns the process's Qt messages into lines of a log file. `open` prepares one shared sink and
 * then installs `handleMessage`, which formats each message with `formatLine` and writes it under
 * the sink's mutex; `close` undoes this in reverse order. Messages may come from several threads,
 * so the mutex guards the file and keeps lines whole.
 */
#include "DaemonLog.h"

#include <DesktopIsolationCore/PrivateDirectory.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <mutex>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Daemon {

Q_LOGGING_CATEGORY(lcDaemon, "com.vaskel.daemon")

namespace DaemonLog {

namespace {

struct Sink
{
    std::mutex mutex;
    QFile file;
    bool toTerminal = false;
    // The handler to put back on `close`; null makes Qt use its default one.
    QtMessageHandler previous = nullptr;
};

Sink &sink()
{
    static Sink instance;
    return instance;
}

QLatin1StringView levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug"_L1;
    case QtInfoMsg:
        return "info"_L1;
    case QtWarningMsg:
        return "warning"_L1;
    case QtCriticalMsg:
        return "critical"_L1;
    case QtFatalMsg:
        return "fatal"_L1;
    }
    return "info"_L1;
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString category = context.category ? QString::fromUtf8(context.category) : QString();
    // One line per event: a message's own line breaks must not start a forged entry.
    QString flat = message;
    flat.replace(u'\n', u' ');
    const QByteArray line = (formatLine(type, category, flat) + u'\n').toUtf8();
    Sink &log = sink();
    {
        const std::lock_guard lock(log.mutex);
        if (log.file.isOpen()) {
            log.file.write(line);
            // Flushed line by line, so that the last messages are in the file even when the
            // process aborts.
            log.file.flush();
        }
        if (log.toTerminal)
            (void)!::write(STDERR_FILENO, line.constData(), size_t(line.size()));
    }
    // Comes after the write, so the fatal message itself is logged before the process ends.
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

std::expected<void, QString> open(const QString &path)
{
    DesktopIsolationCore::makePrivateDirectories(QFileInfo(path).absolutePath());
    Sink &log = sink();
    {
        const std::lock_guard lock(log.mutex);
        // A repeated `open` switches to the new path; a QFile must be closed before it gets
        // another name.
        if (log.file.isOpen())
            log.file.close();
        log.file.setFileName(path);
        if (!log.file.open(QIODevice::WriteOnly | QIODevice::Append,
                           QFile::ReadOwner | QFile::WriteOwner))
            return std::unexpected(u"cannot open the log file "_s + path + u": "_s +
                                   log.file.errorString());
        log.toTerminal = ::isatty(STDERR_FILENO) == 1;
    }
    // Installed only once the file is open, and outside the lock, so the first message handled
    // already has somewhere to go.
    const QtMessageHandler previous = qInstallMessageHandler(handleMessage);
    // On a repeated `open` the previous handler is `handleMessage` itself; storing that would make
    // `close` restore it instead of the original.
    if (previous != handleMessage)
        log.previous = previous;
    return {};
}

void close()
{
    Sink &log = sink();
    // The handler goes first, then the file; a message still on its way through `handleMessage`
    // finds the file closed and skips it.
    qInstallMessageHandler(log.previous);
    const std::lock_guard lock(log.mutex);
    log.file.close();
}

QString formatLine(QtMsgType type, const QString &category, const QString &message)
{
    const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    QString line = time + u' ' + levelName(type);
    // With a category the line reads "<time> warning some.category: text", without one "<time>
    // warning: text".
    if (!category.isEmpty())
        line += u' ' + category;
    return line + u": "_s + message;
}

} // namespace DaemonLog

} // namespace Daemon
