/*
 * Checks the sizing rules of a scroll view that grows with its content until the room runs out,
 * and of a layout that caps the height of its child. The filter for height measurements is tested
 * first as a pure function. The view is then placed in a real window of known height, while the
 * capping layout is given its geometry directly and needs no window on screen.
 */
#include "SharedUI/VaskelAdaptiveScrollView.h"

#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <limits>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

// Lets the optional act as a column type in the table; it has to be declared at global scope.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

/// Content of a fixed height.
QWidget *block(int height)
{
    auto *content = new QWidget;
    // Equal minimum and maximum heights leave a layout no choice, so the content's height is
    // exactly the number in the table.
    content->setMinimumHeight(height);
    content->setMaximumHeight(height);
    return content;
}

} // namespace

class VaskelAdaptiveScrollViewTest : public QObject
{
    Q_OBJECT

private slots:
    void acceptsMeasurements_data();
    void acceptsMeasurements();
    void asTallAsItsContentUpToTheRoom_data();
    void asTallAsItsContentUpToTheRoom();
    void maxHeightLayoutCapsItsChild_data();
    void maxHeightLayoutCapsItsChild();
};

// A result of nullopt means that the current height stays. Accepted values are rounded up, so
// 120.2 becomes 121; 120.9 also gives 121, and with 121 already current there is nothing to
// change.
void VaskelAdaptiveScrollViewTest::acceptsMeasurements_data()
{
    QTest::addColumn<double>("measured");
    QTest::addColumn<int>("current");
    QTest::addColumn<std::optional<int>>("expected");
    const std::optional<int> none;
    QTest::newRow("first measurement rounds up") << 120.2 << 0 << std::optional(121);
    QTest::newRow("within the same pixel changes nothing") << 120.9 << 121 << none;
    QTest::newRow("a real change") << 300.0 << 121 << std::optional(300);
    QTest::newRow("zero is ignored") << 0.0 << 121 << none;
    QTest::newRow("negative is ignored") << -5.0 << 121 << none;
    // Converting infinity or NaN to int is undefined behaviour in C++, so both must be rejected
    // before a height is derived from them.
    QTest::newRow("infinite is ignored") << std::numeric_limits<double>::infinity() << 121 << none;
    QTest::newRow("not a number is ignored") << std::numeric_limits<double>::quiet_NaN() << 121
                                             << none;
}

void VaskelAdaptiveScrollViewTest::acceptsMeasurements()
{
    QFETCH(double, measured);
    QFETCH(int, current);
    QFETCH(std::optional<int>, expected);
    QCOMPARE(VaskelAdaptiveScrollView::acceptMeasurement(measured, current), expected);
}

void VaskelAdaptiveScrollViewTest::asTallAsItsContentUpToTheRoom_data()
{
    QTest::addColumn<int>("contentHeight");
    QTest::addColumn<bool>("indicators");
    QTest::addColumn<int>("expected");
    QTest::newRow("short content, short view") << 120 << true << 120;
    // The room is the 500-pixel height given to the parent window in the test.
    QTest::newRow("long content takes the room and scrolls") << 900 << true << 500;
    QTest::newRow("long content without indicators") << 900 << false << 500;
}

void VaskelAdaptiveScrollViewTest::asTallAsItsContentUpToTheRoom()
{
    QFETCH(int, contentHeight);
    QFETCH(bool, indicators);
    QFETCH(int, expected);
    QWidget parent;
    auto *column = new QVBoxLayout(&parent);
    column->setContentsMargins(0, 0, 0, 0);
    auto *view = new VaskelAdaptiveScrollView(indicators, block(contentHeight));
    column->addWidget(view);
    // The stretch takes the space the view leaves: with 120 pixels of content, the remaining 380
    // go here and the view is not pulled taller.
    column->addStretch();
    parent.resize(300, 500);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QTRY_COMPARE(view->height(), expected);
    QCOMPARE(view->contentHeight(), contentHeight);
    // For content of 900 in a room of 500 the scroll range must be above 0; for 120 in 120 it must
    // be 0. This holds with and without indicators, so hiding the bar does not stop the content
    // from being scrollable.
    const bool scrolls = contentHeight > expected;
    QCOMPARE(view->verticalScrollBar()->maximum() > 0, scrolls);
    QCOMPARE(view->verticalScrollBarPolicy(),
             indicators ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (!indicators)
        QVERIFY(!view->verticalScrollBar()->isVisible());
}

void VaskelAdaptiveScrollViewTest::maxHeightLayoutCapsItsChild_data()
{
    QTest::addColumn<double>("maxHeight");
    QTest::addColumn<int>("offered");
    QTest::addColumn<int>("expected");
    QTest::newRow("offered more than the cap") << 600.0 << 800 << 600;
    QTest::newRow("offered less than the cap") << 600.0 << 400 << 400;
    QTest::newRow("a negative cap counts as 0") << -10.0 << 400 << 0;
}

void VaskelAdaptiveScrollViewTest::maxHeightLayoutCapsItsChild()
{
    QFETCH(double, maxHeight);
    QFETCH(int, offered);
    QFETCH(int, expected);
    QWidget host;
    auto *layout = new VaskelMaxHeightLayout(maxHeight, &host);
    auto *child = new QWidget;
    // An expanding child accepts whatever height it is offered, so its geometry shows the layout's
    // cap and not a preference of its own.
    child->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(child);
    layout->setGeometry(QRect(0, 0, 320, offered));
    // With a cap of 600, an offer of 800 gives the child 600 and an offer of 400 gives it 400. The
    // child stays at the top, and the width is not limited.
    QCOMPARE(child->geometry(), QRect(0, 0, 320, expected));
    // A cap of -10 is treated as max(0, -10) = 0, so the layout never reports a negative maximum.
    QVERIFY(layout->maximumSize().height() <= std::max(0, int(maxHeight)));
    QCOMPARE(layout->count(), 1);
    // Without a child the layout is zero by zero.
    QCOMPARE(VaskelMaxHeightLayout(100).sizeHint(), QSize(0, 0));
}

QTEST_MAIN(VaskelAdaptiveScrollViewTest)

#include "VaskelAdaptiveScrollViewTest.moc"
