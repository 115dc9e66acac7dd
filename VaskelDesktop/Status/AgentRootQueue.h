#pragma once

#include <QLatin1StringView>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

/// The one serial queue of the process for the agent-root and agent-tool file work of the
/// setup actions: jobs run one at a time, in submission order, on a worker thread.
namespace VaskelDesktop::AgentRootQueue {

inline constexpr QLatin1StringView kLabel{"com.bremaldoun.vaskel.agent-root"};

/// The queue's pool: one low-priority worker thread; created on first use.
QThreadPool &pool();

/// Queues `job`; the future finishes with its result once it has run. Awaiting the future with
/// QCoro resumes the caller on its own thread.
template <typename Job> auto run(Job &&job)
{
    return QtConcurrent::run(&pool(), std::forward<Job>(job));
}

} // namespace VaskelDesktop::AgentRootQueue
