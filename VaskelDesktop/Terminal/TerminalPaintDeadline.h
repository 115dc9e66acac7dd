#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace VaskelDesktop {

/// A one-shot deadline with a token: `arm` hands out a fresh token and, unless that token is
/// acknowledged or the deadline cancelled or armed again first, runs `onTimeout` when the time
/// is up. Main thread.
class TerminalPaintDeadline : public QObject
{
    Q_OBJECT

public:
    explicit TerminalPaintDeadline(QObject *parent = nullptr) : QObject(parent) {}

    /// A new token (a UUID text) in place of any earlier one.
    QString arm(std::chrono::milliseconds timeout, std::function<void()> onTimeout);
    /// Starts the wait of `token` again with `timeout` and `onTimeout`, the earlier wait
    /// forgotten; false (and nothing changed) unless `token` is the armed one. The token stays
    /// armed while a time-out handler runs, so the handler may restart its own wait.
    bool restart(const QString &token, std::chrono::milliseconds timeout,
                 std::function<void()> onTimeout);
    /// True when `token` is the armed one; it is cleared then.
    bool acknowledge(const QString &token);
    void cancel();
    bool isArmed() const { return m_token.has_value(); }
    const std::optional<QString> &token() const { return m_token; }

private:
    void schedule(std::chrono::milliseconds timeout, std::function<void()> onTimeout);

    std::optional<QString> m_token;
    quint64 m_wait = 0;
};

} // namespace VaskelDesktop
