/*
 * Checks that the toggle row only asks for a change and leaves its shown state to its owner.
 * Clicks and keys go in, `toggleRequested` comes out with the wanted value, and the row moves when
 * `setOn` is called. Each test puts a fresh row in a shown page, because clicks, focus and
 * geometry depend on a laid-out window.
 */
#include "Settings/SettingsToggleRow.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

struct Fixture
{
    QWidget page;
    QLabel *label = new QLabel(u"Launch at login"_s);
    SettingsToggleRow *row = new SettingsToggleRow(label);

    Fixture()
    {
        auto *layout = new QVBoxLayout(&page);
        // Makes the page the row's parent, so the page's destructor deletes the row although the
        // fixture holds a plain pointer.
        layout->addWidget(row);
        page.resize(400, 100);
        page.show();
    }

    // The geometry is relative to the box's parent, and callers use the point as a row position,
    // so the box has to sit directly in the row.
    QPoint switchCentre() const
    {
        const QCheckBox *box = row->findChild<QCheckBox *>();
        return box->geometry().center();
    }
};

} // namespace

class SettingsToggleRowTest : public QObject
{
    Q_OBJECT

private slots:
    void clickAnywhereAsksToFlip_data()
    {
        QTest::addColumn<bool>("onSwitch");
        QTest::addColumn<bool>("initiallyOn");

        QTest::newRow("on the label, off") << false << false;
        QTest::newRow("on the switch, off") << true << false;
        QTest::newRow("on the label, on") << false << true;
    }

    void clickAnywhereAsksToFlip()
    {
        QFETCH(bool, onSwitch);
        QFETCH(bool, initiallyOn);

        Fixture fixture;
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.page));
        // Set before the spy is attached, so the count below covers the click alone.
        fixture.row->setOn(initiallyOn);
        QSignalSpy requests(fixture.row, &SettingsToggleRow::toggleRequested);

        const QPoint where = onSwitch ? fixture.switchCentre() : fixture.label->geometry().center();
        QTest::mouseClick(fixture.row, Qt::LeftButton, {}, where);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).at(0).toBool(), !initiallyOn);
        // What it shows stays the owner's until the owner sets it.
        QCOMPARE(fixture.row->isOn(), initiallyOn);
        fixture.row->setOn(!initiallyOn);
        // Still one: `setOn` must not emit a request, or an owner that answers requests with it
        // would loop.
        QCOMPARE(requests.size(), 1);
    }

    void spaceAsksToFlip()
    {
        Fixture fixture;
        fixture.row->setFocus();
        QSignalSpy requests(fixture.row, &SettingsToggleRow::toggleRequested);
        QTest::keyClick(fixture.row, Qt::Key_Space);
        // Any other key must be ignored, so the count stays at the one request from Space.
        QTest::keyClick(fixture.row, Qt::Key_X);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).at(0).toBool(), true);
    }

    void disabledAroundItAsksNothing()
    {
        Fixture fixture;
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.page));
        QSignalSpy requests(fixture.row, &SettingsToggleRow::toggleRequested);
        // Qt passes the disabled state down to child widgets, so the row and its box are both
        // disabled without being touched.
        fixture.page.setEnabled(false);
        QTest::mouseClick(fixture.row, Qt::LeftButton, {}, fixture.switchCentre());
        QTest::keyClick(fixture.row, Qt::Key_Space);
        QCOMPARE(requests.size(), 0);
        QVERIFY(!fixture.row->findChild<QCheckBox *>()->isEnabled());
    }

    void takesTheFullWidthAtLeastRowHigh()
    {
        Fixture fixture;
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.page));
        QVERIFY(fixture.row->height() >= SettingsToggleRow::kMinimumHeight);
        QCOMPARE(SettingsToggleRow::kMinimumHeight, 28);
        const int margins = fixture.page.layout()->contentsMargins().left() +
                            fixture.page.layout()->contentsMargins().right();
        // With margins of 9 on each side, for example, the 400 wide page leaves 382 for the row.
        QCOMPARE(fixture.row->width(), fixture.page.width() - margins);
    }
};

QTEST_MAIN(SettingsToggleRowTest)

#include "SettingsToggleRowTest.moc"
