#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QVariant>

#include <functional>
#include <optional>

class QWidget;

namespace VaskelDesktop {

class WindowModalLayer;

/// The stack of in-window modals over one root widget (the window's content): the first
/// request is drawn lowest, the last one is topmost. While any request is present the root's
/// own children are disabled and hidden from assistive technology; only the topmost layer
/// takes clicks and keys. A child of the root, installed once with `install`. Main thread.
class VaskelWindowModalStore : public QObject
{
    Q_OBJECT

public:
    /// Largest width and height of a modal's content; 24 px are kept free on every side.
    static constexpr int kMaxContentWidth = 600;
    static constexpr int kMaxContentHeight = 720;
    static constexpr int kMargin = 24;

    struct Request
    {
        QUuid id;                   ///< the presenter's registration, stable for its life
        std::optional<QUuid> parent; ///< the request inside whose content the presenter lives
        QVariant identity;          ///< what is shown; another identity replaces the content
        QWidget *content = nullptr; ///< owned by the store once presented
        bool outside = false;       ///< a click on the scrim may dismiss
        bool enabled = true;        ///< the user may dismiss it at all
        std::function<void()> dismiss; ///< resets the presenter's state
    };

    /// Makes `root` the window modal root: the store of every presentation below it.
    static VaskelWindowModalStore *install(QWidget *root);
    /// The store of the nearest root at or above `widget`; null below no root.
    static VaskelWindowModalStore *of(const QWidget *widget);
    /// The request inside whose content `widget` lives, if any.
    static std::optional<QUuid> parentOf(const QWidget *widget);

    /// Content width and maximum height for a root of `size`; an unsized root gets the caps.
    static int contentWidth(int rootWidth);
    static int contentMaxHeight(int rootHeight);

    /// A request whose parent is gone is refused: its `dismiss` runs at once. A request with
    /// a known id is replaced in place; any other is appended as the topmost.
    void present(Request request);
    /// Removes `id` and all its descendants and calls the descendants' `dismiss`, topmost
    /// first; the named request's own `dismiss` is not called.
    void dismiss(const QUuid &id);
    /// The user's dismissal: only the topmost, only when enabled; ends with its own `dismiss`.
    void dismissIfTopmost(const QUuid &id);
    void dismissTopmost();

    QList<QUuid> requestIds() const;
    /// The layer drawing `id`: its scrim and content; null when not presented.
    QWidget *layer(const QUuid &id) const;
    QWidget *root() const { return m_root; }

signals:
    void requestsChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry
    {
        Request request;
        QPointer<WindowModalLayer> layer;
        QPointer<QWidget> previousFocus; ///< who had the keyboard focus before it took it
    };

    explicit VaskelWindowModalStore(QWidget *root);
    void restack();
    void coverRoot(bool covered);
    void closeLayer(Entry &entry);

    QPointer<QWidget> m_root;
    QList<Entry> m_entries;
    bool m_covered = false;
    QList<QPointer<QWidget>> m_disabled; ///< root children the store disabled
    QList<QPointer<QWidget>> m_hidden;   ///< root children it hid from assistive technology
};

} // namespace VaskelDesktop
