#pragma once

#include "GlassChrome/GlassButton.h"

#include <QColor>
#include <QLabel>
#include <QWidget>

#include <optional>

namespace VaskelDesktop {

/// A shared symbol of `side` points in one ink; a symbol the set lacks draws its fallback text.
class AgentsSymbolView : public QWidget
{
    Q_OBJECT

public:
    AgentsSymbolView(const QString &symbol, QColor ink, int side, QWidget *parent = nullptr);

    const QString &symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    QColor m_ink;
};

/// The context usage bar: a 4-point track with its value and the percentage after it.
class AgentsContextBar : public QWidget
{
    Q_OBJECT

public:
    AgentsContextBar(double fraction, int percent, QColor ink, int barWidth,
                     QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fraction;
    int m_percent;
    QColor m_ink;
    int m_barWidth;
};

/// A one-line label that draws its text cut with "…" when narrower than it; `text()` stays whole.
class AgentsElidingLabel : public QLabel
{
    Q_OBJECT

public:
    explicit AgentsElidingLabel(const QString &text, QWidget *parent = nullptr);
    /// The text as drawn at the current width.
    QString shownText() const;
    /// The least width that still shows a letter of the text (the whole text when shorter).
    int minimumReadableWidth() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

/// A status chip: its text on a tinted capsule of the tone's ink.
class AgentsStatusChip : public AgentsElidingLabel
{
    Q_OBJECT

public:
    enum class Tone { info, warn, error };
    AgentsStatusChip(const QString &text, Tone tone, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Tone m_tone;
};

/// The pieces after a member's name, left to right at their own widths. When the row is too
/// narrow the piece that meets the edge is cut with "…" if a letter of it still fits; it and the
/// pieces after it are hidden otherwise.
class AgentsRowDetail : public QWidget
{
    Q_OBJECT

public:
    explicit AgentsRowDetail(QWidget *parent = nullptr);
    void addPiece(QWidget *piece);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void place();
    QList<QWidget *> m_pieces;
};

/// A glass button style of `kind`.
GlassButton::Style agentsButtonStyle(GlassButton::Kind kind, bool capsule = false,
                                     std::optional<GlassButton::RowControl> rowControl = {},
                                     bool designAccent = false);

/// Whether `widget` sits in the dark appearance.
bool agentsIsDark(const QWidget *widget);

} // namespace VaskelDesktop
