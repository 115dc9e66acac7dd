/*
 * Keeps one live wait at a time by numbering them: arming, restarting, acknowledging and
 * cancelling each raise m_wait, so a single-shot timer left over from an earlier wait finds its
 * number out of date and does nothing.
 */
#include "Terminal/TerminalPaintDeadline.h"

#include <QTimer>
#include <QUuid>

namespace VaskelDesktop {

QString TerminalPaintDeadline::arm(std::chrono::milliseconds timeout,
                                   std::function<void()> onTimeout)
{
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_token = token;
    schedule(timeout, std::move(onTimeout));
    return token;
}

bool TerminalPaintDeadline::restart(const QString &token, std::chrono::milliseconds timeout,
                                    std::function<void()> onTimeout)
{
    if (!m_token || *m_token != token)
        return false;
    schedule(timeout, std::move(onTimeout));
    return true;
}

void TerminalPaintDeadline::schedule(std::chrono::milliseconds timeout,
                                     std::function<void()> onTimeout)
{
    const quint64 wait = ++m_wait;
    QTimer::singleShot(timeout, this, [this, wait, onTimeout = std::move(onTimeout)] {
        if (wait != m_wait || !m_token)
            return;
        // The token stays armed while the handler runs, so that it may restart the wait.
        if (onTimeout)
            onTimeout();
        // A handler that restarted or armed again has raised m_wait, say from 3 to 4, so the token
        // now in force must survive; otherwise the deadline is spent and isArmed turns false.
        if (wait == m_wait)
            m_token.reset();
    });
}

bool TerminalPaintDeadline::acknowledge(const QString &token)
{
    if (!m_token || *m_token != token)
        return false;
    m_token.reset();
    ++m_wait;
    return true;
}

void TerminalPaintDeadline::cancel()
{
    m_token.reset();
    ++m_wait;
}

} // namespace VaskelDesktop

#include "moc_TerminalPaintDeadline.cpp"
