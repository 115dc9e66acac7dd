/*
 * Builds short text entries and appends them to a log file that is opened and closed again for
 * each entry, so threads share no descriptor. The entry builders only join text; their result goes
 * through `appendProvisionLog`, which finds the folder from the environment, creates it when
 * missing, adds the UTC stamp and writes. When one of these steps fails, the loss goes to the
 * logging category and the caller carries on without an error.
 */
#include "ProvisionLog.h"

#include <DesktopIsolationCore/VaskelIdentity.h>

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcProvisionLog, "com.bremaldoun.vaskel.DaemonProvision")

namespace VaskelDesktop::ProvisionLog {

namespace {

namespace Provision = DaemonProvisionCore::DaemonProvision;

// Uses the logging category because the diary itself has just failed; appending here could fail
// again and recurse.
void reportLost(const QString &description)
{
    qCCritical(lcProvisionLog, "could not persist provisioning failure: %s",
               qUtf8Printable(description));
}

// `write` may take fewer bytes than asked, so the loop continues from `done`: with 60 bytes and a
// first result of 40, the next call starts at offset 40 and asks for 20. An interrupted call is
// repeated; a zero result counts as failure, which keeps the loop from spinning.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

// An empty variable counts as unset. The explicit folder is used as it stands, while a state
// folder gets the suffix: "/s" becomes "/s/Nelvar/logs".
QString folder(const DesktopIsolationCore::Environment &environment, const QString &userHome)
{
    const QString explicitFolder = environment.value(QLatin1StringView(kFolderVariable));
    if (!explicitFolder.isEmpty())
        return explicitFolder;
    QString state = environment.value(u"XDG_STATE_HOME"_s);
    if (state.isEmpty())
        state = userHome + u"/.local/state"_s;
    return state + u"/Nelvar/logs"_s;
}

QString folder()
{
    return folder(DesktopIsolationCore::processEnvironment(),
                  DesktopIsolationCore::platformHomeDirectory());
}

QString filePath()
{
    return folder() + u'/' + QLatin1StringView(kFileName);
}

void appendProvisionLog(const QString &text)
{
    const QString directory = folder();
    if (!QDir().mkpath(directory)) {
        reportLost(u"cannot create folder %1"_s.arg(directory));
        return;
    }
    const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QByteArray line = (stamp + u' ' + text + u'\n').toUtf8();
    const QByteArray path = QFile::encodeName(directory + u'/' + QLatin1StringView(kFileName));
    // `O_APPEND` places each write at the current end of the file, so entries from several threads
    // or processes don't overwrite one another.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        reportLost(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    const bool written = writeAll(fd, line);
    // Saved before `close`, which may change `errno`. `close` stands first in the condition below
    // so that the descriptor is released even after a failed write.
    const int writeError = errno;
    if (::close(fd) != 0 || !written)
        reportLost(QString::fromLocal8Bit(std::strerror(written ? errno : writeError)));
}

QString failureEntry(Provision::Failure failure, const std::optional<QString> &disposition)
{
    QString text = u"failure="_s + Provision::rawValue(failure);
    if (disposition)
        text += u" disposition="_s + *disposition;
    return text + u" reason="_s + Provision::failureReason(failure);
}

void persistProvisionFailure(Provision::Failure failure, const std::optional<QString> &disposition)
{
    appendProvisionLog(failureEntry(failure, disposition));
}

// `prefix` and `step` are joined without a separator, so the prefix must bring its own. An elapsed
// time of 2,900,000 ns gives "elapsedMs=2".
QString phaseEntry(const QString &step, const QString &prefix, std::chrono::nanoseconds elapsed)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return prefix + step + u" elapsedMs="_s + QString::number(ms);
}

void logProvisionPhase(const QString &step, const QString &prefix, Clock::time_point since)
{
    appendProvisionLog(phaseEntry(step, prefix, Clock::now() - since));
}

bool isBuildSmokeMode(const DesktopIsolationCore::Environment &environment)
{
    const auto it = environment.constFind(QLatin1StringView(kSmokeVariable));
    return it != environment.cend() && *it == u"1"_s;
}

void logBuildSmokeSkip()
{
    const QString home = DesktopIsolationCore::VaskelIdentity::resolvedDataHome();
    // A redirected home is logged as a refused failure with its disposition, so the diary still
    // shows the refusal although provisioning was skipped.
    if (DesktopIsolationCore::VaskelIdentity::explicitHomeWasRedirected(home)) {
        appendProvisionLog(failureEntry(Provision::Failure::RedirectedHomeRefused,
                                        u"buildSmokeSkipped"_s));
    } else {
        appendProvisionLog(u"event=buildSmokeProvisioningSkipped reason=Staged build smoke mode "
                           "does not provision or control a daemon."_s);
    }
    qCInfo(lcProvisionLog,
           "provisionDaemonIfNeeded: skipped in explicit staged-build smoke mode (home='%s').",
           qUtf8Printable(home));
}

} // namespace VaskelDesktop::ProvisionLog
