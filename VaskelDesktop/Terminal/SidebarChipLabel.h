#pragma once

#include <QLabel>

namespace VaskelDesktop {

/// One line of text, cut at the tail with an ellipsis when it does not fit; it may shrink to
/// nothing. Takes no clicks, so the row under it stays one target. Main thread.
class SidebarChipLabel : public QLabel
{
    Q_OBJECT

public:
    explicit SidebarChipLabel(const QString &text = {}, QWidget *parent = nullptr);

    void setInk(const QColor &ink);
    QColor ink() const { return m_ink; }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_ink;
};

} // namespace VaskelDesktop
