#pragma once

#include <QLayout>
#include <QWidget>

namespace VaskelDesktop {

/// Keeps a page's content at most `maxWidth` wide (after 24 points of padding each side), pinned
/// to the top, and reports the width the column received in whole points, only when it changes.
class PageReadingColumn : public QWidget
{
    Q_OBJECT

public:
    PageReadingColumn(QWidget *content, int maxWidth, Qt::Alignment alignment = Qt::AlignTop | Qt::AlignLeft,
                      QWidget *parent = nullptr);

    /// The last measured width, rounded; 0 before the first layout.
    int measuredWidth() const { return m_measuredWidth; }
    /// The column width rule: the space left after the padding, at most `maxWidth`, halves
    /// rounded away from zero.
    static int columnWidth(double available, int maxWidth);
    /// The largest width reported by the reading columns inside `root`.
    static int reportedWidth(const QWidget *root);

signals:
    void measuredWidthChanged(int width);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void measure(double width);

    QWidget *m_content;
    int m_maxWidth;
    Qt::Alignment m_alignment;
    int m_measuredWidth = 0;
};

/// Places a track and a bar: the track over the whole bounds, the bar from the leading edge over
/// the fraction (clamped to 0…1) of the width. Its size is what is offered; 4 points high when no
/// height is given.
class ProportionalBarLayout : public QLayout
{
    Q_OBJECT

public:
    explicit ProportionalBarLayout(double fraction, QWidget *parent = nullptr);
    ~ProportionalBarLayout() override;

    void setFraction(double fraction);
    static double clampedFraction(double fraction);

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    double m_fraction;
    QList<QLayoutItem *> m_items;
};

} // namespace VaskelDesktop
