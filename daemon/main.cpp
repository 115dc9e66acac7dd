#include "AgentAsks.h"
#include "CommandLine.h"
#include "CommandRegistry.h"
#include "CrewCommandLine.h"
#include "CrewCommands.h"
#include "CrewFiles.h"
#include "DaemonContext.h"
#include "DaemonFiles.h"
#include "DaemonLog.h"
#include "PaneImageReads.h"
#include "RelayLink.h"
#include "RelayPairing.h"
#include "RuntimeCommands.h"
#include "SelfVouch.h"
#include "ServiceCommands.h"
#include "StreamCommands.h"
#include "TmuxCommands.h"
#include "UpdateCommand.h"

#include <DesktopIsolationCore/Environment.h>

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    Daemon::CommandLine commandLine(DesktopIsolationCore::processEnvironment(),
                                    DesktopIsolationCore::platformHomeDirectory(), out, err);
    Daemon::registerServiceCommands(commandLine);
    Daemon::registerCrewCommandLine(commandLine);
    Daemon::registerRelayCommands(commandLine);
    Daemon::registerAgentAskCommandLine(commandLine);
    Daemon::registerUpdateCommand(commandLine);
    commandLine.setRegistration(
        [](Daemon::CommandRegistry &registry, Daemon::DaemonContext &context) {
            Daemon::registerRuntimeCommands(registry, context);
            // One tmux for all commands, so a changed source reaches watch and attach too.
            const auto tmux = Daemon::makeTmux(context);
            Daemon::registerTmuxCommands(registry, context, tmux);
            Daemon::registerAgentAskCommands(registry, context.paths);
            Daemon::registerStreamCommands(registry, context, tmux);
            // f16
            Daemon::PaneImageReads::registerCommand(registry, tmux);
            // end f16
            // crew
            Daemon::registerCrewCommands(registry, context, tmux);
            for (const QString &problem : Daemon::CrewFiles::installScripts(
                     context.paths.dataHome, QCoreApplication::applicationFilePath()))
                qCWarning(Daemon::lcDaemon).noquote() << problem;
            // end crew
            for (const QString &problem :
                 Daemon::writeDaemonFiles(context.paths, Daemon::DaemonFileFacts::from(context)))
                qCWarning(Daemon::lcDaemon).noquote() << problem;
            // relay link: after the token file is written, replacing the unlinked relay-status
            Daemon::registerRelayLink(registry, context);
            // end relay link
            // self-vouch
            Daemon::registerSelfVouch(registry, context);
            // end self-vouch
            // The console trusts the permission and presence files for a short while only.
            new Daemon::StatusFileRefresher(context.paths, context.sessionId,
                                            QCoreApplication::instance());
        });
    return commandLine.run(application.arguments().mid(1));
}
