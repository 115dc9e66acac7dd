#pragma once

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace DaemonProvisionCore {

/// The two boot-mode facts the setup views show: the daemon service's registration with the
/// system service manager and the disk-encryption (FileVault) state. Reading them changes
/// nothing on the system.
struct BootModePreflight
{
    enum class Registration { notRegistered, requiresApproval, enabled, notFound, unknown };
    enum class FileVault { on, off, unknown };

    /// A service status as the service manager reports it; values outside the four named ones
    /// can arrive and mean `Registration::unknown`.
    enum class ServiceStatus : int {
        notRegistered = 0,
        enabled = 1,
        requiresApproval = 2,
        notFound = 3
    };

    /// What the status tool printed (absent when it was not valid UTF-8) and its exit status.
    struct ToolOutput
    {
        std::optional<QString> output;
        int exitStatus = 0;
    };

    /// What a probe reads from the system, passed in so tests can script it.
    struct Effects
    {
        /// The daemon service's status; nothing when no service manager can say.
        std::function<std::optional<ServiceStatus>()> serviceStatus;
        /// Runs the encryption status tool; nothing when it could not be launched.
        std::function<std::optional<ToolOutput>()> runStatusTool;
    };

    Registration registration = Registration::unknown;
    FileVault fileVault = FileVault::unknown;

    bool operator==(const BootModePreflight &) const = default;

    /// "macos.boot_preflight.registration." and the raw value of `registration`.
    QString registrationKey() const;
    /// "macos.boot_preflight.filevault." and the raw value of `fileVault`.
    QString fileVaultKey() const;

    static Registration registrationFrom(ServiceStatus status);
    /// `on` or `off` when exactly one whole line, trimmed of spaces and tabs, reads
    /// "FileVault is On." or "FileVault is Off."; `unknown` for both or neither, for absent
    /// output and for any non-zero exit status.
    static FileVault fileVaultFrom(const std::optional<QString> &statusOutput, int exitStatus);

    /// Reads both facts through `effects`; a fact that cannot be read is `unknown`.
    static BootModePreflight probe(const Effects &effects);
    /// Reads both facts on a thread-pool thread and resumes the caller with them. Linux has no
    /// boot-time daemon registration of this kind, so `registration` is `unknown`; the encryption
    /// state comes from `/usr/bin/fdesetup status` where that tool exists, else `unknown`.
    static QCoro::Task<BootModePreflight> read();

    /// Runs `program` with the single argument "status" and this process's environment with
    /// LC_ALL=C, standard error discarded, for at most `timeoutMs`. Nothing when it does not
    /// start; a run that does not finish in time is killed and reads as exit status -1.
    static std::optional<ToolOutput> runStatusTool(const QString &program, int timeoutMs);
};

QString rawValue(BootModePreflight::Registration registration);
QString rawValue(BootModePreflight::FileVault fileVault);
/// Nothing for a text that is not one of the raw values.
std::optional<BootModePreflight::Registration> registrationFromRawValue(const QString &raw);
std::optional<BootModePreflight::FileVault> fileVaultFromRawValue(const QString &raw);
/// Every case, in declaration order.
QList<BootModePreflight::Registration> allRegistrations();
QList<BootModePreflight::FileVault> allFileVaultStates();

} // namespace DaemonProvisionCore
