#include "DevHomeMigration.h"

#include <DesktopIsolationCore/DesktopIsolation.h>

#include <QDir>
#include <QFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace DaemonProvisionCore::DevHomeMigration {

namespace {

namespace Isolation = DesktopIsolationCore::DesktopIsolation;

constexpr auto kUnitFolder = ".config/systemd/user";
constexpr auto kUnitSuffix = ".service";

struct Unit
{
    QString label;
    /// Absolute paths named by its ExecStart= and Environment= lines, cleaned.
    QStringList paths;
};

/// Splits a unit-file value into words the way systemd quotes them (double or single quotes,
/// backslash escapes); good enough to find the paths a unit names.
QStringList unitWords(const QString &value)
{
    QStringList words;
    QString word;
    bool inWord = false;
    QChar quote;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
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
    if (inWord)
        words << word;
    return words;
}

/// The absolute path a word names: the word itself, or what follows its first "=" (an
/// assignment or an option such as "--home=/x"), without systemd's executable prefixes.
std::optional<QString> pathOfWord(QString word)
{
    while (!word.isEmpty() && QStringView(u"@-:+!").contains(word.front()))
        word.remove(0, 1);
    if (!word.startsWith(u'/')) {
        const qsizetype eq = word.indexOf(u'=');
        if (eq < 0)
            return std::nullopt;
        word = word.mid(eq + 1);
    }
    if (!word.startsWith(u'/'))
        return std::nullopt;
    return QDir::cleanPath(word);
}

std::optional<Unit> readUnit(const QString &path, const QString &label)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    Unit unit{label, {}};
    const QString text = QString::fromUtf8(file.readAll());
    for (const QString &rawLine : text.split(u'\n')) {
        const QString line = rawLine.trimmed();
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        if (key != u"ExecStart"_s && key != u"Environment"_s)
            continue;
        for (const QString &word : unitWords(line.mid(eq + 1))) {
            if (const auto named = pathOfWord(word))
                unit.paths << *named;
        }
    }
    return unit;
}

/// The test units under `homeDirectory`, in file-name order.
QList<Unit> testUnits(const QString &homeDirectory)
{
    const QDir folder(DesktopIsolationCore::joinPath(homeDirectory, QLatin1String(kUnitFolder)));
    const QString suffix = QLatin1String(kUnitSuffix);
    QList<Unit> units;
    for (const QString &name :
         folder.entryList({u"*"_s + suffix}, QDir::Files | QDir::Hidden, QDir::Name)) {
        const QString label = name.chopped(suffix.size());
        if (!label.startsWith(QLatin1String(Isolation::testLabelPrefix)))
            continue;
        if (auto unit = readUnit(folder.filePath(name), label))
            units << *unit;
    }
    return units;
}

bool bootout(const QString &label, uint uid, const LaunchctlRunner &runLaunchctl)
{
    const QString target = u"gui/"_s + QString::number(uid) + u'/' + label;
    return runLaunchctl({u"bootout"_s, target}).status == 0;
}

bool isMarked(const QString &path, const CreatorMarkerReader &creatorMarker)
{
    for (QString directory = path; directory.size() > 1;) {
        if (creatorMarker(directory))
            return true;
        const qsizetype slash = directory.lastIndexOf(u'/');
        directory = slash <= 0 ? QString() : directory.left(slash);
    }
    return false;
}

} // namespace

QString devHomeRoot(const QString &homeDirectory,
                    const DesktopIsolationCore::Environment &environment)
{
    const QString dataHome = environment.value(u"XDG_DATA_HOME"_s);
    if (dataHome.startsWith(u'/'))
        return DesktopIsolationCore::joinPath(QDir::cleanPath(dataHome), u"VaskelDesktopDev"_s);
    return DesktopIsolationCore::joinPath(homeDirectory, QLatin1String(devHomeRootComponent));
}

std::optional<Poisoned> migrateIfPoisoned(const QString &homeDirectory, uint uid,
                                          const DesktopIsolationCore::Environment &environment,
                                          const LaunchctlRunner &runLaunchctl)
{
    const QString root = QDir::cleanPath(devHomeRoot(homeDirectory, environment)) + u'/';
    for (const Unit &unit : testUnits(homeDirectory)) {
        for (const QString &path : unit.paths) {
            if (!path.startsWith(root))
                continue;
            const QString home = root + path.mid(root.size()).section(u'/', 0, 0);
            if (home == root)
                continue;
            bootout(unit.label, uid, runLaunchctl);
            return Poisoned{unit.label, home};
        }
    }
    return std::nullopt;
}

QStringList bootoutStaleTestJobs(const QString &homeDirectory, uint uid,
                                 const CreatorMarkerReader &creatorMarker,
                                 const LaunchctlRunner &runLaunchctl)
{
    QStringList bootedOut;
    for (const Unit &unit : testUnits(homeDirectory)) {
        const bool marked =
            std::any_of(unit.paths.cbegin(), unit.paths.cend(),
                        [&](const QString &path) { return isMarked(path, creatorMarker); });
        if (marked && bootout(unit.label, uid, runLaunchctl))
            bootedOut << unit.label;
    }
    return bootedOut;
}

} // namespace DaemonProvisionCore::DevHomeMigration
