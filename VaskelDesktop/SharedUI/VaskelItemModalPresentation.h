#pragma once

#include "SharedUI/VaskelModalHost.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QVariant>

#include <chrono>
#include <functional>
#include <optional>

class QWidget;

namespace VaskelDesktop {

class VaskelWindowModalStore;

/// Shows a modal for as long as a bound item is present: over the widget it is attached to
/// (host `Local`, fading in), or stacked in the `VaskelWindowModalStore` of the nearest window
/// modal root above it (host `Window`; below no root nothing is shown and the item stays set).
/// While shown, the widgets beneath are disabled, take no clicks and are hidden from assistive
/// technology. Dismissing resets the item: a click on the scrim when both
/// `dismissOnOutsideTap` and `dismissalEnabled` hold, Escape when `dismissalEnabled` holds, or
/// `dismiss()`; under the window host the modals opened from inside this one are dismissed
/// with it. A child of the widget it is attached to. Main thread.
class VaskelItemModalPresentation : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kFadeDuration{180};
    /// Kept free above and below the modal, each side.
    static constexpr int kVerticalInset = 16;

    /// The bound item, type-erased: the identity of the present item (absent when there is
    /// none) and the write that makes it absent.
    struct ItemBinding
    {
        std::function<std::optional<QVariant>()> identity;
        std::function<void()> reset;
    };
    /// Builds the modal for the present item; the presentation takes ownership.
    using ModalBuilder = std::function<QWidget *()>;

    VaskelItemModalPresentation(QWidget *view, ItemBinding item, VaskelModalHost host,
                                std::optional<QVariant> contentRevision, bool dismissOnOutsideTap,
                                bool dismissalEnabled, ModalBuilder modal);
    ~VaskelItemModalPresentation() override;

    VaskelModalHost host() const { return m_host; }
    /// Under the window host, a change rebuilds the modal of the same item.
    std::optional<QVariant> contentRevision() const { return m_contentRevision; }
    void setContentRevision(const std::optional<QVariant> &revision);
    bool dismissOnOutsideTap() const { return m_dismissOnOutsideTap; }
    void setDismissOnOutsideTap(bool enabled);
    bool dismissalEnabled() const { return m_dismissalEnabled; }
    void setDismissalEnabled(bool enabled);

    bool isShown() const;
    /// The layer over the covered widget; null while nothing is shown.
    QWidget *overlay() const;
    /// The modal built for the present item; null while nothing is shown.
    QWidget *modal() const { return m_modal; }

public slots:
    /// Reads the binding again. Call it whenever the bound item changes. The local host
    /// rebuilds the modal each time; the window host only for another identity, another
    /// content revision or other dismissal flags.
    void update();
    /// Resets the bound item and closes the modal.
    void dismiss();

signals:
    void shownChanged(bool shown);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *coveredWidget() const;
    void open();
    void close();
    void rebuild(const QVariant &identity);
    void updateWindowHosted();
    void outsideClicked();
    void escapePressed();

    QPointer<QWidget> m_view;
    ItemBinding m_item;
    VaskelModalHost m_host;
    std::optional<QVariant> m_contentRevision;
    bool m_dismissOnOutsideTap;
    bool m_dismissalEnabled;
    ModalBuilder m_build;

    QPointer<QWidget> m_covered;
    QPointer<QWidget> m_overlay;
    QPointer<QWidget> m_modal;
    QList<QPointer<QWidget>> m_disabled; ///< widgets this presentation disabled
    QList<QPointer<QWidget>> m_hidden;   ///< widgets it hid from assistive technology
    QVariant m_builtIdentity;
    std::optional<QVariant> m_builtRevision;
    bool m_flagsChanged = false;
    // Window host: the registration in the root's store.
    QPointer<VaskelWindowModalStore> m_store;
    QUuid m_id = QUuid::createUuid();
    bool m_registered = false;
};

} // namespace VaskelDesktop
