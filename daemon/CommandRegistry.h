#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace Daemon {

/// How a one-shot command ended: a result for "data", or a failure text for "error".
struct CommandOutcome
{
    /// Present on success; the reply's "data" (null is a value like any other).
    std::optional<QJsonValue> data;
    /// The failure text when `data` is absent.
    QString error;

    static CommandOutcome ok(QJsonValue data) { return {std::move(data), {}}; }
    static CommandOutcome fail(QString error) { return {std::nullopt, std::move(error)}; }

    bool succeeded() const { return data.has_value(); }

    bool operator==(const CommandOutcome &) const = default;
};

/// The replies of one streamed request, written to the connection it came on. Lives on the
/// daemon's main thread. Open until `fail`, `done`, a cancel frame for its id or the end of its
/// connection; once closed every write is dropped.
///
/// The connection holds the reply while it is open and lets go of it when it closes (it is
/// then deleted from the event loop), so a handler keeps its state alive by parenting it to the
/// reply, or by connections whose context is the reply. A handler must not capture the
/// `shared_ptr` in a connection to the reply's own signals: that would keep it forever.
class StreamReply : public QObject
{
    Q_OBJECT

public:
    /// Writes one reply line; the connection supplies it.
    using LineWriter = std::function<void(const QJsonObject &line)>;

    StreamReply(QString id, LineWriter write, QObject *parent = nullptr);
    ~StreamReply() override;

    const QString &id() const { return m_id; }
    bool isOpen() const { return m_open; }

    /// {"id", "ok": true, "event": `eventMember`}.
    void event(const QJsonValue &eventMember);
    /// `members` with "id" and "ok": true added (replacing members of those names): for streams
    /// whose events stand at the top level of their lines.
    void line(QJsonObject members);
    /// {"id", "ok": false, "error": `error`}, then closes.
    void fail(const QString &error);
    /// {"id", "ok": true, "done": true}, then closes.
    void done();

    /// Closes without writing and emits `cancelled`: for the connection, when a cancel frame
    /// names this stream or the connection ends. Does nothing once closed.
    void cancel();

signals:
    /// The client cancelled the stream or went away; nothing more reaches it.
    void cancelled();
    /// The stream closed, by any of the ways above; emitted once, after `cancelled`.
    void closed();

private:
    void write(const QJsonObject &line);
    void close();

    QString m_id;
    LineWriter m_write;
    bool m_open = true;
};

/// Runs a one-shot command. `args` (the request's "args", empty when it had none) stays valid
/// until the task finishes. Runs on the main thread; must not block it.
using OneShotHandler = std::function<QCoro::Task<CommandOutcome>(const QJsonObject &args)>;
/// Starts a streamed command: writes through `reply` now or later. Must not block.
using StreamHandler =
    std::function<void(std::shared_ptr<StreamReply> reply, const QJsonObject &args)>;

/// The commands the control server answers, by name. Filled before the server starts and left
/// unchanged while it runs. "cancel" is taken by the cancel frame and never looked up here.
class CommandRegistry
{
public:
    /// Adds or replaces the one-shot command `cmd`.
    void addOneShot(QString cmd, OneShotHandler handler);
    /// Adds or replaces the streamed command `cmd`.
    void addStream(QString cmd, StreamHandler handler);

    /// The handler of `cmd`, or null when `cmd` is not a one-shot command.
    const OneShotHandler *oneShot(const QString &cmd) const;
    /// The handler of `cmd`, or null when `cmd` is not a streamed command.
    const StreamHandler *stream(const QString &cmd) const;

    /// Every registered command, one-shot and streamed, sorted.
    QStringList commandNames() const;

private:
    std::map<QString, OneShotHandler> m_oneShots;
    std::map<QString, StreamHandler> m_streams;
};

} // namespace Daemon
