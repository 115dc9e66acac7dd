#pragma once

#include "Terminal/SidebarLookEasing.h"

#include <TerminalViewerCore/PaneRow.h>

#include <QAbstractButton>
#include <QColor>

#include <optional>


namespace VaskelDesktop {

class AgentStatusRing;
class PaneRowKindPill;
class SidebarChipLabel;

/// One pane in the full sidebar, a two-line card that is its own button: the agent-kind pill,
/// the window.pane coordinate and the status ring above; the model and the pane number below.
/// The card's fill, border and shadow follow selection, hover and the button's pressed state;
/// hover and selection ease over 0.18 s, at once when motion is reduced. A stale pane is drawn
/// at 0.45. Takes new inputs without being recreated. Main thread.
class PaneRowView : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kAnimationMs = SidebarLookEasing::kDurationMs;
    static constexpr double kStaleOpacity = 0.45;
    static constexpr int kChipWidth = 48;

    /// What equality compares: an unchanged value is not redrawn.
    struct Inputs
    {
        TerminalViewerCore::PaneRow row;
        bool isSelected = false;
        bool isAwaiting = false;
        int pendingAskCount = 0;
        std::optional<QString> projectTitle;

        bool operator==(const Inputs &) const = default;
    };

    /// Where the card is drawn and what state it shows.
    struct CardState
    {
        /// The selection look (the override when there is one).
        bool selected = false;
        /// The selection input itself: decides the accent border.
        bool isSelected = false;
        bool pressed = false;
        bool hovered = false;
        bool reduceTransparency = false;
        bool onWallpaper = false;
        std::optional<double> wallpaperLuminance;
        bool dark = false;

        bool operator==(const CardState &) const = default;
    };
    /// How the card is painted.
    struct CardLook
    {
        QColor fill;
        QColor border;
        double borderWidth = 1;
        double shadowOpacity = 0;
        double shadowRadius = 3;
        double shadowOffset = 1;

        bool operator==(const CardLook &) const = default;
        /// `from` at 0, `to` at 1.
        static CardLook blend(const CardLook &from, const CardLook &to, double t);
    };
    static CardLook cardLook(const CardState &state);

    explicit PaneRowView(const Inputs &inputs, double rowCornerRadius = 8,
                         double wallpaperTransparency = 1, QWidget *parent = nullptr);

    /// Redraws only when `inputs` differ from those shown.
    void setInputs(const Inputs &inputs);
    const Inputs &inputs() const { return m_inputs; }
    void setPressedForRenderTest(std::optional<bool> pressed);
    void setSelectedOverride(std::optional<bool> selected);
    double wallpaperTransparency() const { return m_wallpaperTransparency; }

    /// H = max(50, max(16, L) + L + 18) for the interface font's line height L.
    static int rowHeight(double interfaceSize);
    /// The row's spoken label: its full label, " · Manager · " or " · ", its status summary.
    static QString accessibleLabel(const TerminalViewerCore::PaneRow &row, bool awaiting);
    /// The model chip: the model label with runs of white space collapsed; the not-reported
    /// text when absent, blank or "-".
    static QString modelText(const TerminalViewerCore::PaneRow &row);

    bool isHovered() const { return m_hovered; }
    /// The state and look the card is heading for, and the look drawn now.
    CardState cardState() const;
    CardLook targetLook() const { return cardLook(cardState()); }
    CardLook shownLook() const { return m_shown; }
    bool isAnimating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void nextCheckState() override {}
    /// The rounded card, not its corners.
    bool hitButton(const QPoint &pos) const override;

private:
    void apply(bool first);
    void refreshLook(bool animate);
    void refreshInks();
    void refreshRing();

    Inputs m_inputs;
    double m_radius;
    double m_wallpaperTransparency;
    std::optional<bool> m_pressedForRenderTest;
    std::optional<bool> m_selectedOverride;
    bool m_hovered = false;
    CardLook m_shown;
    CardLook m_from;
    CardLook m_to;
    SidebarLookEasing m_easing;
    PaneRowKindPill *m_pill = nullptr;
    SidebarChipLabel *m_coordinate = nullptr;
    QWidget *m_ringSlot = nullptr;
    AgentStatusRing *m_ring = nullptr;
    int m_ringState = -1;
    SidebarChipLabel *m_model = nullptr;
    SidebarChipLabel *m_paneNumber = nullptr;
};

} // namespace VaskelDesktop
