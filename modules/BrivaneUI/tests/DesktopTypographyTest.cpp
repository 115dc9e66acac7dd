/*
 * Checks the two text sizes a typography holds, one for the interface and one for the terminal. A
 * stored or assigned value is rounded to a whole number and held within the range of its size, 11
 * to 16 for the interface and 9 to 28 for the terminal, and a value that is no finite number gives
 * 11. Both ways in, the constructor and the setters, follow these rules, and a setter signals only
 * when the resulting size differs from the current one.
 */
#include <BrivaneUI/DesktopTypography.h>

#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;
using namespace BrivaneUI;

class DesktopTypographyTest : public QObject
{
    Q_OBJECT

private slots:
    void storedInterfaceSize_data();
    void storedInterfaceSize();
    void storedTerminalSize_data();
    void storedTerminalSize();
    void assignmentIsNormalisedAndNotifiesOnlyOnChange();
    void sharedStartsAtTheDefault();
};

void DesktopTypographyTest::storedInterfaceSize_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<double>("expected");

    QTest::newRow("missing") << QVariant() << 11.0;
    QTest::newRow("in range") << QVariant(14.0) << 14.0;
    QTest::newRow("half rounds away from zero") << QVariant(13.5) << 14.0;
    QTest::newRow("below the range") << QVariant(10.0) << 11.0;
    // Too large a number takes the nearest limit, whereas one that cannot be used at all takes the
    // default.
    QTest::newRow("above the range") << QVariant(17.0) << 16.0;
    QTest::newRow("far above the range") << QVariant(20.0) << 16.0;
    QTest::newRow("number read back from an INI file") << QVariant(u"12.5"_s) << 13.0;
    QTest::newRow("text that is no number") << QVariant(u"large"_s) << 11.0;
    QTest::newRow("not a number") << QVariant(std::numeric_limits<double>::quiet_NaN()) << 11.0;
    QTest::newRow("infinite") << QVariant(std::numeric_limits<double>::infinity()) << 11.0;
}

void DesktopTypographyTest::storedInterfaceSize()
{
    QFETCH(QVariant, stored);
    QFETCH(double, expected);

    QCOMPARE(DesktopTypography::storedInterfaceSize(stored), expected);
    // The constructor must agree with the static function, so the same row is checked through
    // both.
    QCOMPARE(DesktopTypography(stored).interfaceSize(), expected);
}

void DesktopTypographyTest::storedTerminalSize_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<double>("expected");

    QTest::newRow("missing") << QVariant() << 11.0;
    QTest::newRow("below the range") << QVariant(8.0) << 9.0;
    QTest::newRow("above the range") << QVariant(30.0) << 28.0;
    QTest::newRow("rounded down") << QVariant(12.4) << 12.0;
    QTest::newRow("text that is no number") << QVariant(u"big"_s) << 11.0;
    QTest::newRow("not a number") << QVariant(std::numeric_limits<double>::quiet_NaN()) << 11.0;
}

void DesktopTypographyTest::storedTerminalSize()
{
    QFETCH(QVariant, stored);
    QFETCH(double, expected);

    QCOMPARE(DesktopTypography::storedTerminalSize(stored), expected);
    // The empty first argument is the stored interface size, which therefore stays at its default
    // whatever the terminal row holds.
    const DesktopTypography typography({}, nullptr, stored);
    QCOMPARE(typography.terminalSize(), expected);
    QCOMPARE(typography.interfaceSize(), 11.0); // each size from its own value
}

void DesktopTypographyTest::assignmentIsNormalisedAndNotifiesOnlyOnChange()
{
    DesktopTypography typography;
    QSignalSpy changes(&typography, &DesktopTypography::interfaceSizeChanged);

    // Starting from 11, the four assignments give 16, 16, 11 and 11, so just the first and the
    // third send a signal.
    typography.setInterfaceSize(20);
    QCOMPARE(typography.interfaceSize(), 16.0);
    typography.setInterfaceSize(15.6); // normalises to the same 16
    typography.setInterfaceSize(std::numeric_limits<double>::infinity());
    QCOMPARE(typography.interfaceSize(), 11.0);
    typography.setInterfaceSize(11);

    QCOMPARE(changes.size(), 2);
    // The signal carries the normalised size, 16, and not the 20 that was assigned.
    QCOMPARE(changes.at(0).at(0).toDouble(), 16.0);
    QCOMPARE(changes.at(1).at(0).toDouble(), 11.0);

    QSignalSpy terminal(&typography, &DesktopTypography::terminalSizeChanged);
    typography.setTerminalSize(30);
    QCOMPARE(typography.terminalSize(), 28.0);
    typography.setTerminalSize(27.6); // the same 28
    typography.setTerminalSize(std::numeric_limits<double>::quiet_NaN());
    QCOMPARE(typography.terminalSize(), 11.0);
    QCOMPARE(terminal.size(), 2);
    QCOMPARE(changes.size(), 2); // the interface size did not move
}

void DesktopTypographyTest::sharedStartsAtTheDefault()
{
    // Both calls must return the same object, not equal copies.
    QCOMPARE(&DesktopTypography::shared(), &DesktopTypography::shared());
    // This holds because the other tests change typographies of their own and leave the shared one
    // alone.
    QCOMPARE(DesktopTypography::shared().interfaceSize(), DesktopTypography::kDefaultInterfaceSize);
}

QTEST_GUILESS_MAIN(DesktopTypographyTest)

#include "DesktopTypographyTest.moc"
