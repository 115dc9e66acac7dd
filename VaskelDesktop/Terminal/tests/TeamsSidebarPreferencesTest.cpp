/*
 * Checks how the sidebar's mode and width follow a finished drag, a toggle and a drag still under
 * way. A table drives the first test: the words of a row's start column are replayed through the
 * setters, one step is applied, and the mode and width that follow are compared as one string. The
 * second test reads width(offset) without committing anything. Each case builds its preferences
 * over a settings file in its own temporary directory, so no state passes between cases.
 */
#include "Terminal/TeamsSidebarPreferences.h"

#include <DesktopIsolationCore/Defaults.h>

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

class TeamsSidebarPreferencesTest : public QObject
{
    Q_OBJECT

private slots:
    void commitsDragsAndToggles_data();
    void commitsDragsAndToggles();
    void liveWidthFollowsTheDragWithinItsBounds();
};

void TeamsSidebarPreferencesTest::commitsDragsAndToggles_data()
{
    // start: "expanded W", "narrow" or "hidden" (over expanded 188 unless W says otherwise);
    // step: "drag T" or "toggle"; result: the mode and width that follow.
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("result");

    QTest::newRow("defaults, no change") << u"fresh"_s << u"drag 0"_s << u"expanded 188"_s;
    QTest::newRow("-60 from 188 gives 128: narrow") << u"expanded 188"_s << u"drag -60"_s
                                                    << u"narrow 74"_s;
    QTest::newRow("-40 from 188 gives 148: expanded at 160")
        << u"expanded 188"_s << u"drag -40"_s << u"expanded 160"_s;
    QTest::newRow("-160 from 188 gives 28: hidden")
        << u"expanded 188"_s << u"drag -160"_s << u"hidden 0"_s;
    // From hidden a drag counts from 0, so 36 and 40 fall on either side of the point where the
    // narrow mode begins.
    QTest::newRow("hidden +36 stays hidden") << u"hidden"_s << u"drag 36"_s << u"hidden 0"_s;
    QTest::newRow("hidden +40 narrows") << u"hidden"_s << u"drag 40"_s << u"narrow 74"_s;
    QTest::newRow("hidden +250 expands to 250") << u"hidden"_s << u"drag 250"_s
                                                << u"expanded 250"_s;
    QTest::newRow("hidden +600 stops at 400") << u"hidden"_s << u"drag 600"_s
                                              << u"expanded 400"_s;
    // From narrow the drag counts from 74, not from the stored 188: 74 + 60 = 134, which is
    // expanded but gets raised to 160.
    QTest::newRow("narrow +60 gives 134: expanded at 160")
        << u"narrow"_s << u"drag 60"_s << u"expanded 160"_s;
    QTest::newRow("toggle from hidden returns to narrow") << u"hidden narrow"_s << u"toggle"_s
                                                          << u"narrow 74"_s;
    QTest::newRow("toggle from narrow expands to the stored width")
        << u"narrow expanded 300"_s << u"toggle"_s << u"expanded 300"_s;
    QTest::newRow("toggle from expanded narrows") << u"expanded 188"_s << u"toggle"_s
                                                  << u"narrow 74"_s;
    QTest::newRow("a stored width out of range is held when used")
        << u"expanded 900"_s << u"drag 0"_s << u"expanded 400"_s;
}

void TeamsSidebarPreferencesTest::commitsDragsAndToggles()
{
    QFETCH(QString, start);
    QFETCH(QString, step);
    QTemporaryDir dir;
    auto defaults = std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"d.ini"_s));
    TeamsSidebarPreferences preferences(defaults);
    const QStringList words = start.split(u' ');
    for (int i = 0; i < words.size(); ++i) {
        // The number after "expanded" is read ahead; the loop then meets it as a word of its own,
        // which matches no branch. "fresh" matches none either and leaves the defaults.
        if (words[i] == u"expanded"_s)
            preferences.setExpandedWidth(words.value(i + 1).toDouble());
        else if (words[i] == u"narrow"_s)
            preferences.setNarrow(true);
        else if (words[i] == u"hidden"_s)
            preferences.setHidden(true);
    }
    if (step == u"toggle"_s)
        preferences.toggleWidth();
    else
        preferences.commitDrag(step.section(u' ', 1).toDouble());

    // Hidden is asked first because both flags can be set at once, as "hidden narrow" does.
    const QString mode = preferences.isHidden() ? u"hidden"_s
                         : preferences.isNarrow() ? u"narrow"_s
                                                  : u"expanded"_s;
    QTEST(u"%1 %2"_s.arg(mode).arg(preferences.width()), "result");
    // Hiding keeps the other two, so showing again returns to the earlier mode.
    if (start == u"expanded 188"_s && step == u"drag -160"_s) {
        QVERIFY(!preferences.isNarrow());
        QCOMPARE(preferences.expandedWidth(), 188.0);
    }
}

void TeamsSidebarPreferencesTest::liveWidthFollowsTheDragWithinItsBounds()
{
    QTemporaryDir dir;
    TeamsSidebarPreferences preferences(
        std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"d.ini"_s)));
    QCOMPARE(preferences.width(), 188.0);
    // A live width does not snap: 188 - 100 stays 88 instead of becoming 74 or 160.
    QCOMPARE(preferences.width(-100.0), 88.0);
    QCOMPARE(preferences.width(-500.0), 0.0);
    QCOMPARE(preferences.width(500.0), 400.0);
    preferences.setHidden(true);
    // While hidden the offset counts from 0, and even 20 shows as it is.
    QCOMPARE(preferences.width(20.0), 20.0);
}

QTEST_APPLESS_MAIN(TeamsSidebarPreferencesTest)
#include "TeamsSidebarPreferencesTest.moc"
