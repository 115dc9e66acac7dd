#pragma once

#include "Machines/MachineTarget.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUuid>

#include <expected>
#include <functional>
#include <optional>

namespace VaskelDesktop {

/// The machine the app shows now. One process-wide instance; main thread only. Starts on this
/// computer.
class ActiveMachineStore : public QObject
{
    Q_OBJECT

public:
    /// What the machine switcher tells after a switch it could not make.
    enum class SwitcherNotice { MacRemoved, RefreshFailed };
    /// Why a switch's check gave no answer; `cancelled` reports nothing.
    struct CheckFailure
    {
        bool cancelled = false;
    };
    /// Answers whether the machine with this daemon id is still among the account's.
    using Confirm = std::function<QCoro::Task<std::expected<bool, CheckFailure>>(qint64 id)>;

    explicit ActiveMachineStore(QObject *parent = nullptr);

    /// The process-wide store, created on first use.
    static ActiveMachineStore &shared();

    const MachineTarget &target() const { return m_target; }
    /// Makes `target` active; a switch still waiting on its check loses its claim and the
    /// notice goes. Emits `targetChanged` when `target` differs from the current one.
    void setTarget(const MachineTarget &target);

    const std::optional<SwitcherNotice> &switcherNotice() const { return m_notice; }
    void setSwitcherNotice(std::optional<SwitcherNotice> notice);

    /// Switches to this computer at once, to another machine only once `confirm` says it is
    /// still the account's. A machine found gone sets `MacRemoved` (and leaves it when it was
    /// the active one); a check that fails sets `RefreshFailed`. A newer switch or selection
    /// meanwhile wins.
    QCoro::Task<> requestSwitch(MachineTarget target, Confirm confirm);

signals:
    void targetChanged();
    void switcherNoticeChanged();

private:
    MachineTarget m_target;
    std::optional<SwitcherNotice> m_notice;
    std::optional<QUuid> m_switchRequest;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace VaskelDesktop
