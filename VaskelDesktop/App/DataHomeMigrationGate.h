#pragma once

#include <DesktopIsolationCore/Environment.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

/// Moves the state of an earlier data-home folder into the canonical data home before the
/// single-instance lock is taken: it runs the shipped daemon with "home" "migrate" while a
/// small window says so, offers a retry when that fails and shows both folders when both hold
/// data. Main thread; blocks until it is done.
namespace VaskelDesktop::DataHomeMigrationGate {

/// The file in the account home whose presence asks for a migration.
inline constexpr auto kMigrationRecordSuffix = "-home-migration.json";

struct Decision
{
    enum class Kind { Conflict, Migrate, Skip };

    Kind kind = Kind::Skip;
    /// Conflict: the legacy home. Migrate: the legacy home, or absent.
    std::optional<QString> source;
    /// Conflict and migrate: the canonical home.
    QString destination;

    static Decision conflict(const QString &legacy, const QString &canonical)
    {
        return {Kind::Conflict, legacy, canonical};
    }
    static Decision migrate(const std::optional<QString> &source, const QString &destination)
    {
        return {Kind::Migrate, source, destination};
    }
    static Decision skip() { return {}; }

    friend bool operator==(const Decision &, const Decision &) = default;
};

enum class DialogKind { Failed, Conflict };

/// Both paths equal once standardized, or once their symbolic links are resolved.
bool isSameLocation(const QString &a, const QString &b);
/// A directory that is not a symbolic link.
bool isRealDirectory(const QString &path);
/// Different locations, both real directories, and the canonical one lists at least one entry
/// (a listing error counts as none).
bool hasConflict(const QString &legacy, const QString &canonical);

/// What to do for this environment and account home; reads the file system only.
Decision decision(const DesktopIsolationCore::Environment &environment, const QString &accountHome);

/// The windows of the gate. The real one opens Qt windows; tests script it.
class Presenter
{
public:
    virtual ~Presenter() = default;
    /// Shows the progress window and brings it to the front; closing it stops nothing.
    virtual void showProgress() = 0;
    virtual void closeProgress() = 0;
    /// Runs a modal dialog; true when it ended through its action button, false when closed.
    virtual bool runDialog(DialogKind kind, const QString &title, const QString &message,
                           const QStringList &paths, const QString &actionTitle) = 0;
};

/// How one run of the migration command ended.
struct MigrationRun
{
    /// The exit status; absent when the command could not start or did not exit normally.
    std::optional<int> exitStatus;
    /// Why it could not start; empty when it started.
    QString startError;
};

/// Runs `program` with `arguments` and `environment`, standard output to the null device and
/// standard error to this process's. Blocks until it ends while the event loop keeps turning,
/// so open windows stay live. Needs the application object.
MigrationRun runMigrationCommand(const QString &program, const QStringList &arguments,
                                 const DesktopIsolationCore::Environment &environment);

/// What the gate works with; `runIfNeeded()` fills it from the process.
struct Host
{
    DesktopIsolationCore::Environment environment;
    QString accountHome;
    bool testHost = false;
    /// The shipped resources folder the daemon is looked up in; absent when unknown.
    std::optional<QString> resourcesFolder;
    std::function<MigrationRun(const QString &program, const QStringList &arguments,
                               const DesktopIsolationCore::Environment &environment)>
        runMigration;
    Presenter *presenter = nullptr;
    std::function<void(bool)> setUsePreviousProductionDaemon;
    std::function<void(const QString &)> writeError;
};

/// The gate over `host`: returns at once in a test host or in build-smoke mode, else decides,
/// migrates and asks until it is done.
void run(const Host &host);

/// The gate for this process. `ensureApplication` is called before the first window opens so
/// that a Qt application object exists.
void runIfNeeded(const std::function<void()> &ensureApplication);

/// `<prefix>/libexec/nelvar` of the tree holding this executable (install or build tree).
std::optional<QString> shippedResourcesFolder();

} // namespace VaskelDesktop::DataHomeMigrationGate
