#pragma once

#include "Setup/EnvProvisionerManager.h"

#include <QString>
#include <QStringList>

#include <functional>

/// How the environment probe decides each component: its fixed candidate paths first (the first
/// executable file wins), then its bare name in the candidate folders, then its name on the
/// search path through `which`. Any thread.
namespace VaskelDesktop::EnvComponentProbe {

/// The file-system and process tests a probe runs.
struct Tests
{
    std::function<bool(const QString &path)> isExecutableFile;
    std::function<bool(const QString &name, const QString &home)> inCandidateDirs;
    std::function<bool(const QString &name, const QString &home)> onSearchPath;

    /// The real tests; the search path one waits at most `EnvProvisionerManager::kWhichTimeout`.
    static Tests live();
};

struct Component
{
    QStringList fixedCandidates;
    QString name;
};

/// Homebrew, tmux, starship, fish and Ghostty, in this order. The managed engine is looked for
/// first, at `dataHome` followed by "/bin/tmux".
QList<Component> components(const QString &home, const QString &dataHome);

/// Installed when one test passes; the tests run in order and stop at the first that passes.
EnvProvisionerManager::ComponentState state(const Component &component, const QString &home,
                                            const Tests &tests);

EnvProvisionerManager::DetectedComponents probe(const QString &home, const QString &dataHome,
                                                const Tests &tests);

} // namespace VaskelDesktop::EnvComponentProbe
