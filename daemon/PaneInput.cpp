#include "PaneInput.h"

#include "Tmux.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace Daemon {

namespace {

/// How often the pane is looked at while a paste settles or a submit is awaited.
constexpr std::chrono::milliseconds kLookInterval{30};
/// How long a paste may take to show before the keys are pressed anyway.
constexpr std::chrono::milliseconds kSettleLimit{600};

/// What of a pane shows that a key took effect.
struct PaneLook
{
    /// tmux knows the pane.
    bool found = false;
    bool dead = false;
    bool inputOff = false;
    QString cursor;
    QString historySize;
    QString cursorLine;
    /// tmux's error text when it could not look.
    QString error;

    bool sameScreen(const PaneLook &other) const
    {
        return cursor == other.cursor && historySize == other.historySize &&
               cursorLine == other.cursorLine;
    }
};

QCoro::Task<PaneLook> look(std::shared_ptr<const Tmux> tmux, QString paneId)
{
    const QCoro::Task<TmuxResult> looking = tmux->runSequence(
        {{u"display-message"_s, u"-p"_s, u"-t"_s, paneId,
          u"#{pane_id}\x1f#{pane_dead}\x1f#{pane_input_off}\x1f#{cursor_x},#{cursor_y}\x1f"
          u"#{history_size}\x1f#{cursor_y}"_s},
         {u"capture-pane"_s, u"-p"_s, u"-t"_s, paneId}});
    const TmuxResult result = co_await looking;
    PaneLook seen;
    if (!result.ok()) {
        seen.error = result.errorText();
        co_return seen;
    }
    const QString output = QString::fromUtf8(result.output);
    const qsizetype end = output.indexOf(u'\n');
    const QStringList fields = output.first(end < 0 ? output.size() : end).split(u'\x1f');
    // tmux prints an empty pane id, not an error, for a pane that does not exist.
    if (fields.size() != 6 || fields.at(0) != paneId) {
        seen.error = u"can't find pane: "_s + paneId;
        co_return seen;
    }
    seen.found = true;
    seen.dead = fields.at(1) == u"1"_s;
    seen.inputOff = fields.at(2) == u"1"_s;
    seen.cursor = fields.at(3);
    seen.historySize = fields.at(4);
    const QStringList screen = output.mid(end + 1).split(u'\n');
    seen.cursorLine = screen.value(fields.at(5).toInt());
    co_return seen;
}

/// The pane once two looks in a row agree, or the last look after `kSettleLimit`.
QCoro::Task<PaneLook> settledLook(std::shared_ptr<const Tmux> tmux, QString paneId)
{
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<PaneLook> first = look(tmux, paneId);
    PaneLook previous = co_await first;
    while (previous.found && clock.elapsed() < kSettleLimit.count()) {
        co_await QCoro::sleepFor(kLookInterval);
        QCoro::Task<PaneLook> next = look(tmux, paneId);
        PaneLook current = co_await next;
        if (!current.found || current.sameScreen(previous))
            co_return current;
        previous = std::move(current);
    }
    co_return previous;
}

/// Whether the pane changed from `before` within `kSubmitWindow`.
QCoro::Task<bool> changesFrom(std::shared_ptr<const Tmux> tmux, QString paneId, PaneLook before)
{
    QElapsedTimer clock;
    clock.start();
    do {
        QCoro::Task<PaneLook> next = look(tmux, paneId);
        const PaneLook current = co_await next;
        if (!current.found)
            co_return false;
        if (!current.sameScreen(before))
            co_return true;
        co_await QCoro::sleepFor(kLookInterval);
    } while (clock.elapsed() < kSubmitWindow.count());
    co_return false;
}

QCoro::Task<std::expected<void, TmuxResult>> paste(std::shared_ptr<const Tmux> tmux, QString paneId,
                                                   QString text)
{
    // A buffer of its own, so concurrent sends never paste each other's text.
    const QString buffer =
        u"vaskel-send-"_s + QString::number(QRandomGenerator::global()->generate64(), 16);
    const QCoro::Task<TmuxResult> typing =
        tmux->runSequence({{u"load-buffer"_s, u"-b"_s, buffer, u"-"_s},
                           {u"paste-buffer"_s, u"-d"_s, u"-p"_s, u"-b"_s, buffer, u"-t"_s, paneId}},
                          text.toUtf8());
    const TmuxResult result = co_await typing;
    if (result.ok())
        co_return std::expected<void, TmuxResult>{};
    // The paste did not take the buffer with it.
    const QCoro::Task<TmuxResult> cleaning = tmux->run({u"delete-buffer"_s, u"-b"_s, buffer});
    co_await cleaning;
    co_return std::unexpected(result);
}

} // namespace

bool isKeyName(const QString &key)
{
    static const QRegularExpression pattern(u"\\A[A-Za-z0-9][A-Za-z0-9_-]{0,31}\\z"_s);
    return pattern.match(key).hasMatch();
}

QCoro::Task<PaneDelivery> deliverToPane(std::shared_ptr<const Tmux> tmux, QString paneId,
                                        PaneWrite write)
{
    using Stage = PaneDelivery::Stage;
    PaneDelivery delivery;
    QCoro::Task<PaneLook> checking = look(tmux, paneId);
    PaneLook before = co_await checking;
    if (!before.found) {
        delivery.error = before.error;
        co_return delivery;
    }
    if (before.dead || before.inputOff) {
        // tmux drops input to such a pane silently (or, pasting into a dead one, crashes).
        delivery.error = before.dead ? u"the pane has exited: "_s + paneId
                                     : u"the pane does not take input: "_s + paneId;
        co_return delivery;
    }
    if (!write.text.isEmpty()) {
        QCoro::Task<std::expected<void, TmuxResult>> pasting = paste(tmux, paneId, write.text);
        const std::expected<void, TmuxResult> pasted = co_await pasting;
        if (!pasted) {
            // An exit code means tmux answered, and it pastes all or nothing.
            delivery.stage = pasted.error().exitCode < 0 ? Stage::Uncertain : Stage::Refused;
            delivery.error = pasted.error().errorText();
            co_return delivery;
        }
    }
    delivery.stage = Stage::Received;
    if (write.keys.isEmpty())
        co_return delivery;

    if (!write.text.isEmpty()) {
        // What the paste itself changes must not count as the submit.
        QCoro::Task<PaneLook> settling = settledLook(tmux, paneId);
        before = co_await settling;
    }
    QCoro::Task<std::expected<void, QString>> pressing =
        pressKeys(tmux, paneId, write.keys, write.literalKeys);
    const std::expected<void, QString> pressed = co_await pressing;
    if (!pressed) {
        if (write.text.isEmpty())
            delivery.stage = Stage::Refused;
        delivery.submitSeen = false;
        delivery.error = pressed.error();
        co_return delivery;
    }
    QCoro::Task<bool> watching = changesFrom(tmux, paneId, before);
    delivery.submitSeen = co_await watching;
    co_return delivery;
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
