/*
 * Pins values and relations among the design tokens, so that a change to one of a linked pair
 * shows up as a failure. Hex texts are parsed and compared with the colours they stand beside,
 * linked tokens are compared for their light and dark values, and one colour is read from two
 * threads.
 */
#include "BrivaneUI/DesignTokens.h"

#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;
namespace Tokens = BrivaneUI::DesignTokens;

class DesignTokensTest : public QObject
{
    Q_OBJECT

private slots:
    void hexTextsParseBack_data();
    void hexTextsParseBack();
    void pairsWithTheirDocumentedEqualities();
    void readsAgreeAcrossThreads();
};

// Each row pairs a hex text with the colour constant that is kept separately, so changing one
// without the other fails.
void DesignTokensTest::hexTextsParseBack_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QColor>("color");
    QTest::newRow("coral") << QString::fromLatin1(Tokens::LegacyAccent::coralHex)
                           << Tokens::LegacyAccent::coral;
    QTest::newRow("sage") << QString::fromLatin1(Tokens::LegacyAccent::sageHex)
                          << Tokens::LegacyAccent::sage;
    QTest::newRow("indigo") << QString::fromLatin1(Tokens::LegacyAccent::indigoHex)
                            << Tokens::LegacyAccent::indigo;
    QTest::newRow("light accent") << QString::fromLatin1(Tokens::Palette::accentHexLight)
                                  << Tokens::Palette::accent.light;
}

void DesignTokensTest::hexTextsParseBack()
{
    QFETCH(QString, hex);
    QFETCH(QColor, color);
    QVERIFY(hex.startsWith(u'#'));
    // Requires capital hex digits. Parsing accepts both cases, so the colour comparison below
    // would not notice a lower-case digit.
    QCOMPARE(hex, hex.toUpper());
    QCOMPARE(QColor::fromString(hex), color);
}

void DesignTokensTest::pairsWithTheirDocumentedEqualities()
{
    QCOMPARE(Tokens::Glass::blur.light, Tokens::Glass::blur.dark);
    QCOMPARE(Tokens::DesktopGlass::container.light, Tokens::DesktopGlass::container.dark);
    QCOMPARE(Tokens::DesktopGlass::chromeBand.resolved(false), 1.0);
    QVERIFY(Tokens::DesktopGlass::chromeBand.resolved(true) < 1.0);
    // Two tokens count as equal only if both their light and dark colours match.
    const auto same = [](const Tokens::TokenColor &a, const Tokens::TokenColor &b) {
        return a.light == b.light && a.dark == b.dark;
    };
    QVERIFY(same(Tokens::Palette::statusInfo, Tokens::Palette::accent));
    QVERIFY(same(Tokens::Palette::agentClaude, Tokens::Palette::accent));
    QVERIFY(same(Tokens::Palette::fgInverse, Tokens::Palette::bgBase));
    // The placeholder colour follows a different token in each appearance, so the whole-token
    // comparison above cannot be used here.
    QCOMPARE(Tokens::Palette::fgPlaceholder.light, Tokens::Palette::fgMuted.light);
    QCOMPARE(Tokens::Palette::fgPlaceholder.dark, Tokens::Palette::fgSecondary.dark);
    QCOMPARE(Tokens::Palette::statusWarnFill.light, Tokens::Palette::statusWarnFill.dark);
    // QColor stores alpha as an integer, so 0.45 may come back slightly off; QCOMPARE on floats is
    // fuzzy and allows for that.
    QCOMPARE(Tokens::Palette::bgScrim.light.alphaF(), 0.45f);
    QCOMPARE(Tokens::Typography::caption, 12.0);
    QCOMPARE(Tokens::DesktopType::caption, 11.0);
    QCOMPARE(Tokens::ChromeMotion::hoverDuration, 0.18);
    QCOMPARE(Tokens::DesktopSurface::badgeHeight, 16.0);
}

// Both reads may run at once on pool threads, and result() waits for each. The fixed colour at the
// end matters because two equal but wrong reads would pass the first comparison.
void DesignTokensTest::readsAgreeAcrossThreads()
{
    const auto read = [] { return Tokens::Palette::agentGemini.dark; };
    auto first = QtConcurrent::run(read);
    auto second = QtConcurrent::run(read);
    QCOMPARE(first.result(), second.result());
    QCOMPARE(first.result(), QColor(180, 143, 240));
}

// Colours and numbers need no window system, so a core application is enough.
QTEST_GUILESS_MAIN(DesignTokensTest)

#include "DesignTokensTest.moc"
