#include "PaneInput.h"

#include "Tmux.h"

#include <QRandomGenerator>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace Daemon {

bool isKeyName(const QString &key)
{
    static const QRegularExpression pattern(u"\\A[A-Za-z0-9][A-Za-z0-9_-]{0,31}\\z"_s);
    return pattern.match(key).hasMatch();
}

QCoro::Task<std::expected<void, QString>>
typeIntoPane(std::shared_ptr<const Tmux> tmux, QString paneId, QString text, QString submitKey)
{
    // A buffer of its own, so concurrent sends never paste each other's text.
    const QString buffer =
        u"vaskel-send-"_s + QString::number(QRandomGenerator::global()->generate64(), 16);
    QList<QStringList> commands;
    if (!text.isEmpty()) {
        commands.append({u"load-buffer"_s, u"-b"_s, buffer, u"-"_s});
        commands.append({u"paste-buffer"_s, u"-d"_s, u"-p"_s, u"-b"_s, buffer, u"-t"_s, paneId});
    }
    if (!submitKey.isEmpty())
        commands.append({u"send-keys"_s, u"-t"_s, paneId, submitKey});
    if (commands.isEmpty())
        co_return std::expected<void, QString>{};
    const QCoro::Task<TmuxResult> typing = tmux->runSequence(commands, text.toUtf8());
    const TmuxResult result = co_await typing;
    if (result.ok())
        co_return std::expected<void, QString>{};
    if (!text.isEmpty()) {
        // The paste did not take the buffer with it.
        const QCoro::Task<TmuxResult> cleaning = tmux->run({u"delete-buffer"_s, u"-b"_s, buffer});
        co_await cleaning;
    }
    co_return std::unexpected(result.errorText());
}

QCoro::Task<std::expected<void, QString>> pressKeys(std::shared_ptr<const Tmux> tmux,
                                                    QString paneId, QStringList keys, bool literal)
{
    QStringList arguments{u"send-keys"_s, u"-t"_s, paneId};
    if (literal)
        arguments += u"-l"_s;
    arguments += u"--"_s;
    arguments += keys;
    const QCoro::Task<TmuxResult> pressing = tmux->run(arguments);
    const TmuxResult result = co_await pressing;
    if (!result.ok())
        co_return std::unexpected(result.errorText());
    co_return std::expected<void, QString>{};
}

} // namespace Daemon
