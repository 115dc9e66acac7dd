#pragma once

// Helpers of the uninstall tests: a scripted tool behind the manager and a wait for its runs.

#include "Settings/UninstallManager.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTest>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace UninstallTestSupport {

/// A tool whose answers a test scripts; with `hold` each run waits for `open()`.
class ScriptedTool : public QObject
{
    Q_OBJECT

public:
    QList<QStringList> calls;
    QList<VaskelDesktop::UninstallManager::RunResult> results;
    bool hold = false;

    QCoro::Task<VaskelDesktop::UninstallManager::RunResult> run(QStringList arguments)
    {
        calls << arguments;
        if (hold)
            co_await qCoro(this, &ScriptedTool::opened);
        co_return results.isEmpty() ? VaskelDesktop::UninstallManager::RunResult{}
                                    : results.takeFirst();
    }

    VaskelDesktop::UninstallManager::Runner runner()
    {
        return [this](const QStringList &arguments) { return run(arguments); };
    }

    void open() { emit opened(); }

signals:
    void opened();
};

/// Whether `manager` leaves previewing and executing within `timeoutMs`.
inline bool settle(const VaskelDesktop::UninstallManager &manager, int timeoutMs)
{
    using Kind = VaskelDesktop::UninstallManager::State::Kind;
    return QTest::qWaitFor(
        [&manager] {
            return manager.state().kind != Kind::Previewing &&
                   manager.state().kind != Kind::Executing;
        },
        timeoutMs);
}

} // namespace UninstallTestSupport
