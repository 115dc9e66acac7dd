#include "SendLedger.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using ControlPlaneCore::SendResult;

namespace Daemon {

namespace {

const QString kPaneReceived = u"pane_received"_s;

} // namespace

SendResult sendResultOf(const PaneDelivery &delivery)
{
    SendResult result;
    if (!delivery.error.isEmpty())
        result.error = delivery.error;
    switch (delivery.stage) {
    case PaneDelivery::Stage::Refused:
        result.writeStage = u"refused"_s;
        result.receipt = u"refused"_s;
        return result;
    case PaneDelivery::Stage::Uncertain:
        result.writeStage = u"uncertain"_s;
        result.receipt = u"write-uncertain"_s;
        return result;
    case PaneDelivery::Stage::Received:
        break;
    }
    result.writeStage = kPaneReceived;
    result.ok = delivery.error.isEmpty();
    if (delivery.submitSeen)
        result.receipt = *delivery.submitSeen ? u"submit-verified"_s : u"submit-unverified"_s;
    return result;
}

std::optional<SendResult> SendLedger::repeated(const QString &id, const QString &paneId) const
{
    const auto found = std::find_if(m_entries.cbegin(), m_entries.cend(), [&](const Entry &entry) {
        return entry.id == id && entry.paneId == paneId;
    });
    if (found == m_entries.cend())
        return std::nullopt;
    if (!found->result) {
        return SendResult{.ok = true,
                          .receipt = u"write-uncertain"_s,
                          .writeStage = u"uncertain"_s,
                          .reason = u"a send with this id is still being delivered"_s};
    }
    const SendResult &first = *found->result;
    const bool delivered = first.ok && first.writeStage == kPaneReceived &&
                           (!first.receipt || first.receipt == u"submit-verified"_s);
    if (!delivered)
        return first;
    return SendResult{.ok = true, .receipt = u"already-delivered"_s, .writeStage = kPaneReceived};
}

void SendLedger::begin(const QString &id, const QString &paneId)
{
    m_entries.push_back({id, paneId, std::nullopt});
    if (m_entries.size() > kRemembered)
        m_entries.pop_front();
}

void SendLedger::finish(const QString &id, const QString &paneId, const SendResult &result)
{
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &entry) {
        return entry.id == id && entry.paneId == paneId && !entry.result;
    });
    if (found == m_entries.end())
        return;
    if (result.writeStage == u"refused"_s)
        m_entries.erase(found);
    else
        found->result = result;
}

} // namespace Daemon
