#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>

namespace Daemon {

class Tmux;

/// Whether `key` may be handed to `send-keys` as a key name ("Enter", "C-c", "Up", "y", "2"):
/// letters, digits, "-" and "_", starting with a letter or digit, at most 32 characters.
bool isKeyName(const QString &key);

/// What to write into a pane: `text` as a paste (bracketed when the program in the pane asked
/// for it, line feeds sent as carriage returns), then `keys` pressed in order: key names, or
/// literal characters when `literalKeys`.
struct PaneWrite
{
    QString text;
    QStringList keys;
    bool literalKeys = false;
};

/// How far a write into a pane got, as far as the daemon saw it.
struct PaneDelivery
{
    enum class Stage {
        /// Nothing was written: the pane is missing, has exited or takes no input, or tmux
        /// refused the paste.
        Refused,
        /// tmux did not finish (it timed out or crashed): the text may or may not be there.
        Uncertain,
        /// tmux wrote the text to the pane's terminal.
        Received,
    };
    Stage stage = Stage::Refused;
    /// Absent when no key was to be pressed. True when the pane's cursor, its cursor line or
    /// its history changed after the keys, within `kSubmitWindow`; false when nothing changed
    /// or the keys could not be pressed.
    std::optional<bool> submitSeen;
    /// tmux's or the daemon's reason when something failed.
    QString error;
};

/// How long a submit has to show in the pane.
constexpr std::chrono::milliseconds kSubmitWindow{1500};

/// Writes `write` into `paneId` and watches whether the keys took effect. A dead pane is never
/// pasted into (tmux 3.3a's server crashes on that). The text travels on tmux's standard
/// input, so neither its size nor its characters matter.
QCoro::Task<PaneDelivery> deliverToPane(std::shared_ptr<const Tmux> tmux, QString paneId,
                                        PaneWrite write);

/// Presses `keys` in `paneId` in order: key names, or literal characters when `literal`.
QCoro::Task<std::expected<void, QString>> pressKeys(std::shared_ptr<const Tmux> tmux,
                                                    QString paneId, QStringList keys, bool literal);

} // namespace Daemon
