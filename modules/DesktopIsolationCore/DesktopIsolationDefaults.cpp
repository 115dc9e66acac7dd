/*
 * Chooses the preferences store and the environment for child processes according to whether this
 * process is isolated. Both start from current(): without a context they hand back the standard
 * store or the caller's environment unchanged. With one, defaults() opens a store in the state
 * folder and caches it under detail::lock().
 */
#include "DesktopIsolationDefaults.h"

#include "DesktopIsolationLock.h"
#include "PrivateDirectory.h"

#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace DesktopIsolationCore::DesktopIsolation {

namespace {

struct StoreCache
{
    QString suitePath;
    std::shared_ptr<Defaults> store;
};

StoreCache &storeCache()
{
    static StoreCache cache;
    return cache;
}

} // namespace

std::shared_ptr<Defaults> standardDefaults()
{
    // The path is worked out once, on the first call, so later changes to the configuration folder
    // variables do not move this store.
    static const std::shared_ptr<Defaults> store = std::make_shared<Defaults>(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        u"/Nelvar/VaskelDesktop.ini"_s);
    return store;
}

namespace {

bool isSharedTemporary(const Context &context)
{
    return !context.stateDirectory.startsWith(context.vaskelHome + u'/');
}

} // namespace

// The caller must already hold detail::lock(). Holders of the old shared pointer keep a working
// store.
void detail::dropDefaultsCacheLocked()
{
    storeCache() = {};
}

std::shared_ptr<Defaults> defaults()
{
    // current() takes detail::lock() itself, so it has to finish before the guard below.
    const auto ctx = current();
    if (!ctx)
        return standardDefaults();

    std::lock_guard guard(detail::lock());
    StoreCache &cache = storeCache();
    const QString suite = ctx->defaultsSuitePath();
    if (cache.store && cache.suitePath == suite)
        return cache.store;
    // A state folder in a shared temporary root must be ours alone before preferences go there.
    std::optional<QString> refusal;
    if (isSharedTemporary(*ctx))
        refusal = ensurePrivateDirectory(ctx->stateDirectory);
    else
        makePrivateDirectories(ctx->stateDirectory);
    if (refusal) {
        std::fprintf(stderr,
                     "[desktop-isolation] cannot open the isolated preferences store at %s\n",
                     qPrintable(suite));
        // Ends the process instead of falling back to the standard store, which would mix isolated
        // settings with the normal ones.
        std::exit(1);
    }
    cache = {suite, std::make_shared<Defaults>(suite + u".ini"_s)};
    return cache.store;
}

// Edits a copy, so the process's own environment stays as it is. Planned values replace entries of
// the same name.
Environment childEnvironment(const Environment &environment)
{
    const auto ctx = current();
    if (!ctx)
        return environment;
    const EnvironmentPlan plan = environmentPlan(*ctx);
    Environment result = environment;
    for (const QString &name : plan.unset)
        result.remove(name);
    for (auto it = plan.set.constBegin(); it != plan.set.constEnd(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

QString childHome(const QString &appHome)
{
    if (const auto ctx = current())
        return ctx->accountHome;
    return appHome;
}

} // namespace DesktopIsolationCore::DesktopIsolation
