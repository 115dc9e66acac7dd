/*
 * Clears away systemd user units that point into development test homes. One path examines the
 * single production unit file, checks what the service manager says about it, boots the service
 * out if needed and deletes the file. The other starts from the service manager's list and boots
 * out idle test jobs, leaving their unit files in place. Both tie a unit to a home through the
 * same path helpers and stop at the first condition that is not met. No state is kept between
 * calls, and service-manager calls go through the runner passed in.
 */
#include "DevHomeMigration.h"

#include "DaemonAutostart.h"

#include <DesktopIsolationCore/DesktopIsolation.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace DaemonProvisionCore::DevHomeMigration {

namespace {

namespace Isolation = DesktopIsolationCore::DesktopIsolation;
using DesktopIsolationCore::joinPath;

constexpr auto kUnitFolder = ".config/systemd/user";
// Cut off a file name to get a service label, and added to a label to get its unit file.
constexpr auto kUnitSuffix = ".service";
/// What the service manager answers for a label it does not know.
constexpr int kNoSuchService = 3;
// Handled like kNoSuchService: migrateIfPoisoned skips the bootout and goes on to the file. Any
// other non-zero status makes it leave the unit alone.
constexpr int kNotRegistered = 113;

/// Splits a unit-file value into words the way systemd quotes them (double or single quotes,
/// backslash escapes); good enough to find the paths a unit names.
QStringList unitWords(const QString &value)
{
    QStringList words;
    QString word;
    // Tracks whether a word has begun, separately from its text, so that an empty pair of quotes
    // still yields an empty word.
    bool inWord = false;
    // Null while outside quotes, otherwise the character that must close them. Quoted and plain
    // parts join up: A="b c"d becomes the one word "A=b cd".
    QChar quote;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // Escapes are tested before quotes, so an escaped quote neither opens nor closes anything.
        // A lone backslash at the very end has nothing to escape and is kept as an ordinary
        // character.
        if (c == u'\\' && i + 1 < value.size()) {
            word += value.at(++i);
            inWord = true;
        } else if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                word += c;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no blank after it to end it; an unclosed quote also ends here.
    if (inWord)
        words << word;
    return words;
}

// One invalid sequence rejects the whole text, so no replacement characters get into the labels
// and paths compared later.
std::optional<QString> utf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

/// The bytes of a regular file that is not a link; absent otherwise.
std::optional<QByteArray> regularFileBytes(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// An empty marker file gives an empty string, which still counts as a marker because callers test
// only whether a value is present.
std::optional<QString> fileMarker(const QString &directory)
{
    QFile file(joinPath(directory, QLatin1String(creatorMarkerName)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return utf8(file.readAll());
}

/// An executable of a production install in one of the account's product homes.
bool canonicalDaemonInstalled(const QString &homeDirectory)
{
    for (const QString &folder : {u".nelvar"_s, u".vaskel"_s, u".brivane"_s}) {
        for (const QString &name : {u"ostra"_s, u"nelvar"_s, u"vaskel"_s, u"brivane"_s}) {
            const QFileInfo program(homeDirectory + u'/' + folder + u"/bin/"_s + name);
            // QFileInfo follows links, so a link to an executable file counts as an install too.
            if (program.isFile() && program.isExecutable())
                return true;
        }
    }
    return false;
}

// For uid 1000 and label "x" this gives "gui/1000/x".
QString serviceTarget(uint uid, const QString &label)
{
    return u"gui/"_s + QString::number(uid) + u'/' + label;
}

/// `path` made absolute and clean; absent for a relative path.
std::optional<QString> standardized(const QString &path)
{
    // cleanPath resolves ".." in the text alone, so "/dev-root/../other" cannot pass as lying
    // below "/dev-root". Symbolic links are not resolved.
    if (!path.startsWith(u'/'))
        return std::nullopt;
    return QDir::cleanPath(path);
}

/// The program a unit file runs.
std::optional<QString> unitProgram(const QString &unitPath)
{
    const auto bytes = regularFileBytes(unitPath);
    const auto text = bytes ? utf8(*bytes) : std::nullopt;
    return text ? DaemonAutostart::launchAgentProgram(*text) : std::nullopt;
}

} // namespace

QString devHomeRoot(const QString &homeDirectory,
                    const DesktopIsolationCore::Environment &environment)
{
    const QString dataHome = environment.value(u"XDG_DATA_HOME"_s);
    // A relative value is ignored as if unset. Cleaning drops a trailing slash, so "/data/" gives
    // "/data/VaskelDesktopDev".
    if (dataHome.startsWith(u'/'))
        return joinPath(QDir::cleanPath(dataHome), u"VaskelDesktopDev"_s);
    return joinPath(homeDirectory, QLatin1String(devHomeRootComponent));
}

// Scans line by line without regard to section headers. The first "X-Label=" line wins, but for
// variables the last assignment does, so that search has to run to the end of the text.
std::optional<QString> unitValue(const QString &key, const QString &unitText)
{
    std::optional<QString> value;
    const QString assignment = key + u'=';
    for (const QString &rawLine : unitText.split(u'\n')) {
        const QString line = rawLine.trimmed();
        if (key == u"Label"_s) {
            // "X-Label=" is eight characters long, which is what mid(8) skips.
            if (line.startsWith(u"X-Label="_s))
                return line.mid(8).trimmed();
            continue;
        }
        // The 12 skipped below is the length of "Environment=". One such line may hold several
        // quoted assignments, hence the split into words.
        if (!line.startsWith(u"Environment="_s))
            continue;
        // Later assignments win, as they do for the service manager.
        for (const QString &word : unitWords(line.mid(12))) {
            // The "=" belongs to the match, so asking for "HOME" does not pick up "HOME_DIR=/x".
            if (word.startsWith(assignment))
                value = word.mid(assignment.size());
        }
    }
    return value;
}

std::optional<QString> devHome(const QString &program, const QString &devRoot)
{
    const auto path = standardized(program);
    // The closing slash keeps siblings out: with the root "/h/dev", the path "/h/dev2/a" does not
    // match, while "/h/dev/run1/bin/ostra" gives "/h/dev/run1". The root itself does not match
    // either.
    const QString root = QDir::cleanPath(devRoot) + u'/';
    if (!path || !path->startsWith(root) || path->size() == root.size())
        return std::nullopt;
    return root + path->mid(root.size()).section(u'/', 0, 0);
}

QStringList testJobLabels(const QString &listOutput)
{
    static const QRegularExpression blanks(u"[ \t]+"_s);
    QStringList labels;
    for (const QString &line : listOutput.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
        // The count is checked before at(2), which must not be called on a shorter line.
        if (fields.size() >= 3 &&
            fields.at(2).startsWith(QLatin1String(Isolation::testLabelPrefix)))
            labels << fields.at(2);
    }
    return labels;
}

// Empty output also counts as idle, so callers must first check that the print call succeeded.
bool isIdle(const QString &printOutput)
{
    const QStringList lines = printOutput.split(u'\n');
    return std::none_of(lines.cbegin(), lines.cend(),
                        [](const QString &line) { return line.trimmed().startsWith(u"pid ="_s); });
}

// Judges the text before asking for the marker, so the reader is called only for a home already
// shown to lie below the root.
std::optional<Poisoned> poisoned(const QString &unitText, const QString &devRoot,
                                 const CreatorMarkerReader &creatorMarker,
                                 bool canonicalDaemonInstalled)
{
    const auto label = unitValue(u"Label"_s, unitText);
    if (!label || !label->startsWith(QLatin1String(Isolation::testLabelPrefix)))
        return std::nullopt;
    const auto vaskelHome = unitValue(u"VASKEL_HOME"_s, unitText);
    const auto home = vaskelHome ? standardized(*vaskelHome) : std::nullopt;
    // devHome serves here only as a test of location; its result is not kept.
    if (!home || !devHome(*home, devRoot))
        return std::nullopt;
    if (creatorMarker(*home) || canonicalDaemonInstalled)
        return std::nullopt;
    return Poisoned{*label, *home};
}

// Gathers all its evidence before acting, then reads the file again just before deleting it. An
// empty result means that the file was not removed by this call; if the second read differs after
// a successful bootout, the service stays booted out.
std::optional<Poisoned> migrateIfPoisoned(const QString &homeDirectory, uint uid,
                                          const DesktopIsolationCore::Environment &environment,
                                          const LaunchctlRunner &runLaunchctl)
{
    // This name must end in kUnitSuffix, because the label is made below by cutting off that many
    // characters without looking at them.
    const QString fileName = QLatin1String(Isolation::daemonPlistFileName);
    const QString unitPath =
        joinPath(joinPath(homeDirectory, QLatin1String(kUnitFolder)), fileName);
    const auto bytes = regularFileBytes(unitPath);
    const auto text = bytes ? utf8(*bytes) : std::nullopt;
    if (!text)
        return std::nullopt;
    const std::optional<Poisoned> found =
        poisoned(*text, devHomeRoot(homeDirectory, environment), fileMarker,
                 canonicalDaemonInstalled(homeDirectory));
    if (!found)
        return std::nullopt;

    // The service manager knows a unit by its file name, so the job this file defines is the
    // production unit whatever label the file carries.
    const QString target = serviceTarget(uid, fileName.chopped(QLatin1String(kUnitSuffix).size()));
    const auto printed = runLaunchctl({u"print"_s, target});
    if (printed.status == 0) {
        const auto program = DaemonAutostart::launchAgentProgram(*text);
        const auto programHome =
            program ? devHome(*program, devHomeRoot(homeDirectory, environment)) : std::nullopt;
        // programHome is the first folder below the root, so the service is stopped only if the
        // unit's VASKEL_HOME is exactly that folder. An unknown program gives an empty optional,
        // which never equals it.
        if (!isIdle(printed.output) || programHome != found->devHome)
            return std::nullopt;
        // If the bootout fails the file stays, so a service that is still loaded does not lose its
        // unit.
        if (runLaunchctl({u"bootout"_s, target}).status != 0)
            return std::nullopt;
    } else if (printed.status != kNoSuchService && printed.status != kNotRegistered) {
        return std::nullopt;
    }

    // Only the file that was examined goes; one rewritten meanwhile stays.
    if (regularFileBytes(unitPath) != bytes || !QFile::remove(unitPath))
        return std::nullopt;
    return found;
}

// Checks each listed job on its own: a job that fails a condition is skipped and the loop goes on.
QStringList bootoutStaleTestJobs(const QString &homeDirectory, uint uid,
                                 const CreatorMarkerReader &creatorMarker,
                                 const LaunchctlRunner &runLaunchctl,
                                 const DesktopIsolationCore::Environment &environment)
{
    const QString root = devHomeRoot(homeDirectory, environment);
    const QString unitFolder = joinPath(homeDirectory, QLatin1String(kUnitFolder));
    QStringList bootedOut;
    // The status of the list call is not looked at; output without matching lines simply gives an
    // empty result.
    for (const QString &label : testJobLabels(runLaunchctl({u"list"_s}).output)) {
        const QString target = serviceTarget(uid, label);
        const auto printed = runLaunchctl({u"print"_s, target});
        // The job may have gone or started running since it was listed, so its present state is
        // asked for.
        if (printed.status != 0 || !isIdle(printed.output))
            continue;
        // The program comes from the unit file on disk, as the print output is used only for the
        // idle test. A job whose unit file is missing or is a link is skipped.
        const auto program = unitProgram(joinPath(unitFolder, label + QLatin1String(kUnitSuffix)));
        if (!program || !QFileInfo::exists(*program))
            continue;
        const auto home = devHome(*program, root);
        if (!home || creatorMarker(*home))
            continue;
        if (runLaunchctl({u"bootout"_s, target}).status == 0)
            bootedOut << label;
    }
    return bootedOut;
}

} // namespace DaemonProvisionCore::DevHomeMigration
