#include <RelayClientCore/DaemonTokenStore.h>

#include <QTest>

using namespace Qt::StringLiterals;
using namespace RelayClientCore;

Q_DECLARE_METATYPE(std::optional<QString>)

class DaemonTokenStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("token");
        const std::optional<QString> none;
        QTest::newRow("plain entry") << u"DAEMON_TOKEN=abc"_s << std::optional(u"abc"_s);
        QTest::newRow("spaces and tabs around line and value")
            << u"RELAY=x\n \tDAEMON_TOKEN= abc\t\nOTHER=1"_s << std::optional(u"abc"_s);
        QTest::newRow("the first entry wins, even when empty")
            << u"DAEMON_TOKEN=\nDAEMON_TOKEN=late"_s << none;
        QTest::newRow("a space before the equals sign is another key")
            << u"DAEMON_TOKEN =abc"_s << none;
        QTest::newRow("no entry") << u"# nothing here\n"_s << none;
        QTest::newRow("a carriage return is part of the value")
            << u"DAEMON_TOKEN=abc\r\n"_s << std::optional(u"abc\r"_s);
    }
    void parse()
    {
        QFETCH(QString, text);
        QTEST(DaemonTokenStore::parse(text), "token");
    }
};

QTEST_GUILESS_MAIN(DaemonTokenStoreTest)
#include "DaemonTokenStoreTest.moc"
