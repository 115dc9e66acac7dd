/*
 * Checks how LanguageManager chooses a language and finds the text for a key. A lookup tries the
 * language's own table, then the copy for that language, then the English table, then the English
 * copy, and ends at the key itself. Further tests cover the stored choice, how a list of preferred
 * system languages becomes a supported one, the separate rule for board tab titles, and qtTrId
 * following the manager. The compiled fixture tables stand behind the lookups, and a few tests
 * also go through the shared defaults, which they set first.
 */
#include "SharedUI/LanguageManager.h"

#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using VaskelDesktop::AppLanguage;
using VaskelDesktop::LanguageManager;
namespace AppLanguages = VaskelDesktop::AppLanguages;

// Lets AppLanguage travel in a QVariant, as test data columns do.
Q_DECLARE_METATYPE(AppLanguage)

namespace {

/// Compiled from tests/data: English, a partial Korean and a Traditional Chinese tab table.
const QString kFixture = u":/fixture"_s;

/// The setup checklist copy the lookups below fall back on.
LanguageManager::CopyTable copyTable()
{
    // "k.own" is in both copies and also in the compiled tables, so a result of "copy ko" or "copy
    // en" for it would show that the order is wrong.
    return {{u"ko"_s, {{u"k.own"_s, u"copy ko"_s}, {u"k.copy_ko"_s, u"copy ko"_s},
                       {u"k.empty_copy"_s, QString()}}},
            {u"en"_s, {{u"k.own"_s, u"copy en"_s}, {u"k.english_copy"_s, u"copy en"_s}}}};
}

void storePreference(const QVariant &value)
{
    auto defaults = DesktopIsolationCore::DesktopIsolation::defaults();
    // An invalid value removes the key, which is how a test gets back to the state where nothing
    // was stored.
    if (value.isValid())
        defaults->setValue(u"appLanguage"_s, value);
    else
        defaults->remove(u"appLanguage"_s);
}

} // namespace

class LanguageManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void lookup_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        const auto ko = AppLanguage::Korean;
        QTest::newRow("own table over its copy") << ko << "k.own" << u"코"_s;
        // The Korean table lacks this key, and the Korean copy is asked before the English table.
        QTest::newRow("Korean miss: the ko copy") << ko << "k.copy_ko" << "copy ko";
        QTest::newRow("then the English table") << ko << "k.english" << "English";
        // The entry exists but is not finished, so the search goes on and ends at the English
        // table.
        QTest::newRow("an unfinished translation is a miss") << ko << "k.untranslated" << "English";
        QTest::newRow("then the en copy") << ko << "k.english_copy" << "copy en";
        QTest::newRow("then the key") << ko << "no.such.key" << "no.such.key";
        // An empty text does not count as a hit: the result is the key and not an empty string.
        QTest::newRow("an empty copy is the key") << ko << "k.empty_copy" << "k.empty_copy";
        // There is neither a German table nor a German copy, so the English table answers before
        // the English copy could give "copy en".
        QTest::newRow("German has no table: English") << AppLanguage::German << "k.own" << "Own";
        QTest::newRow("English table over en copy") << AppLanguage::English << "k.own" << "Own";
        QTest::newRow("empty key") << AppLanguage::English << "" << "";
    }

    void lookup()
    {
        QFETCH(AppLanguage, language);
        QFETCH(QString, key);
        QFETCH(QString, text);
        // The tests that look at the stored preference pass true as the second argument. The
        // lookups pass false and pick their language themselves.
        LanguageManager manager(kFixture, false);
        manager.setCopyTable(copyTable());
        manager.setSelectedLanguage(language);
        QCOMPARE(manager.text(key), text);
    }

    void storedChoice_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<AppLanguage>("selected");
        QTest::newRow("nothing stored") << QVariant() << AppLanguage::System;
        // A stored code that is not supported loads as System.
        QTest::newRow("unknown code") << QVariant(u"fr"_s) << AppLanguage::System;
        QTest::newRow("zh-Hans") << QVariant(u"zh-Hans"_s) << AppLanguage::ChineseSimplified;
        QTest::newRow("ko") << QVariant(u"ko"_s) << AppLanguage::Korean;
    }

    void storedChoice()
    {
        QFETCH(QVariant, stored);
        QFETCH(AppLanguage, selected);
        // Written before the manager is built, because the choice is read from a newly constructed
        // one.
        storePreference(stored);
        QCOMPARE(LanguageManager(kFixture, true).selectedLanguage(), selected);
    }

    void choosingStoresAndAnnounces()
    {
        // Clears what an earlier row left behind, so that choosing German is a real change with
        // exactly one signal.
        storePreference({});
        LanguageManager manager(kFixture, true);
        QSignalSpy changed(&manager, &LanguageManager::languageChanged);
        manager.setSelectedLanguage(AppLanguage::German);
        QCOMPARE(changed.count(), 1);
        auto defaults = DesktopIsolationCore::DesktopIsolation::defaults();
        QCOMPARE(defaults->value(u"appLanguage"_s).toString(), u"de"_s);
        QCOMPARE(manager.locale().language(), QLocale::German);
        manager.setSelectedLanguage(AppLanguage::System);
        // Going back to System stores the word "system"; the key is not removed.
        QCOMPARE(defaults->value(u"appLanguage"_s).toString(), u"system"_s);
        QCOMPARE(manager.locale(), QLocale::system());
    }

    void systemResolution_data()
    {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<AppLanguage>("resolved");
        QTest::newRow("Japanese first") << QStringList{u"ja-JP"_s, u"en"_s} << AppLanguage::Japanese;
        QTest::newRow("French only") << QStringList{u"fr-FR"_s} << AppLanguage::English;
        QTest::newRow("nothing") << QStringList{} << AppLanguage::English;
        // Trace: zh-TW matches no supported language and does not count as Simplified, so the
        // search moves on to ko-KR and gives Korean.
        QTest::newRow("Traditional is not supported")
            << QStringList{u"zh-TW"_s, u"ko-KR"_s} << AppLanguage::Korean;
        QTest::newRow("Simplified") << QStringList{u"zh-Hans-CN"_s} << AppLanguage::ChineseSimplified;
        // The region is ignored: de-CH gives German.
        QTest::newRow("Swiss German") << QStringList{u"de-CH"_s} << AppLanguage::German;
    }

    void systemResolution()
    {
        QFETCH(QStringList, preferred);
        QFETCH(AppLanguage, resolved);
        QCOMPARE(AppLanguages::resolvedSystemLanguage(preferred), resolved);
    }

    void systemFollowsThePlatformAtTheNextLookup()
    {
        LanguageManager manager(kFixture, false);
        QStringList preferred{u"en-US"_s};
        // The lambda captures the list by reference, so the assignment below changes what the
        // manager sees without any setter call or signal.
        manager.setPreferredLanguagesSource([&] { return preferred; });
        QCOMPARE(manager.text(u"k.own"_s), u"Own"_s);
        preferred = {u"ko-KR"_s};
        QCOMPARE(manager.effectiveLanguage(), AppLanguage::Korean);
        QCOMPARE(manager.text(u"k.own"_s), u"코"_s);
    }

    void rawValues()
    {
        QStringList raws;
        for (AppLanguage language : AppLanguages::allCases()) {
            raws << AppLanguages::rawValue(language);
            QCOMPARE(AppLanguages::fromRawValue(raws.last()), language);
        }
        // Pins both the order and the codes. The codes are what gets stored, so a renamed one
        // would make an earlier choice load as System.
        QCOMPARE(raws, (QStringList{u"system"_s, u"en"_s, u"zh-Hans"_s, u"ja"_s, u"ko"_s, u"de"_s}));
        // Traditional Chinese has a tab table in the fixture but cannot be chosen as a language.
        QVERIFY(!AppLanguages::fromRawValue(u"zh-Hant"_s));
    }

    void boardTabs_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("title");
        const QStringList traditional{u"zh-Hant-TW"_s};
        QTest::newRow("system prefers zh-Hant")
            << AppLanguage::System << traditional << "board.page.ready" << u"就緒"_s;
        // A key missing from the Traditional table falls back to the English title.
        QTest::newRow("zh-Hant table lacks the key")
            << AppLanguage::System << traditional << "board.page.history" << "History";
        // The Traditional table is used when the choice is System; a chosen language wins over
        // what the system prefers.
        QTest::newRow("a chosen language ignores the system")
            << AppLanguage::Korean << traditional << "board.page.ready" << u"준비됨"_s;
        // The fixture has no Simplified table, so the title is the English one, not the
        // Traditional one.
        QTest::newRow("system prefers Simplified")
            << AppLanguage::System << QStringList{u"zh-Hans"_s} << "board.page.ready" << "Ready";
    }

    void boardTabs()
    {
        QFETCH(AppLanguage, language);
        QFETCH(QStringList, preferred);
        QFETCH(QString, key);
        QFETCH(QString, title);
        LanguageManager manager(kFixture, false);
        manager.setPreferredLanguagesSource([&] { return preferred; });
        manager.setSelectedLanguage(language);
        QCOMPARE(manager.boardOwnerTabTitle(key, preferred), title);
    }

    void qtTrIdFollowsTheChoice()
    {
        LanguageManager manager(kFixture, false);
        manager.setSelectedLanguage(AppLanguage::Korean);
        // qtTrId knows nothing of this manager object, so the Korean text shows that the choice
        // reaches the application's translators.
        QCOMPARE(qtTrId("k.own"), u"코"_s);
        // Missing in Korean, yet the result is the English text and not the bare id.
        QCOMPARE(qtTrId("k.english"), u"English"_s);
        manager.setSelectedLanguage(AppLanguage::English);
        QCOMPARE(qtTrId("k.own"), u"Own"_s);
    }
};

// Needs no display, but still creates the application object on which translators are installed.
QTEST_GUILESS_MAIN(LanguageManagerTest)
#include "LanguageManagerTest.moc"
