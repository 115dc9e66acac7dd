#pragma once

#include <QAbstractButton>
#include <QColor>

#include <optional>

class QVariantAnimation;

namespace VaskelDesktop {

/// The fill, border and ink a glass control shows in one state.
struct GlassControlColors
{
    QColor fill;
    QColor border;
    QColor ink;

    bool operator==(const GlassControlColors &) const = default;
};

/// The general button of the design system in six kinds. It paints a rounded fill, a 1-point
/// border and its text or symbol; hover and press ease in and out over 0.18 s. The whole rounded
/// area takes clicks and hover. Main thread.
class GlassButton : public QAbstractButton
{
    Q_OBJECT

public:
    enum class Kind { prominent, selected, quiet, outline, destructiveOutline, destructiveProminent };
    enum class RowControl { text, icon, circularIcon };

    struct Style
    {
        Kind kind = Kind::quiet;
        bool compact = false;
        std::optional<RowControl> rowControl;
        /// Picks another source of the same accent tokens; changes no colour.
        bool useDesignAccent = false;
        bool insetBorder = false;
        bool capsule = false;
    };

    static constexpr int kAnimationMs = 180;

    GlassButton(const QString &text, Style style, QWidget *parent = nullptr);

    /// A symbol drawn instead of (icon row controls) or before the text.
    void setSymbol(const QString &systemName);
    const QString &symbol() const { return m_symbol; }
    void setStyle(Style style);
    Style glassStyle() const { return m_style; }

    /// The colours of a kind in a state; `glass` is the glass switch where the button sits.
    static GlassControlColors colors(Kind kind, bool enabled, bool hovering, bool pressed,
                                     bool glass, bool dark);
    /// Radius 14 with circular corners for a capsule or a circular icon, else 12.
    static double cornerRadius(const Style &style);

    bool isHovering() const { return m_hovering; }
    /// The colours being painted now (moving toward the state's colours while animating).
    GlassControlColors shownColors() const { return m_shown; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    GlassControlColors targetColors() const;
    void animateToState();
    QFont labelFont() const;

    Style m_style;
    QString m_symbol;
    bool m_hovering = false;
    GlassControlColors m_shown;
    GlassControlColors m_from;
    GlassControlColors m_to;
    QVariantAnimation *m_animation;
};

/// A text link: accent, the strong accent while hovered or pressed, muted when disabled; the
/// underline only while hovered and enabled.
class GlassLinkButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit GlassLinkButton(const QString &text, QWidget *parent = nullptr);

    QColor inkColor() const;
    bool underlined() const { return m_hovering && isEnabled(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_hovering = false;
};

/// The clickable header row of a sidebar group. The row owns its hover state and passes it in;
/// the header paints a rounded fill, a team-glass card surface, an accent stroke and a hover
/// shadow. Paints only; no animation of its own.
class GroupHeaderButton : public QAbstractButton
{
    Q_OBJECT

public:
    struct Look
    {
        QColor fill;
        QColor stroke;
        /// Clear when there is no shadow.
        QColor shadow;

        bool operator==(const Look &) const = default;
    };

    explicit GroupHeaderButton(QWidget *content, QWidget *parent = nullptr);

    /// The look of a state: pressed or forced pressed gives the soft-border fill; hovered or
    /// active the accent wash (the soft accent when transparency is reduced); the stroke while
    /// active, or hovered and not pressed; the shadow only while hovered and not pressed.
    static Look look(bool hovered, bool active, bool pressed, bool forcedPressed,
                     bool reduceTransparency, bool dark);

    /// `onWallpaper` is carried but changes nothing drawn.
    void setState(bool onWallpaper, bool hovered, bool active, bool forcedPressed);
    Look currentLook() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_onWallpaper = false;
    bool m_hovered = false;
    bool m_active = false;
    bool m_forcedPressed = false;
};

/// Mixes two colours component-wise, `t` from 0 (`a`) to 1 (`b`).
QColor mixColors(const QColor &a, const QColor &b, double t);

} // namespace VaskelDesktop
