#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <stop_token>

namespace TerminalViewerCore {

/// Pauses the calling coroutine for `duration` on its own thread's event loop (the thread
/// must run one). True when the pause ran out, false when `stop` ended it first (a token
/// already stopped ends it at once). A negative duration pauses for nothing.
QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, std::stop_token stop);

/// The same pause when nothing stops it.
QCoro::Task<> pauseFor(std::chrono::milliseconds duration);

} // namespace TerminalViewerCore
