#pragma once

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace VaskelDesktop::Testing {

/// Runs a real event loop, which goes idle between events (what QTRY's polling never does),
/// until `done` holds or `timeout` has passed. Returns `done()`.
inline bool runEventLoopUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    using namespace std::chrono_literals;
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(5ms);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

} // namespace VaskelDesktop::Testing
