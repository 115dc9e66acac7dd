#pragma once

#include <QLayout>
#include <QScrollArea>

#include <optional>

namespace VaskelDesktop {

/// A vertical scroll view never taller than its content: short content gives a short view,
/// long content takes what the parent offers and scrolls. No background or frame of its own.
/// Main thread.
class VaskelAdaptiveScrollView : public QScrollArea
{
    Q_OBJECT

public:
    /// A measured content height `measured` as the view's new height, given the current one:
    /// rounded up to a whole pixel and taken only when it differs by at least 0.5; none for a
    /// measurement that is not a finite positive number or changes nothing.
    static std::optional<int> acceptMeasurement(qreal measured, int current);

    /// Takes ownership of `content`.
    VaskelAdaptiveScrollView(bool showsIndicators, QWidget *content, QWidget *parent = nullptr);

    /// The last accepted content height; 0 before the first measurement.
    int contentHeight() const { return m_contentHeight; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void measure();

    int m_contentHeight = 0;
};

/// A layout for one child that caps the child's height at `maxHeight` (a negative cap counts
/// as 0); the child is placed at the top-leading corner and given the layout's bounds.
class VaskelMaxHeightLayout : public QLayout
{
    Q_OBJECT

public:
    explicit VaskelMaxHeightLayout(qreal maxHeight, QWidget *parent = nullptr);
    ~VaskelMaxHeightLayout() override;

    int maxHeight() const;

    void addItem(QLayoutItem *item) override;
    int count() const override { return m_item ? 1 : 0; }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    QSize maximumSize() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;

private:
    qreal m_maxHeight;
    QLayoutItem *m_item = nullptr;
};

} // namespace VaskelDesktop
