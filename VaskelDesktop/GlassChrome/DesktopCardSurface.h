#pragma once

#include "GlassChrome/GlassSurfaceRules.h"

#include <QWidget>

#include <optional>

namespace VaskelDesktop {

/// A card's backing behind its content (the content is this widget's layout): a rounded fill of
/// the card colour at the opacity its placement gives, an optional material, a selection wash and
/// border, an optional shadow and, for team glass, a lit top rim. Marks its content as inside a
/// glass container. Paints only; never takes a click from its content. Main thread.
class DesktopCardSurface : public QWidget
{
    Q_OBJECT

public:
    using Role = WallpaperSurfaceTokens::DesktopCardRole;

    explicit DesktopCardSurface(Role role = Role::content, QWidget *parent = nullptr);

    void setSelected(bool selected);
    void setRole(Role role);
    /// A shadow; absent follows the placement (cards inside a page surface cast one).
    void setShadow(std::optional<bool> shadow);
    void setTeamGlass(bool teamGlass);
    void setCornerRadius(double radius);

    bool isSelected() const { return m_selected; }
    /// What the card draws where it sits now.
    GlassSurfaceRules::Backing backing() const;
    bool castsShadow() const;
    /// The backing's rectangle (inside the shadow's margin).
    QRectF bodyRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void updateMargins();

    Role m_role;
    bool m_selected = false;
    std::optional<bool> m_shadow;
    bool m_teamGlass = false;
    double m_radius = 12;
};

/// A large region's backing (a list panel, the sidebar of panes): the tint at the opacity its
/// placement gives, an optional material and a hairline; as a panes sidebar it takes the rail
/// chrome instead and draws no border. Marks its content as inside a glass container.
class DesktopContainerSurface : public QWidget
{
    Q_OBJECT

public:
    DesktopContainerSurface(double cornerRadius, bool panesSidebar, QColor tint,
                            QWidget *parent = nullptr);

    GlassSurfaceRules::Backing backing() const;
    GlassSurfaceRules::RailChrome railChrome() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_radius;
    bool m_panesSidebar;
    QColor m_tint;
};

/// The rail chrome where `widget` sits.
GlassSurfaceRules::RailChrome railChromeAt(const QWidget *widget);
/// Paints the rail chrome of a sidebar or header band into `rect` for `widget`'s placement.
void paintRailChrome(QPainter &painter, const QRectF &rect, const QWidget *widget);

} // namespace VaskelDesktop
