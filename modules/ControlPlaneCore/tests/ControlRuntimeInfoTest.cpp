/*
 * Checks how a daemon's JSON reply becomes a ControlRuntimeInfo and how that value is judged
 * against the protocol this client speaks. The decoding tests start from one complete sample reply
 * and alter one part of it per row, so a changed result points at that part. The compatibility
 * tests skip JSON: they build the value directly, ask for a verdict, and compare both the verdict
 * and its diagnostic text. Those comparisons rest on the verdict type's own equality, which the
 * last test checks separately.
 */
#include <ControlPlaneCore/ControlRuntimeInfo.h>

#include <BrivaneCore/tests/JsonFixtures.h>

#include <QTest>

#include <optional>

using namespace BrivaneCore::Testing;
using namespace ControlPlaneCore;
using namespace Qt::StringLiterals;
using Compatibility = ControlRuntimeCompatibility;

// Qt Test keeps the cells of a data table as QVariant values, so a type used in addColumn and
// QFETCH has to be known to the meta-type system.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(ControlPlaneCore::ControlRuntimeCompatibility)

namespace {

// The complete reply that the decoding rows start from. It lists "watch" twice and carries an
// uptimeMs member that the expected value has no place for, so decoding it also shows that repeats
// survive and that an extra member does no harm.
QJsonObject reply()
{
    return parseObject(R"({
        "protocol": {"name": "vaskel-control", "major": 1, "minor": 4},
        "daemon": {"version": "1.2.0", "buildSha": "abc123", "pid": 4242},
        "capabilities": ["watch", "send", "watch"],
        "hostFacts": {"daemonId": 9, "relayState": "connected", "activeWorkers": 2},
        "uptimeMs": 1000
    })");
}

// Fixes the daemon's identity and leaves the host facts out, because the compatibility rows vary
// only the protocol name, the two version numbers and the capabilities.
ControlRuntimeInfo infoWith(const QString &name, qint64 major, qint64 minor,
                            const QList<QString> &capabilities)
{
    return ControlRuntimeInfo{
        {name, major, minor}, {u"1.2.0"_s, u"abc"_s, 1}, capabilities, std::nullopt};
}

} // namespace

class ControlRuntimeInfoTest : public QObject
{
    Q_OBJECT

private slots:
    // Compares the whole value at once. The capabilities must come back as watch, send, watch:
    // order and repeats are kept at decoding, and a list cleaned of duplicates would fail here.
    void decodesTheReply()
    {
        const auto info = ControlRuntimeInfo::fromJson(reply());
        QVERIFY(info);
        BrivaneCore::DaemonHostFacts facts;
        facts.daemonId = 9;
        facts.relayState = u"connected"_s;
        facts.activeWorkers = 2;
        const ControlRuntimeInfo expected{{u"vaskel-control"_s, 1, 4},
                                          {u"1.2.0"_s, u"abc123"_s, 4242},
                                          {u"watch"_s, u"send"_s, u"watch"_s},
                                          facts};
        QCOMPARE(*info, expected);
    }

    // The host facts may be missing or null, but when present they must be an object whose members
    // have the right types. The protocol, daemon and capabilities parts are required, and a wrong
    // type in one of them fails the whole decode instead of giving a default.
    void decodeCases_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<bool>("decodes");

        QJsonObject noFacts = reply();
        noFacts.remove(u"hostFacts"_s);
        QJsonObject renamed = reply();
        // take() removes the object from under "protocol" and hands it over for the new key, so
        // the content stays valid and just the key is wrong.
        renamed.insert(u"protocolVersion"_s, renamed.take(u"protocol"_s));
        QJsonObject noDaemon = reply();
        noDaemon.remove(u"daemon"_s);
        QJsonObject noCapabilities = reply();
        noCapabilities.remove(u"capabilities"_s);

        QTest::newRow("host facts missing") << noFacts << true;
        QTest::newRow("host facts null") << patched(reply(), R"({"hostFacts":null})") << true;
        QTest::newRow("empty capabilities") << patched(reply(), R"({"capabilities":[]})") << true;
        // JSON has a single number type, so 1.0 counts as the whole number 1. The "fractional
        // minor" row is the counterpart: 0.5 has no whole value and is refused.
        QTest::newRow("whole major written with a fraction")
            << patched(reply(), R"({"protocol":{"name":"x","major":1.0,"minor":0}})") << true;
        QTest::newRow("version object under its field name") << renamed << false;
        QTest::newRow("daemon missing") << noDaemon << false;
        QTest::newRow("capabilities missing") << noCapabilities << false;
        QTest::newRow("capabilities null") << patched(reply(), R"({"capabilities":null})") << false;
        QTest::newRow("capability not a string")
            << patched(reply(), R"({"capabilities":["watch",1]})") << false;
        QTest::newRow("major as text")
            << patched(reply(), R"({"protocol":{"name":"x","major":"1","minor":0}})") << false;
        QTest::newRow("fractional minor")
            << patched(reply(), R"({"protocol":{"name":"x","major":1,"minor":0.5}})") << false;
        QTest::newRow("protocol name missing")
            << patched(reply(), R"({"protocol":{"major":1,"minor":0}})") << false;
        QTest::newRow("pid null")
            << patched(reply(), R"({"daemon":{"version":"1","buildSha":"a","pid":null}})") << false;
        QTest::newRow("build hash missing")
            << patched(reply(), R"({"daemon":{"version":"1","pid":1}})") << false;
        QTest::newRow("host facts member of another type")
            << patched(reply(), R"({"hostFacts":{"activeWorkers":"2"}})") << false;
        QTest::newRow("host facts not an object")
            << patched(reply(), R"({"hostFacts":"up"})") << false;
    }
    void decodeCases()
    {
        QFETCH(QJsonObject, object);
        QFETCH(bool, decodes);
        const auto info = ControlRuntimeInfo::fromJson(object);
        QCOMPARE(info.has_value(), decodes);
        // The check for a value comes first because a refused reply has no hostFacts to read. The
        // row with an explicit null still contains the key, so it is not examined here.
        if (info && !object.contains(u"hostFacts"_s))
            QCOMPARE(info->hostFacts, std::nullopt);
    }

    // The rows pin the order of the checks as well as their results: name, then major, then minor,
    // then capabilities. A compatible verdict has no diagnostic; each other verdict carries the
    // offending value and a sentence built from it.
    void compatibility_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("major");
        QTest::addColumn<qint64>("minor");
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QStringList>("requiring");
        QTest::addColumn<Compatibility>("verdict");
        QTest::addColumn<std::optional<QString>>("diagnostic");

        const QString ours = u"vaskel-control"_s;
        QTest::newRow("everything matches, nothing required")
            << ours << qint64(1) << qint64(0) << QStringList{} << QStringList{}
            << Compatibility{Compatibility::Compatible{}} << std::optional<QString>();
        // A minor of 999 is accepted, so a newer minor alone is no reason to refuse. Offering
        // "watch" without it being required is fine too.
        QTest::newRow("high minor with every required capability")
            << ours << qint64(1) << qint64(999) << QStringList{u"watch"_s, u"send"_s}
            << QStringList{u"send"_s} << Compatibility{Compatibility::Compatible{}}
            << std::optional<QString>();
        // Major 7 and minor -3 would each fail on their own. The expected verdict names the
        // protocol instead, which shows that the name is examined first.
        QTest::newRow("foreign name decides before the versions")
            << u"other-control"_s << qint64(7) << qint64(-3) << QStringList{} << QStringList{}
            << Compatibility{Compatibility::ProtocolNameMismatch{u"other-control"_s}}
            << std::optional<QString>(
                   u"Unsupported control protocol other-control; expected vaskel-control."_s);
        QTest::newRow("name differs in letter case")
            << u"Vaskel-Control"_s << qint64(1) << qint64(0) << QStringList{} << QStringList{}
            << Compatibility{Compatibility::ProtocolNameMismatch{u"Vaskel-Control"_s}}
            << std::optional<QString>(
                   u"Unsupported control protocol Vaskel-Control; expected vaskel-control."_s);
        QTest::newRow("major 2")
            << ours << qint64(2) << qint64(0) << QStringList{} << QStringList{}
            << Compatibility{Compatibility::MajorMismatch{2}}
            << std::optional<QString>(
                   u"Control protocol major 2 is incompatible; this client supports major 1."_s);
        // Three things are wrong here: the major, the minor and the missing capability "x". The
        // major must win. The next row repairs the major, and then the minor wins over the
        // capability.
        QTest::newRow("negative major decides before the minor")
            << ours << qint64(-1) << qint64(-1) << QStringList{} << QStringList{u"x"_s}
            << Compatibility{Compatibility::MajorMismatch{-1}}
            << std::optional<QString>(
                   u"Control protocol major -1 is incompatible; this client supports major 1."_s);
        QTest::newRow("negative minor")
            << ours << qint64(1) << qint64(-1) << QStringList{} << QStringList{u"x"_s}
            << Compatibility{Compatibility::InvalidMinor{-1}}
            << std::optional<QString>(u"Invalid control protocol minor version: -1."_s);
        // Required are b, a and c, and offered is c twice. Taking c away leaves a and b, reported
        // in sorted order whatever order the requirement was written in.
        QTest::newRow("missing names sorted, duplicates harmless")
            << ours << qint64(1) << qint64(0) << QStringList{u"c"_s, u"c"_s}
            << QStringList{u"b"_s, u"a"_s, u"c"_s}
            << Compatibility{Compatibility::MissingCapabilities{{u"a"_s, u"b"_s}}}
            << std::optional<QString>(u"Daemon lacks required control capabilities: a, b."_s);
        QTest::newRow("nothing offered")
            << ours << qint64(1) << qint64(3) << QStringList{}
            << QStringList{u"watch"_s, u"attach"_s}
            << Compatibility{Compatibility::MissingCapabilities{{u"attach"_s, u"watch"_s}}}
            << std::optional<QString>(
                   u"Daemon lacks required control capabilities: attach, watch."_s);
        QTest::newRow("capability match is exact")
            << ours << qint64(1) << qint64(0) << QStringList{u"Watch"_s, u"watch "_s}
            << QStringList{u"watch"_s}
            << Compatibility{Compatibility::MissingCapabilities{{u"watch"_s}}}
            << std::optional<QString>(u"Daemon lacks required control capabilities: watch."_s);
    }
    void compatibility()
    {
        QFETCH(QString, name);
        QFETCH(qint64, major);
        QFETCH(qint64, minor);
        QFETCH(QStringList, capabilities);
        QFETCH(QStringList, requiring);
        QFETCH(Compatibility, verdict);
        QFETCH(std::optional<QString>, diagnostic);

        const ControlRuntimeInfo info = infoWith(name, major, minor, capabilities);
        // The requirement is passed as a QSet, which has no dependable order. The verdict's list
        // therefore has to be sorted, or the expected texts such as "attach, watch" could differ
        // from run to run.
        const Compatibility actual =
            info.compatibility(QSet<QString>(requiring.begin(), requiring.end()));
        QCOMPARE(actual, verdict);
        QCOMPARE(actual.diagnostic(), diagnostic);
    }

    // Guards the equality that compatibility() relies on. If it ignored the case, MajorMismatch 2
    // would equal InvalidMinor 2; if it ignored the order of names, an unsorted list would pass
    // unnoticed.
    void verdictsCompareCaseAndPayload()
    {
        QVERIFY(Compatibility{Compatibility::MajorMismatch{2}} !=
                Compatibility{Compatibility::InvalidMinor{2}});
        const Compatibility ab{Compatibility::MissingCapabilities{{u"a"_s, u"b"_s}}};
        const Compatibility ba{Compatibility::MissingCapabilities{{u"b"_s, u"a"_s}}};
        QVERIFY(ab != ba);
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(ControlRuntimeInfoTest)
#include "ControlRuntimeInfoTest.moc"
