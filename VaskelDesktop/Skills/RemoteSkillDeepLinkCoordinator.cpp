/*
 * Turns a skill-install link into a short sequence of modal alerts. handleUrl() filters the link
 * and queues it on the event loop, runInstallFlow() parses it and asks the user, and the alerts go
 * through present(), which calls the injected presenter or else shows a message box. Both answer
 * with an index into the alert's buttons, so the order of the buttons carries meaning: index 0 is
 * the confirming one.
 */
#include "Skills/RemoteSkillDeepLinkCoordinator.h"

#include "Skills/RemoteSkillInstaller.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr auto kFailureTitle = "Skill Installation Failed";
constexpr auto kNotAvailableYet = "Installing skills from links is not available yet.";

int showMessageBox(const RemoteSkillDeepLinkCoordinator::Alert &alert)
{
    using Style = RemoteSkillDeepLinkCoordinator::Alert::Style;
    QMessageBox box(alert.style == Style::Warning ? QMessageBox::Warning : QMessageBox::Information,
                    alert.messageText, alert.messageText);
    box.setInformativeText(alert.informativeText);
    QList<QAbstractButton *> buttons;
    // The platform may arrange the buttons by role, so the box's own order is no guide; this list
    // keeps the order of the alert for the index returned below.
    for (const QString &text : alert.buttons)
        buttons << box.addButton(text, buttons.isEmpty() ? QMessageBox::AcceptRole
                                                         : QMessageBox::RejectRole);
    if (!buttons.isEmpty())
        box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    box.exec();
    // indexOf() gives -1 when no button of the list was clicked, which the flow treats as a
    // refusal.
    return int(buttons.indexOf(box.clickedButton()));
}

} // namespace

RemoteSkillDeepLinkCoordinator &RemoteSkillDeepLinkCoordinator::shared()
{
    // The object is never deleted, so no destructor runs during static teardown, when the
    // application object may already be gone.
    static auto *const coordinator = new RemoteSkillDeepLinkCoordinator;
    return *coordinator;
}

RemoteSkillDeepLinkCoordinator::RemoteSkillDeepLinkCoordinator(AlertPresenter presenter,
                                                               QObject *parent)
    : QObject(parent), m_presenter(std::move(presenter))
{}

void RemoteSkillDeepLinkCoordinator::installEventHandlerIfNeeded()
{
    m_handlerInstalled = true;
}

void RemoteSkillDeepLinkCoordinator::handleUrl(const QUrl &url)
{
    if (!RemoteSkillInstaller::isInstallLink(url))
        return;
    // The caller returns before a modal alert opens. Passing `this` as context drops the call if
    // the coordinator is destroyed first, and the link is captured by copy.
    QTimer::singleShot(0, this, [this, url] { runInstallFlow(url); });
}

void RemoteSkillDeepLinkCoordinator::runInstallFlow(const QUrl &url)
{
    const auto id = RemoteSkillInstaller::parseInstallDeepLink(url);
    if (!id) {
        presentFailure(id.error().message());
        return;
    }
    const Alert confirmation{Alert::Style::Informational,
                             u"Install Skill: "_s + *id,
                             u"ID: "_s + *id,
                             {u"Install"_s, u"Cancel"_s}};
    // Both Cancel (1) and a dismissed alert (-1) end the flow here without a further alert.
    if (present(confirmation) != 0)
        return;
    presentFailure(QLatin1String(kNotAvailableYet));
}

int RemoteSkillDeepLinkCoordinator::present(const Alert &alert) const
{
    return m_presenter ? m_presenter(alert) : showMessageBox(alert);
}

void RemoteSkillDeepLinkCoordinator::presentFailure(const QString &message) const
{
    present({Alert::Style::Warning, QLatin1String(kFailureTitle), message, {u"OK"_s}});
}

} // namespace VaskelDesktop

#include "moc_RemoteSkillDeepLinkCoordinator.cpp"
