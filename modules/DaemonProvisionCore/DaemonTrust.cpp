/*
 * Compares daemon files by SHA-256 digest, asks them for their version and works out which of two
 * builds is older. Digest questions run through one streaming helper, which the match against an
 * expected digest, the short form and the refresh check share. Age questions take a version text
 * from a runner, cut it into optional fields and compare those that both builds have. Only the
 * default runner starts a process, and callers can pass another in its place. Failures travel as
 * empty optionals and end in a plain answer, while the notice functions merely assemble text.
 */
#include "DaemonTrust.h"

#include "DaemonProvision.h"

#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <DesktopIsolationCore/Environment.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringDecoder>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace DaemonProvisionCore::DaemonProvision {

namespace {

// A version command that never ends must not hold provisioning forever.
constexpr int kVersionTimeoutMs = 10'000;
// Twelve hexadecimal digits carry 48 of the digest's 256 bits, which suits display; the checks
// here compare full digests.
constexpr qsizetype kShortDigestLength = 12;

// Uppercase digits are refused because toHex() writes lowercase and the digests are later compared
// as case-sensitive text.
bool isDigestText(const QString &text)
{
    static const QRegularExpression pattern(u"^[0-9a-f]{64}$"_s);
    return pattern.match(text).hasMatch();
}

/// Streams the file through the hash, so a large executable is never held in memory whole.
std::optional<QString> streamedDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Both tests are needed so that a read error part way through cannot yield the digest of a
    // truncated file.
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

/// The non-empty lines of a version output, trimmed of spaces and tabs.
QStringList versionLines(const QString &output)
{
    QStringList lines;
    for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts)) {
        // A line holding only blanks survives SkipEmptyParts, so emptiness is tested again after
        // trimming.
        const QStringView trimmed = DaemonProvision::trimmedSpacesAndTabs(line);
        if (!trimmed.isEmpty())
            lines << trimmed.toString();
    }
    return lines;
}

// Gives the text after a case-sensitive prefix: "commits: 42" with "commits:" gives "42". A bare
// "commits:" gives an empty string rather than nullopt, so callers must handle an empty rest.
std::optional<QString> fieldRest(const QString &line, QLatin1String prefix)
{
    if (!line.startsWith(prefix))
        return std::nullopt;
    return line.mid(prefix.size()).trimmed();
}

// Each field is filled on its own, and an absent one means the output gave no usable value. A
// comparison must have the field from both builds before it uses it.
struct BuildFields
{
    std::optional<qlonglong> commits;
    std::optional<QString> sha;
    std::optional<QDateTime> built;
};

// The pattern insists on "Z" or a numeric offset, since Qt would read a text without one as local
// time. It checks only the shape; the parse then rejects impossible dates such as month 13.
// Results compare as instants, so 12:00:00+02:00 is earlier than 11:00:00Z.
std::optional<QDateTime> internetDateTime(const QString &text)
{
    static const QRegularExpression pattern(
        u"^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|[+-]\\d{2}:\\d{2})$"_s);
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

// Makes one pass per field, so the order of the lines does not matter. The first "commits:" and
// the first "sha:" line settle their field even when the value is unusable, whereas the search for
// "built:" goes on until a date parses.
BuildFields buildFields(const std::optional<QString> &output)
{
    BuildFields fields;
    if (!output)
        return fields;
    const QStringList lines = versionLines(*output);
    for (const QString &line : lines) {
        if (const auto rest = fieldRest(line, "commits:"_L1)) {
            static const QRegularExpression integer(u"^[+-]?[0-9]+$"_s);
            bool ok = false;
            const qlonglong count = rest->toLongLong(&ok);
            // The pattern admits only an optional sign and ASCII digits, and ok catches overflow:
            // 9223372036854775808 matches the pattern but does not fit, so the count stays absent.
            if (integer.match(*rest).hasMatch() && ok)
                fields.commits = count;
            break;
        }
    }
    for (const QString &line : lines) {
        if (const auto rest = fieldRest(line, "sha:"_L1)) {
            // Keeping "unknown" as a hash would make two builds without a known commit look
            // identical in embeddedBuildIsOlder.
            if (!rest->isEmpty() && *rest != u"unknown"_s)
                fields.sha = *rest;
            break;
        }
    }
    for (const QString &line : lines) {
        if (const auto rest = fieldRest(line, "built:"_L1)) {
            if (const auto date = internetDateTime(*rest)) {
                fields.built = date;
                break;
            }
        }
    }
    return fields;
}

// The ellipsis is added whatever the length, so the text reads properly with a shortened digest
// such as shortDigestHex returns.
QString digestText(const std::optional<QString> &digest)
{
    return digest ? u"sha256 "_s + *digest + u"…"_s : u"sha256 unreadable"_s;
}

} // namespace

// Weak: the console links a generated definition that carries the staged daemon's digest.
[[gnu::weak]] QString compiledDaemonDigest()
{
#ifdef VASKEL_EXPECTED_DAEMON_SHA256
    return QStringLiteral(VASKEL_EXPECTED_DAEMON_SHA256);
#else
    return {};
#endif
}

bool hasTrustedReleaseSignature(const QString &path, const QString &expectedDigest)
{
    // Testing the expected text first means that a malformed or empty one is refused without
    // reading the file.
    if (!isDigestText(expectedDigest))
        return false;
    const std::optional<QString> digest = sha256Hex(path);
    return digest && *digest == expectedDigest;
}

bool hasTrustedReleaseSignature(const QString &path)
{
    return hasTrustedReleaseSignature(path, compiledDaemonDigest());
}

std::optional<QString> sha256Hex(const QString &path)
{
    return streamedDigest(path);
}

std::optional<QString> shortDigestHex(const QString &path)
{
    const std::optional<QString> digest = sha256Hex(path);
    if (!digest)
        return std::nullopt;
    return digest->left(kShortDigestLength);
}

// Goes from cheap to costly: existence, then sizes, then two full reads. A missing or unreadable
// embedded file also answers true, so true does not promise that there is something to copy from.
bool daemonNeedsRefresh(const QString &installedPath, const QString &embeddedPath)
{
    struct stat status
    {
    };
    // lstat succeeds even for a dangling link, which the exists() test below then catches because
    // QFileInfo follows links. A link whose target has the embedded file's content therefore needs
    // no refresh.
    if (::lstat(QFile::encodeName(installedPath).constData(), &status) != 0)
        return true;
    const QFileInfo installed(installedPath);
    const QFileInfo embedded(embeddedPath);
    if (!installed.exists() || !embedded.exists() || installed.size() != embedded.size())
        return true;
    // Equal sizes do not prove equal contents, so both files are hashed in full.
    const std::optional<QString> installedDigest = streamedDigest(installedPath);
    const std::optional<QString> embeddedDigest = streamedDigest(embeddedPath);
    if (!installedDigest || !embeddedDigest)
        return true;
    return *installedDigest != *embeddedDigest;
}

bool fileModificationIsNewer(const QString &installedPath, const QString &embeddedPath)
{
    const QDateTime installed = QFileInfo(installedPath).lastModified();
    const QDateTime embedded = QFileInfo(embeddedPath).lastModified();
    // A missing file has an invalid time, which must not take part in the ordering. Equal times
    // answer false.
    return installed.isValid() && embedded.isValid() && installed > embedded;
}

std::optional<QString> runVersionCommand(const QString &path)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    const DesktopIsolationCore::Environment environment =
        DesktopIsolationCore::DesktopIsolation::childEnvironment(
            DesktopIsolationCore::processEnvironment());
    const QProcessEnvironment childEnvironment =
        DesktopIsolationCore::toProcessEnvironment(environment);

    QProcess process;
    process.setProgram(path);
    process.setArguments({u"--version"_s});
    process.setProcessEnvironment(childEnvironment);
    // With the null device as input, a program that reads it meets the end of the file instead of
    // waiting. Discarding the error stream leaves standard output as the only text to judge.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted())
        return std::nullopt;
    // Waiting reads the output as it comes, so a chatty binary cannot fill the pipe and stall.
    if (!process.waitForFinished(kVersionTimeoutMs)) {
        process.kill();
        // After the kill this second wait reaps the child before the QProcess is destroyed.
        process.waitForFinished();
        return std::nullopt;
    }
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder converts when its result becomes a QString, so hasError() has to be asked after
    // this line.
    const QString output = decoder.decode(process.readAllStandardOutput());
    if (decoder.hasError())
        return std::nullopt;
    return output;
}

// Only the presence of a result counts: a binary that exits 0 and prints nothing still passes.
bool binaryExecutes(const QString &path, const VersionRunner &runVersion)
{
    return runVersion(path).has_value();
}

bool binaryExecutes(const QString &path)
{
    return binaryExecutes(path, runVersionCommand);
}

// Runs the version command once for each path, so with runVersionCommand it can block for two time
// limits. Installed 120 against embedded 118 commits gives true, and 118 against 120 gives false.
// If either count is absent, hashes are ignored and the build dates are tried.
bool embeddedBuildIsOlder(const QString &installedPath, const QString &embeddedPath,
                          const VersionRunner &runVersion)
{
    const BuildFields installed = buildFields(runVersion(installedPath));
    const BuildFields embedded = buildFields(runVersion(embeddedPath));
    if (installed.commits && embedded.commits) {
        if (*installed.commits != *embedded.commits)
            return *embedded.commits < *installed.commits;
        // The same count from two different commits: the installed build may be a local one.
        if (installed.sha && embedded.sha)
            return *installed.sha != *embedded.sha;
        // With equal counts and a hash missing on either side, the builds cannot be shown to be
        // the same, so the answer matches that for two different hashes.
        return true;
    }
    if (installed.built && embedded.built)
        return *embedded.built < *installed.built;
    // No field is known for both builds, for example because one version command failed, so
    // nothing shows the embedded build to be older.
    return false;
}

// Touches neither file. The installed path and digest come before the embedded ones, and since
// both pairs have the same types, swapped arguments would compile and give a wrong message.
QString untrustedReplacementNotice(const QString &installedPath,
                                   const std::optional<QString> &installedDigest,
                                   const QString &embeddedPath,
                                   const std::optional<QString> &embeddedDigest)
{
    return u"Nelvar found an UNSIGNED daemon at "_s + installedPath + u" ("_s +
           digestText(installedDigest) +
           u") and is replacing it with the app's embedded, digest-verified build at "_s +
           embeddedPath + u" ("_s + digestText(embeddedDigest) +
           u") — an untrusted binary can never establish a downgrade baseline, so this "
           u"replacement happens regardless of which one is newer. If you hand-installed a fix "
           u"here, next time rebuild it together with the console and start both with "
           u"scripts/run (for a release, reinstall the Nelvar AppImage or package) so it is "
           u"protected from this."_s;
}

// Takes its arguments in the same order as untrustedReplacementNotice; an absent digest is printed
// as "sha256 unreadable".
QString newerUntrustedKeptNotice(const QString &installedPath,
                                 const std::optional<QString> &installedDigest,
                                 const QString &embeddedPath,
                                 const std::optional<QString> &embeddedDigest)
{
    return u"Nelvar KEPT the newer daemon at "_s + installedPath + u" ("_s +
           digestText(installedDigest) +
           u") instead of replacing it with the app's older embedded build at "_s + embeddedPath +
           u" ("_s + digestText(embeddedDigest) +
           u"). The installed binary is newer than this app but does not pass digest "
           u"verification right now (for example, an install was still writing it). Rebuild it "
           u"together with the console and start both with scripts/run (for a release, "
           u"reinstall the Nelvar AppImage or package) so this check can verify it."_s;
}

// Carries no digests, because the text rests on the daemon having been kept and not on a
// comparison of the helper files.
QString preservedHelperNotice(const QString &name, const QString &installedPath,
                              const QString &embeddedPath)
{
    return u"Nelvar PRESERVED the installed "_s + name + u" at "_s + installedPath +
           u" — it belongs to the newer daemon this app kept, so the app's older embedded copy "
           u"at "_s +
           embeddedPath + u" was not written over it."_s;
}

} // namespace DaemonProvisionCore::DaemonProvision
