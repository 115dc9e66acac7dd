/*
 * Finds the one path under the home's bin folder that holds the real daemon executable, and
 * refuses any layout or service unit that does not agree with it. The entry point `path` looks at
 * the service unit first, so a bad unit is reported before the executables are even read; it then
 * takes the state of the three names and hands everything to `decide`, which touches no disk.
 * Refusals and system errors travel back in the same error type, so callers can tell a wrong setup
 * from a failed read.
 */
#include "DaemonInstallSlot.h"

#include "DaemonAutostart.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace DaemonProvisionCore::DaemonInstallSlot {

namespace {

// Call this straight after the failing call: `close` may overwrite errno, which is why the error
// paths below save the result before they close the descriptor.
std::error_code lastError()
{
    return {errno, std::system_category()};
}

// An exception thrown with `std::throw_with_nested` also derives from `std::nested_exception`, so
// the cast finds the inner one. This function and the `exception_ptr` overload call each other,
// walking one level at a time until a full disk is found or nothing is nested.
bool nestsOutOfSpace(const std::exception &error)
{
    const auto *nested = dynamic_cast<const std::nested_exception *>(&error);
    return nested && nested->nested_ptr() && isOutOfSpace(nested->nested_ptr());
}

QString slotPath(const QString &home, const QString &name)
{
    return home + u"/bin/"_s + name;
}

/// The unit file's bytes, or why they are not to be used.
std::expected<QByteArray, Error> readServiceUnit(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // Replaced by a link between the two looks.
        if (errno == ELOOP)
            return std::unexpected(Refusal::WrongServiceTarget);
        return std::unexpected(lastError());
    }
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0) {
        const std::error_code error = lastError();
        ::close(fd);
        return std::unexpected(error);
    }
    // These checks use the open descriptor, so they describe the very file that is read below,
    // even if the path has been replaced since.
    if (!S_ISREG(status.st_mode) || status.st_size > maxServiceFileBytes) {
        ::close(fd);
        return std::unexpected(Refusal::WrongServiceTarget);
    }
    QByteArray content;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const std::error_code error = lastError();
            ::close(fd);
            return std::unexpected(error);
        }
        if (count == 0)
            break;
        content.append(buffer, count);
        // The file may grow after `fstat`, so the limit is checked again after each block. Exactly
        // 1,048,576 bytes still pass, and the buffer never exceeds the limit by more than one
        // 16,384-byte block.
        if (content.size() > maxServiceFileBytes) {
            ::close(fd);
            return std::unexpected(Refusal::WrongServiceTarget);
        }
    }
    ::close(fd);
    return content;
}

// The first matching line wins and everything after the 8 characters of "X-Label=" is kept, so a
// trailing space or carriage return makes the label differ from the expected one.
std::optional<QString> unitLabel(const QString &text)
{
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u"X-Label="_s))
            return line.mid(8);
    }
    return std::nullopt;
}

} // namespace

bool isOutOfSpace(const std::error_code &error)
{
    return error == std::errc::no_space_on_device;
}

bool isOutOfSpace(const std::exception_ptr &error)
{
    if (!error)
        return false;
    // An `exception_ptr` can be examined only by rethrowing it. The `system_error` handler must
    // come before the one for its base class `std::exception`, or the error code would never be
    // looked at.
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error &failure) {
        return isOutOfSpace(failure.code()) || nestsOutOfSpace(failure);
    } catch (const std::exception &failure) {
        return nestsOutOfSpace(failure);
    } catch (...) {
        return false;
    }
}

std::expected<Entry, std::error_code> entry(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status
    {
    };
    if (::lstat(encoded.constData(), &status) != 0) {
        if (errno == ENOENT)
            return Entry::absent();
        return std::unexpected(lastError());
    }
    if (S_ISREG(status.st_mode))
        return Entry::file();
    if (!S_ISLNK(status.st_mode))
        return Entry::unsafe();
    // `readlink` cuts a long target short without an error, so the buffer has one byte to spare: a
    // reported size of 6 gives 256 bytes, one of 300 gives 301. A completely filled buffer
    // therefore means the target may be incomplete.
    QByteArray destination(qMax<qsizetype>(status.st_size, 255) + 1, Qt::Uninitialized);
    const ssize_t length = ::readlink(encoded.constData(), destination.data(), destination.size());
    if (length < 0) {
        if (errno == ENOENT)
            return Entry::absent();
        return std::unexpected(lastError());
    }
    // A link that grew between the two calls is not read in part.
    if (length == destination.size())
        return std::unexpected(std::make_error_code(std::errc::file_too_large));
    destination.truncate(length);
    return Entry::link(QFile::decodeName(destination));
}

bool isAlias(const Entry &alias, const QString &name, const QString &home)
{
    switch (alias.kind) {
    case Entry::Kind::Absent:
        return true;
    case Entry::Kind::Link:
        // The stored target is compared as text, not resolved: for "nelvar" a link to "./nelvar"
        // is no alias, although it leads to the same file.
        return alias.destination == name || alias.destination == slotPath(home, name);
    case Entry::Kind::File:
    case Entry::Kind::Unsafe:
        return false;
    }
    return false;
}

std::expected<QString, Refusal> decide(const QString &home, const Entry &nelvar,
                                       const Entry &brivane, const Entry &vaskel,
                                       bool serviceExists,
                                       const std::optional<QString> &serviceProgram)
{
    const auto isFileWithAliases = [&home](const Entry &file, const QString &name,
                                           const Entry &first, const Entry &second) {
        return file.kind == Entry::Kind::File && isAlias(first, name, home) &&
               isAlias(second, name, home);
    };
    const Entry *slotEntry = nullptr;
    QString slot;
    // A regular file is never an alias, so at most one of the three tests can succeed and their
    // order does not affect the result. For example, "nelvar" as a file, "brivane" linking to
    // "nelvar" and "vaskel" absent give "<home>/bin/nelvar"; two regular files, or links without a
    // file, end as an unsafe layout.
    if (isFileWithAliases(nelvar, u"nelvar"_s, brivane, vaskel) ||
        (nelvar == Entry::absent() && brivane == Entry::absent() && vaskel == Entry::absent())) {
        slotEntry = &nelvar;
        slot = slotPath(home, u"nelvar"_s);
    } else if (isFileWithAliases(brivane, u"brivane"_s, nelvar, vaskel)) {
        slotEntry = &brivane;
        slot = slotPath(home, u"brivane"_s);
    } else if (isFileWithAliases(vaskel, u"vaskel"_s, nelvar, brivane)) {
        slotEntry = &vaskel;
        slot = slotPath(home, u"vaskel"_s);
    } else {
        return std::unexpected(Refusal::UnsafeLayout);
    }
    if (!serviceExists)
        return slot;
    if (!serviceProgram || *serviceProgram != slot)
        return std::unexpected(Refusal::WrongServiceTarget);
    // Reached with a non-file only when all three names are absent: the service then points at the
    // default "nelvar" path, but nothing is installed there.
    if (slotEntry->kind != Entry::Kind::File)
        return std::unexpected(Refusal::MissingServiceProgram);
    return slot;
}

std::expected<QString, Error> path(const QString &home, const std::optional<QString> &serviceUnit,
                                   const QString &expectedServiceLabel)
{
    bool serviceExists = false;
    std::optional<QString> program;
    if (serviceUnit) {
        const auto unitEntry = entry(*serviceUnit);
        if (!unitEntry)
            return std::unexpected(unitEntry.error());
        if (unitEntry->kind != Entry::Kind::Absent) {
            if (unitEntry->kind != Entry::Kind::File)
                return std::unexpected(Refusal::WrongServiceTarget);
            const auto content = readServiceUnit(*serviceUnit);
            if (!content)
                return std::unexpected(content.error());
            QStringDecoder decoder(QStringDecoder::Utf8);
            const QString text = decoder.decode(*content);
            // The error flag is meaningful only after the decoded text has been stored in `text`.
            // A unit without a label yields no value, which is unequal to every string, so it is
            // refused even when the expected label is empty.
            if (decoder.hasError() || unitLabel(text) != expectedServiceLabel)
                return std::unexpected(Refusal::WrongServiceTarget);
            program = DaemonAutostart::launchAgentProgram(text);
            if (!program)
                return std::unexpected(Refusal::WrongServiceTarget);
            serviceExists = true;
        }
    }
    Entry entries[3];
    const QString names[3] = {u"nelvar"_s, u"brivane"_s, u"vaskel"_s};
    for (int i = 0; i < 3; ++i) {
        const auto read = entry(slotPath(home, names[i]));
        if (!read)
            return std::unexpected(read.error());
        entries[i] = *read;
    }
    const auto slot = decide(home, entries[0], entries[1], entries[2], serviceExists, program);
    if (!slot)
        return std::unexpected(slot.error());
    return *slot;
}

} // namespace DaemonProvisionCore::DaemonInstallSlot
