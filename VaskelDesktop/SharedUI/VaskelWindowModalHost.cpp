/*
 * Keeps a stack of modal requests over one root widget and draws each as a scrim layer that is a
 * direct child of that root. present() adds or replaces an entry and dismiss() removes one with
 * its descendants; both then call restack(), which sets the order, the enabled state and the cover
 * over the root's other children. Clicks and Escape travel from a layer back to
 * dismissIfTopmost(), which decides whether the user may close it. On dismissal the presenters'
 * callbacks run last, after entries, layers and focus have been settled.
 */
#include "SharedUI/VaskelWindowModalHost.h"

#include "SharedUI/AccessibilityHiding.h"
#include "SharedUI/VaskelModalBackdrop.h"

#include <BrivaneUI/DesignTokens.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace VaskelDesktop {

namespace {

constexpr const char *kLayerName = "vaskel-window-modal-host";

// The ancestor itself counts as inside, and a null on either side gives false.
bool isInside(const QWidget *widget, const QWidget *ancestor)
{
    return widget && ancestor && (widget == ancestor || ancestor->isAncestorOf(widget));
}

} // namespace

// One request's scrim with its content centred on it. It covers the whole root, so clicks
// never reach what lies beneath; a layer that is not the topmost is disabled.
class WindowModalLayer : public QWidget
{
public:
    WindowModalLayer(VaskelWindowModalStore *store, QWidget *root, const QUuid &id)
        : QWidget(root), m_store(store), m_id(id)
    {
        setObjectName(QString::fromLatin1(kLayerName));
        // The layer can hold the focus itself, so Escape works even when the content has nothing
        // focusable.
        setFocusPolicy(Qt::StrongFocus);
        VaskelModalBackdrop::applyEnvironment(this);
    }

    const QUuid &id() const { return m_id; }

    // The content being replaced may be the sender of what led here: it goes at the next turn.
    void setContent(QWidget *content, bool outside)
    {
        // Set before the early return, so presenting the same content again can still change
        // whether an outside click dismisses.
        m_outside = outside;
        if (content == m_content)
            return;
        if (m_content) {
            // The old content stays a child until its deferred deletion, so it is hidden now to
            // keep it from showing beside the new one.
            m_content->hide();
            m_content->deleteLater();
        }
        m_content = content;
        if (content) {
            content->setParent(this);
            placeContent();
            content->show();
        }
    }

    // Centres the content at the full allowed width and at the height it asks for, up to the cap.
    // In a 1000 by 800 layer, content wanting 300 gets 600 by 300 at (200, 250).
    void placeContent()
    {
        if (!m_content)
            return;
        const int width = VaskelWindowModalStore::contentWidth(this->width());
        const int maxHeight = VaskelWindowModalStore::contentMaxHeight(height());
        int wanted = m_content->hasHeightForWidth() ? m_content->heightForWidth(width)
                                                    : m_content->sizeHint().height();
        // A widget without a size hint reports -1; the minimum height lifts that to at least 0.
        wanted = std::max(wanted, m_content->minimumHeight());
        const int contentHeight = std::min(wanted, maxHeight);
        m_content->setGeometry((this->width() - width) / 2, (height() - contentHeight) / 2, width,
                               contentHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), VaskelModalBackdrop::scrimColor(this));
    }

    void resizeEvent(QResizeEvent *) override
    {
        // Runs before placeContent(), so content that looks up its room while being measured finds
        // the new size.
        VaskelModalBackdrop::applyEnvironment(this);
        placeContent();
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepted whether or not it dismisses: an ignored mouse event would be passed on to the
        // root.
        event->accept();
        // A press that the content ignores also arrives here, so its position has to be tested
        // against the content's frame.
        const bool onContent =
            m_content && m_content->geometry().contains(event->position().toPoint());
        if (event->button() == Qt::LeftButton && !onContent && m_outside && m_store)
            m_store->dismissIfTopmost(m_id);
    }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }
    void wheelEvent(QWheelEvent *event) override { event->accept(); }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Key events ignored by a focused child propagate up to the layer, so Escape also works
        // from inside the content. It does not depend on m_outside; whether the user may dismiss
        // is checked by the store.
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            if (m_store)
                m_store->dismissIfTopmost(m_id);
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    // Layer and store are both children of the root and neither owns the other, so the pointer
    // clears itself if the store is destroyed first.
    QPointer<VaskelWindowModalStore> m_store;
    QUuid m_id;
    QPointer<QWidget> m_content;
    bool m_outside = false;
};

VaskelWindowModalStore::VaskelWindowModalStore(QWidget *root) : QObject(root), m_root(root)
{
    root->installEventFilter(this);
}

// Calling this again for the same root returns the existing store. Only direct children are
// searched, so a store belonging to a nested root is not mistaken for this one.
VaskelWindowModalStore *VaskelWindowModalStore::install(QWidget *root)
{
    if (VaskelWindowModalStore *existing =
            root->findChild<VaskelWindowModalStore *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new VaskelWindowModalStore(root);
}

// Looks at the widget itself first and then upwards, so the innermost root wins. parentWidget()
// also leads out of a dialog to its parent, which lets a dialog opened below the root find the
// store.
VaskelWindowModalStore *VaskelWindowModalStore::of(const QWidget *widget)
{
    for (; widget; widget = widget->parentWidget()) {
        if (auto *store = widget->findChild<VaskelWindowModalStore *>(
                QString(), Qt::FindDirectChildrenOnly))
            return store;
    }
    return nullptr;
}

std::optional<QUuid> VaskelWindowModalStore::parentOf(const QWidget *widget)
{
    for (; widget; widget = widget->parentWidget()) {
        if (auto *layer = dynamic_cast<const WindowModalLayer *>(widget))
            return layer->id();
    }
    return std::nullopt;
}

// A root 500 wide gives 452, one of 1000 gives the cap of 600, and one of 40 gives 0 because the
// margins use it up. contentMaxHeight() works the same way with its own cap.
int VaskelWindowModalStore::contentWidth(int rootWidth)
{
    return rootWidth > 0 ? std::min(std::max(rootWidth - 2 * kMargin, 0), kMaxContentWidth)
                         : kMaxContentWidth;
}

int VaskelWindowModalStore::contentMaxHeight(int rootHeight)
{
    return rootHeight > 0 ? std::min(std::max(rootHeight - 2 * kMargin, 0), kMaxContentHeight)
                          : kMaxContentHeight;
}

void VaskelWindowModalStore::present(Request request)
{
    const auto byId = [](const QUuid &id) {
        return [id](const Entry &entry) { return entry.request.id == id; };
    };
    if (request.parent &&
        std::none_of(m_entries.cbegin(), m_entries.cend(), byId(*request.parent))) {
        // The store owns the content even when it refuses the request, so it is deleted here; the
        // stack stays as it was and no signal is sent.
        delete request.content;
        if (request.dismiss)
            request.dismiss();
        return;
    }
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), byId(request.id));
    if (found != m_entries.end()) {
        // The layer, its place in the stack and the remembered focus are kept. The former
        // request's dismiss callback is dropped without being called.
        found->request = std::move(request);
        found->layer->setContent(found->request.content, found->request.outside);
        restack();
        emit requestsChanged();
        return;
    }
    // The focus widget is read before restack() disables what lies beneath, because a widget loses
    // the keyboard focus when it is disabled.
    Entry entry{std::move(request), nullptr, QApplication::focusWidget()};
    entry.layer = new WindowModalLayer(this, m_root, entry.request.id);
    entry.layer->setGeometry(m_root->rect());
    entry.layer->setContent(entry.request.content, entry.request.outside);
    m_entries.append(entry);
    // Disables the former top layer and shows the new one, so that the focus is moved only
    // afterwards.
    restack();
    entry.layer->setFocus(Qt::OtherFocusReason); // Escape reaches the newest modal
    emit requestsChanged();
}

void VaskelWindowModalStore::dismiss(const QUuid &id)
{
    const auto named = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                    [&id](const Entry &entry) { return entry.request.id == id; });
    if (named == m_entries.cend())
        return;
    // A request enters only while its parent is present and after it: one walk finds all.
    QList<QUuid> closing{id};
    // With A, B inside A, C without a parent and D inside B, closing A collects A, B and D and
    // leaves C.
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.request.parent && closing.contains(*entry.request.parent))
            closing << entry.request.id;
    }
    // The entries are copied out, so their callbacks and remembered focus outlive the removal from
    // the stack.
    QList<Entry> removed;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (closing.contains(it->request.id)) {
            removed << *it;
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }

    // The focus goes back only along the chain of modals that held it in turn.
    QPointer<QWidget> focus = QApplication::focusWidget();
    bool focusMoves = false;
    // Goes from the newest removed layer to the oldest. If A took the focus from a button and B
    // took it from a field in A, closing both while B has the focus leads from B to the field and
    // on to the button. Focus outside the removed layers is left alone.
    for (auto it = removed.crbegin(); it != removed.crend(); ++it) {
        if (isInside(focus, it->layer)) {
            focus = it->previousFocus;
            focusMoves = true;
        }
    }
    for (Entry &entry : removed)
        closeLayer(entry);
    // Enables the new top layer, or the root's children once the stack is empty. This must precede
    // setFocus(), since a disabled widget cannot take the focus.
    restack();
    // The remembered widget may have been deleted meanwhile, and one in another window must not
    // pull the focus there.
    if (focusMoves && focus && m_root && focus->window() == m_root->window())
        focus->setFocus(Qt::OtherFocusReason);
    emit requestsChanged();

    // Run last, so a callback that asks for requestIds() sees the finished stack.
    for (auto it = removed.crbegin(); it != removed.crend(); ++it) {
        if (it->request.id != id && it->request.dismiss)
            it->request.dismiss();
    }
}

void VaskelWindowModalStore::dismissIfTopmost(const QUuid &id)
{
    // The enabled flag blocks only this path; dismiss() called by the presenter ignores it.
    if (m_entries.isEmpty() || m_entries.last().request.id != id ||
        !m_entries.last().request.enabled)
        return;
    // Copied first, because dismiss() removes the entry that holds the callback.
    const std::function<void()> own = m_entries.last().request.dismiss;
    dismiss(id);
    if (own)
        own();
}

void VaskelWindowModalStore::dismissTopmost()
{
    if (!m_entries.isEmpty())
        dismissIfTopmost(m_entries.last().request.id);
}

QList<QUuid> VaskelWindowModalStore::requestIds() const
{
    QList<QUuid> ids;
    for (const Entry &entry : m_entries)
        ids << entry.request.id;
    return ids;
}

QWidget *VaskelWindowModalStore::layer(const QUuid &id) const
{
    for (const Entry &entry : m_entries) {
        if (entry.request.id == id)
            return entry.layer;
    }
    return nullptr;
}

// No layout manages the layers, so they follow the root's size from here. The new geometry
// triggers each layer's resizeEvent(), which places the content again. The event itself still goes
// on to the root.
bool VaskelWindowModalStore::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_root && event->type() == QEvent::Resize) {
        for (const Entry &entry : std::as_const(m_entries)) {
            if (entry.layer)
                entry.layer->setGeometry(m_root->rect());
        }
    }
    return QObject::eventFilter(watched, event);
}

void VaskelWindowModalStore::restack()
{
    coverRoot(!m_entries.isEmpty());
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        WindowModalLayer *layer = m_entries[i].layer;
        if (!layer)
            continue;
        layer->setEnabled(i == m_entries.size() - 1);
        // Raising from the first entry to the last leaves the newest on top.
        layer->raise();
        layer->show();
    }
}

// Acts only when the stack turns from empty to occupied or back; m_covered makes the other
// restack() calls do nothing, so the two lists are not filled twice.
void VaskelWindowModalStore::coverRoot(bool covered)
{
    if (!m_root || covered == m_covered)
        return;
    m_covered = covered;
    if (covered) {
        const auto beneath = m_root->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        for (QWidget *widget : beneath) {
            // Separate windows parented to the root are not covered by the scrim, and the layers
            // get their enabled state from restack().
            if (widget->isWindow() || dynamic_cast<WindowModalLayer *>(widget))
                continue;
            // This attribute marks a widget that was disabled explicitly. Leaving it out of the
            // list keeps uncovering from enabling something that was disabled before the modal
            // came.
            if (!widget->testAttribute(Qt::WA_ForceDisabled)) {
                widget->setEnabled(false);
                m_disabled << widget;
            }
            hideFromAccessibility(widget);
            m_hidden << widget;
        }
        return;
    }
    // Widgets deleted while the root was covered have become null here.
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
}

void VaskelWindowModalStore::closeLayer(Entry &entry)
{
    // Closing may come from the layer's own event handler: let it return first.
    if (entry.layer) {
        entry.layer->hide();
        entry.layer->deleteLater();
    }
}

} // namespace VaskelDesktop

#include "moc_VaskelWindowModalHost.cpp"
