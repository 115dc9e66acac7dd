// Composer messages to the selected pane: a delivery record for each, its fate from the daemon
// or the relay, and the one error line under the composer.

#include "Terminal/TerminalViewerModel.h"

#include "Account/AccountSession.h"
#include "SharedUI/LanguageManager.h"
#include "Terminal/ComposerDeliveryHistory.h"

#include <ControlPlaneCore/ControlPlaneError.h>
#include <DesktopIsolationCore/Defaults.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <TerminalViewerCore/HttpExchange.h>
#include <TerminalViewerCore/PaneListStore.h>
#include <TerminalViewerCore/RelayPaneSource.h>

#include <QCoro/QCoroTimer>
#include <QJsonDocument>
#include <QUrlQuery>

using namespace Qt::StringLiterals;
using TerminalViewerCore::PaneContentStore;
using Fate = VaskelDesktop::MessageDeliveryDisposition;

namespace VaskelDesktop {

namespace {

constexpr std::chrono::seconds kRelayStatusTimeout{15};

// The daemon query and the relay query both use this form, upper case and without braces, so one
// message is looked up under the same spelling in both.
QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// Relay address, account and machine together tell whose message a delivery is. Code that has
// waited builds the scope again and compares, to notice a switch made in the meantime. The machine
// part is empty for the local one.
ComposerDelivery::Scope TerminalViewerModel::currentDeliveryScope() const
{
    return {m_env.relayBaseUrl(), m_env.account->accountID(),
            m_appliedMachine.isLocal() ? std::nullopt : std::optional(m_appliedMachine.id)};
}

// Returns the first reason that applies, or nullopt when sending is allowed. submitComposer
// refuses with this text, and insertAttachment only tests whether there is one.
std::optional<QString> TerminalViewerModel::composerBlockedReason() const
{
    using Kind = TerminalViewerCore::ViewerState::Kind;
    if (m_terminalInputRefused)
        return LanguageManager::localized("terminal.input.recovering");
    if (m_localAccountMismatch && m_appliedMachine.isLocal()) {
        return LanguageManager::shared().effectiveLanguage() == AppLanguage::ChineseSimplified
                   ? u"此 Mac 已注册到其他账户。"_s
                   : u"This Mac is registered to a different account."_s;
    }
    switch (m_state.kind) {
    case Kind::SignedOut:
        return LanguageManager::localized("macos.account_sign_in_page.sign_in");
    case Kind::NoPanes:
        return LanguageManager::localized("macos.terminal_viewer_window.select_a_pane");
    case Kind::PaneEnded:
        return LanguageManager::localized("macos.terminal_viewer_window.pane_ended");
    default:
        break;
    }
    // remoteOfflineReason reports a local machine that is connecting as Reconnecting. That one
    // case is let through, so a message can be sent to the local daemon during Connecting, while a
    // remote machine in the same state is blocked.
    if (const std::optional<DesktopOfflineReason> reason = remoteOfflineReason();
        reason && (m_state.kind != Kind::Connecting || !m_appliedMachine.isLocal())) {
        // The daemon's text is the viewer's own wording of an unreachable machine.
        if (*reason == DesktopOfflineReason::Daemon)
            return LanguageManager::localized("offline.daemon.body");
        return LanguageManager::localized(DesktopOfflineReasons::bodyKey(*reason));
    }
    if (!m_appliedMachine.isLocal() && !remoteSource())
        return LanguageManager::localized("offline.reconnecting.body");
    return std::nullopt;
}

// For a remote machine the causes are tried from the nearest outwards: this client's network, then
// the network or relay reason, then the daemon. With no network here and the daemon unavailable
// too, the answer is Network. A local machine is judged by the viewer state alone.
std::optional<DesktopOfflineReason> TerminalViewerModel::remoteOfflineReason() const
{
    using Kind = TerminalViewerCore::ViewerState::Kind;
    if (!m_appliedMachine.isLocal()) {
        if (!m_clientNetworkAvailable)
            return DesktopOfflineReason::Network;
        // Only these two reasons outrank the connection state. A Daemon reason is handled below,
        // and others leave the decision to the viewer state.
        if (m_remoteAmbientReason == DesktopOfflineReason::Network ||
            m_remoteAmbientReason == DesktopOfflineReason::Relay)
            return m_remoteAmbientReason;
        if (m_remoteConnection.kind == ControlPlaneCore::ConnectionState::Kind::Unavailable ||
            m_remoteAmbientReason == DesktopOfflineReason::Daemon)
            return DesktopOfflineReason::Daemon;
    }
    switch (m_state.kind) {
    case Kind::DaemonNotRunning:
        return DesktopOfflineReason::Daemon;
    case Kind::Connecting:
    case Kind::Reconnecting:
    case Kind::LocalAccountUnreachable:
        return DesktopOfflineReason::Reconnecting;
    default:
        return std::nullopt;
    }
}

void TerminalViewerModel::setClientNetworkAvailable(bool available)
{
    if (available == m_clientNetworkAvailable)
        return;
    m_clientNetworkAvailable = available;
    emit ambientChanged();
}

void TerminalViewerModel::setRemoteAmbientReason(std::optional<DesktopOfflineReason> reason)
{
    if (reason == m_remoteAmbientReason)
        return;
    m_remoteAmbientReason = reason;
    emit ambientChanged();
}

// Keeps the order of the history, which retryLastComposerDelivery relies on when it takes the last
// entry. The result is empty when no pane is selected.
QList<ComposerDelivery> TerminalViewerModel::selectedPaneDeliveries() const
{
    QList<ComposerDelivery> deliveries;
    if (!m_selectedPaneId)
        return deliveries;
    const ComposerDelivery::Scope scope = currentDeliveryScope();
    for (const ComposerDelivery &delivery : m_env.deliveryHistory->messages()) {
        if (delivery.scope == scope && delivery.paneId == *m_selectedPaneId)
            deliveries.append(delivery);
    }
    return deliveries;
}

// Asked after a wait, to tell whether the user still looks at the pane, machine and account the
// message was sent from.
bool TerminalViewerModel::attemptIsCurrent(const ComposerDelivery &delivery) const
{
    return currentDeliveryScope() == delivery.scope && m_selectedPaneId == delivery.paneId;
}

// An error for a pane the user has left is dropped, so it never appears under another pane's
// composer. The delivery's fate is still in the history.
void TerminalViewerModel::showAttemptError(const ComposerDelivery &delivery, const QString &text)
{
    if (!attemptIsCurrent(delivery))
        return;
    // The id has to be set before the text, because setComposerError compares it at once with the
    // attempt the user dismissed.
    m_composerErrorAttemptId = delivery.id;
    setComposerError(text);
}

// The capture goes to the pane m_content holds, whatever id is passed, so the delivery methods
// first check that the pane is still selected.
void TerminalViewerModel::refreshTargetPane(const QString &paneId)
{
    Q_UNUSED(paneId)
    m_content->setActivity(PaneContentStore::Activity::Running);
    m_content->kickImmediateCapture();
}

// Picks a target pane, records the attempt, then delivers it over the relay or to the local
// daemon. Returns true when the message counts as sent or queued. Text that is blank after
// trimming returns false without an error.
QCoro::Task<bool> TerminalViewerModel::submitComposer(QString text, std::optional<QString> paneId,
                                                      QString placeLabel,
                                                      std::optional<QUuid> clientRequestId)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        co_return false;
    // With no pane known from any source, the selection is worked out first so that the choice
    // below has something to go on.
    if (!paneId && !m_content->selectedPaneId() && !m_selectedPaneId)
        reconcileSelection();
    const QList<QString> &live = m_paneList->orderedPaneIds();
    // An empty list of live panes cannot rule a pane out, so a selected pane stays usable then.
    // Once the list has entries, the pane must be among them.
    const auto usable = [&live](const std::optional<QString> &pane) {
        return pane && !pane->isEmpty() && (live.isEmpty() || live.contains(*pane));
    };
    std::optional<QString> target;
    std::optional<QString> refusal;
    // A pane named by the caller is never swapped for another. With live panes a and b, a message
    // for c is refused, where an unnamed target would fall through to the selected, remembered or
    // first pane.
    if (paneId && !paneId->isEmpty()) {
        if (!live.isEmpty() && !live.contains(*paneId))
            refusal = u"pane "_s + *paneId + u" is not a live pane in "_s + placeLabel +
                      u" any more; the message was not sent"_s;
        else
            target = paneId;
    } else if (usable(m_content->selectedPaneId())) {
        target = m_content->selectedPaneId();
    } else if (usable(m_selectedPaneId)) {
        target = m_selectedPaneId;
    } else if (const auto remembered = persistedSelectedPaneId();
               remembered && live.contains(*remembered)) {
        // Unlike the selected panes above, a remembered one needs proof from the list, so with an
        // empty list it is not used.
        target = remembered;
    } else if (!live.isEmpty()) {
        target = live.first();
    }
    if (!target && !refusal)
        refusal = u"Not sent: no pane is selected in "_s + placeLabel +
                  u". Pick a pane in the sidebar, then press again."_s;
    // The blocked reason is asked only when a pane was found, so a missing pane gets the more
    // specific text.
    if (!refusal)
        refusal = composerBlockedReason();
    if (refusal) {
        m_composerErrorAttemptId.reset();
        setComposerError(*refusal);
        co_return false;
    }

    QPointer self(this);
    // A caller that passes an id continues an earlier attempt under it. Otherwise the message gets
    // a new one.
    const ComposerDelivery delivery{clientRequestId.value_or(QUuid::createUuid()),
                                    currentDeliveryScope(),
                                    *target,
                                    trimmed,
                                    Fate::Unknown,
                                    std::nullopt};
    // Recorded as Unknown before anything is sent, so an attempt whose answer never comes still
    // has an entry to check or retry.
    m_env.deliveryHistory->record(delivery);
    setSending(true);
    m_composerErrorAttemptId.reset();
    setComposerError(std::nullopt);
    bool delivered = false;
    // A remote machine without a source was refused by composerBlockedReason in this same turn, so
    // the other branch runs only for the local machine.
    if (const auto source = remoteSource(); source && !m_appliedMachine.isLocal())
        delivered = co_await deliverRemotely(delivery, source);
    else
        delivered = co_await deliverLocally(delivery);
    if (self)
        setSending(false);
    co_return delivered;
}

QCoro::Task<bool> TerminalViewerModel::deliverLocally(ComposerDelivery delivery)
{
    QPointer self(this);
    const auto sent =
        co_await m_client.send(delivery.paneId, delivery.text, std::nullopt, delivery.id);
    if (!self)
        co_return false;
    // No answer does not prove that the message failed to arrive. The record stays Unknown, and
    // the text says so instead of reporting a refusal.
    if (!sent) {
        showAttemptError(delivery, LanguageManager::localized("managed_owner.delivery_unknown"));
        co_return false;
    }
    delivery.disposition = MessageDelivery::fromSendResult(*sent);
    // The id is the same as in the record made before sending, now with the fate the daemon
    // reported.
    m_env.deliveryHistory->record(delivery);
    if (sent->ok) {
        if (attemptIsCurrent(delivery))
            refreshTargetPane(delivery.paneId);
        // A message that was merely accepted or is waiting in a queue does not count as the first
        // confirmed one. An absent queued value passes, since it differs from true.
        if (sent->receipt == u"submit-verified"_s && sent->writeStage == u"pane_received"_s &&
            sent->queued != true)
            recordFirstMessageConfirmed();
        co_return true;
    }
    // An unknown fate outranks the daemon's own error text. That text comes next, and the fixed
    // wordings for queued, refused and received serve only when there is none.
    QString text;
    if (delivery.disposition == Fate::Unknown)
        text = LanguageManager::localized("managed_owner.delivery_unknown");
    else if (sent->error)
        text = *sent->error;
    else if (delivery.disposition == Fate::Queued)
        text = LanguageManager::localized("core.task.queued");
    else if (delivery.disposition == Fate::Refused)
        text = LanguageManager::localized("managed_owner.delivery_refused");
    else
        text = LanguageManager::localized("dispatch.status.received");
    showAttemptError(delivery, text);
    co_return false;
}

QCoro::Task<> TerminalViewerModel::recordFirstMessageConfirmed()
{
    QPointer self(this);
    // Taken before the wait, so the milestone goes to the relay in use when the message was
    // confirmed, even if the setting changes meanwhile.
    const QUrl baseUrl = m_env.relayBaseUrl();
    const auto relayClient = m_env.relayClient;
    if (!co_await m_env.relayTokenStored() || !self || !baseUrl.isValid() || baseUrl.isEmpty())
        co_return;
    if (const std::shared_ptr<RelayClientCore::RelayClient> client = relayClient(baseUrl))
        client->recordFunnelMilestone(RelayClientCore::RelayClient::FunnelMilestone::FirstMessageConfirmed);
}

QCoro::Task<bool>
TerminalViewerModel::deliverRemotely(ComposerDelivery delivery,
                                     std::shared_ptr<TerminalViewerCore::RelayPaneSource> source)
{
    QPointer self(this);
    // The delivery's id travels with the text, and relaySendStatus later asks the relay about the
    // message by that id.
    const auto sent = co_await source->sendText(delivery.paneId, delivery.text, delivery.id);
    if (!self)
        co_return false;
    if (sent) {
        // The relay's acceptance is not the final word, so the fate is asked for straight away.
        // Only a clear refusal turns the result into a failure; queued, unknown or no answer still
        // count as sent.
        const std::optional<Fate> fate = co_await checkSendQueueStatus(delivery);
        if (!self)
            co_return false;
        if (fate == Fate::Refused) {
            showAttemptError(delivery,
                             LanguageManager::localized("managed_owner.delivery_refused"));
            co_return false;
        }
        // The machine can change during the two waits, and the daemon id below is read from the
        // current one. An unchanged scope ensures it is the machine that got the message.
        if (currentDeliveryScope() == delivery.scope) {
            if (m_selectedPaneId == delivery.paneId)
                refreshTargetPane(delivery.paneId);
            const qint64 sequence = ++m_submitSequence;
            const qint64 daemonId = m_appliedMachine.id;
            const QString sessionId = m_submitSessionId;
            // Not awaited below, so reporting never delays the result. The state goes in as
            // parameters because the closure ends with this block while the coroutine may still be
            // waiting; the shared pointer keeps the source alive.
            const auto report = [](QPointer<TerminalViewerModel> model,
                                   std::shared_ptr<TerminalViewerCore::RelayPaneSource> source,
                                   ComposerDelivery delivery, QString sessionId, qint64 sequence,
                                   qint64 daemonId) -> QCoro::Task<> {
                RelayClientCore::KeychainRelayDeviceIDStore devices;
                const QString deviceId = co_await devices.deviceID();
                const bool accepted = co_await source->reportSubmit(
                    delivery.paneId, delivery.text, deviceId, sessionId, sequence,
                    QDateTime::currentMSecsSinceEpoch());
                if (accepted && model)
                    emit model->ownerConversationNeedsRefresh(daemonId);
            };
            report(this, source, delivery, sessionId, sequence, daemonId);
        }
        co_return true;
    }
    const auto *remote = std::get_if<TerminalViewerCore::RemoteError>(&sent.error());
    // A 403 or missing sign-in settles the matter: the message was turned away, so it is recorded
    // as refused without asking for its status.
    if (remote &&
        ((remote->kind == TerminalViewerCore::RemoteError::Kind::Http && remote->status == 403) ||
         remote->kind == TerminalViewerCore::RemoteError::Kind::NotAuthenticated)) {
        delivery.disposition = Fate::Refused;
        m_env.deliveryHistory->record(delivery);
        showAttemptError(delivery, LanguageManager::localized("managed_owner.delivery_refused"));
        co_return false;
    }
    // Other errors can strike after the relay already took the message, for instance when the
    // connection drops before the reply. If the status then says queued or confirmed, the attempt
    // counts as sent.
    const std::optional<Fate> fate = co_await checkSendQueueStatus(delivery);
    if (!self)
        co_return false;
    if (fate == Fate::Queued || fate == Fate::Confirmed)
        co_return true;
    // No answer is shown as unknown, the same as an Unknown fate.
    showAttemptError(delivery, LanguageManager::localized(fate == Fate::Refused
                                                              ? "managed_owner.delivery_refused"
                                                              : "managed_owner.delivery_unknown"));
    co_return false;
}

QCoro::Task<bool> TerminalViewerModel::retryLastComposerDelivery()
{
    const QList<ComposerDelivery> deliveries = selectedPaneDeliveries();
    // Only the newest delivery of the pane is considered, and a confirmed one is not sent again. A
    // queued or unknown one may be.
    if (deliveries.isEmpty() || deliveries.last().disposition == Fate::Confirmed)
        co_return false;
    const ComposerDelivery last = deliveries.last();
    // A refused message goes out as a new attempt. Otherwise the id is kept, so the history and
    // status queries go on treating it as the same message.
    const std::optional<QUuid> id =
        last.disposition == Fate::Refused ? std::nullopt : std::optional(last.id);
    co_return co_await submitComposer(last.text, last.paneId, u"this window"_s, id);
}

// Asks the local daemon or the relay what became of a delivery and records the answer. nullopt
// means nothing was learned and the record is unchanged, while Unknown is an answer in its own
// right.
QCoro::Task<std::optional<Fate>>
TerminalViewerModel::checkSendQueueStatus(ComposerDelivery delivery)
{
    QPointer self(this);
    // Skips deliveries from another scope and those whose fate needs no check. The local daemon is
    // not asked while it belongs to a different account.
    if (!(delivery.scope == currentDeliveryScope()) ||
        !MessageDelivery::needsDeliveryCheck(delivery.disposition) ||
        (m_appliedMachine.isLocal() && m_localAccountMismatch))
        co_return std::nullopt;
    std::optional<Fate> fate;
    if (!delivery.scope.daemonID) {
        ControlPlaneCore::JSONObject args;
        args.emplace(QStringLiteral("id"), ControlPlaneCore::JSONValue(uuidText(delivery.id)));
        auto asking = m_client.requestLine(QStringLiteral("send-queue-status"), std::move(args));
        const auto answer = co_await std::move(asking);
        if (!self || !answer)
            co_return std::nullopt;
        const auto receipt = ComposerQueueReceipt::fromJson(answer->value("data"_L1));
        // A receipt counts only if it names this very message and pane, so an answer about another
        // entry cannot change the record.
        if (!receipt || !receipt->entry || receipt->entry->id != delivery.id ||
            receipt->entry->paneId != delivery.paneId)
            co_return std::nullopt;
        fate = receipt->disposition(delivery);
    } else {
        fate = co_await relaySendStatus(delivery);
        if (!self || !fate)
            co_return std::nullopt;
    }
    delivery.disposition = *fate;
    m_env.deliveryHistory->record(delivery);
    // The error line is cleared only when it belongs to this attempt and the fate is now known. An
    // error of a later message stays.
    if (currentDeliveryScope() == delivery.scope && m_selectedPaneId == delivery.paneId &&
        m_composerErrorAttemptId == delivery.id && *fate != Fate::Unknown)
        dismissComposerError();
    co_return fate;
}

// Works from the delivery's own scope and not the current one. Nothing after the request touches
// the model, so unlike its neighbours this coroutine needs no check that the model still exists.
QCoro::Task<std::optional<Fate>> TerminalViewerModel::relaySendStatus(ComposerDelivery delivery)
{
    const std::optional<QString> bearer = m_env.relayBearer(delivery.scope.realm);
    if (!bearer)
        co_return std::nullopt;
    QUrl url = delivery.scope.realm;
    // The path is appended, so a relay served under "/x" is asked at "/x/api/send-status".
    url.setPath(url.path() + u"/api/send-status"_s);
    QUrlQuery query;
    query.addQueryItem(u"entry_uuid"_s, uuidText(delivery.id));
    url.setQuery(query);
    TerminalViewerCore::HttpCall call;
    call.request = QNetworkRequest(url);
    call.request.setRawHeader("Authorization", "Bearer " + bearer->toUtf8());
    // The state changes between two queries for the same address, so a cached reply could report
    // an old one.
    call.request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                              QNetworkRequest::AlwaysNetwork);
    call.verb = "GET";
    call.timeout = kRelayStatusTimeout;
    const auto outcome = co_await TerminalViewerCore::runHttpExchange(m_relaySession, call, {});
    if (!outcome || outcome->status < 200 || outcome->status > 299)
        co_return std::nullopt;
    // A body that is not a JSON object gives an empty state, matches none of the names below and
    // ends as no answer.
    const QString state =
        QJsonDocument::fromJson(outcome->body).object().value("state"_L1).toString();
    if (state == u"committed"_s)
        co_return Fate::Confirmed;
    if (state == u"queued"_s)
        co_return Fate::Queued;
    if (state == u"refused"_s)
        co_return Fate::Refused;
    // Uncertain is a real reply from the relay and is recorded, unlike the nullopt for a state not
    // listed here.
    if (state == u"uncertain"_s)
        co_return Fate::Unknown;
    co_return std::nullopt;
}

// Keys are not kept in the delivery history, so a failed one is only reported and cannot be
// retried from there.
QCoro::Task<> TerminalViewerModel::sendKey(QString key)
{
    if (!m_selectedPaneId)
        co_return;
    QPointer self(this);
    // Copied because the selection may change before the key has been sent.
    const QString paneId = *m_selectedPaneId;
    setComposerError(std::nullopt);
    std::optional<QString> failure;
    if (const auto source = remoteSource()) {
        const auto sent = co_await source->sendKey(paneId, key);
        if (!sent)
            failure = TerminalViewerCore::describe(sent.error());
    } else {
        const auto sent = co_await m_client.sendKey(paneId, key);
        if (!sent)
            failure = ControlPlaneCore::describe(sent.error());
    }
    if (!self)
        co_return;
    if (failure) {
        setComposerError(u"Couldn't send "_s + key + u": "_s + *failure);
        co_return;
    }
    m_content->setActivity(PaneContentStore::Activity::Running);
    m_content->kickImmediateCapture();
}

// Moves a composer message left in the settings into the delivery history once the local daemon
// can tell its fate. Each early return leaves the stored record in place, so a later call can try
// again.
QCoro::Task<> TerminalViewerModel::reconcilePendingComposerMessage()
{
    QPointer self(this);
    const QVariant stored = m_env.defaults->value(QString(kPendingComposerMessageKey));
    if (!stored.isValid())
        co_return;
    const QJsonObject record = QJsonDocument::fromJson(stored.toByteArray()).object();
    const QUuid id = QUuid::fromString(record.value("id"_L1).toString());
    if (id.isNull() || !record.value("paneId"_L1).isString() || !record.value("text"_L1).isString())
        co_return;
    const QString paneId = record.value("paneId"_L1).toString();
    // The record carries no machine or account, so it is matched only against the selected pane of
    // a local machine whose account is reachable and fits.
    if (m_selectedPaneId != paneId || !m_appliedMachine.isLocal() || m_localAccountMismatch ||
        m_localAccountUnreachable)
        co_return;
    const ComposerDelivery::Scope scope = currentDeliveryScope();
    ControlPlaneCore::JSONObject args;
    args.emplace(QStringLiteral("id"), ControlPlaneCore::JSONValue(uuidText(id)));
    auto asking = m_client.requestLine(QStringLiteral("send-queue-status"), std::move(args));
    const auto answer = co_await std::move(asking);
    if (!self || !answer)
        co_return;
    const auto receipt = ComposerQueueReceipt::fromJson(answer->value("data"_L1));
    if (!receipt || !receipt->entry || receipt->entry->id != id || receipt->entry->paneId != paneId)
        co_return;
    // Checked again because the account or machine may have changed while the daemon was
    // answering. The entry would otherwise be filed under the wrong scope.
    if (!(currentDeliveryScope() == scope) || m_localAccountMismatch || m_localAccountUnreachable)
        co_return;
    ComposerDelivery delivery{
        id, scope, paneId, record.value("text"_L1).toString(), Fate::Unknown, std::nullopt};
    // A refusal noted in the stored record wins over whatever the receipt says.
    delivery.disposition =
        record.value("refused"_L1).toBool() ? Fate::Refused : receipt->disposition(delivery);
    // The history gets the message before the settings lose it, so an interruption between the two
    // leaves it in at least one place.
    m_env.deliveryHistory->record(delivery);
    m_env.defaults->remove(QString(kPendingComposerMessageKey));
    m_env.defaults->sync();
}

void TerminalViewerModel::recordComposerRecall(const QString &paneId, const QString &text)
{
    m_composerRecall.record(paneId, text);
}

QCoro::Task<> TerminalViewerModel::setOwnerInputViewId(std::optional<QString> viewId,
                                                       std::optional<QString> ifCurrent)
{
    // Decided on a later turn, against the id current then.
    QPointer self(this);
    // A zero sleep lets the event loop run first, so other changes already under way take effect
    // before the comparison.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return;
    // A view giving up the role passes its own id here. If view B took over from A in the
    // meantime, A's late request to clear the id changes nothing.
    if (ifCurrent && self->m_ownerInputViewId != ifCurrent)
        co_return;
    if (viewId == self->m_ownerInputViewId)
        co_return;
    self->m_ownerInputViewId = std::move(viewId);
    emit self->ownerInputViewIdChanged();
}

void TerminalViewerModel::raiseLiveJumpToken()
{
    // A counter rather than a flag, so two requests in a row are two distinct values for whoever
    // watches it.
    ++m_liveJumpToken;
    emit liveJumpTokenChanged();
}

void TerminalViewerModel::dismissComposerError()
{
    // Remembers which attempt the user waved away, so a later error for the same attempt is hidden
    // in composerErrorDidChange. With no error showing, the earlier mark is kept.
    if (m_composerError)
        m_dismissedFailureAttempt = m_composerErrorAttemptId;
    setComposerError(std::nullopt);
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
    // Compared before the move, which leaves the argument without a usable value.
    const bool changed = error != m_composerError;
    m_composerError = std::move(error);
    if (changed)
        emit composerErrorChanged();
    // Runs even when the text is unchanged, so the same error reported twice starts its display
    // time afresh.
    composerErrorDidChange();
}

void TerminalViewerModel::composerErrorDidChange()
{
    if (m_composerError && !m_composerError->isEmpty()) {
        // The nested call comes back here with no error, takes the cleanup path below and ends
        // there, so this does not recurse further.
        if (m_composerErrorAttemptId && m_composerErrorAttemptId == m_dismissedFailureAttempt) {
            setComposerError(std::nullopt);
            return;
        }
        // Besides recording the time, this value marks one particular showing, and the dismissal
        // timer compares it before clearing.
        m_composerErrorShownAt = QDateTime::currentDateTimeUtc();
        scheduleComposerErrorDismissal();
        return;
    }
    // An error that is absent or empty needs no timer, so a pending one is stopped and forgotten.
    if (m_composerErrorDismissal) {
        m_composerErrorDismissal->request_stop();
        m_composerErrorDismissal.reset();
    }
    m_composerErrorShownAt.reset();
}

void TerminalViewerModel::scheduleComposerErrorDismissal()
{
    // At most one timer is left to run: the previous one is told to stop before its source is
    // replaced.
    if (m_composerErrorDismissal)
        m_composerErrorDismissal->request_stop();
    std::stop_source stop;
    // Copies of a stop_source share one state, so a stop requested through the member reaches the
    // token handed to the coroutine.
    m_composerErrorDismissal = stop;
    const auto dismissal = [](QPointer<TerminalViewerModel> self, Sleeper sleep,
                              std::optional<QDateTime> shownAt,
                              std::stop_token stop) -> QCoro::Task<> {
        const bool ranOut = co_await sleep(kComposerErrorLifetime, stop);
        // Nothing is cleared if the sleep was stopped, the model is gone, or another showing has
        // begun since.
        if (!ranOut || !self || self->m_composerErrorShownAt != shownAt)
            co_return;
        // Running out of time is not a dismissal by the user, so the attempt is not marked and may
        // show an error again.
        self->setComposerError(std::nullopt);
    };
    dismissal(QPointer(this), m_env.sleep, m_composerErrorShownAt, stop.get_token());
}

} // namespace VaskelDesktop
