/*
 * Checks how a text is found for a locale: first a carried language is chosen, then the key is
 * looked up in one table of the bundle, with fallbacks when it is missing. The fallback tests read
 * a small fixture bundle with English and Korean, so their results do not depend on the shipped
 * wording. The last test reads the shipped bundle and walks the English .ts source to see that
 * each language has all its keys.
 */
#include <BrivaneUI/BrivaneUICopy.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <optional>

using namespace Qt::StringLiterals;
using namespace BrivaneUI;

// Lets the optional be a column type in the test data, so that "no default" and "a default" can
// stand in the same table.
Q_DECLARE_METATYPE(std::optional<QString>)

class BrivaneUICopyTest : public QObject
{
    Q_OBJECT

private slots:
    void choosesTheLanguage_data();
    void choosesTheLanguage();
    void fallsBack_data();
    void fallsBack();
    void missingBundleGivesTheDefaultOrTheKey();
    void shippedTablesCarryBothContexts_data();
    void shippedTablesCarryBothContexts();
};

// The region is dropped when the language is carried, so de_AT gives de. Chinese is matched by
// script: zh_CN is written in Simplified and gives zh_Hans, while zh_TW is Traditional and falls
// to English rather than to the wrong script.
void BrivaneUICopyTest::choosesTheLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("German of Austria takes German") << u"de_AT"_s << u"de"_s;
    QTest::newRow("Simplified Chinese of China") << u"zh_CN"_s << u"zh_Hans"_s;
    QTest::newRow("Traditional Chinese is not carried") << u"zh_TW"_s << u"en"_s;
    QTest::newRow("Korean") << u"ko_KR"_s << u"ko"_s;
    QTest::newRow("French is not carried") << u"fr_FR"_s << u"en"_s;
    QTest::newRow("American English") << u"en_US"_s << u"en"_s;
}

void BrivaneUICopyTest::choosesTheLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    const QStringList carried{u"de"_s, u"en"_s, u"ja"_s, u"ko"_s, u"zh_Hans"_s};
    QCOMPARE(BrivaneUICopy::preferredLocalization(carried, QLocale(locale)), expected);
}

// The order is the chosen language's text, then the caller's default, then the English text, then
// the key. For english.only in Korean this gives "Default" when a default is passed and "English
// only" when not.
void BrivaneUICopyTest::fallsBack_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("key");
    QTest::addColumn<std::optional<QString>>("defaultValue");
    QTest::addColumn<QString>("expected");
    const std::optional<QString> none;
    const std::optional<QString> fallback(u"Default"_s);
    QTest::newRow("the chosen language's text") << u"ko"_s << u"Pairing"_s << u"both.key"_s
                                                << none << u"한국어 둘 다"_s;
    QTest::newRow("the chosen text wins over a default")
        << u"ko"_s << u"Pairing"_s << u"both.key"_s << fallback << u"한국어 둘 다"_s;
    QTest::newRow("missing in Korean, English text")
        << u"ko"_s << u"Pairing"_s << u"english.only"_s << none << u"English only"_s;
    QTest::newRow("a default skips the English table")
        << u"ko"_s << u"Pairing"_s << u"english.only"_s << fallback << u"Default"_s;
    QTest::newRow("missing everywhere, the key")
        << u"ko"_s << u"Pairing"_s << u"no.such.key"_s << none << u"no.such.key"_s;
    QTest::newRow("missing everywhere in English, the default")
        << u"en"_s << u"Pairing"_s << u"no.such.key"_s << fallback << u"Default"_s;
    // The key exists in the table Other, as the next row shows, but a lookup in Pairing does not
    // search there and ends at the key.
    QTest::newRow("tables are separate") << u"ko"_s << u"Pairing"_s << u"other.key"_s << none
                                         << u"other.key"_s;
    QTest::newRow("another table of the same language")
        << u"ko"_s << u"Other"_s << u"other.key"_s << none << u"다른 표"_s;
    QTest::newRow("an uncarried language reads English")
        << u"fr"_s << u"Pairing"_s << u"both.key"_s << none << u"English both"_s;
}

void BrivaneUICopyTest::fallsBack()
{
    QFETCH(QString, locale);
    QFETCH(QString, table);
    QFETCH(QString, key);
    QFETCH(std::optional<QString>, defaultValue);
    QFETCH(QString, expected);
    // Candidates are tried in order; the first folder does not exist, so the fixture in the Qt
    // resources is taken.
    const auto bundle = CopyBundle::find({u"/no/such/folder"_s, u":/fixture/copy"_s});
    QVERIFY(bundle);
    QCOMPARE(bundle->folder(), u":/fixture/copy"_s);
    QCOMPARE(bundle->localizations(), (QStringList{u"en"_s, u"ko"_s}));
    QCOMPARE(BrivaneUICopy::text(bundle.get(), key, table, defaultValue, QLocale(locale)),
             expected);
}

void BrivaneUICopyTest::missingBundleGivesTheDefaultOrTheKey()
{
    QTemporaryDir empty;
    // The temporary folder exists but holds no tables, so existence alone does not make a bundle.
    QVERIFY(!CopyBundle::find({u"/no/such/folder"_s, empty.path()}));
    // A null bundle is allowed and skips straight to the default, or to the key when there is
    // none.
    QCOMPARE(BrivaneUICopy::text(nullptr, u"a.key"_s, u"Pairing"_s, u"Default"_s, QLocale()),
             u"Default"_s);
    QCOMPARE(BrivaneUICopy::text(nullptr, u"a.key"_s, u"Pairing"_s, std::nullopt, QLocale()),
             u"a.key"_s);
}

void BrivaneUICopyTest::shippedTablesCarryBothContexts_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("offline");
    QTest::newRow("en") << u"en_US"_s << u"Offline"_s;
    QTest::newRow("de") << u"de_DE"_s << u"Offline"_s;
    QTest::newRow("ja") << u"ja_JP"_s << u"オフライン"_s;
    QTest::newRow("ko") << u"ko_KR"_s << u"오프라인"_s;
    QTest::newRow("zh-Hans") << u"zh_CN"_s << u"离线"_s;
}

void BrivaneUICopyTest::shippedTablesCarryBothContexts()
{
    QFETCH(QString, locale);
    QFETCH(QString, offline);
    const auto shipped = CopyBundle::shared();
    QVERIFY(shipped);
    // Repeated calls give the same bundle, so the tables are shared and not held once per caller.
    QCOMPARE(shipped, CopyBundle::shared());
    const QLocale language(locale);
    QCOMPARE(BrivaneUICopy::text(u"surface.connection.offline"_s, u"ConnectionStatus"_s,
                                 std::nullopt, language),
             offline);
    const QString title = BrivaneUICopy::text(u"waiting_sync.title"_s, u"Pairing"_s,
                                              std::nullopt, language);
    QVERIFY(!title.isEmpty());
    // Getting the key back would mean that the lookup found nothing, since the key is the last
    // fallback.
    QVERIFY(title != u"waiting_sync.title"_s);
    // Every language carries every key of the English tables.
    QFile english(QStringLiteral(BRIVANEUI_TS_DIR "/brivaneui_en.ts"));
    QVERIFY(english.open(QIODevice::ReadOnly));
    QXmlStreamReader reader(&english);
    QString context;
    int keys = 0;
    const QString chosen = BrivaneUICopy::preferredLocalization(shipped->localizations(), language);
    // In a .ts file the name of a context comes before its messages, so the context last read
    // belongs to each source text that follows. The source text serves as the key.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == u"name")
            context = reader.readElementText();
        else if (reader.name() == u"source") {
            const QString key = reader.readElementText();
            // Asks the bundle for the chosen language directly. BrivaneUICopy::text would fall
            // back to English and hide a missing translation.
            QVERIFY2(shipped->text(chosen, context, key), qPrintable(chosen + u' ' + key));
            ++keys;
        }
    }
    // atEnd() is also true after a parse error, so without this check a broken file would look
    // like a short one.
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    // Proves that the loop really saw the keys; it must be raised or lowered when the English
    // tables gain or lose one.
    QCOMPARE(keys, 15);
}

QTEST_GUILESS_MAIN(BrivaneUICopyTest)

#include "BrivaneUICopyTest.moc"
