/*
 * Decides whether this process is an isolated desktop instance, derives the paths and service
 * label it may use, and moves the process onto them. current() reads the flag and home variables
 * and caches what context() derives from them. seal() takes that context, checks it with
 * sealViolation, creates the folders, applies environmentPlan to the process and leaves a JSON
 * record. The test override, context cache and bundle identifier are shared state behind
 * detail::lock(), while the derivation itself takes its inputs as arguments and touches none of
 * them.
 */
#include "DesktopIsolation.h"

#include "DataHome.h"
#include "DesktopIsolationLock.h"
#include "PrivateDirectory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace DesktopIsolationCore::DesktopIsolation {

namespace {

constexpr auto kLabelSuffixLength = 12;

struct CacheEntry
{
    QString key;
    std::optional<Context> context;
};

// Callers hold detail::lock() while they use the returned reference; the same goes for
// contextCache and bundleIdentifierValue.
std::optional<std::optional<Context>> &testOverride()
{
    static std::optional<std::optional<Context>> value;
    return value;
}

CacheEntry &contextCache()
{
    static CacheEntry entry;
    return entry;
}

std::optional<QString> &bundleIdentifierValue()
{
    static std::optional<QString> value;
    return value;
}

QString realProductHome(const QString &passwd, const QString &name)
{
    return passwd + u'/' + name;
}

// Both paths are made absolute and their links resolved first, so a link that leads into base
// counts as inside. A path equal to base counts too.
bool isWithin(const QString &path, const QString &base)
{
    const QString cwd = QDir::currentPath();
    const QString p = resolvingSymlinks(lexicallyNormalized(path, cwd));
    const QString b = resolvingSymlinks(lexicallyNormalized(base, cwd));
    // The added slash keeps /home/u/.nelvar-old from passing as inside /home/u/.nelvar. The root
    // already ends in one, and "//" would match nothing.
    return p == b || p.startsWith(b == u"/"_s ? b : b + u'/');
}

// Cuts the fixed prefix off a scoped label, which leaves the 12 hex digits used in folder names.
QString labelSuffix(const QString &vaskelHome, const QString &processHome)
{
    return scopedLaunchLabel(vaskelHome, processHome).mid(qsizetype(qstrlen(testLabelPrefix)));
}

// A relative XDG_RUNTIME_DIR is ignored like an empty one, because the result is used as the start
// of absolute paths.
QString sharedTemporaryRoot(const Environment &environment)
{
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && runtime.startsWith(u'/'))
        return runtime;
    return QStringLiteral("/tmp");
}

void writeIsolationRecord(const Context &context)
{
    QJsonObject record{
        {u"accountHome"_s, context.accountHome},
        {u"appHome"_s, platformHomeDirectory()},
        {u"launchLabel"_s, context.launchLabel.value_or(QString())},
        {u"pid"_s, qint64(getpid())},
        {u"preferences"_s, context.defaultsSuitePath() + u".ini"_s},
        {u"sealed"_s, context.sealed},
        {u"tmuxSocketDirectory"_s, context.tmuxSocketDirectory},
        {u"vaskelHome"_s, context.vaskelHome},
    };
    // QSaveFile writes to a temporary file and renames it on commit, so a reader sees the old
    // record or the complete new one. The record is informational: failing to open it does not
    // fail the seal.
    QSaveFile file(context.stateDirectory + u"/isolation.json"_s);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(record).toJson(QJsonDocument::Indented));
    file.commit();
}

} // namespace

namespace detail {

// This one mutex also guards the preferences store cache. It is not recursive, so code that holds
// it must not call current(), defaults() or the bundle identifier accessors.
std::mutex &lock()
{
    static std::mutex value;
    return value;
}

} // namespace detail

QStringList ambientProductionEnvKeys()
{
    return {QStringLiteral("DAEMON_TOKEN"), QStringLiteral("RELAY_URL"),
            QStringLiteral("BOARD_PUSH_API"), QStringLiteral("TASK_BOARD_API"),
            QStringLiteral("CONTROL_TOKEN")};
}

QList<std::pair<const char *, const char *>> privateXdgFolders()
{
    return {{"XDG_CONFIG_HOME", ".config"},
            {"XDG_DATA_HOME", ".local/share"},
            {"XDG_STATE_HOME", ".local/state"},
            {"XDG_CACHE_HOME", ".cache"}};
}

QString Context::launchAgentsDirectory() const
{
    return accountHome + u"/.config/systemd/user"_s;
}

QString Context::daemonPlistPath() const
{
    // The service manager names a unit after its file, so the file carries the scoped label.
    return launchAgentsDirectory() + u'/' +
           launchLabel.value_or(QStringLiteral("dev.nelvar.daemon")) + u".service"_s;
}

QString Context::defaultsSuitePath() const
{
    return stateDirectory + u"/preferences"_s;
}

QString Context::deviceIDPath() const
{
    return stateDirectory + u"/device-id"_s;
}

// The test override wins over the flag variable. Its lock sits in a scope of its own, since the
// same mutex is taken again below.
std::optional<Context> current()
{
    {
        std::lock_guard guard(detail::lock());
        if (testOverride())
            return *testOverride();
    }
    if (qgetenv(flagKey) != "1")
        return std::nullopt;

    const Environment env = processEnvironment();
    const QString named = DataHome::explicitHome(env).value_or(QString());
    const QString plimsor = env.value(QStringLiteral("PLIMSOR_HOME"));
    const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    // The NUL separators keep neighbouring values apart: "ab" with "c" and "a" with "bc" give
    // different keys. A change to any of the three values leads to a new derivation; HOME is not
    // part of the key.
    const QString key = named + QChar(u'\0') + plimsor + QChar(u'\0') + runtime;

    std::lock_guard guard(detail::lock());
    CacheEntry &cache = contextCache();
    if (cache.key == key && cache.context)
        return cache.context;
    // Only the inputs that matter are passed on. The winning home value goes in as VASKEL_HOME,
    // and HOME is left out so that DataHome::resolve uses the platform home given as an argument.
    Environment derivation{{QString::fromLatin1(flagKey), QStringLiteral("1")},
                           {QStringLiteral("VASKEL_HOME"), named},
                           {QStringLiteral("PLIMSOR_HOME"), plimsor}};
    if (!runtime.isEmpty())
        derivation.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // context() runs with the lock held, so neither it nor its helpers may take detail::lock().
    cache = {key, context(derivation, platformHomeDirectory(), passwdHomeDirectory())};
    return cache.context;
}

bool isIsolated()
{
    return current().has_value();
}

// Example for uid 1000 without XDG_RUNTIME_DIR: data home /srv/iso keeps its state in
// /srv/iso/desktop-isolated and gets a label. Data home /home/u/.nelvar of the real account is
// left alone: state goes to /tmp/vaskel-desktop-quarantine-1000-<suffix> and there is no label.
std::optional<Context> context(const Environment &environment, const QString &appHome,
                               const QString &passwdHome)
{
    if (environment.value(QString::fromLatin1(flagKey)) != u"1"_s)
        return std::nullopt;

    const QString cwd = QDir::currentPath();
    const QString app = lexicallyNormalized(appHome, cwd);
    const QString passwd = lexicallyNormalized(passwdHome, cwd);
    // Links are resolved so that two spellings of the real home are not mistaken for a separate
    // one.
    const bool sameHome = resolvingSymlinks(app) == resolvingSymlinks(passwd);

    Context result;
    result.vaskelHome = lexicallyNormalized(DataHome::resolve(environment, app), cwd);

    bool inRealHome = false;
    for (const QString &name : QStringList{QString::fromLatin1(DataHome::stateDirName)} +
                                   DataHome::legacyStateDirNames()) {
        if (isWithin(result.vaskelHome, realProductHome(passwd, name)))
            inRealHome = true;
    }

    // The suffix hashes the data home with the real home, while the launch label below hashes it
    // with the account home, so their digits differ when those homes do.
    const QString suffix = labelSuffix(result.vaskelHome, passwd);
    const QString uid = QString::number(getuid());
    const QString temporaryRoot = sharedTemporaryRoot(environment);
    result.stateDirectory =
        inRealHome ? temporaryRoot + u"/vaskel-desktop-quarantine-"_s + uid + u'-' + suffix
                   : result.vaskelHome + u"/desktop-isolated"_s;
    // If the process still runs in the real home, it gets a substitute account home inside the
    // state folder and sealed stays false.
    result.accountHome = sameHome ? result.stateDirectory + u"/account-home"_s : app;
    result.sealed = !sameHome;
    if (!inRealHome)
        result.launchLabel = scopedLaunchLabel(result.vaskelHome, result.accountHome);
    result.tmuxSocketDirectory = temporaryRoot + u"/vaskel-iso-"_s + uid + u'-' + suffix;
    return result;
}

QString passwdHomeDirectory()
{
    const QString fromPasswd = passwdHomeOfRealUser();
    if (!fromPasswd.isEmpty())
        return fromPasswd;
    return platformHomeDirectory();
}

// Works on text alone, so the path need not exist. From /a, "x/../b" becomes /a/b; an input with
// no components left gives "/".
QString lexicallyNormalized(const QString &path, const QString &currentDirectory)
{
    const QString absolute = path.startsWith(u'/') ? path : currentDirectory + u'/' + path;
    QStringList kept;
    for (const QString &component : absolute.split(u'/', Qt::SkipEmptyParts)) {
        if (component == u"."_s)
            continue;
        if (component == u".."_s) {
            // A ".." at the root has nothing to remove and is dropped: "/../x" becomes /x.
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept << component;
    }
    return u'/' + kept.join(u'/');
}

QString scopedLaunchLabel(const QString &vaskelHome, const QString &processHome)
{
    const QString cwd = QDir::currentPath();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(lexicallyNormalized(vaskelHome, cwd).toUtf8());
    // The zero byte marks where the first path ends, so moving characters from one path to the
    // other changes the digest. The explicit length is needed because a bare "\0" would read as
    // empty text.
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(lexicallyNormalized(processHome, cwd).toUtf8());
    const QString digest = QString::fromLatin1(hash.result().toHex());
    return QString::fromLatin1(testLabelPrefix) + digest.left(kLabelSuffixLength);
}

std::optional<QString> customHomeLaunchLabel(const Environment &environment, const QString &appHome)
{
    const QString cwd = QDir::currentPath();
    const QString account = environment.value(QStringLiteral("HOME"), appHome);
    const QString dataHome = lexicallyNormalized(DataHome::resolve(environment, account), cwd);
    for (const QString &own :
         QStringList{DataHome::canonicalHome(account)} + DataHome::legacyHomes(account)) {
        // The comparison is by text after normalization, without resolving links, and the
        // account's own homes need not exist.
        if (lexicallyNormalized(own, cwd) == dataHome)
            return std::nullopt;
    }
    return scopedLaunchLabel(dataHome, account);
}

// Applies only when the require-sealed variable is "1". The checks run in order and the first
// failure supplies the message; nullopt means no objection.
std::optional<QString> sealViolation(const Context &context, const Environment &environment,
                                     const std::optional<QString> &bundleIdentifier)
{
    if (environment.value(QString::fromLatin1(requireSealedKey)) != u"1"_s)
        return std::nullopt;
    const QString prefix = QString::fromLatin1(requireSealedKey);
    if (bundleIdentifier && *bundleIdentifier == QLatin1String(productionBundleIdentifier)) {
        return prefix + u"=1 but this bundle carries the production identifier "_s +
               QLatin1String(productionBundleIdentifier) +
               u"; an isolated instance needs its own, or it shares the installed app's "_s
               u"preferences domain, login item and notification records"_s;
    }
    if (!context.sealed) {
        return prefix + u"=1 but this process's home directory is the account's real one; "_s
                        u"launch with HOME pointing at the isolated account home"_s;
    }
    if (!context.launchLabel)
        return prefix + u"=1 but VASKEL_HOME resolves to the account's real Vaskel home"_s;
    if (!isWithin(context.vaskelHome, context.accountHome)) {
        return prefix + u"=1 but VASKEL_HOME ("_s + context.vaskelHome +
               u") is outside the isolated account home ("_s + context.accountHome + u")"_s;
    }
    return std::nullopt;
}

// The violation check comes before any folder or variable is touched, so a refused context leaves
// no changes. The outcome is Sealed even for a context whose sealed field is false, unless the
// require-sealed variable forbids that.
SealOutcome seal(const Environment &environment)
{
    const auto ctx = current();
    if (!ctx)
        return SealOutcome::normal();
    if (const auto message = sealViolation(*ctx, environment, mainBundleIdentifier()))
        return SealOutcome::violation(*message);

    // Folders under a shared temporary root must be ours alone, or another local user could
    // have planted them; the others live inside the instance's own data home.
    const bool stateShared = !ctx->stateDirectory.startsWith(ctx->vaskelHome + u'/');
    if (stateShared) {
        if (const auto refusal = ensurePrivateDirectory(ctx->stateDirectory))
            return SealOutcome::violation(*refusal);
    } else {
        makePrivateDirectories(ctx->stateDirectory);
    }
    // Follows the state folder because the substitute account home lies inside it, and that parent
    // must be accepted first.
    makePrivateDirectories(ctx->accountHome);
    if (const auto refusal = ensurePrivateDirectory(ctx->tmuxSocketDirectory))
        return SealOutcome::violation(*refusal);

    const EnvironmentPlan plan = environmentPlan(*ctx);
    // The set and unset names do not overlap, so the order of the two loops does not matter.
    for (auto it = plan.set.constBegin(); it != plan.set.constEnd(); ++it)
        setProcessEnvironmentValue(it.key(), it.value());
    for (const QString &name : plan.unset)
        removeProcessEnvironmentValue(name);

    // Comes last: the record is written into the state folder created above, and its presence
    // follows a completed setup.
    writeIsolationRecord(*ctx);
    return SealOutcome::sealedWith(*ctx);
}

EnvironmentPlan environmentPlan(const Context &context)
{
    EnvironmentPlan plan;
    plan.set.insert(QStringLiteral("HOME"), context.accountHome);
    plan.set.insert(QStringLiteral("TMUX_TMPDIR"), context.tmuxSocketDirectory);
    plan.set.insert(QStringLiteral("VASKEL_CLI_LINK_DIRS"),
                    context.stateDirectory + u"/cli-links"_s);
    for (const auto &[name, folder] : privateXdgFolders())
        plan.set.insert(QString::fromLatin1(name),
                        context.accountHome + u'/' + QLatin1String(folder));
    // Without a label the data home lies in a real product home, so the home variables are left as
    // they are instead of being pointed there.
    if (context.launchLabel) {
        for (const char *name : {"BRIVANE_HOME", "VASKEL_HOME", "PLIMSOR_HOME"})
            plan.set.insert(QString::fromLatin1(name), context.vaskelHome);
        plan.set.insert(QStringLiteral("VASKEL_HOME_INTENTIONAL"), QStringLiteral("1"));
    }
    // tmux prefers the server named in TMUX over TMUX_TMPDIR, so an inherited value would lead
    // children back to the outer server.
    plan.unset = QStringList{QStringLiteral("TMUX"), QStringLiteral("TMUX_PANE")} +
                 ambientProductionEnvKeys();
    return plan;
}

std::optional<QString> mainBundleIdentifier()
{
    std::lock_guard guard(detail::lock());
    return bundleIdentifierValue();
}

// Has to run before seal() to count there; while the identifier is absent, sealViolation skips its
// bundle check.
void setMainBundleIdentifier(const std::optional<QString> &identifier)
{
    std::lock_guard guard(detail::lock());
    bundleIdentifierValue() = identifier;
}

// The store cache is dropped under the same lock, so a later defaults() call opens a new store
// even if the suite path is unchanged. The cached context stays, as the override is looked up
// before it.
void setContextForTesting(const std::optional<std::optional<Context>> &override)
{
    std::lock_guard guard(detail::lock());
    testOverride() = override;
    detail::dropDefaultsCacheLocked();
}

} // namespace DesktopIsolationCore::DesktopIsolation
