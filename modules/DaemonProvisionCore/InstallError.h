#pragma once

#include <QString>

#include <expected>
#include <memory>

namespace DaemonProvisionCore::DaemonProvision {

/// Why a file operation of the daemon install failed or was refused. `description` is the
/// user-facing text; code branches on `domain` and `code`.
struct InstallError
{
    enum class Domain {
        Posix,         ///< a system call failed; `code` is its errno
        CliAlias,      ///< a command-name alias was refused; `code` is 1 or 2
        InstallSlot,   ///< the install slot refused; `code` is a `DaemonInstallSlot::Refusal`
        Replacement,   ///< `code` is a `ReplacementInstallError`
        Generation,    ///< `code` is a `GenerationInstall::FailureCase`
        PendingRecord, ///< the pending record of a generation install did not decode
        Service,       ///< a service step passed in by the caller failed
    };

    Domain domain = Domain::Posix;
    int code = 0;
    QString description;
    /// The path the error is about; empty when it names none.
    QString path;
    /// The error this one wraps (a rolled-back install's cause); null when none.
    std::shared_ptr<const InstallError> underlying;

    /// A failed system call: "<operation> <path>: <strerror>".
    static InstallError posix(int errnum, const QString &operation, const QString &path);
    /// A failed service step with the step's own text.
    static InstallError service(const QString &description, int code = 0);

    bool isPosix(int errnum) const { return domain == Domain::Posix && code == errnum; }

    /// Compares the wrapped errors by value.
    bool operator==(const InstallError &other) const;
};

template <typename T> using InstallResult = std::expected<T, InstallError>;

} // namespace DaemonProvisionCore::DaemonProvision
