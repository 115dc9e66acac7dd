/*
 * Keeps a modal on screen in step with an optional item. update() reads the item's identity and
 * branches by host: the local path opens an overlay above the covered widget and puts a freshly
 * built modal in it, the window path hands the modal to a shared store and records what it built.
 * dismiss() works by resetting the item and calling update() again, so the binding stays the one
 * source of truth. close() undoes what open() did to the widgets beneath, using the lists filled
 * there.
 */
#include "SharedUI/VaskelItemModalPresentation.h"

#include "SharedUI/AccessibilityHiding.h"
#include "SharedUI/VaskelModalBackdrop.h"
#include "SharedUI/VaskelWindowModalHost.h"

#include <BrivaneUI/DesignTokens.h>

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <QWidget>

namespace VaskelDesktop {

namespace {

// The scrim and the modal centred on it. Clicks never pass through to the widgets beneath.
class ModalOverlay : public QWidget
{
public:
    ModalOverlay(QWidget *parent, std::function<void()> outsideClick, std::function<void()> escape)
        : QWidget(parent), m_outsideClick(std::move(outsideClick)), m_escape(std::move(escape))
    {
        setFocusPolicy(Qt::StrongFocus);
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, VaskelItemModalPresentation::kVerticalInset, 0,
                                     VaskelItemModalPresentation::kVerticalInset);
        VaskelModalBackdrop::applyEnvironment(this);
    }

    // The modal being replaced may be the sender of what led here: it goes at the next turn.
    void setModal(QWidget *modal)
    {
        if (m_modal) {
            // Hidden at once, so the layout leaves it out while it waits for deletion and the new
            // modal is centred alone.
            m_modal->hide();
            m_modal->deleteLater();
        }
        m_modal = modal;
        if (modal) {
            m_layout->addWidget(modal, 0, Qt::AlignCenter);
            // Placed now, not at the next turn: the next click must find it where it is drawn.
            modal->show();
            m_layout->activate();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), VaskelModalBackdrop::scrimColor(this));
    }

    void resizeEvent(QResizeEvent *) override { VaskelModalBackdrop::applyEnvironment(this); }

    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        // A press the modal itself ignored travels up to this parent; the geometry test keeps it
        // from counting as a click outside. The callback comes last because it may close this
        // overlay.
        const bool onModal = m_modal && m_modal->geometry().contains(event->position().toPoint());
        if (event->button() == Qt::LeftButton && !onModal)
            m_outsideClick();
    }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }
    void wheelEvent(QWheelEvent *event) override { event->accept(); }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            // Accepted before the callback and whatever it decides, so with dismissal disabled
            // Escape still does not travel on to the parent.
            event->accept();
            m_escape();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> m_outsideClick;
    std::function<void()> m_escape;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_modal;
};

} // namespace

VaskelItemModalPresentation::VaskelItemModalPresentation(QWidget *view, ItemBinding item,
                                                         VaskelModalHost host,
                                                         std::optional<QVariant> contentRevision,
                                                         bool dismissOnOutsideTap,
                                                         bool dismissalEnabled, ModalBuilder modal)
    : QObject(view), m_view(view), m_item(std::move(item)), m_host(host),
      m_contentRevision(std::move(contentRevision)), m_dismissOnOutsideTap(dismissOnOutsideTap),
      m_dismissalEnabled(dismissalEnabled), m_build(std::move(modal))
{
    // An item already present is shown from here. Nobody can be connected to shownChanged() yet,
    // so a creator has to ask isShown().
    update();
}

VaskelItemModalPresentation::~VaskelItemModalPresentation()
{
    if (m_registered && m_store) {
        m_registered = false;
        m_store->dismiss(m_id);
    }
    if (m_overlay) {
        // Going away with the view: put back what this presentation changed, quietly.
        const QSignalBlocker quiet(this);
        close();
    }
}

void VaskelItemModalPresentation::setContentRevision(const std::optional<QVariant> &revision)
{
    if (revision == m_contentRevision)
        return;
    m_contentRevision = revision;
    update();
}

void VaskelItemModalPresentation::setDismissOnOutsideTap(bool enabled)
{
    if (enabled == m_dismissOnOutsideTap)
        return;
    m_dismissOnOutsideTap = enabled;
    // The window host compares this along with identity and revision; without it the store would
    // keep the old flags. The local host reads the flags at the moment of the click or key.
    m_flagsChanged = true;
    update();
}

void VaskelItemModalPresentation::setDismissalEnabled(bool enabled)
{
    if (enabled == m_dismissalEnabled)
        return;
    m_dismissalEnabled = enabled;
    m_flagsChanged = true;
    update();
}

bool VaskelItemModalPresentation::isShown() const
{
    if (m_host == VaskelModalHost::Window)
        return m_registered && m_store && m_store->layer(m_id);
    return !m_overlay.isNull();
}

QWidget *VaskelItemModalPresentation::overlay() const
{
    if (m_host == VaskelModalHost::Window)
        return m_store && m_registered ? m_store->layer(m_id) : nullptr;
    return m_overlay;
}

void VaskelItemModalPresentation::update()
{
    if (m_host == VaskelModalHost::Window) {
        updateWindowHosted();
        return;
    }
    const std::optional<QVariant> identity = m_item.identity();
    if (!identity || !m_view) {
        close();
        return;
    }
    if (!isShown()) {
        open();
        rebuild(*identity);
        return;
    }
    rebuild(*identity);
}

void VaskelItemModalPresentation::updateWindowHosted()
{
    const std::optional<QVariant> identity = m_item.identity();
    if (!identity || !m_view) {
        if (!m_registered)
            return;
        // The state is cleared before the store is called, so an update() that comes back in from
        // there while the item is absent finds nothing registered and returns.
        m_registered = false;
        m_modal.clear();
        m_builtIdentity = {};
        m_builtRevision.reset();
        if (m_store)
            m_store->dismiss(m_id);
        emit shownChanged(false);
        return;
    }
    // Looked up on each update until a store is found, so a view placed below a root later can
    // still be shown by its next update().
    if (!m_store)
        m_store = VaskelWindowModalStore::of(m_view);
    if (!m_store)
        return;
    // An update() with the same identity, revision and flags stops here, so the open modal keeps
    // whatever state its widgets hold.
    const bool changed = !m_registered || *identity != m_builtIdentity ||
                         m_contentRevision != m_builtRevision || m_flagsChanged;
    if (!changed)
        return;
    m_builtIdentity = *identity;
    m_builtRevision = m_contentRevision;
    m_flagsChanged = false;
    QWidget *modal = m_build ? m_build() : nullptr;
    m_modal = modal;
    const bool wasRegistered = m_registered;
    m_store->present({m_id, VaskelWindowModalStore::parentOf(m_view), *identity, modal,
                      m_dismissOnOutsideTap, m_dismissalEnabled,
                      [self = QPointer(this)] {
                          if (self)
                              self->dismiss();
                      }});
    // A presentation from inside a modal that is gone is refused, and its item reset, at once.
    m_registered = m_store && m_store->layer(m_id);
    if (!m_registered)
        m_modal.clear();
    if (m_registered != wasRegistered)
        emit shownChanged(m_registered);
}

void VaskelItemModalPresentation::dismiss()
{
    // A second call, such as a click right after Escape, finds no item and does not reset it
    // twice.
    if (!m_item.identity())
        return;
    // Closing follows from the binding: if the reset leaves another item in place, update() shows
    // that one instead.
    m_item.reset();
    update();
}

bool VaskelItemModalPresentation::eventFilter(QObject *watched, QEvent *event)
{
    // The overlay is in no layout, so it follows the covered widget's size through this filter.
    if (watched == m_covered && event->type() == QEvent::Resize && m_overlay)
        m_overlay->setGeometry(m_covered->rect());
    return QObject::eventFilter(watched, event);
}

QWidget *VaskelItemModalPresentation::coveredWidget() const
{
    return m_view.data();
}

void VaskelItemModalPresentation::open()
{
    m_covered = coveredWidget();
    // Listed before the overlay is created, so the overlay itself is not disabled or hidden.
    const auto beneath = m_covered->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *widget : beneath) {
        if (widget->isWindow())
            continue;
        // WA_ForceDisabled marks a widget that was disabled explicitly. It is left off the list,
        // so close() does not enable it.
        if (!widget->testAttribute(Qt::WA_ForceDisabled)) {
            widget->setEnabled(false);
            m_disabled << widget;
        }
        hideFromAccessibility(widget);
        m_hidden << widget;
    }

    auto *overlay = new ModalOverlay(
        m_covered, [this] { outsideClicked(); }, [this] { escapePressed(); });
    m_overlay = overlay;
    overlay->setGeometry(m_covered->rect());
    m_covered->installEventFilter(this);

    auto *fade = new QGraphicsOpacityEffect(overlay);
    fade->setOpacity(0);
    overlay->setGraphicsEffect(fade);
    auto *animation = new QPropertyAnimation(fade, "opacity", overlay);
    animation->setDuration(int(kFadeDuration.count()));
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // The effect costs a redirect of every paint; once faded in it is no longer needed.
    connect(animation, &QPropertyAnimation::finished, overlay,
            [overlay] { overlay->setGraphicsEffect(nullptr); });

    overlay->show();
    overlay->raise();
    // Takes the keyboard from the widgets beneath and lets Escape arrive here.
    overlay->setFocus(Qt::OtherFocusReason);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    emit shownChanged(true);
}

void VaskelItemModalPresentation::close()
{
    if (!m_overlay)
        return;
    if (m_covered)
        m_covered->removeEventFilter(this);
    // Closing may come from the overlay's own event handler: let it return first.
    m_overlay->hide();
    m_overlay->deleteLater();
    // Cleared although the widget still waits for deletion: isShown() is false at once and a new
    // overlay can open beside the old one.
    m_overlay.clear();
    m_modal.clear();
    for (const QPointer<QWidget> &widget : std::as_const(m_disabled)) {
        if (widget)
            widget->setEnabled(true);
    }
    for (const QPointer<QWidget> &widget : std::as_const(m_hidden)) {
        if (widget)
            showToAccessibility(widget);
    }
    m_disabled.clear();
    m_hidden.clear();
    m_builtIdentity = {};
    m_builtRevision.reset();
    // Emitted last, so slots find the widgets beneath restored and may present again.
    emit shownChanged(false);
}

void VaskelItemModalPresentation::rebuild(const QVariant &identity)
{
    m_builtIdentity = identity;
    m_builtRevision = m_contentRevision;
    m_flagsChanged = false;
    QWidget *modal = m_build ? m_build() : nullptr;
    m_modal = modal;
    // The cast holds because open() is the one place that sets m_overlay, and it makes a
    // ModalOverlay.
    static_cast<ModalOverlay *>(m_overlay.data())->setModal(modal);
}

void VaskelItemModalPresentation::outsideClicked()
{
    if (m_dismissOnOutsideTap && m_dismissalEnabled)
        dismiss();
}

void VaskelItemModalPresentation::escapePressed()
{
    // With outside taps off and dismissal on, Escape closes the modal while a click on the scrim
    // does nothing. These two handlers serve the local host; under the window host the flags go to
    // the store.
    if (m_dismissalEnabled)
        dismiss();
}

} // namespace VaskelDesktop

#include "moc_VaskelItemModalPresentation.cpp"
