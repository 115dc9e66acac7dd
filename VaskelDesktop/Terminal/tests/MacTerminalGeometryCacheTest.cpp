/*
 * Checks a cache that remembers how many columns and rows a terminal had at a given size and font,
 * so that they can be looked up again. Width and height are rounded to whole points and the font
 * size to tenths, and nearly equal sizes thus share a key. Stores and lookups both mark an entry
 * as recent, and a full cache drops the one unused for longest. A separate table covers the
 * environment switch for the instant switch optimization.
 */
#include "Terminal/MacTerminalGeometryCache.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Cache = MacTerminalGeometryCache;

class MacTerminalGeometryCacheTest : public QObject
{
    Q_OBJECT

private slots:
    // Rows that make no key carry zeros in the last three columns; the test does not read these
    // when `made` is false.
    void keys_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("fontSize");
        QTest::addColumn<bool>("made");
        QTest::addColumn<qint64>("widthPt");
        QTest::addColumn<qint64>("heightPt");
        QTest::addColumn<qint64>("fontPtDeci");

        const double infinity = std::numeric_limits<double>::infinity();
        const double undefined = std::numeric_limits<double>::quiet_NaN();
        // 600.5 goes up to 601. The font is counted in tenths: 13.25 gives 132.5, which rounds to
        // 133.
        QTest::newRow("rounded, halves away from zero") << 800.4 << 600.5 << 13.25 << true
                                                        << qint64(800) << qint64(601) << qint64(133);
        QTest::newRow("zero width") << 0.0 << 600.0 << 13.0 << false << qint64(0) << qint64(0)
                                    << qint64(0);
        QTest::newRow("negative height") << 800.0 << -1.0 << 13.0 << false << qint64(0)
                                         << qint64(0) << qint64(0);
        QTest::newRow("zero font") << 800.0 << 600.0 << 0.0 << false << qint64(0) << qint64(0)
                                   << qint64(0);
        QTest::newRow("infinite width") << infinity << 600.0 << 13.0 << false << qint64(0)
                                        << qint64(0) << qint64(0);
        // NaN compares false with everything, so a check for values at or below zero would not
        // stop it; it needs a test of its own.
        QTest::newRow("undefined font") << 800.0 << 600.0 << undefined << false << qint64(0)
                                        << qint64(0) << qint64(0);
    }

    void keys()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, fontSize);
        QFETCH(bool, made);
        QFETCH(qint64, widthPt);
        QFETCH(qint64, heightPt);
        QFETCH(qint64, fontPtDeci);

        const std::optional<Cache::Key> key = Cache::Key::make(width, height, fontSize);
        QCOMPARE(key.has_value(), made);
        if (key)
            QCOMPARE(*key, (Cache::Key{widthPt, heightPt, fontPtDeci}));
        // Without a key nothing is stored or found.
        Cache cache;
        // The raw sizes go in here and the cache builds the key itself, so a size that makes no
        // key must be refused by both the store and the lookup.
        cache.record(80, 24, width, height, fontSize);
        QCOMPARE(cache.entries().size(), made ? std::size_t(1) : std::size_t(0));
        QCOMPARE(cache.geometry(width, height, fontSize).has_value(), made);
    }

    void storesOnlyMeasuredCounts_data()
    {
        QTest::addColumn<qint64>("cols");
        QTest::addColumn<qint64>("rows");
        QTest::newRow("no columns") << qint64(0) << qint64(24);
        QTest::newRow("no rows") << qint64(80) << qint64(0);
    }

    // The size and font are valid, so the refusal can come only from the counts. The sequence
    // number stays at 0, which shows that a refused store leaves no trace.
    void storesOnlyMeasuredCounts()
    {
        QFETCH(qint64, cols);
        QFETCH(qint64, rows);
        Cache cache;
        cache.record(cols, rows, 800, 600, 13);
        QVERIFY(cache.entries().empty());
        QCOMPARE(cache.seq(), quint64(0));
    }

    void evictsTheLeastRecentlyUsed()
    {
        Cache cache;
        // Widths 100, 101 and so on give each entry its own key. kMaxEntries has to stay small
        // enough that these widths do not reach the 500 used below.
        for (int i = 0; i < Cache::kMaxEntries; ++i)
            cache.record(80 + i, 24, 100 + i, 100, 13);
        // The oldest, found just before: it survives and the second oldest goes.
        QCOMPARE(cache.geometry(100, 100, 13), (std::optional(std::pair<qint64, qint64>{80, 24})));
        // One store beyond the limit. The lookup above made width 100 recent, so width 101 is now
        // the oldest and has to go.
        cache.record(200, 50, 500, 500, 13);
        QCOMPARE(qsizetype(cache.entries().size()), Cache::kMaxEntries);
        QVERIFY(cache.geometry(100, 100, 13));
        QVERIFY(!cache.geometry(101, 100, 13));
        QCOMPARE(cache.geometry(500, 500, 13), (std::optional(std::pair<qint64, qint64>{200, 50})));
    }

    void storingAKeyAgainReplacesItAndMakesItRecent()
    {
        Cache cache;
        cache.record(80, 24, 800, 600, 13);
        // 800.2 rounds to 800, 599.6 to 600, and 13.04 gives 130.4 tenths, so 130, the same as for
        // 13.
        cache.record(90, 30, 800.2, 599.6, 13.04); // the same key
        QCOMPARE(cache.entries().size(), std::size_t(1));
        QCOMPARE(cache.geometry(800, 600, 13), (std::optional(std::pair<qint64, qint64>{90, 30})));
        // The entry carries the cache's latest sequence number, which makes it the last one in
        // line for eviction.
        QCOMPARE(cache.entries().begin()->second.seq, cache.seq());
    }

    // The optimization is on unless it is switched off by name. Case and surrounding white space
    // are ignored, so `False` and ` off ` with a newline both count, while an empty or unknown
    // value leaves it on.
    void instantSwitch_data()
    {
        QTest::addColumn<std::optional<QString>>("value");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("unset") << std::optional<QString>() << true;
        QTest::newRow("NO") << std::optional(u"NO"_s) << false;
        QTest::newRow(" off ") << std::optional(u" off \n"_s) << false;
        QTest::newRow("0") << std::optional(u"0"_s) << false;
        QTest::newRow("false") << std::optional(u"False"_s) << false;
        QTest::newRow("yes") << std::optional(u"yes"_s) << true;
        QTest::newRow("2") << std::optional(u"2"_s) << true;
        QTest::newRow("empty") << std::optional(QString()) << true;
    }

    void instantSwitch()
    {
        QFETCH(std::optional<QString>, value);
        QFETCH(bool, enabled);
        // An unrelated variable is present, so the unset row tests a missing name and not an empty
        // environment.
        QMap<QString, QString> environment{{u"PATH"_s, u"/bin"_s}};
        if (value)
            environment.insert(u"VASKEL_INSTANT_SWITCH_OPT"_s, *value);
        QCOMPARE(isInstantSwitchOptimizationEnabled(environment), enabled);
    }
};

QTEST_GUILESS_MAIN(MacTerminalGeometryCacheTest)
#include "MacTerminalGeometryCacheTest.moc"
