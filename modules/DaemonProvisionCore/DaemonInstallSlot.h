#pragma once

#include <QString>

#include <exception>
#include <expected>
#include <optional>
#include <system_error>
#include <variant>

/// Which file under `<home>/bin` is the real daemon executable (the install slot). The executable
/// may carry the names "nelvar", "brivane" and "vaskel": exactly one of them is a regular file,
/// the others are absent or symbolic links to it. The registered service must run that slot.
namespace DaemonProvisionCore::DaemonInstallSlot {

/// Service unit files larger than this are not read.
inline constexpr qint64 maxServiceFileBytes = 1'048'576;

/// The state of one executable name under `<home>/bin`.
struct Entry
{
    enum class Kind {
        /// A symbolic link; `destination` is its target exactly as stored.
        Link,
        Absent,
        /// A regular file.
        File,
        /// Anything else: a folder, a socket, a device.
        Unsafe,
    };

    Kind kind = Kind::Absent;
    QString destination;

    static Entry link(const QString &destination) { return {Kind::Link, destination}; }
    static Entry absent() { return {Kind::Absent, {}}; }
    static Entry file() { return {Kind::File, {}}; }
    static Entry unsafe() { return {Kind::Unsafe, {}}; }

    bool operator==(const Entry &) const = default;
};

/// Why the slot cannot be used.
enum class Refusal {
    /// The names do not form one regular file with aliases of it.
    UnsafeLayout,
    /// The service unit is not a small regular unit file with the expected label and a program,
    /// or its program is not the slot.
    WrongServiceTarget,
    /// The service runs the slot, but the slot holds no regular file.
    MissingServiceProgram,
};

/// A refusal, or a file-system error other than "no such file", passed through unchanged.
using Error = std::variant<Refusal, std::error_code>;

/// True when the error means the disk is full (ENOSPC).
bool isOutOfSpace(const std::error_code &error);
/// True when the exception is a system error meaning the disk is full, or nests one, at any depth.
bool isOutOfSpace(const std::exception_ptr &error);

/// The entry at `path`, read without following a final symbolic link; a missing item is
/// `absent`, any other failure is the error.
std::expected<Entry, std::error_code> entry(const QString &path);

/// Whether `alias` may stand beside the regular file `name`: absent, or a link to the bare name or
/// to "<home>/bin/<name>".
bool isAlias(const Entry &alias, const QString &name, const QString &home);

/// The slot path from the three entries: "<home>/bin/nelvar" when it is the file with aliases or
/// when all three are absent, else the name that is the file with aliases of it; refused as an
/// unsafe layout otherwise. With a registered service, its program must be that path
/// (`WrongServiceTarget`) and the slot a regular file (`MissingServiceProgram`).
std::expected<QString, Refusal> decide(const QString &home, const Entry &nelvar,
                                       const Entry &brivane, const Entry &vaskel,
                                       bool serviceExists,
                                       const std::optional<QString> &serviceProgram);

/// `decide` for the entries on disk and the service unit at `serviceUnit` (none when absent or
/// not given). The unit must be a regular file of at most `maxServiceFileBytes`, carry
/// "X-Label=<expectedServiceLabel>" and run an absolute program.
std::expected<QString, Error> path(const QString &home, const std::optional<QString> &serviceUnit,
                                   const QString &expectedServiceLabel);

} // namespace DaemonProvisionCore::DaemonInstallSlot
