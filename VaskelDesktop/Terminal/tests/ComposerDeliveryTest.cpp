// Delivery records: the fates the daemon's answers give, their stored form and the history.

#include "Terminal/ComposerDelivery.h"
#include "Terminal/ComposerDeliveryHistory.h"

#include <DesktopIsolationCore/Defaults.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using ControlPlaneCore::SendResult;
using namespace VaskelDesktop;
using Fate = MessageDeliveryDisposition;

// QTest hands each table cell from a _data slot to its test as a meta type value. The macro
// specialises a Qt template, so it has to stand at global scope, before the anonymous namespace
// opens.
Q_DECLARE_METATYPE(VaskelDesktop::MessageDeliveryDisposition)
Q_DECLARE_METATYPE(std::optional<VaskelDesktop::MessageDeliveryDisposition>)

namespace {

// Shared by the record under test and the queue answers built below, so that the two match.
// recordsRoundTrip expects the id back in these capitals and without braces, which is not what
// QUuid::toString gives by default.
const QUuid kId = QUuid::fromString(u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s);

// The default id is evaluated anew on each call, so two calls without an id give two distinct
// records. The scope names account 42 and no daemon, and the time is left unset; tests that need a
// daemon or a time fill it in afterwards.
ComposerDelivery delivery(Fate fate, QUuid id = QUuid::createUuid(), QString pane = u"%1"_s)
{
    return {id,   {QUrl(u"https://relay.example"_s), 42, std::nullopt},
            pane, u"hello"_s,
            fate, std::nullopt};
}

// An empty optional stands for a field the answer did not carry, which is a different case from a
// field that is present and false.
SendResult sendResult(bool ok, std::optional<QString> receipt, std::optional<QString> stage,
                      std::optional<bool> queued)
{
    SendResult result;
    result.ok = ok;
    result.receipt = receipt;
    result.writeStage = stage;
    result.queued = queued;
    return result;
}

} // namespace

// QTest runs each test slot once per row of the slot with the same name plus _data. The names
// given to QFETCH must match the column names, and the fetched types must match the column types.
class ComposerDeliveryTest : public QObject
{
    Q_OBJECT

private slots:
    void sendResultsGiveFates_data()
    {
        QTest::addColumn<SendResult>("result");
        QTest::addColumn<Fate>("fate");
        const std::nullopt_t none = std::nullopt;
        // Success alone does not prove that the text reached the pane, so with no receipt and no
        // stage the fate stays open.
        QTest::newRow("ok without a word") << sendResult(true, none, none, none) << Fate::Unknown;
        // Doubt outweighs good news: the verified receipt alone would give Confirmed, but the
        // uncertain stage pulls the fate back to Unknown.
        QTest::newRow("ok but the write stage is uncertain")
            << sendResult(true, u"submit-verified"_s, u"uncertain"_s, none) << Fate::Unknown;
        // The same rule the other way round: here the stage would confirm, as in the "written to
        // the pane" row, and the unverified receipt prevents it.
        QTest::newRow("ok, submit unverified")
            << sendResult(true, u"submit-unverified"_s, u"pane_received"_s, none) << Fate::Unknown;
        QTest::newRow("submit verified")
            << sendResult(true, u"submit-verified"_s, none, none) << Fate::Confirmed;
        QTest::newRow("already delivered")
            << sendResult(true, u"already-delivered"_s, none, none) << Fate::Confirmed;
        QTest::newRow("written to the pane")
            << sendResult(true, none, u"pane_received"_s, none) << Fate::Confirmed;
        // Identical to the row above except for the flag, so this pins that queued outranks a
        // confirming write stage.
        QTest::newRow("queued flag")
            << sendResult(true, none, u"pane_received"_s, true) << Fate::Queued;
        // The receipt is enough by itself, even when the flag says false.
        QTest::newRow("queued receipt")
            << sendResult(true, u"queued"_s, none, false) << Fate::Queued;
        QTest::newRow("failed before any byte")
            << sendResult(false, u"refused"_s, u"refused"_s, none) << Fate::Refused;
        // A receipt without a write stage can also settle a failure as refused.
        QTest::newRow("draft held")
            << sendResult(false, u"draft-held"_s, none, none) << Fate::Refused;
        // Failure and a queued receipt contradict each other, so the result must be neither Queued
        // nor Refused.
        QTest::newRow("failed with a queued receipt")
            << sendResult(false, u"queued"_s, none, none) << Fate::Unknown;
        QTest::newRow("failed midway")
            << sendResult(false, u"write-uncertain"_s, u"uncertain"_s, none) << Fate::Unknown;
    }

    void sendResultsGiveFates()
    {
        QFETCH(SendResult, result);
        QFETCH(Fate, fate);
        QCOMPARE(MessageDelivery::fromSendResult(result), fate);
    }

    void queueReceiptsGiveFates_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<Fate>("fate");
        const QByteArray id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
        // Fills in the id of kId and the pane %1 that delivery() uses by default, so a row differs
        // from a matching answer just in what it passes.
        const auto entry = [&id](const QByteArray &rest, const QByteArray &pane = "%1") {
            return "{\"entry\":{\"id\":\"" + id + "\",\"paneId\":\"" + pane + "\"," + rest + "}}";
        };
        // An object without an entry must still parse into a receipt, since the test insists on
        // one; it then gives no settled fate.
        QTest::newRow("no entry") << QByteArray("{}") << Fate::Unknown;
        QTest::newRow("delivered") << entry(R"("status":"delivered")") << Fate::Confirmed;
        // The extra flag turns what would be Confirmed into Queued: the text has left the daemon's
        // queue but waits in another one.
        QTest::newRow("delivered but queued by the agent's tool")
            << entry(R"("status":"delivered","providerQueued":true)") << Fate::Queued;
        // The record is for pane %1, so a delivery to %2 says nothing about it, although the id
        // matches.
        QTest::newRow("delivered to another pane")
            << entry(R"("status":"delivered")", "%2") << Fate::Unknown;
        QTest::newRow("delivered, write uncertain")
            << entry(R"("status":"delivered","writeUncertain":true)") << Fate::Unknown;
        QTest::newRow("held") << entry(R"("status":"held")") << Fate::Queued;
        QTest::newRow("cancelled before writing")
            << entry(R"("status":"cancelled")") << Fate::Refused;
        // The presence of the start time counts, not its value. With 0 here, a check that treated
        // zero as missing would wrongly give Refused.
        QTest::newRow("cancelled after writing began")
            << entry(R"("status":"cancelled","writeStartedAtMs":0)") << Fate::Unknown;
        QTest::newRow("another status") << entry(R"("status":"mystery")") << Fate::Unknown;
        // Pane and status are those of a confirmed delivery, so the foreign id is the one thing
        // that can make this Unknown.
        QTest::newRow("another id")
            << QByteArray(R"({"entry":{"id":"00000000-0000-0000-0000-000000000001",)"
                          R"("paneId":"%1","status":"delivered"}})")
            << Fate::Unknown;
    }

    void queueReceiptsGiveFates()
    {
        QFETCH(QByteArray, answer);
        QFETCH(Fate, fate);
        const auto receipt =
            ComposerQueueReceipt::fromJson(QJsonDocument::fromJson(answer).object());
        QVERIFY(receipt);
        QCOMPARE(receipt->disposition(delivery(Fate::Unknown, kId)), fate);
    }

    void statusWords_data()
    {
        QTest::addColumn<std::optional<QString>>("status");
        QTest::addColumn<std::optional<Fate>>("fate");
        QTest::newRow("none") << std::optional<QString>() << std::optional<Fate>();
        // No fate at all differs from Fate::Unknown: an absent status and "stored" both give an
        // empty optional, while a word that is not recognised gives Unknown.
        QTest::newRow("stored") << std::optional(u"stored"_s) << std::optional<Fate>();
        QTest::newRow("source received")
            << std::optional(u"source_received"_s) << std::optional(Fate::Confirmed);
        // Status words are matched with their case, so the capitals make this an unrecognised
        // word.
        QTest::newRow("queued in capitals")
            << std::optional(u"QUEUED"_s) << std::optional(Fate::Unknown);
        QTest::newRow("refused") << std::optional(u"refused"_s) << std::optional(Fate::Refused);
    }

    void statusWords()
    {
        QFETCH(std::optional<QString>, status);
        QFETCH(std::optional<Fate>, fate);
        QCOMPARE(MessageDelivery::fromStatus(status), fate);
    }

    void recordsRoundTrip()
    {
        ComposerDelivery remote = delivery(Fate::Queued, kId);
        // The optional fields are filled in so that the round trip covers them too; delivery()
        // leaves them empty.
        remote.scope.daemonID = 7;
        remote.recordedAtMs = 1765000000000;
        const QJsonObject json = remote.toJson();
        QCOMPARE(json.value("id"_L1).toString(), u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s);
        QCOMPARE(json.value("disposition"_L1).toString(), u"queued"_s);
        QCOMPARE(json.value("scope"_L1).toObject().value("daemonID"_L1).toInteger(), 7);
        const auto back = ComposerDelivery::fromJson(json);
        QVERIFY(back);
        QCOMPARE(*back, remote);
        // Compared by itself, so the time is proved to survive whether or not operator== looks at
        // it.
        QCOMPARE(back->recordedAtMs, remote.recordedAtMs);
        // Scopes differ when only one side names the account.
        ComposerDelivery signedOut = remote;
        signedOut.scope.accountID.reset();
        QVERIFY(!(signedOut.scope == remote.scope));
    }

    void historyLoadsRecordByRecord()
    {
        QTemporaryDir dir;
        // The settings live in a temporary file instead of the user's own. The directory is
        // declared first and is therefore destroyed last, after the objects that use the file.
        auto defaults = std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"d.ini"_s));
        const ComposerDelivery good = delivery(Fate::Unknown);
        QJsonObject badFate = delivery(Fate::Unknown).toJson();
        // "delivered" is a status word of the queue, not a stored disposition such as "queued", so
        // this record cannot be read back.
        badFate.insert("disposition"_L1, "delivered"_L1);
        QJsonObject noPane = delivery(Fate::Queued).toJson();
        noPane.remove("paneId"_L1);
        const ComposerDelivery later = delivery(Fate::Confirmed);
        defaults->setValue(
            QString(ComposerDeliveryHistory::kKey),
            QJsonDocument(QJsonArray{good.toJson(), badFate, noPane, later.toJson()}).toJson());
        ComposerDeliveryHistory history(defaults);
        // Of the four stored records the second and third are dropped one by one; the outer two
        // load and keep their order.
        QCOMPARE(history.messages(), (QList<ComposerDelivery>{good, later}));

        // A stored value that is no list at all starts empty and is left as it is.
        defaults->setValue(QString(ComposerDeliveryHistory::kKey), QByteArray("{nope"));
        ComposerDeliveryHistory broken(defaults);
        QVERIFY(broken.messages().isEmpty());
        // Constructing a history must not write, or a value it could not read would be lost.
        QCOMPARE(defaults->value(QString(ComposerDeliveryHistory::kKey)).toByteArray(),
                 QByteArray("{nope"));
    }

    void recordKeepsSettledFatesAndPosition()
    {
        QTemporaryDir dir;
        auto defaults = std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"d.ini"_s));
        ComposerDeliveryHistory history(defaults);
        QSignalSpy changes(&history, &ComposerDeliveryHistory::messagesChanged);
        const ComposerDelivery first = delivery(Fate::Queued);
        const ComposerDelivery second = delivery(Fate::Unknown);
        history.record(first);
        history.record(second);
        history.record(second);
        // Three calls but two signals: recording an unchanged record again is silent.
        QCOMPARE(changes.size(), 2);
        ComposerDelivery firstLater = first;
        // Queued and Unknown are both open, so a record may move between them. The update happens
        // in place: the record stays first although the other one was recorded after it.
        firstLater.disposition = Fate::Unknown;
        history.record(firstLater);
        QCOMPARE(history.messages().first(), firstLater);
        firstLater.disposition = Fate::Confirmed;
        history.record(firstLater);
        ComposerDelivery reopened = firstLater;
        // Confirmed is settled, and a later open fate for the same id must not undo it. The call
        // is ignored without a signal, so the count taken before it still holds.
        reopened.disposition = Fate::Unknown;
        const int before = int(changes.size());
        history.record(reopened);
        QCOMPARE(changes.size(), before);
        QCOMPARE(history.find(first.id)->disposition, Fate::Confirmed);
        // What is stored is what a new history reads.
        ComposerDeliveryHistory reread(defaults);
        QCOMPARE(reread.messages(), history.messages());
    }

    void historyPrunes_data()
    {
        QTest::addColumn<int>("open");
        QTest::addColumn<int>("settled");
        QTest::addColumn<int>("staleOpen");
        QTest::addColumn<Fate>("added");
        QTest::addColumn<int>("openKept");
        QTest::addColumn<int>("settledKept");
        // With the added record there are 21 settled ones, one too many, so 20 remain. The 25 open
        // records neither count towards that limit nor are dropped for it.
        QTest::newRow("the oldest settled record goes")
            << 25 << 20 << 0 << Fate::Confirmed << 25 << 20;
        QTest::newRow("open records stay beside settled ones")
            << 25 << 5 << 0 << Fate::Refused << 25 << 6;
        // 200 open records plus the added one make 201, so the oldest goes.
        QTest::newRow("open records beyond the newest 200 go")
            << 200 << 0 << 0 << Fate::Unknown << 200 << 0;
        // The four stale records go; the three fresh ones and the added Queued one, which counts
        // as open, make four.
        QTest::newRow("open records past a week go") << 3 << 0 << 4 << Fate::Queued << 4 << 0;
    }

    void historyPrunes()
    {
        QFETCH(int, open);
        QFETCH(int, settled);
        QFETCH(int, staleOpen);
        QFETCH(Fate, added);
        QFETCH(int, openKept);
        QFETCH(int, settledKept);
        QTemporaryDir dir;
        auto defaults = std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"d.ini"_s));
        const qint64 now = 1765000000000;
        // The history takes its time from this fixed clock, so the age of a record is exact and
        // does not depend on how long the test runs.
        ComposerDeliveryHistory history(defaults, [now] { return now; });
        for (int i = 0; i < staleOpen; ++i) {
            ComposerDelivery stale = delivery(Fate::Unknown);
            // Eight days is 691,200,000 ms, past the week of 604,800,000 ms. The history has to
            // keep a time that is already set: if it put its own clock's time here, these records
            // would count as fresh and the row would keep eight open ones.
            stale.recordedAtMs = now - 8 * 24 * 3600 * 1000LL;
            history.record(stale);
        }
        for (int i = 0; i < open; ++i)
            history.record(delivery(Fate::Unknown));
        for (int i = 0; i < settled; ++i)
            history.record(delivery(Fate::Confirmed));
        const ComposerDelivery newest = delivery(added);
        history.record(newest);
        int openCount = 0;
        int settledCount = 0;
        for (const ComposerDelivery &kept : history.messages()) {
            // The conditional yields one of the two counters itself, not a copy, so the increment
            // lands in the chosen variable.
            ++(MessageDelivery::isSettled(kept.disposition) ? settledCount : openCount);
            // A kept record has either no time or exactly the fixed one, so a stale record that
            // survived would fail here.
            QVERIFY(!kept.recordedAtMs || *kept.recordedAtMs == now);
        }
        QCOMPARE(openCount, openKept);
        QCOMPARE(settledCount, settledKept);
        // Pruning must make room at the old end and not drop the record just added.
        QCOMPARE(history.messages().last(), newest);
    }
};

// Nothing here needs a window, so the test runs on a plain core application without a display.
QTEST_GUILESS_MAIN(ComposerDeliveryTest)
#include "ComposerDeliveryTest.moc"
