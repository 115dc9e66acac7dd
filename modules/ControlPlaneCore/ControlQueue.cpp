#include "ControlQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

namespace ControlPlaneCore {

std::shared_ptr<ControlQueue> ControlQueue::create(const QString &label)
{
    return std::shared_ptr<ControlQueue>(new ControlQueue(label));
}

ControlQueue::ControlQueue(const QString &label)
    : m_label(label), m_thread(new QThread), m_context(new QObject)
{
    m_thread->setObjectName(label);
    m_context->setObjectName(label);
    m_context->moveToThread(m_thread);
    // The thread object itself lives on the main thread, so that it can be deleted there
    // once it has finished, even when the queue goes away on its own thread.
    if (QCoreApplication *application = QCoreApplication::instance())
        m_thread->moveToThread(application->thread());
}

ControlQueue::~ControlQueue()
{
    if (!m_thread->isRunning() && !isCurrent()) {
        // Never started (or already stopped): nothing runs on the thread, so it is safe to
        // delete its objects here.
        m_thread->wait();
        delete m_context;
        delete m_thread;
        return;
    }
    // Deferred deletions still run as the thread finishes, on the thread itself.
    m_context->deleteLater();
    m_thread->quit();
    if (isCurrent()) {
        // Cannot wait for ourselves: the thread object is deleted (on the thread it lives on)
        // once the thread has finished.
        QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        return;
    }
    m_thread->wait();
    delete m_thread;
}

void ControlQueue::startOnce()
{
    std::call_once(m_started, [this] { m_thread->start(); });
}

void ControlQueue::post(std::function<void()> work)
{
    startOnce();
    QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

void ControlQueue::postAfter(std::chrono::milliseconds delay, std::function<void()> work)
{
    QObject *context = m_context;
    post([context, delay, work = std::move(work)]() mutable {
        QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(work));
    });
}

bool ControlQueue::isCurrent() const
{
    return QThread::currentThread() == m_thread;
}

} // namespace ControlPlaneCore
