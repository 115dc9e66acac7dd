#include "SharedUI/LanguageManager.h"

#include <QTest>

using namespace Qt::StringLiterals;
using VaskelDesktop::LanguageManager;

class LanguageManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void lookup_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("a key of a built-in table") << "test.greeting"
                                                   << "Hello";
        QTest::newRow("an unknown key is its own text") << "no.such.key"
                                                        << "no.such.key";
        QTest::newRow("empty key") << ""
                                   << "";
    }

    void lookup()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QCOMPARE(LanguageManager::localized(key), text);
    }

    void englishLocale()
    {
        QCOMPARE(LanguageManager::shared().locale().language(), QLocale::English);
    }
};

QTEST_GUILESS_MAIN(LanguageManagerTest)
#include "LanguageManagerTest.moc"
