// Answers to the prompt the selected pane waits on.

#include "Terminal/TerminalViewerModel.h"

#include <DesktopIsolationCore/Defaults.h>
#include <TerminalViewerCore/RelayPaneSource.h>

#include <QJsonArray>

using namespace Qt::StringLiterals;
using TerminalViewerCore::AwaitingPrompt;
using TerminalViewerCore::PaneContentStore;

namespace VaskelDesktop {

namespace {

const QString kStaleAnswer = u"Couldn't answer — the prompt may have changed. Try again."_s;
const QString kRemoteOption = u"Remote machine — answer in the terminal (arrow keys + Enter)."_s;
const QString kSendFailed = u"Couldn't send — try again."_s;

} // namespace

// A dismissal is matched by prompt id, so a prompt with another id becomes visible without the
// dismissal being cleared first.
std::optional<AwaitingPrompt> TerminalViewerModel::visibleAwaitingPrompt() const
{
    if (m_awaitingPrompt && m_dismissedAwaitingId == m_awaitingPrompt->id)
        return std::nullopt;
    return m_awaitingPrompt;
}

void TerminalViewerModel::dismissAwaiting()
{
    m_dismissedAwaitingId = m_awaitingPrompt ? std::optional(m_awaitingPrompt->id) : std::nullopt;
    emit awaitingPromptChanged();
}

void TerminalViewerModel::setAnswering(bool answering, std::optional<QString> error)
{
    if (answering == m_isAnswering && error == m_answerError)
        return;
    m_isAnswering = answering;
    m_answerError = std::move(error);
    emit answeringChanged();
}

QCoro::Task<> TerminalViewerModel::answerAwaiting(TerminalViewerCore::ApprovalOption option,
                                                  AwaitingPrompt prompt,
                                                  std::optional<QString> paneId)
{
    if (m_isAnswering)
        co_return;
    // The prompt and pane passed in must still match what the model holds now, and a missing pane
    // on either side counts as stale, so an answer can't go to a prompt that has been replaced.
    if (!paneId || !m_selectedPaneId || m_selectedPaneId != paneId || m_awaitingPrompt != prompt)
        co_return setAnswering(false, kStaleAnswer);
    // The place in the list is what gets sent as the choice, not the option's own index field:
    // picking the second of two options sends 1.
    const qsizetype position = prompt.options.indexOf(option);
    if (position < 0)
        co_return setAnswering(false, kStaleAnswer);
    // Picking an option on a remote pane ends here with a hint; free text in
    // answerAwaitingWithText does go out through the remote source.
    if (remoteSource())
        co_return setAnswering(false, kRemoteOption);

    QPointer self(this);
    // Set before the first suspension, so a second answer started during the wait returns at the
    // check on m_isAnswering.
    setAnswering(true, std::nullopt);
    ControlPlaneCore::JSONValue::Array options;
    for (const TerminalViewerCore::ApprovalOption &each : prompt.options) {
        ControlPlaneCore::JSONObject entry;
        entry.emplace(QStringLiteral("index"), ControlPlaneCore::JSONValue(each.index));
        entry.emplace(QStringLiteral("label"), ControlPlaneCore::JSONValue(each.label));
        entry.emplace(QStringLiteral("value"), ControlPlaneCore::JSONValue(each.value));
        options.push_back(ControlPlaneCore::JSONValue(std::move(entry)));
    }
    ControlPlaneCore::JSONObject approval;
    approval.emplace(QStringLiteral("awaitingId"), ControlPlaneCore::JSONValue(prompt.id));
    approval.emplace(QStringLiteral("question"), ControlPlaneCore::JSONValue(prompt.question));
    approval.emplace(QStringLiteral("choice"), ControlPlaneCore::JSONValue(qint64(position)));
    approval.emplace(QStringLiteral("options"), ControlPlaneCore::JSONValue(std::move(options)));
    ControlPlaneCore::JSONObject args;
    args.emplace(QStringLiteral("paneId"), ControlPlaneCore::JSONValue(*paneId));
    args.emplace(QStringLiteral("approval"), ControlPlaneCore::JSONValue(std::move(approval)));
    auto asking = m_client.requestLine(QStringLiteral("answer"), std::move(args));
    const auto reply = co_await std::move(asking);
    // The model can be destroyed during the wait, so no member may be touched before this check.
    if (!self)
        co_return;
    const QJsonObject ack = reply ? reply->value("data"_L1).toObject() : QJsonObject();
    // An ok reply is not enough: without the submit-verified receipt the answer counts as failed
    // and the stale message is shown. A missing reply turns into an empty object and ends the same
    // way.
    const bool landed = reply && ack.value("ok"_L1).toBool() &&
                        ack.value("receipt"_L1).toString() == u"submit-verified"_s;
    // The selection or prompt may have changed during the wait; a newer prompt must not be cleared
    // by an answer to the old one.
    if (landed && m_selectedPaneId == paneId && m_awaitingPrompt == prompt)
        m_content->clearAwaiting();
    setAnswering(false, landed ? std::nullopt : std::optional(kStaleAnswer));
}

QCoro::Task<> TerminalViewerModel::answerAwaitingWithText(QString text)
{
    const QString trimmed = text.trimmed();
    if (!m_selectedPaneId || trimmed.isEmpty() || m_isAnswering)
        co_return;
    QPointer self(this);
    // Copied because the selection can move while the send is pending.
    const QString target = *m_selectedPaneId;
    setAnswering(true, std::nullopt);
    std::optional<QString> failure;
    if (const auto source = remoteSource()) {
        const auto sent = co_await source->sendText(target, trimmed, std::nullopt);
        if (!sent)
            failure = kSendFailed;
    } else {
        const auto sent =
            co_await m_client.send(target, trimmed, std::nullopt, QUuid::createUuid());
        // Two failures are told apart: no result at all, and a result that says no, whose own
        // error text is preferred.
        if (!sent)
            failure = kSendFailed;
        else if (!sent->ok)
            failure = sent->error.value_or(kSendFailed);
    }
    if (!self)
        co_return;
    if (!failure) {
        m_env.defaults->setValue(QString(kLastSelectedPaneKey), target);
        m_env.defaults->sync();
        m_content->setActivity(PaneContentStore::Activity::Running);
        m_content->kickImmediateCapture();
        m_content->clearAwaiting();
    }
    setAnswering(false, failure);
}

} // namespace VaskelDesktop
