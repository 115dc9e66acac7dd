/*
 * Builds the single-threaded pool behind the serial queue.
 */
#include "AgentRootQueue.h"

#include <QThread>

namespace VaskelDesktop::AgentRootQueue {

QThreadPool &pool()
{
    // Initialised once, even with concurrent callers, and never deleted, so no destructor waits
    // for jobs at exit.
    static QThreadPool *const queue = [] {
        auto *created = new QThreadPool;
        created->setObjectName(kLabel);
        created->setMaxThreadCount(1);
        created->setThreadPriority(QThread::LowPriority);
        return created;
    }();
    return *queue;
}

} // namespace VaskelDesktop::AgentRootQueue
