#include "Terminal/TerminalDiagLog.h"

#include <DesktopIsolationCore/Environment.h>
#include <DesktopIsolationCore/VaskelIdentity.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

Q_LOGGING_CATEGORY(lcTerminalDiag, "com.vaskel.desktop.terminal-diag")

namespace {

constexpr auto kLogsFolder = "logs";
constexpr auto kLogFileName = "cmd-diag.log";
constexpr auto kMarkerFileName = "cmd-diag.enabled";

QThreadPool &logQueue()
{
    // One thread at most: entries reach the file in the order they were queued. Never
    // destroyed, so a line logged during static destruction still finds its queue.
    static QThreadPool *const queue = [] {
        auto *pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        return pool;
    }();
    return *queue;
}

bool verboseEnabled()
{
    static const bool verbose = [] {
        const QString home = DesktopIsolationCore::VaskelIdentity::resolvedDataHome();
        const QString marker = DesktopIsolationCore::joinPath(home, QLatin1String(kMarkerFileName));
        return terminalDiagVerbose(qgetenv("VASKEL_VERBOSE_DIAG"), QFileInfo::exists(marker));
    }();
    return verbose;
}

void appendEntry(const QByteArray &entry)
{
    // Resolved here, off the caller's thread: it may read the daemon's identity file.
    const QString home = DesktopIsolationCore::VaskelIdentity::resolvedDataHome();
    const QString folder = DesktopIsolationCore::joinPath(home, QLatin1String(kLogsFolder));
    QDir().mkpath(folder);
    QFile file(DesktopIsolationCore::joinPath(folder, QLatin1String(kLogFileName)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(entry);
    file.close();
}

} // namespace

void terminalDiagLog(const QString &line)
{
    if (verboseEnabled())
        qCInfo(lcTerminalDiag).noquote() << line;
    const QByteArray entry = terminalDiagEntry(QDateTime::currentDateTimeUtc(), line).toUtf8();
    logQueue().start([entry] { appendEntry(entry); });
}

void flushTerminalDiagLog()
{
    logQueue().waitForDone();
}

bool terminalDiagVerbose(const QByteArray &verboseVariable, bool markerFileExists)
{
    return verboseVariable == "1" || markerFileExists;
}

QString terminalDiagEntry(const QDateTime &at, const QString &line)
{
    return u'[' + at.toUTC().toString(Qt::ISODateWithMs) + u"] "_s + line + u'\n';
}

} // namespace VaskelDesktop
