#pragma once

#include "Machines/MachineTarget.h"

#include <ControlPlaneCore/AgentSettings.h>
#include <ControlPlaneCore/ControlPlaneError.h>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace VaskelDesktop {

/// The check between a Create button of this machine and the crew store: the daemon is asked
/// afresh whether the requested agent kinds are installed and signed in, and the request goes
/// on only when none is blocked and neither the active machine nor the signed-in account changed
/// meanwhile. Another machine's request goes on at once (its daemon checks its own agents).
/// One request at a time; a request while one runs is dropped. Main thread.
class CreationReadinessGate : public QObject
{
    Q_OBJECT

public:
    using Availabilities = QList<ControlPlaneCore::AgentSettings::Availability>;
    struct Dependencies
    {
        /// The daemon's fresh answer for raw kinds.
        std::function<QCoro::Task<ControlPlaneCore::ControlResult<Availabilities>>(QStringList)>
            check;
        std::function<MachineTarget()> machine = [] { return MachineTarget::thisMac(); };
        std::function<std::optional<qint64>()> accountId = [] {
            return std::optional<qint64>();
        };
    };

    explicit CreationReadinessGate(Dependencies dependencies, QObject *parent = nullptr);
    ~CreationReadinessGate() override;

    /// The ids whose status is "not_installed" or "needs_login".
    static QSet<QString> blockedKinds(const Availabilities &availabilities);
    /// Whether a checked request may go on.
    static bool mayProceed(const QStringList &requested, const QSet<QString> &blocked,
                           bool sameMachine, bool sameAccount);

    /// Runs `then` later, at most once, when the request may go on.
    void validate(const QStringList &kinds, std::function<void()> then);

    bool validating() const { return m_validating; }
    bool failed() const { return m_failed; }

signals:
    void validatingChanged();
    void failedChanged();

private:
    QCoro::Task<> run(QStringList kinds, std::function<void()> then);
    void setValidating(bool validating);
    void setFailed(bool failed);

    Dependencies m_deps;
    bool m_validating = false;
    bool m_failed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace VaskelDesktop
