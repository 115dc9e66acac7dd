#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace TestSupport {

/// Runs the event loop until `done` holds or `limit` has passed, checking `done` every
/// `checkEvery` (0: on every turn, without pause); true when it held. Between checks the loop
/// blocks in the event dispatcher, so events posted from other threads are handled as they
/// come. QTest::qWait and QTest::qWaitFor (and the QTRY_ macros) sleep 10 ms between their
/// passes instead: the web engine runs its browser side on this thread, and a page load that
/// hops between threads several hundred times then takes seconds instead of a fraction of one.
/// Objects deleted later are deleted at each check, as QTest::qWaitFor does.
inline bool waitInEventLoop(const std::function<bool()> &done, std::chrono::milliseconds limit,
                            std::chrono::milliseconds checkEvery = std::chrono::milliseconds(5))
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer check;
    check.setInterval(checkEvery);
    bool met = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (done()) {
            met = true;
            loop.quit();
        }
    });
    deadline.start(limit);
    check.start();
    loop.exec();
    return met || done();
}

} // namespace TestSupport

namespace TestSupport {

/// Runs the event loop for `duration`, for a test that must see that nothing happens meanwhile.
inline void runEventLoopFor(std::chrono::milliseconds duration)
{
    waitInEventLoop([] { return false; }, duration, duration);
}

} // namespace TestSupport
