/*
 * Shows two non-blocking message boxes and turns clicks on them into signals or desktop actions.
 * The failure alert is tracked in `m_alert`, `m_alertFailure` and `m_monitor`, which are set
 * together when it opens and cleared together when it is answered or closed; while it is up, the
 * timer asks for status polls so that the owner can learn of a recovery and call
 * `closeFailureAlert`. The identity notice is independent of that state: it stores its flags first
 * and opens its box from the event loop.
 */
#include "ProvisionNotices.h"

#include "ProvisionLog.h"
#include "SetupChecklistActions.h"

#include "SharedUI/LanguageManager.h"

#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace VaskelDesktop {

namespace {

namespace Provision = DaemonProvisionCore::DaemonProvision;
using Provision::Failure;

constexpr auto kDisplayName = "Nelvar";
constexpr auto kButtonProperty = "provisionNoticeButton";

QString localized(const char *key)
{
    return LanguageManager::localized(QString::fromLatin1(key));
}

QString buttonTitle(ProvisionNotices::Button button)
{
    switch (button) {
    case ProvisionNotices::Button::Restart:
        return localized("Restart Daemon");
    case ProvisionNotices::Button::Download:
        return localized("daemon_provision_failure.download");
    case ProvisionNotices::Button::Ok:
        break;
    }
    return localized("OK");
}

// Prefers the active window, then the first visible top-level one. With neither, the result is
// null and the box opens without a parent.
QWidget *hostWindow()
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isWindow())
            return widget;
    }
    return nullptr;
}

void setFlag(const char *key, bool value)
{
    DesktopIsolationCore::DesktopIsolation::defaults()->setValue(QString::fromLatin1(key), value);
}

// A key that was never stored reads as false.
bool flag(const char *key)
{
    return DesktopIsolationCore::DesktopIsolation::defaults()
        ->boolValue(QString::fromLatin1(key))
        .value_or(false);
}

} // namespace

ProvisionNotices::ProvisionNotices(QObject *parent) : QObject(parent) {}

// The box belongs to the host window or to nobody, not to this object, so it would otherwise stay
// on screen after its click handler is gone.
ProvisionNotices::~ProvisionNotices()
{
    if (m_alert)
        delete m_alert.data();
}

ProvisionNotices::FailureAlert ProvisionNotices::failureAlert(Failure failure)
{
    FailureAlert alert;
    alert.title = LanguageManager::localized(Provision::presentationTitleKey(failure));
    alert.informativeText = Provision::failureReason(failure) + u"\n\n"_s +
                            LanguageManager::localized(Provision::presentationGuidanceKey(failure));
    // A failure that requires a signed download gets no Restart button; the others offer Restart
    // first. The list order is the order in which the buttons are added to the box.
    if (Provision::requiresSignedDownload(failure))
        alert.buttons = {Button::Download, Button::Ok};
    else
        alert.buttons = {Button::Restart, Button::Download, Button::Ok};
    return alert;
}

QString ProvisionNotices::identityUpgradeText(const QString &daemonPath,
                                              const std::optional<QString> &untrustedNotice)
{
    const QString name = QString::fromLatin1(kDisplayName);
    QString text = name +
                   u" replaced an unsafe local build with the version that passes digest "
                   u"verification. The daemon it runs now is exactly:\n\n"_s +
                   daemonPath +
                   u"\n\nIf you built the replaced daemon yourself, rebuild it together with the "
                   u"console and start both with scripts/run; for a release, reinstall the "_s +
                   name + u" AppImage or package."_s;
    if (untrustedNotice)
        text += u"\n\n"_s + *untrustedNotice;
    return text;
}

bool ProvisionNotices::presentProvisionFailureAlert(Failure failure, const AlertState &state)
{
    // An empty `publishedFailure` compares unequal to any failure, so nothing opens once the
    // failure has been cleared. The `m_alert` test keeps a second alert from stacking on the
    // first.
    if (state.publishedFailure != failure || !state.statusFresh ||
        !Provision::shouldPresentToUser(failure) || state.isRunning || m_alert)
        return false;
    const FailureAlert content = failureAlert(failure);
    auto *box = new QMessageBox(QMessageBox::Critical, content.title, content.title,
                                QMessageBox::NoButton, hostWindow());
    box->setInformativeText(content.informativeText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    for (const Button button : content.buttons) {
        QAbstractButton *added = box->addButton(
            buttonTitle(button),
            button == Button::Ok ? QMessageBox::AcceptRole : QMessageBox::ActionRole);
        // The tag carries the enum value through Qt's generic button, so the click handler needs
        // neither the title, which is localized, nor the button's position.
        added->setProperty(kButtonProperty, int(button));
    }
    connect(box, &QMessageBox::buttonClicked, this, [this, failure](QAbstractButton *clicked) {
        handleFailureResponse(failure, Button(clicked->property(kButtonProperty).toInt()));
    });
    m_alert = box;
    m_alertFailure = failure;
    // If the host window was destroyed with the alert, `m_alert` became null by itself but the
    // timer kept running; it is removed here before a new one takes its place.
    stopMonitor();
    m_monitor = new QTimer(this);
    m_monitor->setInterval(1s);
    connect(m_monitor, &QTimer::timeout, this, &ProvisionNotices::statusPollRequested);
    m_monitor->start();
    // `open` returns at once, unlike `exec`, so the caller gets its result while the alert is
    // still showing.
    box->open();
    return true;
}

void ProvisionNotices::answerFailureAlert(Button button)
{
    if (!m_alert || !m_alertFailure)
        return;
    // Both values are copied first because `handleFailureResponse` clears the members. Hiding the
    // box emits no `buttonClicked`, so the answer is handled once.
    const Failure failure = *m_alertFailure;
    QMessageBox *box = m_alert;
    handleFailureResponse(failure, button);
    removeAlertBox(box);
}

void ProvisionNotices::handleFailureResponse(Failure failure, Button button)
{
    // The alert state is cleared before the button acts, so a slot of `restartDaemonRequested`
    // already sees no open alert and may present a new one.
    if (m_alert) {
        m_alert = nullptr;
        m_alertFailure.reset();
        stopMonitor();
    }
    switch (button) {
    case Button::Restart:
        emit restartDaemonRequested();
        break;
    case Button::Download:
        // No region rule exists yet, so the global site is the download page.
        SetupChecklistActions::openAppDownloadPage(false);
        break;
    case Button::Ok:
        break;
    }
    Q_UNUSED(failure);
}

bool ProvisionNotices::failureAlertOpen() const
{
    return !m_alert.isNull();
}

void ProvisionNotices::closeFailureAlert()
{
    if (!m_alert)
        return;
    ProvisionLog::appendProvisionLog(u"event=daemonProvisionFailureRecovered"_s);
    QMessageBox *box = m_alert;
    // The members are reset before the box goes away, so `failureAlertOpen` is false at once
    // although the box itself is deleted later.
    m_alert = nullptr;
    m_alertFailure.reset();
    stopMonitor();
    removeAlertBox(box);
}

void ProvisionNotices::removeAlertBox(QMessageBox *box)
{
    // An alert without an escape button refuses close(), so it is hidden and deleted instead.
    box->hide();
    box->deleteLater();
}

void ProvisionNotices::stopMonitor()
{
    if (!m_monitor)
        return;
    m_monitor->stop();
    // Deletion is deferred because this can run inside the timer's own `timeout`: the poll it
    // requests may find the daemon running and close the alert.
    m_monitor->deleteLater();
    m_monitor = nullptr;
}

void ProvisionNotices::noteDaemonIdentityUpgrade(const QString &daemonPath,
                                                 const std::optional<QString> &untrustedNotice)
{
    // The flags are stored before the notice is queued, so the upgrade stays recorded even if this
    // object goes away before the box opens. A new upgrade also cancels an earlier dismissal.
    setFlag(kMigrationNeededKey, true);
    if (identityMigrationDismissed())
        setFlag(kMigrationDismissedKey, false);
    QPointer self(this);
    // The zero delay opens the box on a later turn of the event loop, after the caller has
    // returned. The arguments are captured by value because the references may be dead by then.
    QTimer::singleShot(0, this, [self, daemonPath, untrustedNotice] {
        if (!self)
            return;
        // This box is not kept in `m_alert`, so it neither blocks a failure alert nor is closed by
        // `closeFailureAlert`.
        auto *box = new QMessageBox(QMessageBox::Warning,
                                    localized("macos.status_poller.vaskel_daemon_identity_was_"
                                              "upgraded"),
                                    localized("macos.status_poller.vaskel_daemon_identity_was_"
                                              "upgraded"),
                                    QMessageBox::NoButton, hostWindow());
        box->setInformativeText(identityUpgradeText(daemonPath, untrustedNotice));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // There is no permission to request here, so only the file manager and "Later" remain.
        QAbstractButton *reveal =
            box->addButton(u"Show Daemon in File Manager"_s, QMessageBox::ActionRole);
        box->addButton(u"Later"_s, QMessageBox::RejectRole);
        connect(box, &QMessageBox::buttonClicked, self,
                [self, reveal, daemonPath](QAbstractButton *clicked) {
                    // "Later" needs no branch, since any click closes the box. The reveal runs
                    // asynchronously and its outcome is ignored.
                    if (clicked == reveal)
                        QCoro::connect(self->m_fileManager.reveal(daemonPath), self.data(),
                                       [](HostPlatform::RevealOutcome) {});
                });
        box->open();
    });
}

bool ProvisionNotices::identityMigrationNeeded() const
{
    return flag(kMigrationNeededKey);
}

bool ProvisionNotices::identityMigrationDismissed() const
{
    return flag(kMigrationDismissedKey);
}

} // namespace VaskelDesktop

#include "moc_ProvisionNotices.cpp"
