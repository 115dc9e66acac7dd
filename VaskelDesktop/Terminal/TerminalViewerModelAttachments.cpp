// Files for the selected pane: the inputs that take a staged path, the transfer's progress and
// uploads to another machine's pane.

#include "Terminal/TerminalViewerModel.h"

#include "SharedUI/LanguageManager.h"

#include <DesktopIsolationCore/Defaults.h>
#include <TerminalViewerCore/RelayPaneSource.h>

#include <QFileInfo>
#include <QLocale>

using namespace Qt::StringLiterals;
using TerminalViewerCore::PaneContentStore;
using Phase = VaskelDesktop::TerminalViewerModel::AttachmentTransfer::Phase;

namespace VaskelDesktop {

namespace {

// The reason is the last part of a localization key: "no_pane" looks up
// "macos.terminal_drop.error.no_pane". Each reason passed in therefore needs an entry under that
// prefix.
QString dropError(const char *reason)
{
    return LanguageManager::localized(u"macos.terminal_drop.error."_s + QLatin1StringView(reason));
}

/// `text` with `value` in place of its "%1", when it has one.
QString filled(const QString &text, const QString &value)
{
    // QString::arg prints a warning when the text has no placeholder, so a translation without
    // "%1" is returned as it is and the value is dropped.
    return text.contains(u"%1"_s) ? text.arg(value) : text;
}

/// A byte count in binary units ("4.0 MB").
QString byteCountText(qint64 bytes)
{
    // The traditional format divides by 1024 but keeps the short labels, so 4194304 bytes read as
    // "4.0 MB". The decimal separator follows the user's locale.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

/// The drop rejection a failed relay upload reads as.
QString uploadFailureText(const TerminalViewerCore::PaneSourceError &error)
{
    using Kind = TerminalViewerCore::RemoteError::Kind;
    // The error is a variant. Only the RemoteError alternative says why the relay refused, so the
    // others share the general send failure.
    const auto *remote = std::get_if<TerminalViewerCore::RemoteError>(&error);
    if (!remote)
        return dropError("send_failed");
    switch (remote->kind) {
    case Kind::DaemonUnavailable:
        return filled(dropError("daemon_unavailable"), remote->message);
    case Kind::NotAuthenticated:
        return dropError("not_authenticated");
    case Kind::BadResponse:
        return dropError("bad_response");
    case Kind::Http:
        break;
    }
    // Only Http errors get this far, since the other kinds returned inside the switch. 413 is
    // HTTP's status for a body that is too large.
    if (remote->status == 413)
        return dropError("exceeds_upload_limit");
    // A vanished pane is recognised by the wording alone, lowercased first. "Pane not found" gives
    // pane_gone, while "File not found" lacks the word "pane" and is judged by its status below.
    const QString message = remote->message.toLower();
    if (message.contains(u"pane"_s) &&
        (message.contains(u"gone"_s) || message.contains(u"not found"_s) ||
         message.contains(u"ended"_s)))
        return dropError("pane_gone");
    // A 404 that names no pane reads as delivery_failed, a 503 as send_failed.
    return dropError(remote->status < 500 ? "delivery_failed" : "send_failed");
}

} // namespace

void TerminalViewerModel::setChatModeActive(bool active)
{
    if (active == m_chatModeActive)
        return;
    m_chatModeActive = active;
    // A fresh generation makes every target captured before the switch stale in isCurrent, even if
    // the user switches straight back to the earlier mode.
    m_attachmentSelectionGeneration = QUuid::createUuid();
    emit chatModeActiveChanged();
}

// Leaves one input for each pair of kind and pane: a newer registration evicts an older one held
// under another token, and registering the same token again replaces its entry. An input with no
// pane counts as its own case here, so it can stand beside one tied to a pane.
void TerminalViewerModel::registerAttachmentInput(const QUuid &token, AttachmentInput input)
{
    for (auto it = m_attachmentInputs.begin(); it != m_attachmentInputs.end();) {
        if (it.key() != token && it->kind == input.kind && it->paneId == input.paneId)
            it = m_attachmentInputs.erase(it);
        else
            ++it;
    }
    m_attachmentInputs.insert(token, std::move(input));
}

// A target captured earlier may still hold this token. insertAttachmentText then reports
// InputUnavailable. Removing an unknown token does nothing.
void TerminalViewerModel::unregisterAttachmentInput(const QUuid &token)
{
    m_attachmentInputs.remove(token);
}

// Takes a snapshot of where a file should go, to be checked with isCurrent once slow work is done.
// inputToken stays empty when no registered input serves the selected pane.
TerminalViewerModel::AttachmentInsertionTarget TerminalViewerModel::currentAttachmentTarget() const
{
    AttachmentInsertionTarget target;
    target.paneId = m_selectedPaneId;
    target.selectionGeneration = m_attachmentSelectionGeneration;
    target.kind =
        m_chatModeActive ? AttachmentInput::Kind::Composer : AttachmentInput::Kind::Terminal;
    if (!m_appliedMachine.isLocal())
        target.daemonId = m_appliedMachine.id;
    // An input without a pane serves whichever pane is selected. The last condition matters
    // because both sides fall back to an empty string, and would match with nothing selected.
    for (auto it = m_attachmentInputs.cbegin(); it != m_attachmentInputs.cend(); ++it) {
        if (it->kind == target.kind &&
            it->paneId.value_or(m_selectedPaneId.value_or(QString())) ==
                m_selectedPaneId.value_or(QString()) &&
            m_selectedPaneId) {
            target.inputToken = it.key();
            break;
        }
    }
    return target;
}

// The input token is not compared here, so a target can be current while its input is gone. A
// target captured with no pane selected is never current.
bool TerminalViewerModel::isCurrent(const AttachmentInsertionTarget &target) const
{
    const std::optional<qint64> daemonId =
        m_appliedMachine.isLocal() ? std::nullopt : std::optional(m_appliedMachine.id);
    const AttachmentInput::Kind kind =
        m_chatModeActive ? AttachmentInput::Kind::Composer : AttachmentInput::Kind::Terminal;
    return target.selectionGeneration == m_attachmentSelectionGeneration && target.paneId &&
           m_selectedPaneId && target.paneId == m_selectedPaneId && target.daemonId == daemonId &&
           target.kind == kind;
}

// Returns nullopt on success. A changed selection is reported ahead of a missing input, so
// PaneChanged wins when both apply.
std::optional<TerminalViewerModel::AttachmentInsertFailure>
TerminalViewerModel::insertAttachmentText(const QString &text,
                                          const AttachmentInsertionTarget &target)
{
    if (!isCurrent(target))
        return AttachmentInsertFailure::PaneChanged;
    if (!target.inputToken || !m_attachmentInputs.contains(*target.inputToken))
        return AttachmentInsertFailure::InputUnavailable;
    // On a missing token operator[] would add a blank input to the container, so the contains
    // check above has to come first.
    const AttachmentInput &input = m_attachmentInputs[*target.inputToken];
    // The token may have been registered again for another kind or pane since the target was
    // captured.
    if (input.kind != target.kind || input.paneId.value_or(*target.paneId) != *target.paneId)
        return AttachmentInsertFailure::InputUnavailable;
    if (!input.insert || !input.insert(text))
        return AttachmentInsertFailure::InputUnavailable;
    return std::nullopt;
}

void TerminalViewerModel::setAttachmentTransfer(std::optional<AttachmentTransfer> transfer)
{
    if (transfer == m_attachmentTransfer)
        return;
    m_attachmentTransfer = std::move(transfer);
    emit attachmentTransferChanged();
}

// Runs deliveries one at a time in the order of the calls, each waiting for the signal of the one
// before. The delivery is held by value, so whatever it captured lives in this coroutine's frame
// until it ends.
QCoro::Task<> TerminalViewerModel::queueAttachmentDelivery(std::function<QCoro::Task<>()> delivery)
{
    // A failure is forgotten only when a new burst starts on an empty queue. If the first of three
    // queued files fails, its message survives while the other two run.
    if (m_attachmentDeliveriesQueued == 0)
        m_attachmentBurstFailure.reset();
    ++m_attachmentDeliveriesQueued;
    auto finished = std::make_shared<ControlPlaneCore::ResumeOnce<bool>>();
    // The swap happens before the first co_await, so a call arriving during the wait queues behind
    // this one and not behind the same predecessor. Shared ownership keeps the signal alive after
    // the model is destroyed.
    const auto previous = std::exchange(m_attachmentDeliveryTail, finished);
    QPointer self(this);
    if (previous)
        co_await previous->wait();
    if (self)
        co_await delivery();
    // The next one starts even when this model is gone by now.
    finished->resume(true);
    if (self)
        --self->m_attachmentDeliveriesQueued;
}

QUuid TerminalViewerModel::beginAttachmentTransfer(const QString &name)
{
    // Drops an insertion failure left from earlier, but keeps it if a file of the present burst
    // has already failed.
    if (!m_attachmentBurstFailure && m_attachmentInsertionFailure)
        clearAttachmentFailures();
    const QUuid generation = QUuid::createUuid();
    // Replacing the generation turns late progress reports and linger timers of the previous
    // transfer into no-ops.
    m_localUploadGeneration = generation;
    m_localUploadProgress = 0;
    const bool remote = !m_appliedMachine.isLocal();
    setAttachmentTransfer(
        AttachmentTransfer{name, remote, std::nullopt, remote ? Phase::Preparing : Phase::Copying});
    // Shows the burst's failure again, or clears the error line when there is none.
    setComposerError(m_attachmentBurstFailure);
    return generation;
}

void TerminalViewerModel::markAttachmentCopying(const QUuid &generation)
{
    if (m_localUploadGeneration != generation || !m_attachmentTransfer)
        return;
    AttachmentTransfer next = *m_attachmentTransfer;
    next.phase = Phase::Copying;
    setAttachmentTransfer(next);
}

void TerminalViewerModel::updateAttachmentProgress(const QUuid &generation, double fraction)
{
    if (m_localUploadGeneration != generation || !m_attachmentTransfer)
        return;
    m_localUploadProgress = fraction;
    AttachmentTransfer next = *m_attachmentTransfer;
    next.fraction = fraction;
    setAttachmentTransfer(next);
}

void TerminalViewerModel::markAttachmentStaged(const QUuid &generation)
{
    if (m_localUploadGeneration != generation || !m_attachmentTransfer)
        return;
    AttachmentTransfer next = *m_attachmentTransfer;
    next.phase = Phase::Staged;
    // With no fraction the transfer no longer claims a measured progress. It stays visible until
    // the linger time set below runs out.
    next.fraction.reset();
    m_localUploadProgress.reset();
    setAttachmentTransfer(next);
    lingerTransfer(generation);
}

void TerminalViewerModel::finishLocalUpload(const QUuid &generation)
{
    if (m_localUploadGeneration != generation || !m_attachmentTransfer)
        return;
    AttachmentTransfer next = *m_attachmentTransfer;
    next.phase = Phase::Attached;
    next.fraction = 1.0;
    m_localUploadProgress.reset();
    setAttachmentTransfer(next);
    lingerTransfer(generation);
}

// The coroutine lambda captures nothing and takes its state as parameters. The closure is gone
// when this method returns, but parameters are copied into the coroutine's frame and last through
// the sleep.
void TerminalViewerModel::lingerTransfer(const QUuid &generation)
{
    const auto clearing = [](QPointer<TerminalViewerModel> self, Sleeper sleep,
                             QUuid generation) -> QCoro::Task<> {
        // If a newer transfer began during the sleep, the generations differ and that transfer is
        // left alone.
        if (!co_await sleep(kTransferLinger, {}) || !self ||
            self->m_localUploadGeneration != generation)
            co_return;
        self->m_localUploadGeneration.reset();
        self->setAttachmentTransfer(std::nullopt);
    };
    clearing(QPointer(this), m_env.sleep, generation);
}

// The message is kept for the burst and shown even when the generation is outdated. Only the phase
// change depends on the transfer still being the shown one, and no linger timer is started for it.
void TerminalViewerModel::failAttachmentTransfer(const QUuid &generation, const QString &message)
{
    m_attachmentInsertionFailure.reset();
    m_attachmentBurstFailure = message;
    if (m_localUploadGeneration == generation && m_attachmentTransfer) {
        m_localUploadProgress.reset();
        AttachmentTransfer next = *m_attachmentTransfer;
        next.phase = Phase::Failed;
        setAttachmentTransfer(next);
    }
    setComposerError(message);
}

void TerminalViewerModel::cancelAttachmentTransfer(const QUuid &)
{
    m_localUploadProgress.reset();
    // Without a generation, later progress reports and linger timers of this transfer find no
    // match and do nothing.
    m_localUploadGeneration.reset();
    setAttachmentTransfer(std::nullopt);
}

void TerminalViewerModel::clearAttachmentFailures()
{
    m_attachmentInsertionFailure.reset();
    m_attachmentBurstFailure.reset();
    // Only a failed transfer is taken down. One still running keeps its generation and goes on
    // reporting.
    if (m_attachmentTransfer && m_attachmentTransfer->phase == Phase::Failed) {
        m_localUploadGeneration.reset();
        setAttachmentTransfer(std::nullopt);
    }
    setComposerError(std::nullopt);
}

// Uploads a file to a pane on another machine. All refusals happen before the first wait, and a
// selected local machine is always refused.
QCoro::Task<bool>
TerminalViewerModel::insertAttachment(QUrl file, std::optional<QUuid> generation,
                                      std::optional<AttachmentInsertionTarget> target)
{
    const auto refuse = [this](const QString &text) {
        // composerErrorDidChange hides errors of an attempt the user has dismissed. A file refusal
        // belongs to no message attempt, so the id is cleared to let it show.
        m_composerErrorAttemptId.reset();
        setComposerError(text);
        return false;
    };
    if (target && !isCurrent(*target))
        co_return refuse(
            LanguageManager::localized("macos.local_upload.not_inserted_pane_changed"));
    if (!m_selectedPaneId)
        co_return refuse(dropError("no_pane"));
    const QFileInfo info(file.toLocalFile());
    if (!file.isLocalFile() || !info.isFile() || !info.isReadable())
        co_return refuse(dropError("unreadable"));
    const auto source = remoteSource();
    // The source changes only the wording here, as both outcomes refuse.
    if (m_appliedMachine.isLocal())
        co_return refuse(dropError(source ? "transport_unavailable" : "delivery_failed"));
    if (!source)
        co_return refuse(dropError("transport_unavailable"));
    // A file of exactly the limit is accepted.
    if (info.size() > kUploadLimitBytes)
        co_return refuse(dropError("too_large").arg(byteCountText(info.size()),
                                                    byteCountText(kUploadLimitBytes)));
    // The sending flag is shared with text messages, so a file and a message exclude each other.
    if (m_isSending || !m_selectedPaneId ||
        !(m_state.kind == TerminalViewerCore::ViewerState::Kind::StreamingRunning ||
          m_state.kind == TerminalViewerCore::ViewerState::Kind::StreamingIdle) ||
        composerBlockedReason())
        co_return refuse(dropError("transport_unavailable"));

    QPointer self(this);
    // The selection can change during the upload, so the pane is fixed here and used again
    // afterwards.
    const QString paneId = *m_selectedPaneId;
    setSending(true);
    if (generation)
        markAttachmentCopying(*generation);
    setComposerError(std::nullopt);
    TerminalViewerCore::RelayPaneSource::ProgressCallback progress;
    if (generation) {
        const QUuid transfer = *generation;
        progress = [self, transfer](double fraction) {
            // The report is posted to the application object's event loop, so the model is touched
            // in that thread wherever the callback runs, and self is tested only there.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, transfer, fraction] {
                    if (self)
                        self->updateAttachmentProgress(transfer, fraction);
                },
                Qt::QueuedConnection);
        };
    }
    const auto sent = co_await source->sendFile(paneId, file, QString(), progress);
    if (!self)
        co_return false;
    setSending(false);
    // No result means the exchange itself failed and its error picks the text. A result that is
    // not ok was answered but not delivered.
    if (!sent) {
        setComposerError(uploadFailureText(sent.error()));
        co_return false;
    }
    if (!sent->ok) {
        setComposerError(dropError("delivery_failed"));
        co_return false;
    }
    m_env.defaults->setValue(QString(kLastSelectedPaneKey), paneId);
    m_env.defaults->sync();
    m_content->setActivity(PaneContentStore::Activity::Running);
    m_content->kickImmediateCapture();
    co_return true;
}

} // namespace VaskelDesktop
