/*
 * Offers to connect a phone after an agent has been working for a while with no phone paired. The
 * banner runs a timer and passes each tick to the center, which counts the streak and, at the
 * threshold, records the reveal in the defaults store and becomes presented. The banner follows
 * that state to fade and slide its card in or out, but shows itself only while hosted. Both of its
 * buttons end the presentation through the center, never by hiding the widget directly.
 */
#include "Setup/PhoneDiscovery.h"

#include "Account/AccountSession.h"
#include "App/FirstLaunchPresentationCoordinator.h"
#include "GlassChrome/DesktopCardSurface.h"
#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassEnvironment.h"
#include "MainWindow/MainWindowRouter.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFontModifier.h>
#include <DesktopIsolationCore/Defaults.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QAbstractButton>
#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

namespace Palette = BrivaneUI::DesignTokens::Palette;
constexpr int kPadding = 12;
// Includes the padding on both sides, so the card itself gets at most 380 - 2 * 12 = 356 pixels.
constexpr int kMaxWidth = 380;
// How far the card travels while appearing. The banner is made this much taller so that the
// lowered card is not clipped.
constexpr int kSlide = 16;
constexpr int kAnimationMs = 180;

bool darkHere(const QWidget *widget)
{
    return GlassEnvironment::flag(widget, GlassEnvironment::Key::dark);
}

/// One symbol of the shared set in a tint that follows the appearance.
class Symbol : public QWidget
{
public:
    // `size` is the edge of the drawn symbol and `box` that of the widget: 12 in 14 leaves one
    // pixel on each side.
    Symbol(QString name, qreal size, BrivaneUI::DesignTokens::TokenColor tint, int box,
           QWidget *parent = nullptr)
        : QWidget(parent), m_name(std::move(name)), m_size(size), m_tint(tint)
    {
        setFixedSize(box, box);
        // Clicks and hovers go to whatever lies beneath, as the symbol is decoration only.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF bounds(0, 0, m_size, m_size);
        bounds.moveCenter(QRectF(rect()).center());
        // The tint is resolved at each paint rather than stored, so a repaint is enough to pick up
        // a changed appearance.
        SharedIcon::paint(painter, bounds, m_name, m_tint.resolved(darkHere(this)));
    }

private:
    QString m_name;
    qreal m_size;
    BrivaneUI::DesignTokens::TokenColor m_tint;
};

/// The close control: the whole 16-point square takes the click.
class CloseButton : public QAbstractButton
{
public:
    explicit CloseButton(QWidget *parent = nullptr) : QAbstractButton(parent)
    {
        setFixedSize(16, 16);
        setCursor(Qt::PointingHandCursor);
        // Reachable with the Tab key, while a mouse click does not pull the focus away from where
        // the user was working.
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF bounds(0, 0, 8, 8);
        bounds.moveCenter(QRectF(rect()).center());
        SharedIcon::paint(painter, bounds, u"xmark"_s, Palette::fgSecondary.resolved(darkHere(this)));
    }
};

} // namespace

// MARK: - Center

PhoneDiscoveryAhaCenter &PhoneDiscoveryAhaCenter::shared()
{
    static auto *center = new PhoneDiscoveryAhaCenter(DesktopIsolationCore::DesktopIsolation::defaults());
    return *center;
}

PhoneDiscoveryAhaCenter::PhoneDiscoveryAhaCenter(
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults, QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults))
{
    const QVariant stored = m_defaults->value(QString::fromLatin1(kShownKey));
    // A key that was never written counts as not yet revealed.
    m_revealed = stored.isValid() && stored.toBool();
}

void PhoneDiscoveryAhaCenter::setPresented(bool presented)
{
    if (presented == m_isPresented)
        return;
    m_isPresented = presented;
    emit isPresentedChanged(presented);
}

// The streak keeps growing whatever the state, but the reveal happens once: the stored flag blocks
// it later, also after a restart.
void PhoneDiscoveryAhaCenter::tick()
{
    m_streak += 1;
    if (!m_isPresented && !m_revealed && m_streak >= kRevealStreak) {
        // Flag and stored value are set before presenting, because setPresented() signals at once
        // and listeners run inside that call.
        m_revealed = true;
        m_defaults->setValue(QString::fromLatin1(kShownKey), true);
        setPresented(true);
    }
}

// MARK: - Banner

PhoneDiscoveryAhaBanner::PhoneDiscoveryAhaBanner(Objects objects, QWidget *parent)
    : QWidget(parent), m_objects(std::move(objects))
{
    // Collaborators left null fall back to the shared instances. This has to come first, since the
    // connections below use the center.
    if (!m_objects.center)
        m_objects.center = &PhoneDiscoveryAhaCenter::shared();
    if (!m_objects.session)
        m_objects.session = &AccountSession::shared();
    if (!m_objects.router)
        m_objects.router = &MainWindowRouter::shared();
    if (!m_objects.coordinator)
        m_objects.coordinator = &FirstLaunchPresentationCoordinator::shared();
    setObjectName(u"phone-discovery-aha"_s);
    setAccessibleName(LanguageManager::localized("macos.phone_discovery.aha.message"));

    m_card = new DesktopCardSurface(DesktopCardSurface::Role::content, this);
    m_card->setCornerRadius(12);
    auto *row = new QHBoxLayout(m_card);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    row->addWidget(new Symbol(u"iphone"_s, 12, Palette::accent, 14, m_card));
    auto *message = new QLabel(LanguageManager::localized("macos.phone_discovery.aha.message"),
                               m_card);
    message->setObjectName(u"phone-discovery-message"_s);
    message->setWordWrap(true);
    new BrivaneUI::DesktopReadingFontModifier(message, BrivaneUI::DesktopReadingFont::reading11());
    row->addWidget(message, 1);
    row->addSpacing(4);
    auto *connectLink =
        new GlassLinkButton(LanguageManager::localized("macos.phone_discovery.connect_phone"), m_card);
    connectLink->setObjectName(u"phone-discovery-connect"_s);
    connect(connectLink, &QAbstractButton::clicked, this, &PhoneDiscoveryAhaBanner::connectPhone);
    row->addWidget(connectLink);
    auto *close = new CloseButton(m_card);
    close->setObjectName(u"phone-discovery-dismiss"_s);
    close->setToolTip(LanguageManager::localized("macos.phone_discovery.aha.dismiss"));
    close->setAccessibleName(LanguageManager::localized("macos.phone_discovery.aha.dismiss"));
    connect(close, &QAbstractButton::clicked, this, &PhoneDiscoveryAhaBanner::dismiss);
    row->addWidget(close);
    m_card->setMaximumWidth(kMaxWidth - 2 * kPadding);
    m_opacity = new QGraphicsOpacityEffect(m_card);
    m_opacity->setOpacity(0);
    // The card takes ownership of the effect. It starts fully transparent to match a banner that
    // has not appeared yet.
    m_card->setGraphicsEffect(m_opacity);

    m_timer = new QTimer(this);
    m_timer->setInterval(m_objects.tick);
    connect(m_timer, &QTimer::timeout, this, &PhoneDiscoveryAhaBanner::countTick);
    connect(m_objects.center, &PhoneDiscoveryAhaCenter::isPresentedChanged, this,
            &PhoneDiscoveryAhaBanner::followCenter);
    // An explicit hide keeps the child from appearing together with its parent; followCenter()
    // then adopts whatever the center already says.
    hide();
    followCenter();
}

void PhoneDiscoveryAhaBanner::setInputs(bool isPaired, bool anyAgentWorking)
{
    // Repeated identical inputs must not reach restartCount(), which would begin the current
    // interval again and delay the count.
    if (isPaired == m_isPaired && anyAgentWorking == m_anyAgentWorking)
        return;
    m_isPaired = isPaired;
    m_anyAgentWorking = anyAgentWorking;
    restartCount();
}

void PhoneDiscoveryAhaBanner::setHosted(bool hosted)
{
    if (hosted == m_hosted)
        return;
    m_hosted = hosted;
    if (hosted)
        restartCount();
    else
        m_timer->stop();
    followCenter();
}

bool PhoneDiscoveryAhaBanner::isCounting() const
{
    return m_timer->isActive();
}

void PhoneDiscoveryAhaBanner::restartCount()
{
    m_timer->stop();
    if (!m_hosted)
        return;
    // Only uninterrupted work without a paired phone counts: as soon as either condition fails,
    // the streak starts over.
    if (!m_anyAgentWorking || m_isPaired) {
        m_objects.center->resetStreak();
        return;
    }
    if (!m_objects.center->isPresented())
        m_timer->start();
}

void PhoneDiscoveryAhaBanner::countTick()
{
    m_objects.center->tick();
    // The tick above may have just presented the banner, and from then on there is nothing left to
    // count.
    if (m_objects.center->isPresented())
        m_timer->stop();
}

void PhoneDiscoveryAhaBanner::connectPhone()
{
    m_objects.center->setPresented(false);
    if (m_objects.session->isSignedIn()) {
        m_objects.router->select(u"pair-qr-admission"_s);
        return;
    }
    // Sign-in may finish much later, so the continuation holds a guarded pointer and does nothing
    // if the router is gone. It captures no banner, which may therefore be destroyed in the
    // meantime.
    QPointer<MainWindowRouter> router(m_objects.router);
    m_objects.coordinator->afterSignIn([router] {
        if (router)
            router->select(u"pair-qr-admission"_s);
    });
    // Opened only after the continuation is registered, so that a sign-in completing quickly still
    // leads on to pairing.
    m_objects.router->select(u"sign-in"_s);
}

void PhoneDiscoveryAhaBanner::dismiss()
{
    m_objects.center->setPresented(false);
}

void PhoneDiscoveryAhaBanner::followCenter()
{
    const bool shown = m_hosted && m_objects.center->isPresented();
    // Showing has to precede the animation, because animatePresence() jumps straight to the target
    // for a widget that is not visible. Hiding is left to the end of the fade.
    if (shown) {
        show();
        raise();
    }
    animatePresence(shown ? 1 : 0);
}

void PhoneDiscoveryAhaBanner::animatePresence(double target)
{
    // A running animation is replaced, not queued. `m_presence` keeps the last value reached, so a
    // reversal halfway starts from there without a jump.
    if (m_animation) {
        m_animation->stop();
        delete m_animation;
        m_animation = nullptr;
    }
    // The single place where a presence between 0 and 1 becomes visible: the card sits at y = 28
    // for 0, 20 for 0.5 and 12 for 1. At 0 the widget is hidden as well, so an invisible banner
    // takes no clicks.
    const auto apply = [this](double presence) {
        m_presence = presence;
        m_opacity->setOpacity(presence);
        m_card->move(kPadding, kPadding + int(std::lround((1 - presence) * kSlide)));
        if (presence <= 0)
            hide();
        emit presenceChanged();
    };
    // Nothing to animate when nobody can see it, when reduced motion is asked for, or when the
    // target is already reached.
    if (!isVisible() || GlassEnvironment::flag(this, GlassEnvironment::Key::reduceMotion) ||
        m_presence == target) {
        apply(target);
        return;
    }
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(m_presence);
    m_animation->setEndValue(target);
    m_animation->setDuration(kAnimationMs);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [apply](const QVariant &value) { apply(value.toDouble()); });
    m_animation->start();
}

bool PhoneDiscoveryAhaBanner::event(QEvent *event)
{
    // The base class goes first so that the sizes read below reflect the event just handled.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show ||
        event->type() == QEvent::Polish) {
        QSize card = m_card->sizeHint().boundedTo(QSize(kMaxWidth - 2 * kPadding, 400));
        // The wrapped message needs more height the narrower the card is, so the height is asked
        // for again at the final width. It may exceed the 400 used as the first cap.
        if (m_card->layout()->hasHeightForWidth())
            card.setHeight(std::max(card.height(), m_card->layout()->heightForWidth(card.width())));
        m_card->resize(card);
        // A card of 356 by 40 gives a banner of 380 by 80: padding on each side plus the slide
        // distance.
        setFixedSize(card.width() + 2 * kPadding, card.height() + 2 * kPadding + kSlide);
        // Uses the current presence, so a relayout during the animation does not snap the card to
        // its resting place.
        m_card->move(kPadding, kPadding + int(std::lround((1 - m_presence) * kSlide)));
    }
    return handled;
}

} // namespace VaskelDesktop

#include "moc_PhoneDiscovery.cpp"
