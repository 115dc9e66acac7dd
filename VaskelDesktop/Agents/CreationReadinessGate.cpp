/*
 * Holds back a creation request until an asynchronous check has answered. validate() calls `then`
 * directly for a machine that is not local; otherwise run() notes the machine and account, awaits
 * the answer and compares both again. The outcome is a call of `then` or the failed flag, and the
 * flags signal real changes only.
 */
#include "Agents/CreationReadinessGate.h"

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

CreationReadinessGate::CreationReadinessGate(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
}

CreationReadinessGate::~CreationReadinessGate()
{
    *m_alive = false;
}

QSet<QString> CreationReadinessGate::blockedKinds(const Availabilities &availabilities)
{
    QSet<QString> blocked;
    for (const auto &entry : availabilities) {
        if (entry.status == u"not_installed"_s || entry.status == u"needs_login"_s)
            blocked.insert(entry.id);
    }
    return blocked;
}

bool CreationReadinessGate::mayProceed(const QStringList &requested, const QSet<QString> &blocked,
                                       bool sameMachine, bool sameAccount)
{
    const QSet<QString> asked(requested.cbegin(), requested.cend());
    // An empty request is refused even when nothing is blocked. One blocked kind refuses the whole
    // request: {a, b} with b blocked does not go on.
    return sameMachine && sameAccount && !asked.isEmpty() && !asked.intersects(blocked);
}

void CreationReadinessGate::validate(const QStringList &kinds, std::function<void()> then)
{
    if (m_validating)
        return;
    setFailed(false);
    if (!m_deps.machine().isLocal()) {
        then();
        return;
    }
    setValidating(true);
    run(kinds, std::move(then));
}

QCoro::Task<> CreationReadinessGate::run(QStringList kinds, std::function<void()> then)
{
    // The gate may be destroyed during the await. This shared flag outlives it, and is tested
    // before a member is touched again.
    const std::shared_ptr<bool> alive = m_alive;
    const MachineTarget machine = m_deps.machine();
    const std::optional<qint64> account = m_deps.accountId();
    QCoro::Task<ControlPlaneCore::ControlResult<Availabilities>> checking = m_deps.check(kinds);
    const auto answered = co_await checking;
    if (!*alive)
        co_return;
    if (!answered) {
        setFailed(true);
        setValidating(false);
        co_return;
    }
    if (mayProceed(kinds, blockedKinds(*answered), m_deps.machine() == machine,
                   m_deps.accountId() == account)) {
        // `then` may destroy the gate, hence the second test. Validating is still true during the
        // call, so a validate() made from inside it is dropped.
        then();
        if (*alive)
            setValidating(false);
        co_return;
    }
    setFailed(true);
    setValidating(false);
}

void CreationReadinessGate::setValidating(bool validating)
{
    if (m_validating == validating)
        return;
    m_validating = validating;
    emit validatingChanged();
}

void CreationReadinessGate::setFailed(bool failed)
{
    if (m_failed == failed)
        return;
    m_failed = failed;
    emit failedChanged();
}

} // namespace VaskelDesktop

#include "moc_CreationReadinessGate.cpp"
