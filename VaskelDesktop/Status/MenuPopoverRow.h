#pragma once

#include <QAbstractButton>
#include <QColor>

#include <optional>

namespace VaskelDesktop {

/// One full-width action row of the status panel: a 16-point symbol, the title (wrapping, never
/// truncated) with an optional subtitle, and an optional trailing dot. At least 44 points high
/// with a subtitle, 32 without; the whole row takes clicks. Hover and press fill a rounded
/// rectangle; a press also scales the row to 98 %. Main thread.
class MenuPopoverRow : public QAbstractButton
{
    Q_OBJECT

public:
    MenuPopoverRow(const QString &icon, const QString &title, QWidget *parent = nullptr);

    void setSubtitle(const std::optional<QString> &subtitle);
    void setTint(const QColor &tint); ///< the symbol's colour; muted ink when invalid
    void setTrailingDot(bool shown);
    bool hasTrailingDot() const { return m_trailingDot; }
    bool isHovered() const { return m_hovered; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QRectF titleRect(int width) const;

    QString m_icon;
    std::optional<QString> m_subtitle;
    QColor m_tint;
    bool m_trailingDot = false;
    bool m_hovered = false;
};

} // namespace VaskelDesktop
