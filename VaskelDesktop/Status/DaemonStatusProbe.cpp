/*
 * Builds one status snapshot of the local daemon from whichever source can tell. The probe first
 * asks the running daemon over its control socket. If the daemon answers, or fails in any way
 * other than a runtime-information error, the snapshot is put together from that answer, the token
 * file and the permission files. A runtime-information error leads instead to the tool's status
 * text, which is parsed line by line. File reads and the tool run happen on a worker thread, with
 * the coroutine suspended meanwhile.
 */
#include "DaemonStatusProbe.h"

#include "DaemonGrantFiles.h"
#include "StatusPoller.h"
#include "ToolRunner.h"

#include <ControlPlaneCore/ControlPlaneClient.h>
#include <DaemonProvisionCore/ServicePlist.h>

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <variant>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

using ControlPlaneCore::ControlRuntimeInfo;

// Any other word keeps what is already known: after "granted", a second line with an odd word
// still leaves true, and with nothing known the result stays absent.
std::optional<bool> grantWord(const QString &value, std::optional<bool> current)
{
    if (value == "granted"_L1)
        return true;
    if (value == "denied"_L1)
        return false;
    return current;
}

// Follows the same rule as grantWord: "no" with a trailing carriage return matches neither word
// and changes nothing.
std::optional<bool> yesNo(const QString &value, std::optional<bool> current)
{
    if (value == "yes"_L1)
        return true;
    if (value == "no"_L1)
        return false;
    return current;
}

/// Trims spaces and tabs only: a trailing carriage return stays part of the value.
QString trimmed(QStringView part)
{
    // A part made of blanks alone ends with begin equal to end and gives an empty string.
    qsizetype begin = 0;
    qsizetype end = part.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(part[begin]))
        ++begin;
    while (end > begin && blank(part[end - 1]))
        --end;
    return part.sliced(begin, end - begin).toString();
}

/// An optional sign and ASCII digits, nothing else: QString's own conversion would also
/// accept surrounding white space such as a carriage return.
std::optional<qint64> decimalInteger(const QString &value)
{
    // An empty value (0 == 0) and a lone sign (1 == 1) both hold no digits and are turned away
    // here.
    const qsizetype digitsFrom = value.startsWith(u'+') || value.startsWith(u'-') ? 1 : 0;
    if (value.size() == digitsFrom)
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < value.size(); ++i) {
        if (value[i] < u'0' || value[i] > u'9')
            return std::nullopt;
    }
    // Digits alone can still be too large: 9223372036854775808 is one above the 64-bit maximum, so
    // the conversion clears ok and no number is returned.
    bool ok = false;
    const qint64 number = value.toLongLong(&ok, 10);
    return ok ? std::optional(number) : std::nullopt;
}

// Version and build are chosen separately, the host facts first and the daemon's own entry as
// fallback, so the two may come from different sources. Version "1.4.0" with build "abc" gives
// "1.4.0 (abc)".
QString versionText(const ControlRuntimeInfo &info)
{
    const auto &facts = info.hostFacts;
    const QString version =
        facts && facts->daemonVersion ? *facts->daemonVersion : info.daemon.version;
    const QString build = facts && facts->buildSha ? *facts->buildSha : info.daemon.buildSha;
    return version + u" ("_s + build + u')';
}

QCoro::Task<ControlPlaneCore::ControlResult<ControlRuntimeInfo>> askRuntimeInfo()
{
    // The client is a local of this coroutine, which awaits the request itself instead of passing
    // the task on. That keeps the client alive until the answer is in.
    const ControlPlaneCore::ControlPlaneClient client(
        ControlPlaneCore::ControlPlaneClient::defaultSocketPath(), controlTokenFromEnvironment(),
        DaemonStatusProbe::kRuntimeInfoTimeout);
    const QCoro::Task<ControlPlaneCore::ControlResult<ControlRuntimeInfo>> asking =
        client.runtimeInfo();
    co_return co_await asking;
}

} // namespace

// A token file that exists but cannot be opened gives Unavailable, and so counts as not paired
// here.
bool isPairedTokenState(DaemonTokenState state)
{
    switch (state) {
    case DaemonTokenState::Available:
    case DaemonTokenState::Locked:
    case DaemonTokenState::MissingKeychainItem:
        return true;
    case DaemonTokenState::Absent:
    case DaemonTokenState::Unavailable:
        return false;
    }
    return false;
}

DaemonTokenState daemonTokenStateFromFile(const QString &home)
{
    QFile file(home + u"/daemon/.env"_s);
    if (!file.exists())
        return DaemonTokenState::Absent;
    if (!file.open(QIODevice::ReadOnly))
        return DaemonTokenState::Unavailable;
    // Invalid UTF-8 does not fail the read; the bad bytes become replacement characters and the
    // search for the credential goes on.
    const QString text = QString::fromUtf8(file.readAll());
    return DaemonProvisionCore::DaemonProvision::registrationCredential(text)
               ? DaemonTokenState::Available
               : DaemonTokenState::Absent;
}

namespace DaemonStatusProbe {

// Pairing and the file-based fields are filled whether or not the daemon answered; running state,
// pid, host facts and version need `info`. Full disk access stays absent on this path.
DaemonStatusSnapshot makeSnapshot(const std::optional<ControlRuntimeInfo> &info,
                                  const QString &home, DaemonTokenState tokenState, double nowMs)
{
    DaemonStatusSnapshot snapshot;
    snapshot.isPaired = isPairedTokenState(tokenState);
    if (info) {
        snapshot.isRunning = true;
        snapshot.pid = info->daemon.pid;
        snapshot.hostFacts = info->hostFacts;
        snapshot.version = versionText(*info);
    }
    const DaemonPermissionFiles files = readPermissionFiles(home, info.has_value(), nowMs);
    snapshot.daemonAutomationGranted = files.automationGranted;
    snapshot.daemonAccessibilityGranted = files.accessibilityGranted;
    snapshot.daemonIosConnected = files.iosConnected;
    return snapshot;
}

DaemonStatusSnapshot parseDaemonStatus(const QString &text)
{
    DaemonStatusSnapshot snapshot;
    bool loaded = false;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        const QList<QStringView> parts = line.split(u" : "_s);
        // The separator must occur exactly once: "pid : 412" gives two parts, while a value that
        // itself contains " : " gives three and the line is skipped.
        if (parts.size() != 2)
            continue;
        const QString key = trimmed(parts[0]);
        const QString value = trimmed(parts[1]);
        if (key == "launchd loaded"_L1) {
            // Unlike the grants, every word but "yes" means false here, and the same holds for
            // "paired".
            loaded = value == "yes"_L1;
        } else if (key == "pid"_L1) {
            // An unreadable number clears the pid, which also makes the daemon count as not
            // running below.
            snapshot.pid = decimalInteger(value);
        } else if (key == "paired"_L1) {
            snapshot.isPaired = value == "yes"_L1;
        } else if (key == "version"_L1) {
            snapshot.version = value;
        } else if (key == "automation"_L1) {
            snapshot.daemonAutomationGranted = grantWord(value, snapshot.daemonAutomationGranted);
        } else if (key == "accessibility"_L1) {
            snapshot.daemonAccessibilityGranted =
                grantWord(value, snapshot.daemonAccessibilityGranted);
        } else if (key == "full disk access"_L1) {
            snapshot.daemonFullDiskAccessGranted =
                grantWord(value, snapshot.daemonFullDiskAccessGranted);
        } else if (key == "ios connected"_L1) {
            snapshot.daemonIosConnected = yesNo(value, snapshot.daemonIosConnected);
        }
    }
    // Decided after the loop because the two lines may come in either order. A pid without a
    // loaded job is kept in the snapshot, but isRunning stays false.
    snapshot.isRunning = loaded && snapshot.pid.has_value();
    return snapshot;
}

std::optional<QString> runLegacyStatusCommand(const QString &cliPath,
                                              std::chrono::milliseconds timeout)
{
    const ToolRunner::BoundedResult result =
        ToolRunner::runDaemonCommandBounded(cliPath, {u"daemon"_s, u"status"_s}, timeout);
    return result.output;
}

// The parameters are taken by value because they must survive the suspensions; references could
// dangle once the caller has moved on.
QCoro::Task<std::optional<DaemonStatusSnapshot>> probeDaemonStatus(QString cliPath, QString home,
                                                                   Dependencies dependencies)
{
    if (!dependencies.runtimeInfo)
        dependencies.runtimeInfo = askRuntimeInfo;
    if (!dependencies.tokenState)
        dependencies.tokenState = daemonTokenStateFromFile;
    // The wrapper is needed because a function's default arguments are lost when it is stored in a
    // std::function; calling it here supplies the default time-out.
    if (!dependencies.legacyStatus)
        dependencies.legacyStatus = [](const QString &path) {
            return runLegacyStatusCommand(path);
        };

    const QCoro::Task<ControlPlaneCore::ControlResult<ControlRuntimeInfo>> asking =
        dependencies.runtimeInfo();
    const ControlPlaneCore::ControlResult<ControlRuntimeInfo> info = co_await asking;

    // Only this kind of error selects the status text. With any other error, `answered` stays
    // empty below and the snapshot says "not running".
    if (!info && std::holds_alternative<ControlPlaneCore::ControlRuntimeInfoError>(info.error())) {
        // An old daemon: its tool's status text is all there is, and the run is bounded so a
        // hung or chatty tool cannot stall the poll.
        const QFuture<std::optional<QString>> running = QtConcurrent::run(
            [legacy = dependencies.legacyStatus, cliPath] { return legacy(cliPath); });
        const std::optional<QString> text = co_await running;
        if (!text)
            co_return std::nullopt;
        co_return parseDaemonStatus(*text);
    }

    std::optional<ControlRuntimeInfo> answered;
    if (info)
        answered = *info;
    // The worker gets copies of all it needs. The token reader runs inside it because it blocks,
    // and the clock is read there too, close to the file reads it is compared with.
    const QFuture<DaemonStatusSnapshot> reading =
        QtConcurrent::run([tokenState = dependencies.tokenState, answered, home] {
            return makeSnapshot(answered, home, tokenState(home),
                                double(QDateTime::currentMSecsSinceEpoch()));
        });
    co_return co_await reading;
}

} // namespace DaemonStatusProbe

} // namespace VaskelDesktop
