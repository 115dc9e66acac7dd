/*
 * Checks how build facts are chosen and formatted, with dictionaries made by the test, and then
 * checks the values compiled into this executable. The table-driven tests pass a lookup over an
 * `Info` map, and the revision test also passes an optional marker, so their results do not depend
 * on the build. `compiledInIdentity` alone calls the overloads without arguments and compares them
 * with the generated constants.
 */
#include "App/AppBuildInfo.h"

#include <BuildIdentityValues.h>

#include <QMap>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

using Info = QMap<QString, QString>;

// The returned function owns a copy of `info`, so it stays usable after the caller's map is gone.
// A key that is not in the map gives an empty string, just like a key stored empty.
AppBuildInfo::InfoLookup lookup(const Info &info)
{
    return [info](const QString &key) { return info.value(key); };
}

// A table column cannot easily leave a value out, so a Boolean column says whether there is a
// marker; that keeps "no marker" apart from an empty one.
std::optional<QString> markerOf(bool present, const QString &text)
{
    return present ? std::optional<QString>(text) : std::nullopt;
}

} // namespace

// Qt Test runs the private slots as tests, except that a slot ending in `_data` fills the table
// for the slot of the same name and is not run by itself.
class AppBuildInfoTest : public QObject
{
    Q_OBJECT

private slots:
    void revision_data();
    void revision();
    void label_data();
    void label();
    void versionAndChannel_data();
    void versionAndChannel();
    void compiledInIdentity();
};

// The rows fix the order of preference: a marker with its prefix and a real value wins, as
// "0123abc" does over "fff". An empty value, "unbuilt" or a missing prefix moves on to the
// dictionary.
void AppBuildInfoTest::revision_data()
{
    QTest::addColumn<bool>("markerPresent");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("infoSHA");
    QTest::addColumn<QString>("expected");

    QTest::newRow("marker names the revision")
        << true << u"VASKEL_BUILD_SHA=0123abc"_s << u"fff"_s << u"0123abc"_s;
    QTest::newRow("unbuilt marker falls back to the dictionary")
        << true << u"VASKEL_BUILD_SHA=unbuilt"_s << u"abc"_s << u"abc"_s;
    QTest::newRow("empty marker value falls back")
        << true << u"VASKEL_BUILD_SHA="_s << u"abc"_s << u"abc"_s;
    QTest::newRow("marker without its prefix is ignored")
        << true << u"0123abc"_s << u"abc"_s << u"abc"_s;
    QTest::newRow("no marker") << false << QString() << u"abc"_s << u"abc"_s;
    // The word "unbuilt" is refused in the dictionary too, so it never appears as a revision.
    QTest::newRow("unbuilt everywhere is no revision")
        << true << u"VASKEL_BUILD_SHA=unbuilt"_s << u"unbuilt"_s << QString();
    QTest::newRow("nothing anywhere") << false << QString() << QString() << QString();
}

void AppBuildInfoTest::revision()
{
    QFETCH(bool, markerPresent);
    QFETCH(QString, marker);
    QFETCH(QString, infoSHA);
    QFETCH(QString, expected);

    const Info info{{u"VaskelBuildSHA"_s, infoSHA}};
    QCOMPARE(AppBuildInfo::buildSHA(markerOf(markerPresent, marker), lookup(info)), expected);
}

void AppBuildInfoTest::label_data()
{
    QTest::addColumn<QString>("sha");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("expected"); // empty: no label

    // Forty hexadecimal digits and a suffix: the label keeps the first nine digits, and "+dirty"
    // survives the shortening.
    const QString dirty = u"0123456789abcdef0123456789abcdef01234567+dirty"_s;
    QTest::newRow("dirty with build time")
        << dirty << u"2026-01-02 03:04"_s << u"012345678+dirty 2026-01-02 03:04"_s;
    QTest::newRow("dirty without build time") << dirty << QString() << u"012345678+dirty"_s;
    QTest::newRow("clean") << u"0123456789abcdef0123456789abcdef01234567"_s << QString()
                           << u"012345678"_s;
    QTest::newRow("shorter than the short form") << u"abc"_s << QString() << u"abc"_s;
    // A build time alone makes no label.
    QTest::newRow("no revision") << QString() << u"2026-01-02 03:04"_s << QString();
}

void AppBuildInfoTest::label()
{
    QFETCH(QString, sha);
    QFETCH(QString, time);
    QFETCH(QString, expected);

    const Info info{{u"VaskelBuildSHA"_s, sha}, {u"VaskelBuildTime"_s, time}};
    // With no marker given, the revision has to come from the dictionary entry.
    const std::optional<QString> label = AppBuildInfo::buildLabel(std::nullopt, lookup(info));
    // An empty expectation is turned into an absent optional, so a label that is present but empty
    // would fail.
    QCOMPARE(label, expected.isEmpty() ? std::nullopt : std::optional<QString>(expected));
}

void AppBuildInfoTest::versionAndChannel_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("build");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("shownChannel");

    QTest::newRow("version and build number")
        << u"1.4.0"_s << u"812"_s << u"beta"_s << u"1.4.0 (812)"_s << u"beta"_s;
    // The parentheses stay when the build number is empty.
    QTest::newRow("no build number")
        << u"1.4.0"_s << QString() << u"dev"_s << u"1.4.0 ()"_s << u"dev"_s;
    // Without a version the whole display text is empty, even though a build number exists, and an
    // empty channel is shown as "release".
    QTest::newRow("no version, build number alone")
        << QString() << u"812"_s << QString() << QString() << u"release"_s;
}

void AppBuildInfoTest::versionAndChannel()
{
    QFETCH(QString, version);
    QFETCH(QString, build);
    QFETCH(QString, channel);
    QFETCH(QString, display);
    QFETCH(QString, shownChannel);

    const Info info{{u"CFBundleShortVersionString"_s, version},
                    {u"CFBundleVersion"_s, build},
                    {u"VaskelBuildChannel"_s, channel}};
    QCOMPARE(AppBuildInfo::versionDisplay(lookup(info)), display);
    QCOMPARE(AppBuildInfo::buildChannel(lookup(info)), shownChannel);
}

void AppBuildInfoTest::compiledInIdentity()
{
    // This executable links the same code, so it carries the section too.
    const std::optional<QString> marker = AppBuildInfo::buildMarker();
    // Checked before the marker is dereferenced below, since a failed `QVERIFY` leaves the
    // function.
    QVERIFY(marker.has_value());
    QVERIFY(marker->startsWith(u"VASKEL_BUILD_SHA="_s));
    QCOMPARE(*marker, u"VASKEL_BUILD_SHA="_s + QLatin1String(VASKEL_VALUE_BUILD_SHA));

    QCOMPARE(AppBuildInfo::infoString(u"CFBundleShortVersionString"_s),
             QLatin1String(VASKEL_VALUE_MARKETING_VERSION));
    QCOMPARE(AppBuildInfo::infoString(u"NoSuchKey"_s), QString());
    const QString sha = QLatin1String(VASKEL_VALUE_BUILD_SHA);
    // A build without a revision compiles in "unbuilt", which must read as no revision here; the
    // expectation therefore holds for both kinds of build.
    QCOMPARE(AppBuildInfo::buildSHA(), sha == u"unbuilt"_s ? QString() : sha);
}

// Creates a core application only, as nothing in these tests needs a display.
QTEST_GUILESS_MAIN(AppBuildInfoTest)

#include "AppBuildInfoTest.moc"
