#pragma once

namespace Daemon {

/// Counts the daemon's detached work: commands answering a client and the tmux runs under
/// them. A stopping daemon keeps its event loop turning until the count is back to zero, so
/// every suspended coroutine gets to finish and free itself. Main thread only.
class WorkInFlight
{
public:
    /// Held by one piece of work for as long as it runs.
    class Token
    {
    public:
        Token() { ++s_count; }
        ~Token() { --s_count; }
        Token(const Token &) = delete;
        Token &operator=(const Token &) = delete;
    };

    /// Work running right now.
    static int count() { return s_count; }

private:
    static inline int s_count = 0;
};

} // namespace Daemon
