/*
 * Chooses the page a launch opens on and holds at most one action until the account has signed in.
 * afterSignIn() stores the action and connects to the account; the notification queues
 * signInNotified(), which checks the account, takes down the connection and runs the action. A
 * live m_signInObserver therefore means that an action is already waiting.
 */
#include "App/FirstLaunchPresentationCoordinator.h"

#include "Account/AccountSession.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

QString firstLaunchSurfaceID(FirstLaunchSurface surface)
{
    switch (surface) {
    case FirstLaunchSurface::SignIn:
        return u"sign-in"_s;
    case FirstLaunchSurface::Setup:
        return u"setup-status"_s;
    }
    // Reached only for a value outside the enumerators.
    return {};
}

FirstLaunchPresentationCoordinator::FirstLaunchPresentationCoordinator(AccountSession *account,
                                                                       QObject *parent)
    : QObject(parent), m_account(account ? account : &AccountSession::shared())
{}

FirstLaunchPresentationCoordinator::~FirstLaunchPresentationCoordinator()
{
    disconnect(m_signInObserver);
}

FirstLaunchPresentationCoordinator &FirstLaunchPresentationCoordinator::shared()
{
    static FirstLaunchPresentationCoordinator coordinator;
    return coordinator;
}

std::optional<QString> FirstLaunchPresentationCoordinator::startupSurfaceID(bool signedIn,
                                                                            bool firstLaunch,
                                                                            bool opensWindow)
{
    if (!opensWindow)
        return std::nullopt;
    QList<FirstLaunchSurface> surfaces;
    if (signedIn && firstLaunch)
        surfaces.append(FirstLaunchSurface::Setup);
    if (surfaces.isEmpty())
        return u"terminal-viewer"_s;
    return firstLaunchSurfaceID(surfaces.first());
}

void FirstLaunchPresentationCoordinator::afterSignIn(std::function<void()> action)
{
    m_pendingSetup = true;
    // The connection is still live, so the first action stays and the new one is dropped.
    if (m_signInObserver)
        return;
    m_action = std::move(action);
    m_signInObserver = connect(m_account, &AccountSession::accountDidSignIn, this, [this] {
        // The continuation runs as its own job after the notification has been delivered.
        QTimer::singleShot(0, this, &FirstLaunchPresentationCoordinator::signInNotified);
    });
}

void FirstLaunchPresentationCoordinator::signInNotified()
{
    // The same notification also announces a sign-out: only a signed-in account continues.
    if (!m_pendingSetup || !m_account->isSignedIn())
        return;
    // All state is cleared before the action runs, so the action may itself call afterSignIn() and
    // start a fresh wait. If two notifications were queued, the second finds nothing pending and
    // returns.
    m_pendingSetup = false;
    disconnect(m_signInObserver);
    m_signInObserver = {};
    const std::function<void()> action = std::exchange(m_action, {});
    if (action)
        action();
}

} // namespace VaskelDesktop

#include "moc_FirstLaunchPresentationCoordinator.cpp"
