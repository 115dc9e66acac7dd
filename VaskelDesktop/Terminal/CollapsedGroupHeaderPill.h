#pragma once

#include "Terminal/SidebarLookEasing.h"

#include <QAbstractButton>
#include <QColor>
#include <QLocale>

#include <optional>

namespace VaskelDesktop {

class AgentStatusRing;

/// The header of one group in the sidebar's compact rail: a full-width 32-point button with the
/// group's activity ring (working while a pane runs) and its title, tinted while the group is
/// the active one or expanded, bordered while active. Its tooltip gives the pane count and the
/// running panes; assistive technology hears the title and, for the active group, that it is
/// the active team. A click emits `clicked`. New inputs update it in place. Main thread.
class CollapsedGroupHeaderPill : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kHeight = 32;
    static constexpr double kCornerRadius = 8;
    static constexpr int kAnimationMs = SidebarLookEasing::kDurationMs;

    struct Inputs
    {
        QString title;
        /// Panes in the group as shown.
        int count = 0;
        int runningCount = 0;
        bool isStale = false;
        bool isActive = false;
        bool isCollapsed = true;

        bool operator==(const Inputs &) const = default;
    };

    /// The two inks of the content row.
    struct Inks
    {
        QColor strong;
        QColor muted;
    };

    explicit CollapsedGroupHeaderPill(const Inputs &inputs, QWidget *parent = nullptr);

    /// Updates the pill in place; nothing happens when the inputs are the same.
    void setInputs(const Inputs &inputs);
    const Inputs &inputs() const { return m_inputs; }

    /// "Title · 1,234 (3 running)", numbers written as `locale` writes them.
    static QString helpText(const Inputs &inputs, const QLocale &locale);
    /// The inks for a wallpaper state and appearance.
    static Inks inksFor(bool glassWallpaperActive, bool continuousTerminalGlass, bool dark);

    /// Active or expanded.
    bool isHighlighted() const;
    bool isHovered() const { return m_hovered; }
    QColor fillColor() const;
    QColor borderColor() const;
    /// The content ink the pill eases towards, and the one drawn now.
    QColor targetInk() const { return m_targetInk; }
    QColor shownInk() const { return m_shownInk; }
    bool isAnimating() const { return m_easing.isRunning(); }
    QFont titleFont() const;
    AgentStatusRing *ring() const { return m_ring; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void apply(const Inputs *previous);
    void refreshInk();
    void showInk(const QColor &ink);
    bool isDarkHere() const;

    Inputs m_inputs;
    bool m_hovered = false;
    QColor m_targetInk;
    QColor m_shownInk;
    QColor m_fromInk;
    SidebarLookEasing m_easing;
    AgentStatusRing *m_ring = nullptr;
    /// The appearance the ring was made for.
    bool m_ringDark = false;
};

} // namespace VaskelDesktop
