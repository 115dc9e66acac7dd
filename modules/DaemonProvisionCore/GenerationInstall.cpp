/*
 * Puts a new daemon folder in place of the live one and can take the change back after a failure
 * or a crash. `replace` stages a copy through `prepare`, which writes one fresh token into both
 * the staged folder and the pending record; `commit` then stops the service, exchanges the folders
 * and starts the result. `recover` looks for that token to learn whether the exchange happened,
 * and so whether it must be undone. Both paths end in `finishTransaction`, which deletes the
 * record: as long as the record exists, the transaction counts as open.
 */
#include "GenerationInstall.h"

#include "InstallFiles.h"

#include <BrivaneCore/JsonFields.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace DaemonProvisionCore::DaemonProvision {

namespace {

using InstallFiles::EntryType;

/// The record of a transaction in flight, written before anything live is touched.
struct Pending
{
    QString token;
    bool hadPlist = false;
    bool wasRegistered = false;
    bool watchdogWasRegistered = false;

    QByteArray encode() const
    {
        const QJsonObject object{{u"token"_s, token},
                                 {u"hadPlist"_s, hadPlist},
                                 {u"wasRegistered"_s, wasRegistered},
                                 {u"watchdogWasRegistered"_s, watchdogWasRegistered}};
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    static BrivaneCore::Decoded<Pending> fromJson(const QJsonValue &value)
    {
        BrivaneCore::JsonReader reader(value, "Pending"_L1);
        // The values fill the fields by position, so this order must follow the declaration order;
        // swapping two of the bools would still compile.
        Pending pending{reader.requiredString("token"_L1), reader.requiredBool("hadPlist"_L1),
                        reader.requiredBool("wasRegistered"_L1),
                        reader.requiredBool("watchdogWasRegistered"_L1)};
        return reader.finish(std::move(pending));
    }
};

InstallError generationFailure(GenerationInstall::FailureCase failure, const QString &description,
                               const QString &path = {})
{
    return {InstallError::Domain::Generation, int(failure), description, path, nullptr};
}

bool exchangeUnsupported(int errnum)
{
    return errnum == EINVAL || errnum == ENOSYS || errnum == EOPNOTSUPP || errnum == EXDEV;
}

} // namespace

InstallError GenerationInstall::unsafeLayout(const QString &text)
{
    return generationFailure(FailureCase::UnsafeLayout,
                             u"Cannot recover daemon generation at "_s + text, text);
}

InstallError GenerationInstall::rolledBack(const InstallError &cause)
{
    InstallError error = generationFailure(
        FailureCase::RolledBack, u"Previous daemon generation restored: "_s + cause.description);
    error.underlying = std::make_shared<const InstallError>(cause);
    return error;
}

InstallError GenerationInstall::unhealthy()
{
    return generationFailure(FailureCase::Unhealthy,
                             u"New daemon did not pass its launch and worker health gate"_s);
}

InstallError GenerationInstall::previousServiceKept()
{
    return generationFailure(
        FailureCase::PreviousServiceKept,
        u"The staged daemon handshake failed. The previous daemon stayed running."_s);
}

// Without the self test, a self-assignment would close the descriptor and then keep its stale
// number. Leaving -1 in `other` stops the moved-from lock from closing the descriptor a second
// time.
GenerationInstall::Lock &GenerationInstall::Lock::operator=(Lock &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

GenerationInstall::Lock::~Lock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

GenerationInstall::GenerationInstall(QString home, QString plistPath, Exchange exchange)
    : m_home(std::move(home)), m_plist(std::move(plistPath)),
      m_exchange(exchange ? std::move(exchange) : Exchange(&GenerationInstall::exchangeFolders))
{}

int GenerationInstall::exchangeFolders(const QString &first, const QString &second)
{
    if (::renameat2(AT_FDCWD, QFile::encodeName(first).constData(), AT_FDCWD,
                    QFile::encodeName(second).constData(), RENAME_EXCHANGE) == 0)
        return 0;
    return errno;
}

QString GenerationInstall::binPath() const
{
    return m_home + u"/bin"_s;
}

QString GenerationInstall::stagePath() const
{
    return path(kStageName);
}

QString GenerationInstall::stagedBinPath() const
{
    return stagePath() + u"/bin"_s;
}

InstallResult<GenerationInstall::Lock> GenerationInstall::acquireLock() const
{
    if (InstallResult<void> made = InstallFiles::makePath(m_home); !made)
        return std::unexpected(made.error());
    const QString lockPath = path(kLockName);
    // O_CLOEXEC keeps programs started while the lock is held from inheriting the descriptor,
    // since an flock lasts until the last copy of its descriptor is closed.
    const int fd =
        ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(InstallError::posix(errno, u"open"_s, lockPath));
    // Owning the descriptor before the flock call means that a refused lock also closes it on
    // return.
    Lock lock(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return std::unexpected(InstallError::posix(errno, u"flock"_s, lockPath));
    return lock;
}

InstallResult<void> GenerationInstall::removeStage() const
{
    if (!InstallFiles::entryExists(stagePath()))
        return {};
    return InstallFiles::removeItem(stagePath());
}

InstallResult<void> GenerationInstall::exchange(const QString &first, const QString &second) const
{
    const int errnum = m_exchange(first, second);
    if (errnum == 0)
        return {};
    if (exchangeUnsupported(errnum)) {
        // A rename in two steps would leave a moment without `bin`: refuse instead.
        return std::unexpected(
            unsafeLayout(binPath() + u": the file system cannot exchange folders atomically ("_s +
                         QString::fromLocal8Bit(std::strerror(errnum)) + u')'));
    }
    return std::unexpected(InstallError::posix(errnum, u"exchange"_s, first + u" and "_s + second));
}

// Tries the exchange on two empty folders inside the stage, so that an unsupported file system is
// found while `bin` is still untouched.
InstallResult<void> GenerationInstall::probeExchange() const
{
    const QString first = stagePath() + u"/exchange-probe-1"_s;
    const QString second = stagePath() + u"/exchange-probe-2"_s;
    for (const QString &folder : {first, second}) {
        if (InstallResult<void> made = InstallFiles::makeDirectory(folder); !made)
            return made;
    }
    // The result is kept while the folders are deleted. Failed deletions are ignored, because the
    // stage is later removed as a whole.
    InstallResult<void> exchanged = exchange(first, second);
    for (const QString &folder : {first, second})
        static_cast<void>(InstallFiles::removeItem(folder));
    return exchanged;
}

// The home folder holds the entries a transaction changes: `bin`, the stage and the pending
// record. The second call uses the lock file because taking the lock has already created it there.
InstallResult<void> GenerationInstall::syncHomeAndBarrier() const
{
    if (InstallResult<void> synced = InstallFiles::syncPath(m_home); !synced)
        return synced;
    return InstallFiles::fullSync(path(kLockName));
}

// An exchange is its own inverse, so `commit` calls this to install and `recover` calls it to go
// back. The two `bin` entries sit in different parent folders, the stage and the home, so both
// parents are synced.
InstallResult<void> GenerationInstall::swapGenerations() const
{
    if (InstallResult<void> swapped = exchange(stagedBinPath(), binPath()); !swapped)
        return swapped;
    if (InstallResult<void> synced = InstallFiles::syncPath(stagePath()); !synced)
        return synced;
    return syncHomeAndBarrier();
}

// The record has to be gone before the stage is deleted. If it outlived the stage after a
// successful install, `recover` would find the token in `bin` and try an exchange with a folder
// that no longer exists; after a rollback it would find the token nowhere and refuse.
InstallResult<void> GenerationInstall::finishTransaction() const
{
    if (InstallResult<void> removed = InstallFiles::removeItem(path(kPendingName)); !removed)
        return removed;
    if (InstallResult<void> synced = syncHomeAndBarrier(); !synced)
        return synced;
    // The transaction is already closed here, so a failed deletion is not reported; the next
    // `replace` or `recover` clears the leftovers.
    static_cast<void>(removeStage());
    return {};
}

InstallResult<void> GenerationInstall::writePlist(const QByteArray &bytes) const
{
    const QString folder = QFileInfo(m_plist).absolutePath();
    // Each step runs only if the one before it succeeded. Wrapping the lambdas in std::function
    // gives them the common type that the list needs.
    for (const auto &step : {
             std::function([&] { return InstallFiles::makePath(folder); }),
             std::function([&] { return InstallFiles::writeAtomically(m_plist, bytes); }),
             std::function([&] { return InstallFiles::syncPath(m_plist); }),
             std::function([&] { return InstallFiles::syncPath(folder); }),
             std::function([&] { return InstallFiles::fullSync(m_plist); }),
         }) {
        if (InstallResult<void> done = step(); !done)
            return done;
    }
    return {};
}

// A missing or unreadable marker counts as not holding the token, as with the empty `bin` of a
// first install. The bytes must match exactly, so `prepare` writes the token with no trailing
// newline.
bool GenerationInstall::markerHolds(const QString &bin, const QString &token) const
{
    const InstallResult<QByteArray> marker =
        InstallFiles::readFile(bin + u'/' + QLatin1StringView(kMarkerName));
    return marker && *marker == token.toUtf8();
}

// Does the work that must not disturb the live daemon. The record is written near the end, so a
// failure before that leaves only the stage to clean up, which `replace` does.
InstallResult<GenerationInstall::RenderedPlist>
GenerationInstall::prepare(bool wasRegistered, bool watchdogWasRegistered,
                           const ReplaceSteps &steps) const
{
    if (InstallResult<void> probed = probeExchange(); !probed)
        return std::unexpected(probed.error());
    if (InstallResult<void> copied = InstallFiles::copyItem(binPath(), stagedBinPath()); !copied)
        return std::unexpected(copied.error());
    const QString token = InstallFiles::newUuid();

    RenderedPlist rendered;
    const bool hadPlist = InstallFiles::entryExists(m_plist);
    if (!hadPlist) {
        // A rollback starts a registered service again from its service file, so without that file
        // the old state could not be restored. As a result, a record with `hadPlist` false also
        // has `wasRegistered` false.
        if (wasRegistered)
            return std::unexpected(unsafeLayout(m_plist));
        const InstallResult<QByteArray> bytes = steps.renderPlist();
        if (!bytes)
            return std::unexpected(bytes.error());
        rendered = *bytes;
    }

    if (InstallResult<void> staged = steps.stage(stagedBinPath()); !staged)
        return std::unexpected(staged.error());
    if (!steps.checkStagedEndpoint(stagedBinPath()))
        return std::unexpected(previousServiceKept());

    const QString marker = stagedBinPath() + u'/' + QLatin1StringView(kMarkerName);
    const QString pendingPath = path(kPendingName);
    const Pending pending{token, hadPlist, wasRegistered, watchdogWasRegistered};
    // The staged tree and its marker are synced before the record is written, so that a record
    // found after a crash has a matching stage. In the opposite order, `recover` could read a
    // record whose token is in neither folder. The last step syncs the home, where the record's
    // entry lives, before `commit` stops anything.
    for (const auto &step : {
             std::function([&] { return InstallFiles::writeAtomically(marker, token.toUtf8()); }),
             std::function([&] { return InstallFiles::syncTree(stagedBinPath()); }),
             std::function([&] { return InstallFiles::syncPath(stagePath()); }),
             std::function(
                 [&] { return InstallFiles::writeAtomically(pendingPath, pending.encode()); }),
             std::function([&] { return InstallFiles::syncPath(pendingPath); }),
             std::function([&] { return syncHomeAndBarrier(); }),
         }) {
        if (InstallResult<void> done = step(); !done)
            return std::unexpected(done.error());
    }
    return rendered;
}

// Returns at the first failure and undoes nothing itself; `replace` then calls `recover`, which
// works out from the record and the markers how far this got.
InstallResult<void> GenerationInstall::commit(bool watchdogWasRegistered,
                                              const RenderedPlist &plist,
                                              const ReplaceSteps &steps) const
{
    if (InstallResult<void> stopped = steps.service.stop(); !stopped)
        return stopped;
    if (InstallResult<void> swapped = swapGenerations(); !swapped)
        return swapped;
    if (plist) {
        if (InstallResult<void> written = writePlist(*plist); !written)
            return written;
    }
    if (InstallResult<void> started = steps.service.start(); !started)
        return started;
    if (!steps.healthy())
        return std::unexpected(unhealthy());
    // The watchdog comes back only after the health gate, and a failure to resume it rolls the
    // install back like the other failures here.
    if (watchdogWasRegistered)
        return steps.service.resumeWatchdog();
    return {};
}

InstallResult<void> GenerationInstall::replace(bool wasRegistered, bool watchdogWasRegistered,
                                               const ReplaceSteps &steps) const
{
    const QString pendingPath = path(kPendingName);
    // After an interrupted exchange the stage holds the previous generation, so this test must
    // come before `removeStage`.
    if (InstallFiles::entryExists(pendingPath))
        return std::unexpected(unsafeLayout(pendingPath));
    if (InstallResult<void> removed = removeStage(); !removed)
        return removed;
    const InstallResult<EntryType> existing = InstallFiles::entryType(binPath());
    if (!existing)
        return std::unexpected(existing.error());
    // The exchange needs two existing folders, so a first install starts from an empty `bin`, and
    // a rollback returns to that empty folder.
    if (*existing == EntryType::Absent) {
        if (InstallResult<void> made = InstallFiles::makeDirectory(binPath()); !made)
            return made;
    } else if (*existing != EntryType::Directory) {
        return std::unexpected(unsafeLayout(binPath()));
    }
    if (InstallResult<void> made = InstallFiles::makeDirectory(stagePath(), 0700); !made)
        return made;

    const InstallResult<RenderedPlist> prepared =
        prepare(wasRegistered, watchdogWasRegistered, steps);
    // `prepare` may have failed just after writing the record, so both are removed, the record
    // first: dying in between then leaves a lone stage, which the next run clears, and not a
    // record without its token. Errors here are dropped so that the caller sees the original one.
    if (!prepared) {
        static_cast<void>(InstallFiles::removeItem(pendingPath));
        static_cast<void>(removeStage());
        return std::unexpected(prepared.error());
    }

    // From here every failure is rolled back from the pending record.
    if (InstallResult<void> committed = commit(watchdogWasRegistered, *prepared, steps);
        !committed) {
        if (InstallResult<bool> recovered = recover(steps.service); !recovered)
            return std::unexpected(recovered.error());
        return std::unexpected(rolledBack(committed.error()));
    }
    return finishTransaction();
}

// Works from what is on disk, so it can run again after failing partway: once the folders are
// swapped back, the token is in the stage and the next run skips the exchange.
InstallResult<bool> GenerationInstall::recover(const ServiceSteps &steps) const
{
    const QString pendingPath = path(kPendingName);
    if (!InstallFiles::entryExists(pendingPath)) {
        // With no record, either the exchange never began or the transaction was closed, so
        // nothing in the stage is still needed.
        if (InstallResult<void> removed = removeStage(); !removed)
            return std::unexpected(removed.error());
        return false;
    }
    const InstallResult<QByteArray> bytes = InstallFiles::readFile(pendingPath);
    if (!bytes)
        return std::unexpected(bytes.error());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
    const BrivaneCore::Decoded<Pending> pending =
        parseError.error != QJsonParseError::NoError
            ? std::unexpected(BrivaneCore::DecodeError{parseError.errorString()})
            : Pending::fromJson(document.isObject() ? QJsonValue(document.object()) : QJsonValue());
    if (!pending) {
        return std::unexpected(InstallError{InstallError::Domain::PendingRecord, 0,
                                            u"Unreadable daemon generation record at "_s +
                                                pendingPath + u": "_s + pending.error().description,
                                            pendingPath, nullptr});
    }

    // Say the record holds token B and the old `bin` holds A. Before the exchange B is in the
    // stage, so only `staged` is true and the folders stay as they are. After it B is in `bin`, so
    // only `committed` is true and they are swapped back. Both or neither fits no step of a
    // transaction, so it is refused before anything is changed.
    const bool committed = markerHolds(binPath(), pending->token);
    const bool staged = markerHolds(stagedBinPath(), pending->token);
    if (committed == staged)
        return std::unexpected(unsafeLayout(pendingPath));

    // The new daemon may already be running from `bin`, so the service is stopped before the
    // folders are exchanged.
    if (InstallResult<void> stopped = steps.stop(); !stopped)
        return std::unexpected(stopped.error());
    if (!pending->hadPlist && InstallFiles::entryExists(m_plist)) {
        // The interrupted transaction wrote this service file.
        if (InstallResult<void> removed = InstallFiles::removeItem(m_plist); !removed)
            return std::unexpected(removed.error());
        if (InstallResult<void> synced = InstallFiles::syncPath(QFileInfo(m_plist).absolutePath());
            !synced)
            return std::unexpected(synced.error());
    }
    if (committed) {
        if (InstallResult<void> swapped = swapGenerations(); !swapped)
            return std::unexpected(swapped.error());
    }
    if (pending->wasRegistered) {
        if (InstallResult<void> started = steps.start(); !started)
            return std::unexpected(started.error());
    }
    if (pending->watchdogWasRegistered) {
        if (InstallResult<void> resumed = steps.resumeWatchdog(); !resumed)
            return std::unexpected(resumed.error());
    }
    // The record goes last: an error in a step above leaves it in place, and the next `recover`
    // starts over from it.
    if (InstallResult<void> finished = finishTransaction(); !finished)
        return std::unexpected(finished.error());
    return true;
}

} // namespace DaemonProvisionCore::DaemonProvision
