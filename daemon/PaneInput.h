#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <expected>
#include <memory>

namespace Daemon {

class Tmux;

/// Whether `key` may be handed to `send-keys` as a key name ("Enter", "C-c", "Up", "y", "2"):
/// letters, digits, "-" and "_", starting with a letter or digit, at most 32 characters.
bool isKeyName(const QString &key);

/// Types `text` into `paneId` as a paste (bracketed when the program in the pane asked for it,
/// line feeds sent as carriage returns), then presses `submitKey` unless it is empty. The text
/// travels on tmux's standard input, so neither its size nor its characters matter. Empty text
/// only presses the key. tmux's error text on failure.
QCoro::Task<std::expected<void, QString>>
typeIntoPane(std::shared_ptr<const Tmux> tmux, QString paneId, QString text, QString submitKey);

/// Presses `keys` in `paneId` in order: key names, or literal characters when `literal`.
QCoro::Task<std::expected<void, QString>> pressKeys(std::shared_ptr<const Tmux> tmux,
                                                    QString paneId, QStringList keys, bool literal);

} // namespace Daemon
