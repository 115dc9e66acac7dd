#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>

class QGraphicsOpacityEffect;
class QLabel;
class QTimer;
class QVariantAnimation;

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

class AccountSession;
class DesktopCardSurface;
class FirstLaunchPresentationCoordinator;
class GlassLinkButton;
class MainWindowRouter;

/// When to offer connecting a phone: once agents have worked for 20 one-second ticks in a row
/// with no phone paired, the banner is revealed, at most once per preferences store. Main thread.
class PhoneDiscoveryAhaCenter : public QObject
{
    Q_OBJECT

public:
    static constexpr auto kShownKey = "brivane.phone_discovery.aha_shown";
    static constexpr int kRevealStreak = 20;

    static PhoneDiscoveryAhaCenter &shared();
    explicit PhoneDiscoveryAhaCenter(std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                                     QObject *parent = nullptr);

    bool isPresented() const { return m_isPresented; }
    void setPresented(bool presented);
    double streak() const { return m_streak; }
    void resetStreak() { m_streak = 0; }
    bool revealed() const { return m_revealed; }
    /// One tick of agents working with no phone paired; reveals the banner at the 20th.
    void tick();

signals:
    void isPresentedChanged(bool presented);

private:
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    bool m_isPresented = false;
    double m_streak = 0;
    bool m_revealed = false;
};

/// The connect-your-phone banner: a message, a link to the phone pairing page (through sign-in
/// when signed out) and a close button. It counts the working streak while it is on screen and
/// shows while its center says so. Main thread.
class PhoneDiscoveryAhaBanner : public QWidget
{
    Q_OBJECT

public:
    struct Objects
    {
        PhoneDiscoveryAhaCenter *center = nullptr;   ///< the shared center when null
        AccountSession *session = nullptr;           ///< the shared session when null
        MainWindowRouter *router = nullptr;          ///< the shared router when null
        FirstLaunchPresentationCoordinator *coordinator = nullptr; ///< the shared one when null
        std::chrono::milliseconds tick{1000};
    };

    explicit PhoneDiscoveryAhaBanner(Objects objects, QWidget *parent = nullptr);

    /// The two inputs; a change restarts the count, which resets unless agents work unpaired.
    void setInputs(bool isPaired, bool anyAgentWorking);
    /// Whether its host shows it now; while not, the count pauses.
    void setHosted(bool hosted);
    bool isCounting() const;
    PhoneDiscoveryAhaCenter &center() const { return *m_objects.center; }
    DesktopCardSurface *card() const { return m_card; }
    /// How far the banner has come in (0 hidden, 1 in place).
    double presence() const { return m_presence; }

    void connectPhone();
    void dismiss();

signals:
    void presenceChanged();

protected:
    bool event(QEvent *event) override;

private:
    void restartCount();
    void countTick();
    void followCenter();
    void animatePresence(double target);

    Objects m_objects;
    bool m_isPaired = false;
    bool m_anyAgentWorking = false;
    bool m_hosted = false;
    QTimer *m_timer = nullptr;
    DesktopCardSurface *m_card = nullptr;
    QGraphicsOpacityEffect *m_opacity = nullptr;
    QVariantAnimation *m_animation = nullptr;
    double m_presence = 0;
};

} // namespace VaskelDesktop
