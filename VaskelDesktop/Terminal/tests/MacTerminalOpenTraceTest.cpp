/*
 * Checks the data that traces how long a terminal takes to open. One part turns a sample into
 * named text fields for an attach request; the other builds a frame of one type byte followed by
 * compact JSON, reporting the first readable frame. Both start from the same fixed sample, so the
 * expected values can be written out in full. The last test lets the report take its own time and
 * compares it with the steady clock.
 */
#include "Terminal/MacTerminalOpenTrace.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using BrivaneCore::TerminalOpenSample;

namespace {

// Fills a sample with fixed values; the tap time and the optional first receive are what the tests
// vary.
TerminalOpenSample sample(double tapAt, std::optional<QString> firstReceive = std::nullopt)
{
    TerminalOpenSample s;
    s.openId = u"0123456789ABCDEF0123456789ABCDEF"_s;
    s.tapAtMonotonicMs = tapAt;
    s.clientTapAtUtc = u"2026-12-27T20:00:00.000Z"_s;
    s.clientBuild = u"1.4.0+77"_s;
    s.reason = u"tap"_s;
    s.firstReceiveAtUtc = std::move(firstReceive);
    return s;
}

} // namespace

class MacTerminalOpenTraceTest : public QObject
{
    Q_OBJECT

private slots:
    void fields_data()
    {
        QTest::addColumn<double>("tapAt");
        QTest::addColumn<QString>("override");
        QTest::addColumn<QString>("tapText");
        QTest::addColumn<QString>("reason");
        // A null override stands for none, and the sample's own reason is then used.
        QTest::newRow("first attach") << 12345.5 << QString() << u"12345.5"_s << u"tap"_s;
        QTest::newRow("later attach") << 12345.5 << u"reattach"_s << u"12345.5"_s << u"reattach"_s;
        // A whole number keeps its decimal part, 1000.0 and not 1000, so the field always reads as
        // a floating point number.
        QTest::newRow("whole number") << 1000.0 << QString() << u"1000.0"_s << u"tap"_s;
        // 0.1 + 0.2 is not exactly 0.3 in a double. The text needs all 17 digits to give the same
        // value when read back.
        QTest::newRow("many digits")
            << 0.1 + 0.2 << QString() << u"0.30000000000000004"_s << u"tap"_s;
    }
    void fields()
    {
        QFETCH(double, tapAt);
        QFETCH(QString, override);
        QFETCH(QString, tapText);
        QFETCH(QString, reason);
        const auto fields = MacTerminalOpenTrace::openTraceFields(
            sample(tapAt), override.isNull() ? std::nullopt : std::optional(override));
        // The whole map is compared, so an extra field fails the test as surely as a missing one.
        // The parent id repeats the open id.
        const std::map<QString, QString> expected{
            {u"openId"_s, u"0123456789ABCDEF0123456789ABCDEF"_s},
            {u"parentOpenId"_s, u"0123456789ABCDEF0123456789ABCDEF"_s},
            {u"tapAtMonotonicMs"_s, tapText},
            {u"clientTapAtUtc"_s, u"2026-12-27T20:00:00.000Z"_s},
            {u"clientBuild"_s, u"1.4.0+77"_s},
            {u"clientPlatform"_s, u"linux"_s},
            {u"openReason"_s, reason},
        };
        QCOMPARE(fields, expected);
        // The ordered form must hold the same number of fields, seven. The map above sorts by key
        // and so says nothing about their order.
        QCOMPARE(MacTerminalOpenTrace::orderedOpenTraceFields(sample(tapAt), std::nullopt).size(),
                 7);
    }

    void report_data()
    {
        QTest::addColumn<bool>("withReceive");
        QTest::addColumn<QStringList>("keys");
        // A missing first receive leaves its key out altogether; it is not sent as null or as
        // empty text. The keys are listed alphabetically, as QJsonObject returns them.
        QTest::newRow("no first receive")
            << false
            << QStringList{u"clientFirstReadableAtUtc"_s, u"clientFirstReadableFrameMonotonicMs"_s,
                           u"openId"_s};
        QTest::newRow("with first receive")
            << true
            << QStringList{u"clientFirstReadableAtUtc"_s, u"clientFirstReadableFrameMonotonicMs"_s,
                           u"clientFirstReceiveAtUtc"_s, u"openId"_s};
    }
    void report()
    {
        QFETCH(bool, withReceive);
        QFETCH(QStringList, keys);
        const TerminalOpenSample s =
            sample(5.0, withReceive ? std::optional(u"2026-12-27T20:00:00.250Z"_s) : std::nullopt);
        const QByteArray frame = MacTerminalOpenTrace::firstReadableFrameReport(
            s, 9876.25, u"2026-12-27T20:00:01.000Z"_s);
        // The first byte tells the kind of frame and is not part of the JSON, so it is skipped
        // before parsing.
        QCOMPARE(quint8(frame.at(0)), quint8(0x12));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(frame.mid(1), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(document.isObject());
        const QJsonObject object = document.object();
        QCOMPARE(object.keys(), keys);
        QCOMPARE(object.value(u"openId"_s).toString(), s.openId);
        // 9876.25 has an exact binary form, so it comes back from the text unchanged and can be
        // compared directly.
        QCOMPARE(object.value(u"clientFirstReadableFrameMonotonicMs"_s).toDouble(), 9876.25);
        QCOMPARE(object.value(u"clientFirstReadableAtUtc"_s).toString(),
                 u"2026-12-27T20:00:01.000Z"_s);
        // None of the sample's values contains a space, so a space could come only from indented
        // JSON.
        QVERIFY(!frame.contains(' '));
    }

    void reportAtNowUsesTheMonotonicClock()
    {
        const TerminalOpenSample s = sample(5.0);
        // Read before the report is made and in the same unit, milliseconds as a double, so the
        // reported time cannot be smaller.
        const auto before = std::chrono::duration<double, std::milli>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        const QByteArray frame = MacTerminalOpenTrace::firstReadableFrameReport(s);
        const double at = QJsonDocument::fromJson(frame.mid(1))
                              .object()
                              .value(u"clientFirstReadableFrameMonotonicMs"_s)
                              .toDouble();
        QVERIFY(at >= before);
        // The minute of slack allows for a slow machine and still catches a wrong unit or clock.
        // Seconds would fall below the lower bound, and wall clock time since 1970 would normally
        // lie far above this one.
        QVERIFY(at < before + 60'000);
    }
};

QTEST_GUILESS_MAIN(MacTerminalOpenTraceTest)
#include "MacTerminalOpenTraceTest.moc"
