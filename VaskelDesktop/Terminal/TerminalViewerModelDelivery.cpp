// Composer messages to the selected pane, with a delivery record for each.

#include "Terminal/TerminalViewerModel.h"

#include "Account/AccountSession.h"
#include "Terminal/ComposerDeliveryHistory.h"

#include <ControlPlaneCore/ControlPlaneError.h>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

ComposerDelivery::Scope TerminalViewerModel::currentDeliveryScope() const
{
    return {m_env.relayBaseUrl(), m_env.account->accountID(),
            m_appliedMachine.isLocal() ? std::nullopt : std::optional(m_appliedMachine.id)};
}

QCoro::Task<std::optional<QUuid>> TerminalViewerModel::submitComposer(QString text)
{
    if (!m_selectedPaneId || text.trimmed().isEmpty() || m_isSending)
        co_return std::nullopt;
    QPointer self(this);
    ComposerDelivery delivery{QUuid::createUuid(),
                              currentDeliveryScope(),
                              *m_selectedPaneId,
                              text,
                              MessageDeliveryDisposition::Unknown,
                              std::nullopt};
    m_env.deliveryHistory->record(delivery);
    setSending(true);
    co_await deliverLocally(delivery);
    if (self)
        setSending(false);
    co_return delivery.id;
}

QCoro::Task<> TerminalViewerModel::retryDelivery(QUuid id)
{
    const std::optional<ComposerDelivery> delivery = m_env.deliveryHistory->find(id);
    if (!delivery || !MessageDelivery::needsDeliveryCheck(delivery->disposition))
        co_return;
    co_await deliverLocally(*delivery);
}

QCoro::Task<> TerminalViewerModel::deliverLocally(ComposerDelivery delivery)
{
    QPointer self(this);
    const auto sent =
        co_await m_client.send(delivery.paneId, delivery.text, std::nullopt, delivery.id);
    if (!self)
        co_return;
    if (!sent) {
        setComposerError(ControlPlaneCore::describe(sent.error()));
        co_return;
    }
    if (!sent->ok && sent->error)
        setComposerError(*sent->error);
    delivery.disposition = MessageDelivery::fromSendResult(*sent);
    m_env.deliveryHistory->record(delivery);
    if (MessageDelivery::needsDeliveryCheck(delivery.disposition))
        co_await checkDelivery(delivery.id);
}

QCoro::Task<> TerminalViewerModel::checkDelivery(QUuid id)
{
    QPointer self(this);
    std::optional<ComposerDelivery> delivery = m_env.deliveryHistory->find(id);
    if (!delivery || !MessageDelivery::needsDeliveryCheck(delivery->disposition))
        co_return;
    ControlPlaneCore::JSONObject args;
    args.emplace(QStringLiteral("id"),
                 ControlPlaneCore::JSONValue(id.toString(QUuid::WithoutBraces).toUpper()));
    auto asking = m_client.requestLine(QStringLiteral("send-queue-status"), std::move(args));
    const auto answer = co_await std::move(asking);
    if (!self || !answer)
        co_return;
    const auto receipt = ComposerQueueReceipt::fromJson(answer->value("data"_L1));
    if (!receipt)
        co_return;
    const MessageDeliveryDisposition fate = receipt->disposition(*delivery);
    if (fate == MessageDeliveryDisposition::Unknown)
        co_return;
    delivery->disposition = fate;
    m_env.deliveryHistory->record(*delivery);
}

void TerminalViewerModel::setSending(bool sending)
{
    if (sending == m_isSending)
        return;
    m_isSending = sending;
    emit sendingChanged();
}

void TerminalViewerModel::setComposerError(std::optional<QString> error)
{
    if (error == m_composerError)
        return;
    m_composerError = std::move(error);
    emit composerErrorChanged();
}

} // namespace VaskelDesktop
