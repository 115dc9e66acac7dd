#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace BrivaneUI {

/// How a status chip looks; the caller chooses every colour and size.
struct StatusChipStyle
{
    QColor tint;                  ///< the text's colour
    std::optional<QColor> fill;   ///< capsule fill; none draws no fill
    std::optional<QColor> border; ///< one-pixel capsule outline inside the edge; none draws none
    qreal inset = 0;              ///< added left and right of the text
    qreal verticalInset = 0;      ///< added above and below the text
    std::optional<qreal> height;  ///< a fixed height; none leaves it to the text
    std::optional<qreal> minWidth;
    std::optional<qreal> maxWidth;
    bool compressible = false;     ///< may be narrower than its whole text, which is then cut
    bool fixedVerticalSize = false; ///< keeps its ideal height
    Qt::TextElideMode truncation = Qt::ElideRight;
};

/// A capsule holding one line of text: the short status, kind or count of something. Holds no
/// palette of its own and no state beyond its text and style. Main thread.
class StatusChip : public QWidget
{
    Q_OBJECT

public:
    StatusChip(const QString &text, const StatusChipStyle &style, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    const StatusChipStyle &style() const { return m_style; }
    void setStyle(const StatusChipStyle &style);

    /// The line as drawn at the chip's current width.
    QString visibleText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

    /// Lets a subclass settle its colours just before the chip is drawn (sizes stay as set).
    virtual void prepareStyle() {}
    StatusChipStyle &mutableStyle() { return m_style; }

private:
    void applySizePolicy();
    int idealWidth() const;
    int idealHeight() const;

    QString m_text;
    StatusChipStyle m_style;
};

} // namespace BrivaneUI
