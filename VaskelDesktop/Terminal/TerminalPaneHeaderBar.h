#pragma once

#include "Terminal/PaneHeaderLayout.h"
#include "Terminal/TerminalHeaderConnection.h"

#include <ControlPlaneCore/PaneEntry.h>
#include <TerminalViewerCore/PaneGroup.h>
#include <TerminalViewerCore/PaneRow.h>

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QMenu;
class QStackedLayout;

namespace RelayClientCore {
class RelayClient;
}

namespace VaskelDesktop {

class ActiveMachineStore;
class AppLifecycleGate;
class GlobalMachineSwitcherControl;
class MyMacsStore;
class PaneHeaderInlineMachineSwitcherSlot;
class PaneIdBadge;
class PaneRoleBadge;
class TerminalCloseButton;
class TerminalHeaderConnectionIndicator;
class TerminalHostUsage;

/// The 34-point strip above the live pane. With a pane selected, one row whose items give way
/// as it narrows: the connection mark, the role badge, the title with the team's worker
/// activity, the processor and memory readout (only 540 points wide and more) with the pane's
/// number, the two attach buttons or the paperclip menu in their stead, and the machine
/// switcher; then the close button. Without one: the mark, a prompt, the switcher and the attach
/// buttons. Over a dark wallpaper its texts turn light and get a shadow. Main thread.
class TerminalPaneHeaderBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 34;
    static constexpr int kHostUsageMinimumWidth = PaneHeaderWidthViewport::kHostUsageMinimumWidth;

    using Mark = TerminalHeaderConnection;

    struct Content
    {
        Mark mark = Mark::Dot;
        /// The selected pane's row, found in the pane list's groups; none: nothing selected.
        std::optional<TerminalViewerCore::PaneRow> row;
        QString groupId;
        QString groupTitle;
        QString title;
        bool hasSelection = false;
        /// The model's answer whether the pane waits for the user (a member status decides
        /// first).
        bool awaiting = false;
        std::optional<PaneHeaderWorkerActivity> activity;
        /// A removal is under way: nothing can be closed.
        bool removing = false;
        /// A remote machine whose connection is unavailable: no readout at any width.
        bool usageUnavailable = false;
        /// The terminal surface is on screen; the readout runs only then.
        bool surfaceActive = true;
        /// The glass wallpaper is on and a picture is set.
        bool onWallpaper = false;
        bool signedIn = false;

        bool operator==(const Content &) const = default;
    };

    using PaneLookup =
        std::function<std::optional<ControlPlaneCore::PaneEntry>(const QString &paneId)>;

    /// Fills in the selected row, its group, the title and the worker activity: the first row
    /// carrying `paneId`, in group order; no such row leaves nothing selected.
    static void select(Content &content, const QList<TerminalViewerCore::PaneGroup> &groups,
                       const std::optional<QString> &paneId, const PaneLookup &pane);
    /// The team summary the activity counts: the group's first manager's, else the pane's own,
    /// else the first in the group that has one.
    static std::optional<BrivaneCore::TeamSummary>
    teamSummary(const TerminalViewerCore::PaneRow &row, const TerminalViewerCore::PaneGroup &group,
                const PaneLookup &pane);

    struct Options
    {
        /// The relay client a remote machine's readings come from.
        std::function<std::shared_ptr<RelayClientCore::RelayClient>()> relay;
        /// A readout of the tests' own; the header makes one otherwise.
        TerminalHostUsage *usage = nullptr;
        /// The time the readouts the header makes stamp and age their readings by; the
        /// system clock when empty.
        std::function<QDateTime()> usageClock;
        /// Attaches files (false) or images (true) to the selected pane; without it the header
        /// has no attach controls.
        std::function<void(bool imagesOnly)> attach;
        /// Closes the selected pane's view; without it the header has no close button.
        std::function<void()> close;
        /// The account's machines; without them no machine switcher is shown.
        MyMacsStore *machinePickerStore = nullptr;
        ActiveMachineStore *activeMachine = nullptr;
        /// The readout runs only while this says the application is in front and visible;
        /// none: no such condition.
        AppLifecycleGate *lifecycle = nullptr;
    };

    explicit TerminalPaneHeaderBar(Options options, QWidget *parent = nullptr);
    ~TerminalPaneHeaderBar() override;

    void setContent(const Content &content);
    const Content &content() const { return m_content; }
    /// Reads this machine (none) or the daemon of a remote one; the readout runs only while
    /// it is shown.
    void setUsageSource(std::optional<qint64> daemonId);

    /// The two inks: titles and controls, and quieter texts.
    QColor primaryText() const;
    QColor mutedText() const;
    bool fitsHostUsage() const;
    /// The plan the selected row has at its width now.
    PaneHeaderPriorityPlan plan() const;
    /// The readout as shown; empty when hidden.
    QString usageText() const;
    TerminalHostUsage *usage() const { return m_usage; }
    /// Whether `child` of the selected row has a place on screen.
    static bool isPlaced(const QWidget *child);

    TerminalHeaderConnectionIndicator *indicator() const;
    QWidget *selectedRow() const { return m_selectedRow; }
    QWidget *emptyRow() const { return m_emptyRow; }
    QWidget *prompt() const { return m_prompt; }
    QWidget *titleLabel() const { return m_title; }
    PaneRoleBadge *roleBadge() const { return m_role; }
    PaneIdBadge *paneIdBadge() const { return m_paneId; }
    PaneHeaderWorkerActivityBadge *workerBadge() const { return m_activity; }
    /// The attach buttons of the layout in use.
    QAbstractButton *attachFileButton() const;
    QAbstractButton *attachImageButton() const;
    QAbstractButton *attachMenuButton() const { return m_attachMenu; }
    /// The paperclip's menu while it is open; null otherwise.
    QMenu *attachMenu() const { return m_attachPopup; }
    QAbstractButton *closeButton() const;
    PaneHeaderInlineMachineSwitcherSlot *switcherSlot() const { return m_switcherSlot; }
    /// The switcher of the layout in use; null without a machine store.
    GlobalMachineSwitcherControl *machineSwitcher() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    /// The header band: the sidebar's chrome, so both read as one strip of glass.
    void paintEvent(QPaintEvent *event) override;

private:
    void build();
    void refresh();
    void refreshUsage();
    void followUsage();
    void openAttachMenu();

    Options m_options;
    Content m_content;
    std::optional<qint64> m_usageDaemon;
    bool m_usageStarted = false;
    bool m_dark = false;
    bool m_shown = false;
    TerminalHostUsage *m_usage = nullptr;
    PaneHeaderWidthViewport *m_viewport = nullptr;
    QStackedLayout *m_rows = nullptr;
    QWidget *m_emptyRow = nullptr;
    TerminalHeaderConnectionIndicator *m_emptyMark = nullptr;
    QWidget *m_prompt = nullptr;
    GlobalMachineSwitcherControl *m_emptySwitcher = nullptr;
    QAbstractButton *m_emptyAttachFile = nullptr;
    QAbstractButton *m_emptyAttachImage = nullptr;
    QWidget *m_selectedRow = nullptr;
    PaneHeaderPriorityLayout *m_priority = nullptr;
    TerminalHeaderConnectionIndicator *m_mark = nullptr;
    PaneRoleBadge *m_role = nullptr;
    QWidget *m_title = nullptr;
    PaneHeaderWorkerActivityBadge *m_activity = nullptr;
    QWidget *m_readout = nullptr;
    PaneIdBadge *m_paneId = nullptr;
    QAbstractButton *m_attachFile = nullptr;
    QAbstractButton *m_attachImage = nullptr;
    QAbstractButton *m_attachMenu = nullptr;
    QPointer<QMenu> m_attachPopup;
    PaneHeaderInlineMachineSwitcherSlot *m_switcherSlot = nullptr;
    TerminalCloseButton *m_close = nullptr;
};

} // namespace VaskelDesktop
