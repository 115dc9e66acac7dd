#pragma once

#include "Terminal/SidebarLookEasing.h"

#include <TerminalViewerCore/PaneRow.h>

#include <QAbstractButton>
#include <QColor>

#include <optional>

namespace BrivaneUI {
class ProviderIconView;
}

namespace VaskelDesktop {

class AgentStatusRing;

/// One pane of the sidebar's compact rail: a 28-point tab with the agent's provider icon, the
/// pane number and its activity ring, and a 4-point warning dot while the pane has open
/// questions. Team, role, agent, model and context use are its tooltip and spoken name. A click
/// emits `clicked`; hover, press and selection change only its look, eased over 0.18 s unless
/// motion is reduced. New inputs update it in place. Main thread.
class CompactPaneRailTabView : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kHeight = 28;
    static constexpr double kCornerRadius = 8;
    static constexpr int kAnimationMs = SidebarLookEasing::kDurationMs;

    struct Inputs
    {
        TerminalViewerCore::PaneRow row;
        QString teamTitle;
        bool isSelected = false;
        /// Used only when the row carries no member status.
        bool isAwaiting = false;
        int pendingAskCount = 0;

        bool operator==(const Inputs &) const = default;
    };

    /// What decides the tab's colours besides its inputs.
    struct Context
    {
        bool pressed = false;
        bool hovered = false;
        bool reduceTransparency = false;
        bool dark = false;
        bool glassWallpaperActive = false;
        bool continuousTerminalGlass = false;
        std::optional<double> wallpaperLuminance;

        /// The glass wallpaper is shown, the appearance is dark and terminal glass is off.
        bool onDarkWallpaper() const;
    };

    /// Fill, border and label ink of a tab.
    struct Look
    {
        QColor fill;
        QColor border;
        double borderWidth = 1;

        bool operator==(const Look &) const = default;
    };

    explicit CompactPaneRailTabView(const Inputs &inputs, QWidget *parent = nullptr);

    /// Updates the tab in place; nothing happens when the inputs are the same.
    void setInputs(const Inputs &inputs);
    const Inputs &inputs() const { return m_inputs; }

    /// "Team · Role · Agent · model · 42% ctx": the tooltip and spoken name.
    static QString summaryText(const TerminalViewerCore::PaneRow &row, const QString &teamTitle);
    /// The pane number shown: the id trimmed, without one leading "%".
    static QString numberText(const QString &paneId);
    /// The tab's fill, border and border width for its inputs in a context.
    static Look lookFor(const Inputs &inputs, const Context &context);
    static QColor labelColorFor(const TerminalViewerCore::PaneRow &row, const Context &context);

    /// The context the tab sits in now (its pointer, press and environment).
    Context context() const;
    /// The look the tab eases towards, and the one drawn at this moment.
    Look targetLook() const { return m_target; }
    Look shownLook() const { return m_shown; }
    bool isAnimating() const { return m_easing.isRunning(); }
    bool isHovered() const { return m_hovered; }
    QColor labelColor() const;
    QFont numberFont() const;
    /// Shown with selection: selected and not pressed.
    bool showsSelection() const;

    AgentStatusRing *ring() const { return m_ring; }
    BrivaneUI::ProviderIconView *icon() const { return m_icon; }
    /// The warning dot while the pane has open questions; null otherwise.
    QWidget *askDot() const { return m_dot; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void apply(const Inputs *previous);
    void refreshLook();
    void placeChildren();

    Inputs m_inputs;
    bool m_hovered = false;
    Look m_target;
    Look m_shown;
    Look m_from;
    SidebarLookEasing m_easing;
    AgentStatusRing *m_ring = nullptr;
    /// The appearance the ring was made for.
    bool m_ringDark = false;
    BrivaneUI::ProviderIconView *m_icon = nullptr;
    QWidget *m_dot = nullptr;
};

} // namespace VaskelDesktop
