// The coordinator's daemon check before a local attach is retried: a stream error may mean the
// daemon is not running, and the host is asked to bring it up first; when it does not come up,
// the pane is attached through the relay.

#include "Terminal/MacRealTerminalCoordinator.h"

#include "Terminal/TerminalDiagLog.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;
using DaemonProvisionCore::DaemonReadinessOutcome;

namespace VaskelDesktop {

Q_DECLARE_LOGGING_CATEGORY(lcRealTerminal)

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
    qCInfo(lcRealTerminal).noquote() << u"daemon self-heal did not converge (outcome=%1) — "
                                        u"falling back to relay"_s.arg(
                                            DaemonProvisionCore::rawValue(outcome));
    attachThroughRelay(generation, token, request);
}

} // namespace VaskelDesktop
