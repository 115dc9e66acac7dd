// The coordinator's daemon check before a local attach is retried: a stream error may mean the
// daemon is not running, and the host is asked to bring it up first.

#include "Terminal/MacRealTerminalCoordinator.h"

#include "Terminal/TerminalDiagLog.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;
using DaemonProvisionCore::DaemonReadinessOutcome;

namespace VaskelDesktop {

bool MacRealTerminalCoordinator::selfHealsThroughDaemon(
    int attempt, const LocalAttachUnavailableReason &reason) const
{
    return attempt < kLocalRetries &&
           reason.kind == LocalAttachUnavailableReason::Kind::StreamError &&
           bool(m_view.ensureDaemonRunning);
}

QCoro::Task<> MacRealTerminalCoordinator::selfHealThroughDaemon(qint64 generation, QUuid token,
                                                                int attempt, AttachRequest request)
{
    const QPointer<MacRealTerminalCoordinator> self(this);
    terminalDiagLog(
        u"LOCAL-ATTACH-SELF-HEAL daemon check attempt=%1/%2"_s.arg(attempt + 1).arg(kLocalRetries));
    const auto ensure = m_view.ensureDaemonRunning;
    const DaemonReadinessOutcome outcome = co_await ensure();
    // A new open, a detach or a teardown meanwhile ends this path.
    if (!self || m_torndown || generation != m_attachGeneration ||
        token != m_attachmentTransportToken)
        co_return;
    if (outcome == DaemonReadinessOutcome::ready ||
        (outcome == DaemonReadinessOutcome::timedOut && attempt == 0)) {
        dropClient();
        attachLocally(generation, request, attempt + 1);
        co_return;
    }
    terminalDiagLog(u"LOCAL-ATTACH-SELF-HEAL did not converge outcome="_s +
                    DaemonProvisionCore::rawValue(outcome));
    const LocalAttachUnavailableReason reason =
        m_localUnavailableReason.value_or(LocalAttachUnavailableReason{});
    handleStreamError(reason.detail.isEmpty() ? reason.description() : reason.detail);
}

} // namespace VaskelDesktop
