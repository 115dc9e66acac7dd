#include <BrivaneCore/RawTerminalKeyMapBytesGenerated.h>

#include <QTest>

namespace Keys = BrivaneCore::RawTerminalKeyMapBytesGenerated;

class RawTerminalKeyMapBytesGeneratedTest : public QObject
{
    Q_OBJECT

private slots:
    void keyBytes_data();
    void keyBytes();
    void functionKeyBytes_data();
    void functionKeyBytes();
};

void RawTerminalKeyMapBytesGeneratedTest::keyBytes_data()
{
    QTest::addColumn<QByteArrayView>("bytes");
    QTest::addColumn<QByteArray>("hex");

    QTest::newRow("escape") << Keys::Fixed::escape << QByteArray("1b");
    QTest::newRow("tab") << Keys::Fixed::tab << QByteArray("09");
    QTest::newRow("enter") << Keys::Fixed::enter << QByteArray("0d");
    QTest::newRow("backspace") << Keys::Fixed::backspace << QByteArray("7f");
    QTest::newRow("space") << Keys::Fixed::space << QByteArray("20");
    QTest::newRow("up") << Keys::Fixed::up << QByteArray("1b5b41");
    QTest::newRow("down") << Keys::Fixed::down << QByteArray("1b5b42");
    QTest::newRow("right") << Keys::Fixed::right << QByteArray("1b5b43");
    QTest::newRow("left") << Keys::Fixed::left << QByteArray("1b5b44");
    QTest::newRow("insert") << Keys::Fixed::insert << QByteArray("1b5b327e");
    QTest::newRow("home") << Keys::Fixed::home << QByteArray("1b5b48");
    QTest::newRow("page up") << Keys::Fixed::pageUp << QByteArray("1b5b357e");
    QTest::newRow("delete") << Keys::Fixed::deleteKey << QByteArray("1b5b337e");
    QTest::newRow("end") << Keys::Fixed::end << QByteArray("1b5b46");
    QTest::newRow("page down") << Keys::Fixed::pageDown << QByteArray("1b5b367e");
    QTest::newRow("tilde") << Keys::Fixed::tilde << QByteArray("7e");
    QTest::newRow("back tab") << Keys::Fixed::backTab << QByteArray("1b5b5a");
    QTest::newRow("print screen sends nothing") << Keys::Fixed::printScreen << QByteArray();
    QTest::newRow("scroll lock sends nothing") << Keys::Fixed::scrollLock << QByteArray();
    QTest::newRow("pause sends nothing") << Keys::Fixed::pause << QByteArray();
    QTest::newRow("application up") << Keys::Application::up << QByteArray("1b4f41");
    QTest::newRow("application down") << Keys::Application::down << QByteArray("1b4f42");
    QTest::newRow("application right") << Keys::Application::right << QByteArray("1b4f43");
    QTest::newRow("application left") << Keys::Application::left << QByteArray("1b4f44");
}

void RawTerminalKeyMapBytesGeneratedTest::keyBytes()
{
    QFETCH(QByteArrayView, bytes);
    QFETCH(QByteArray, hex);

    QCOMPARE(bytes.toByteArray().toHex(), hex);
}

void RawTerminalKeyMapBytesGeneratedTest::functionKeyBytes_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("hex");

    QTest::newRow("F0 does not exist") << 0 << false << QByteArray();
    QTest::newRow("F1") << 1 << true << QByteArray("1b4f50");
    QTest::newRow("F2") << 2 << true << QByteArray("1b4f51");
    QTest::newRow("F3") << 3 << true << QByteArray("1b4f52");
    QTest::newRow("F4") << 4 << true << QByteArray("1b4f53");
    QTest::newRow("F5") << 5 << true << QByteArray("1b5b31357e");
    QTest::newRow("F6") << 6 << true << QByteArray("1b5b31377e");
    QTest::newRow("F7") << 7 << true << QByteArray("1b5b31387e");
    QTest::newRow("F8") << 8 << true << QByteArray("1b5b31397e");
    QTest::newRow("F9") << 9 << true << QByteArray("1b5b32307e");
    QTest::newRow("F10") << 10 << true << QByteArray("1b5b32317e");
    QTest::newRow("F11 skips 22") << 11 << true << QByteArray("1b5b32337e");
    QTest::newRow("F12") << 12 << true << QByteArray("1b5b32347e");
    QTest::newRow("F13 does not exist") << 13 << false << QByteArray();
}

void RawTerminalKeyMapBytesGeneratedTest::functionKeyBytes()
{
    QFETCH(int, number);
    QFETCH(bool, found);
    QFETCH(QByteArray, hex);

    const auto &keys = Keys::function();
    QCOMPARE(keys.size(), 12);
    const auto key = keys.constFind(number);
    QCOMPARE(key != keys.cend(), found);
    if (found)
        QCOMPARE(key->toByteArray().toHex(), hex);
}

QTEST_GUILESS_MAIN(RawTerminalKeyMapBytesGeneratedTest)

#include "RawTerminalKeyMapBytesGeneratedTest.moc"
