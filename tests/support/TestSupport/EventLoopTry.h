#pragma once

// QTRY_VERIFY_WITH_TIMEOUT and QTRY_COMPARE_WITH_TIMEOUT that wait in a running event loop
// (TestSupport::waitInEventLoop) instead of Qt Test's sleeping passes. Use them for waits that
// span a terminal page's load, its answers or its frames: the web engine's browser side runs on
// this thread, and under the sleeping waits a page load takes seconds instead of a fraction of
// one. Like the Qt Test macros they stop early once the test has failed, and fail with the
// condition's text at the caller's file and line.

#include <TestSupport/EventLoopWait.h>

#include <QTest>

#include <chrono>

namespace TestSupport {

/// How often the macros below look at their condition; as often as QTRY_* does, so conditions
/// that ask a page or run a process are not asked more often than before.
inline constexpr std::chrono::milliseconds kTryCheckEvery{50};

} // namespace TestSupport

#define VASKEL_TRY_WAIT_(expr, timeoutMs)                                                         \
    ::TestSupport::waitInEventLoop(                                                               \
        [&]() -> bool { return QTest::currentTestFailed() || static_cast<bool>(expr); },          \
        std::chrono::milliseconds(timeoutMs), ::TestSupport::kTryCheckEvery)

/// Waits up to `timeoutMs` for `expr`, then QVERIFYs it.
#define VASKEL_TRY_VERIFY(expr, timeoutMs)                                                        \
    do {                                                                                          \
        VASKEL_TRY_WAIT_(expr, timeoutMs);                                                        \
        if (QTest::currentTestFailed())                                                           \
            return;                                                                               \
        QVERIFY(expr);                                                                            \
    } while (false)

/// Waits up to `timeoutMs` for `expr`, then QVERIFY2s it with `message`.
#define VASKEL_TRY_VERIFY2(expr, message, timeoutMs)                                              \
    do {                                                                                          \
        VASKEL_TRY_WAIT_(expr, timeoutMs);                                                        \
        if (QTest::currentTestFailed())                                                           \
            return;                                                                               \
        QVERIFY2(expr, message);                                                                  \
    } while (false)

/// Waits up to `timeoutMs` for `actual == expected`, then QCOMPAREs them.
#define VASKEL_TRY_COMPARE(actual, expected, timeoutMs)                                           \
    do {                                                                                          \
        VASKEL_TRY_WAIT_(((actual) == (expected)), timeoutMs);                                    \
        if (QTest::currentTestFailed())                                                           \
            return;                                                                               \
        QCOMPARE(actual, expected);                                                               \
    } while (false)
