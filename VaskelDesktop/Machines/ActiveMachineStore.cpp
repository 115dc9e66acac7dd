/*
 * Keeps the active machine and lets only the latest request change it. `requestSwitch` stores a
 * fresh id, waits for the check and acts only if that id is still the stored one; `setTarget`
 * clears the id, so a direct choice beats a pending one. Setters emit only on a real change.
 */
#include "Machines/ActiveMachineStore.h"

namespace VaskelDesktop {

ActiveMachineStore::ActiveMachineStore(QObject *parent) : QObject(parent) {}

ActiveMachineStore &ActiveMachineStore::shared()
{
    static ActiveMachineStore store;
    return store;
}

void ActiveMachineStore::setTarget(const MachineTarget &target)
{
    // Done before the comparison, so choosing the current machine again still drops a pending
    // switch and its notice.
    m_switchRequest.reset();
    setSwitcherNotice(std::nullopt);
    if (m_target == target)
        return;
    m_target = target;
    emit targetChanged();
}

void ActiveMachineStore::setSwitcherNotice(std::optional<SwitcherNotice> notice)
{
    if (m_notice == notice)
        return;
    m_notice = notice;
    emit switcherNoticeChanged();
}

QCoro::Task<> ActiveMachineStore::requestSwitch(MachineTarget target, Confirm confirm)
{
    if (target.isLocal() || !confirm) {
        setTarget(target);
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    const QUuid request = QUuid::createUuid();
    m_switchRequest = request;
    setSwitcherNotice(std::nullopt);
    auto checking = confirm(target.id);
    const std::expected<bool, CheckFailure> exists = co_await checking;
    if (!*alive || m_switchRequest != request)
        co_return;
    m_switchRequest.reset();
    if (!exists) {
        if (!exists.error().cancelled)
            setSwitcherNotice(SwitcherNotice::RefreshFailed);
        co_return;
    }
    if (*exists) {
        setTarget(target);
        co_return;
    }
    if (!m_target.isLocal() && m_target.id == target.id)
        setTarget(MachineTarget::thisMac());
    // Must follow `setTarget`, which clears the notice.
    setSwitcherNotice(SwitcherNotice::MacRemoved);
}

} // namespace VaskelDesktop

#include "moc_ActiveMachineStore.cpp"
