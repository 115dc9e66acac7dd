/*
 * Paints a capsule-shaped toast and runs its life over a content widget.
 * VaskelToastHost::setMessage is the one path for showing, replacing and clearing: it stops the
 * timer, sends the old toast off, builds the new one and, for a message without an action, starts
 * the single-shot timer. Expiry comes back through the same path, while the content's Show and
 * Hide events start and stop the timer. Both transitions drive VaskelToast::setProgress, which
 * feeds the capsule's opacity and, when sliding, its vertical position.
 */
#include "GlassChrome/VaskelToast.h"

#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "GlassChrome/GlassPainting.h"
#include "SharedUI/GlassControlPalette.h"
#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopSurfaceRole.h>
#include <BrivaneUI/ToastContent.h>

#include <QAccessible>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

namespace G = GlassControlPalette;
using Kind = VaskelToastMessage::Kind;

class ToastIcon : public QWidget
{
public:
    ToastIcon(Kind kind, QWidget *parent) : QWidget(parent), m_kind(kind) { setFixedSize(12, 12); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        SharedIcon::paint(painter, rect(), VaskelToast::symbol(m_kind),
                          VaskelToast::ink(m_kind, GlassObservation::isDark(this)));
    }

private:
    Kind m_kind;
};

QFont toastFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(11);
    font.setWeight(QFont::DemiBold);
    return font;
}

// The gap above a fully shown toast. The hidden position adds it to the height, so a sliding toast
// starts wholly above the content's edge.
constexpr int kTopPadding = 12;

} // namespace

QColor VaskelToast::ink(Kind kind, bool dark)
{
    switch (kind) {
    case Kind::success:
        return BrivaneUI::DesignTokens::StatusInk::ok.resolved(dark);
    case Kind::info:
        return G::mutedInk().resolved(dark);
    case Kind::error:
        return G::dangerInk().resolved(dark);
    }
    return {};
}

QString VaskelToast::symbol(Kind kind)
{
    switch (kind) {
    case Kind::success:
        return u"checkmark"_s;
    case Kind::info:
        return u"info.circle"_s;
    case Kind::error:
        return u"exclamationmark.triangle"_s;
    }
    return {};
}

VaskelToast::VaskelToast(const VaskelToastMessage &message, QWidget *parent)
    : QWidget(parent), m_message(message)
{
    setObjectName(u"vaskel-toast"_s);
    setAccessibleName(message.text);
    auto *padding = new QHBoxLayout(this);
    padding->setContentsMargins(12, 8, 12, 8);
    if (message.hasAction()) {
        m_action = new GlassLinkButton(*message.actionTitle, this);
        // The click runs the copy held in m_message, since the constructor's reference may be gone
        // by then.
        connect(m_action, &QAbstractButton::clicked, this, [this] { m_message.action(); });
    }
    auto *content = new BrivaneUI::ToastContent(message.text, new ToastIcon(message.kind, this),
                                                m_action, this);
    m_text = content->textLabel();
    m_text->setFont(toastFont());
    padding->addWidget(content);
    GlassObservation::follow(this);
}

void VaskelToast::setProgress(double progress, bool slide)
{
    m_progress = progress;
    if (parentWidget()) {
        const int shownY = kTopPadding;
        // For a toast 28 high, progress 0 gives 12 - 40 = -28, just out of sight; 0.5 gives -8 and
        // 1 gives 12.
        const int y = slide ? int(shownY - (1 - progress) * (height() + kTopPadding)) : shownY;
        move(x(), y);
    }
    update();
}

void VaskelToast::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_announced)
        return;
    // A child gets a show event again whenever its hidden parent reappears; the flag keeps that
    // from announcing the same message twice.
    m_announced = true;
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void VaskelToast::paintEvent(QPaintEvent *)
{
    const bool dark = GlassObservation::isDark(this);
    const bool glass = GlassObservation::rendersGlass(this);
    const QColor textInk = ink(m_message.kind, dark);
    // The label's palette is written only when the ink differs, so an ordinary paint leaves the
    // label alone.
    if (m_text->palette().color(QPalette::WindowText) != textInk) {
        QPalette palette = m_text->palette();
        palette.setColor(QPalette::WindowText, textInk);
        m_text->setPalette(palette);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_progress);
    const QRectF bounds = rect();
    const QPainterPath capsule = GlassPainting::roundedPath(bounds, bounds.height() / 2);
    painter.setClipPath(capsule);
    // With glass the fill is partly see-through; without it the capsule is opaque. A static render
    // keeps the 0.62 fill but leaves out the material painted next.
    painter.fillPath(capsule, G::withOpacity(BrivaneUI::desktopSurface(
                                                 BrivaneUI::DesktopSurfaceRole::elevated, dark),
                                             glass ? 0.62 : 1));
    if (glass && !GlassEnvironment::flag(this, GlassEnvironment::Key::staticRender))
        GlassPainting::paintMaterial(painter, capsule, GlassPainting::Material::ultraThin, dark, 1);
    GlassPainting::strokeInside(painter, bounds, bounds.height() / 2, G::softBorder().resolved(dark));
}

VaskelToastHost::VaskelToastHost(QWidget *content, ToastTiming timing)
    : QObject(content), m_content(content), m_timing(timing)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    // m_timerFor is read when the timer fires, not here, so it names the message of the latest
    // start.
    connect(&m_timer, &QTimer::timeout, this, [this] { expire(m_timerFor); });
    content->installEventFilter(this);
}

bool VaskelToastHost::reduceMotion() const
{
    return m_content && GlassEnvironment::flag(m_content, GlassEnvironment::Key::reduceMotion);
}

std::optional<std::chrono::milliseconds> VaskelToastHost::remainingTime() const
{
    if (!m_timer.isActive())
        return std::nullopt;
    return std::chrono::milliseconds(m_timer.remainingTime());
}

std::optional<std::chrono::milliseconds> VaskelToastHost::timerDuration() const
{
    if (!m_timer.isActive())
        return std::nullopt;
    return m_timer.intervalAsDuration();
}

void VaskelToastHost::setMessage(const std::optional<VaskelToastMessage> &message)
{
    if (message == m_message)
        return; // the same message again does not restart its timer
    m_message = message;
    m_timer.stop();
    // Read once per change, so a toast keeps one style of motion for the whole transition even if
    // the setting changes midway.
    const bool slide = !reduceMotion();
    if (m_toast) {
        // The old toast leaves with its transition.
        QPointer<VaskelToast> leaving = m_toast;
        auto *out = new QVariantAnimation(leaving);
        out->setDuration(GlassButton::kAnimationMs);
        out->setEasingCurve(QEasingCurve::InOutQuad);
        out->setStartValue(1.0);
        out->setEndValue(0.0);
        connect(out, &QVariantAnimation::valueChanged, leaving,
                [leaving, slide](const QVariant &v) { leaving->setProgress(v.toDouble(), slide); });
        connect(out, &QVariantAnimation::finished, leaving, &QObject::deleteLater);
        out->start(QAbstractAnimation::DeleteWhenStopped);
        // From here the host no longer knows the old toast: place() will not move it, toast() will
        // not return it, and it deletes itself when its animation finishes.
        m_toast = nullptr;
    }
    if (m_message && m_content) {
        m_toast = new VaskelToast(*m_message, m_content);
        // The order matters: place() centres by width, so the size must be settled first, and
        // progress 0 is set before show() so that the toast does not flash up fully shown.
        m_toast->adjustSize();
        place();
        m_toast->setProgress(0, slide);
        m_toast->show();
        m_toast->raise();
        auto *in = new QVariantAnimation(m_toast);
        in->setDuration(GlassButton::kAnimationMs);
        in->setEasingCurve(QEasingCurve::InOutQuad);
        in->setStartValue(0.0);
        in->setEndValue(1.0);
        QPointer<VaskelToast> entering = m_toast;
        connect(in, &QVariantAnimation::valueChanged, entering,
                [entering, slide](const QVariant &v) { entering->setProgress(v.toDouble(), slide); });
        in->start(QAbstractAnimation::DeleteWhenStopped);
        if (!m_message->hasAction()) {
            m_timerFor = m_message->id;
            // The timer starts together with the entry animation, so the time spent fading in
            // counts towards the duration.
            m_timer.start(m_timing.duration(m_message->kind));
        }
    }
    // Emitted last, so a slot already sees the new message, toast and timer.
    emit messageChanged();
}

void VaskelToastHost::expire(QUuid id)
{
    // Only the toast the timer was started for may be cleared by it.
    if (m_message && m_message->id == id)
        setMessage(std::nullopt);
}

void VaskelToastHost::place()
{
    if (!m_toast || !m_content)
        return;
    // Centres horizontally only: content 300 wide and a toast 120 wide give x = 90. The y is kept
    // because setProgress() owns it and may be in mid-slide.
    m_toast->move((m_content->width() - m_toast->width()) / 2, m_toast->y());
}

bool VaskelToastHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_content)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Resize) {
        place();
    } else if (event->type() == QEvent::Hide) {
        m_timer.stop(); // the message stays; its timer starts afresh when shown again
    } else if (event->type() == QEvent::Show && m_message && !m_message->hasAction()
               && !m_timer.isActive()) {
        // The full duration runs again: an error hidden after 4 of its 5 seconds gets another 5. A
        // toast with an action is left out, as it has no timer at all.
        m_timerFor = m_message->id;
        m_timer.start(m_timing.duration(m_message->kind));
    }
    return QObject::eventFilter(watched, event);
}

} // namespace VaskelDesktop

#include "moc_VaskelToast.cpp"
