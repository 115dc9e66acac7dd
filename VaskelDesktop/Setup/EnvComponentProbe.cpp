/*
 * Decides for each tool of the terminal environment whether it is already installed or still has
 * to be. A fixed list gives each component its usual paths and its name, three tests are tried on
 * it in turn, and one hit is enough. The tests are passed in as functions, so the decision can be
 * exercised without touching the real system.
 */
#include "Setup/EnvComponentProbe.h"

#include <DesktopIsolationCore/Environment.h>
#include <MacReadinessCore/SafePathProbe.h>

#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::EnvComponentProbe {

namespace {

/// Linuxbrew's two usual prefixes stand where a Mac has /opt/homebrew.
QStringList linuxbrew(const QString &home, const QString &tool)
{
    // The shared prefix comes first, then the one in the user's home; callers append further paths
    // after these two.
    return {u"/home/linuxbrew/.linuxbrew/bin/"_s + tool,
            DesktopIsolationCore::joinPath(home, u".linuxbrew/bin/"_s + tool)};
}

} // namespace

Tests Tests::live()
{
    return {
        [](const QString &path) {
            // QFileInfo follows symbolic links, so a link to a program counts. The isFile check
            // rules out directories, which usually carry the execute bit as well.
            const QFileInfo info(path);
            return info.isFile() && info.isExecutable();
        },
        &MacReadinessCore::SafePathProbe::existsInCandidateDirs,
        [](const QString &name, const QString &home) {
            return MacReadinessCore::SafePathProbe::onPathViaWhich(
                name, home, EnvProvisionerManager::kWhichTimeout);
        },
    };
}

// probe reads this list by position, so the order of brew, tmux, starship, fish and ghostty must
// not change without changing probe too.
QList<Component> components(const QString &home, const QString &dataHome)
{
    using DesktopIsolationCore::joinPath;
    return {
        {linuxbrew(home, u"brew"_s) << u"/usr/local/bin/brew"_s, u"brew"_s},
        {QStringList{dataHome + u"/bin/tmux"_s} << linuxbrew(home, u"tmux"_s)
                                                << u"/usr/local/bin/tmux"_s << u"/usr/bin/tmux"_s,
         u"tmux"_s},
        {linuxbrew(home, u"starship"_s)
             << u"/usr/local/bin/starship"_s << joinPath(home, u".local/bin/starship"_s)
             << u"/usr/bin/starship"_s,
         u"starship"_s},
        {linuxbrew(home, u"fish"_s) << u"/usr/local/bin/fish"_s << u"/usr/bin/fish"_s, u"fish"_s},
        // No application bundle here: Ghostty is its executable, found by the name tests.
        {{}, u"ghostty"_s},
    };
}

EnvProvisionerManager::ComponentState state(const Component &component, const QString &home,
                                            const Tests &tests)
{
    // Evaluation stops at the first hit, so the lookup that can take up to its timeout comes last.
    // An empty path list, as for ghostty, yields false and leaves the decision to the two name
    // tests.
    const bool found = std::ranges::any_of(component.fixedCandidates, tests.isExecutableFile) ||
                       tests.inCandidateDirs(component.name, home) ||
                       tests.onSearchPath(component.name, home);
    return found ? EnvProvisionerManager::ComponentState::Installed
                 : EnvProvisionerManager::ComponentState::WillInstall;
}

EnvProvisionerManager::DetectedComponents probe(const QString &home, const QString &dataHome,
                                                const Tests &tests)
{
    const QList<Component> all = components(home, dataHome);
    EnvProvisionerManager::DetectedComponents result;
    // The indexes follow the order in components; a swapped entry would still compile and report
    // the wrong tool.
    result.homebrew = state(all[0], home, tests);
    result.tmux = state(all[1], home, tests);
    result.starship = state(all[2], home, tests);
    result.fish = state(all[3], home, tests);
    result.ghostty = state(all[4], home, tests);
    return result;
}

} // namespace VaskelDesktop::EnvComponentProbe
