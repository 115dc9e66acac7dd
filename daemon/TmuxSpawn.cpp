#include "TmuxSpawn.h"

#include "Tmux.h"
#include "TmuxPanes.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

/// The window options shared by new-window and new-session, then the command.
QStringList windowOptions(const SpawnRequest &request)
{
    QStringList options{u"-P"_s, u"-F"_s, u"#{pane_id}"_s};
    if (!request.windowName.isEmpty())
        options += {u"-n"_s, Tmux::formatLiteral(request.windowName)};
    if (!request.startFolder.isEmpty())
        options += {u"-c"_s, Tmux::formatLiteral(request.startFolder)};
    if (!request.command.isEmpty()) {
        options += u"--"_s;
        // tmux hands a single word to "sh -c" and runs two or more directly, so a lone program
        // goes through env, which only runs it.
        if (request.command.size() == 1)
            options += u"/usr/bin/env"_s;
        options += request.command;
    }
    return options;
}

} // namespace

QCoro::Task<std::expected<QString, QString>> spawnPane(std::shared_ptr<const Tmux> tmux,
                                                       SpawnRequest request)
{
    const QString session = QString::fromLatin1(kSpawnSessionName);
    const QStringList newWindow =
        QStringList{u"new-window"_s, u"-d"_s, u"-t"_s, u'=' + session + u':'} +
        windowOptions(request);
    const QStringList newSession =
        QStringList{u"new-session"_s, u"-d"_s, u"-s"_s, session} + windowOptions(request);

    QCoro::Task<TmuxResult> first = tmux->run(newWindow);
    TmuxResult result = co_await first;
    if (!result.ok()) {
        QCoro::Task<TmuxResult> creating = tmux->run(newSession);
        result = co_await creating;
        // Another spawn made the session meanwhile.
        if (!result.ok() && result.errorOutput.contains("duplicate session")) {
            QCoro::Task<TmuxResult> again = tmux->run(newWindow);
            result = co_await again;
        }
    }
    if (!result.ok())
        co_return std::unexpected(result.errorText());
    const QString paneId = QString::fromUtf8(result.output).trimmed();
    if (!isPaneId(paneId))
        co_return std::unexpected(u"tmux did not report the new pane"_s);

    const QString now = QString::number(QDateTime::currentMSecsSinceEpoch());
    QCoro::Task<TmuxResult> marking = tmux->runSequence({
        {u"set-option"_s, u"-p"_s, u"-t"_s, paneId, QString::fromLatin1(kAgentKindOption),
         request.agentKind},
        {u"set-option"_s, u"-p"_s, u"-t"_s, paneId, QString::fromLatin1(kRegisteredAtOption), now},
    });
    // A pane that ended at once cannot be marked; it is still the pane that was spawned.
    co_await marking;
    co_return paneId;
}

} // namespace Daemon
