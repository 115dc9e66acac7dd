#pragma once

#include <BrivaneCore/DaemonHostFacts.h>
#include <ControlPlaneCore/ControlPlaneError.h>
#include <ControlPlaneCore/ControlRuntimeInfo.h>

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace VaskelDesktop {

/// One consistent picture of the local daemon, taken once per poll. Equal when every field is.
struct DaemonStatusSnapshot
{
    /// The daemon answered its runtime information, or its status text reported it loaded with
    /// a process id.
    bool isRunning = false;
    /// Absent when unknown.
    std::optional<qint64> pid;
    /// This machine holds (or is known to hold) a daemon pairing credential.
    bool isPaired = false;
    /// "<version> (<build>)" from the runtime information, the status text's version, or empty.
    QString version;
    /// Only from the runtime information.
    std::optional<BrivaneCore::DaemonHostFacts> hostFacts;
    /// Each permission and the phone link: true, false, or absent when unknown.
    std::optional<bool> daemonAutomationGranted;
    std::optional<bool> daemonAccessibilityGranted;
    /// Only the status text ever sets it.
    std::optional<bool> daemonFullDiskAccessGranted;
    std::optional<bool> daemonIosConnected;

    bool operator==(const DaemonStatusSnapshot &) const = default;
};

/// Where the daemon's pairing credential stands.
enum class DaemonTokenState { Available, Locked, MissingKeychainItem, Absent, Unavailable };

/// Whether `state` means the machine is paired: available, locked or a missing keychain item.
bool isPairedTokenState(DaemonTokenState state);

/// The credential state told by "<home>/daemon/.env": a non-empty "DAEMON_TOKEN=" line is
/// available, a missing file or line is absent, a file that cannot be read is unavailable.
/// Blocks on the file read.
DaemonTokenState daemonTokenStateFromFile(const QString &home);

namespace DaemonStatusProbe {

/// How long the runtime-information request may take.
inline constexpr std::chrono::milliseconds kRuntimeInfoTimeout{1500};
/// How long the status command of an old daemon may run before it is stopped.
inline constexpr std::chrono::milliseconds kLegacyStatusTimeout{3000};

/// The snapshot from the runtime information `info` (absent: the daemon did not answer), the
/// credential state `tokenState` and the grant and presence files under "<home>/daemon/" read
/// at `nowMs`. Blocks on the file reads.
DaemonStatusSnapshot makeSnapshot(const std::optional<ControlPlaneCore::ControlRuntimeInfo> &info,
                                  const QString &home, DaemonTokenState tokenState, double nowMs);

/// The snapshot told by the text of the tool's "daemon status" command, lines of
/// "<key> : <value>". Pure; malformed and unknown lines are skipped.
DaemonStatusSnapshot parseDaemonStatus(const QString &text);

/// The standard output of "daemon" "status" run with the tool at `cliPath` for at most
/// `timeout`; nothing when it could not start, crashed, was refused, printed invalid UTF-8 or
/// outlived the time-out. Standard error is drained and dropped. Blocks; background only.
std::optional<QString>
runLegacyStatusCommand(const QString &cliPath,
                       std::chrono::milliseconds timeout = kLegacyStatusTimeout);

/// What the probe calls; every member left empty takes the real one.
struct Dependencies
{
    /// Asks the daemon for its runtime information.
    std::function<
        QCoro::Task<ControlPlaneCore::ControlResult<ControlPlaneCore::ControlRuntimeInfo>>()>
        runtimeInfo;
    /// The credential state of a data home; blocking.
    std::function<DaemonTokenState(const QString &home)> tokenState;
    /// Runs the status command of the tool at a path; blocking.
    std::function<std::optional<QString>(const QString &cliPath)> legacyStatus;
};

/// The daemon's status: its runtime information when it answers; the tool's status text when
/// it is too old to know that request (nothing when the tool gave no text); otherwise a "not
/// running" snapshot from the files of `home`. The blocking steps run on a worker thread; the
/// task resumes on the calling thread.
QCoro::Task<std::optional<DaemonStatusSnapshot>> probeDaemonStatus(QString cliPath, QString home,
                                                                   Dependencies dependencies = {});

} // namespace DaemonStatusProbe

} // namespace VaskelDesktop
