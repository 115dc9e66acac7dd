#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace VaskelDesktop {

class AccountSession;

/// The pages a first launch can ask for.
enum class FirstLaunchSurface { SignIn, Setup };

/// The router's id of `surface`: "sign-in" or "setup-status".
QString firstLaunchSurfaceID(FirstLaunchSurface surface);

/// What the user sees first: the page the window opens on at launch, and the continuation that
/// runs once the user has signed in (connecting a phone while signed out goes to sign-in first).
/// Main thread only.
class FirstLaunchPresentationCoordinator : public QObject
{
    Q_OBJECT

public:
    /// A coordinator with nothing pending, watching `account` (the shared session when null).
    /// The application uses `shared()`; tests make their own.
    explicit FirstLaunchPresentationCoordinator(AccountSession *account = nullptr,
                                                QObject *parent = nullptr);
    ~FirstLaunchPresentationCoordinator() override;

    /// The process-wide coordinator on the shared account session; never released.
    static FirstLaunchPresentationCoordinator &shared();

    /// The page to open at launch: none when the window does not open, "setup-status" for a
    /// signed-in first launch, "terminal-viewer" otherwise.
    static std::optional<QString> startupSurfaceID(bool signedIn, bool firstLaunch,
                                                   bool opensWindow);

    /// Runs `action` after the next sign-in notification that finds the account signed in. While
    /// one action waits, later calls keep it and drop theirs.
    void afterSignIn(std::function<void()> action);

    /// Whether a continuation waits for the sign-in.
    bool isPendingSetup() const { return m_pendingSetup; }
    /// Whether the sign-in notification is observed.
    bool isObservingSignIn() const { return bool(m_signInObserver); }

private:
    void signInNotified();

    AccountSession *m_account;
    QMetaObject::Connection m_signInObserver;
    bool m_pendingSetup = false;
    std::function<void()> m_action;
};

} // namespace VaskelDesktop
