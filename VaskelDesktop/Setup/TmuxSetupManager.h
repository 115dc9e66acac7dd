#pragma once

#include <QObject>

namespace VaskelDesktop {

/// The terminal engine's setup state. For now it holds nothing; the provisioning work fills it.
/// One shared instance, main thread.
class TmuxSetupManager : public QObject
{
    Q_OBJECT

public:
    static TmuxSetupManager &shared();

private:
    TmuxSetupManager() = default;
};

/// Which tmux the console uses. For now it holds nothing; the terminal-source settings fill it.
/// One shared instance, main thread.
class TmuxSourceSettings : public QObject
{
    Q_OBJECT

public:
    static TmuxSourceSettings &shared();

private:
    TmuxSourceSettings() = default;
};

} // namespace VaskelDesktop
