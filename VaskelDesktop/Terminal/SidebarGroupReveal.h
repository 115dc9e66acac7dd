#pragma once

#include <QWidget>

namespace VaskelDesktop {

/// The rows of one sidebar group in a box that can ease its height from nothing to full, or
/// back, over 0.18 s; the rows keep their own sizes and the box clips them meanwhile. Main
/// thread.
class SidebarGroupReveal : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDurationMs = 180;

    explicit SidebarGroupReveal(QWidget *parent = nullptr);

    /// Where the rows go: give it the layout.
    QWidget *content() const { return m_content; }

    /// Starts the ease `elapsedMs` into it (a list rebuilt meanwhile picks the ease up where it
    /// was). A closing box takes no clicks and is deleted at the end.
    void ease(bool opening, int elapsedMs);
    bool isEasing() const { return m_easing; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeContent();

    QWidget *m_content;
    bool m_easing = false;
};

} // namespace VaskelDesktop
