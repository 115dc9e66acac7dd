#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class QObject;
class QThread;

namespace ControlPlaneCore {

/// One serial queue: a thread of its own running an event loop. Work posted to it runs there,
/// one item at a time, in the order it was posted. The thread starts with the first post.
///
/// Thread-safe. Destroying the queue (when its last `shared_ptr` goes, on any thread, the queue
/// thread included) stops the thread; work still waiting is dropped, and objects parented to
/// `context()` are deleted on the queue thread.
class ControlQueue
{
public:
    /// A queue whose thread is named `label`; starts nothing yet.
    static std::shared_ptr<ControlQueue> create(const QString &label);
    ~ControlQueue();

    ControlQueue(const ControlQueue &) = delete;
    ControlQueue &operator=(const ControlQueue &) = delete;

    /// Runs `work` on the queue thread after everything posted before it.
    void post(std::function<void()> work);
    /// Runs `work` on the queue thread once `delay` has passed (a precise one-shot timer).
    void postAfter(std::chrono::milliseconds delay, std::function<void()> work);

    /// True when called on the queue thread.
    bool isCurrent() const;
    const QString &label() const { return m_label; }

    /// An object living on the queue thread: the parent and context of the sockets and timers
    /// made there. Deleted with the queue.
    QObject *context() const { return m_context; }

private:
    explicit ControlQueue(const QString &label);
    void startOnce();

    QString m_label;
    QThread *m_thread;
    QObject *m_context;
    std::once_flag m_started;
};

} // namespace ControlPlaneCore
