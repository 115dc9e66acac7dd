/*
 * Checks how a local execution identity (account id, daemon id, realm) is normalised, compared,
 * decoded and finally read from a daemon. The pure functions run over data tables. The reader
 * tests start a FakeDaemon on a socket, point a real client at it and let read() drive the
 * coroutine to its end. Those tests look both at the daemon id that comes back and, in the plain
 * reader test, at the requests the daemon received. The expected values build on each other: a
 * realm must normalise before it can match, and an identity must match before the reader gives its
 * daemon id.
 */
#include "Crew/TaskTeamLocalIdentity.h"

#include <ControlPlaneCore/tests/FakeDaemon.h>

#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using ControlPlaneCore::FakeDaemon;

namespace {

// Already in normalised form, which matters because the account ids below are built from it by
// plain concatenation.
constexpr auto kRealm = "https://relay.example.com";

// Text that does not parse, or whose top level is not an object, gives an empty object, so a
// typing error in a row shows up as missing keys and not as a parse error.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

TaskTeamLocalIdentity identity(const QString &accountId, qint64 daemonId, const QString &realm)
{
    return {accountId, daemonId, realm};
}

/// A "relay-status" data object carrying an identity.
QByteArray statusWith(const QJsonValue &accountId, const QJsonValue &daemonId, const QString &realm)
{
    // The two ids come in as QJsonValue so that a row can send a wrong type, such as the text "7"
    // for the daemon id.
    return QJsonDocument(
               QJsonObject{{u"connected"_s, true},
                           {u"localExecutionIdentity"_s,
                            QJsonObject{{u"accountId"_s, accountId},
                                        {u"daemonId"_s, daemonId},
                                        {u"realm"_s, realm}}}})
        .toJson(QJsonDocument::Compact);
}

/// Runs the reader to its end and gives what it returned.
std::optional<qint64> read(QCoro::Task<std::optional<qint64>> task, bool &done)
{
    std::optional<qint64> result;
    // The lambda captures nothing and takes everything as parameters: a coroutine keeps its
    // parameters in its own frame, while captures would die with the temporary closure at the end
    // of this statement. The returned task is held in a variable so that it lives through the
    // wait.
    auto waiting = [](QCoro::Task<std::optional<qint64>> task, std::optional<qint64> &result,
                      bool &done) -> QCoro::Task<> {
        result = co_await task;
        // Set after the result, so whoever sees done also sees the stored value.
        done = true;
    }(std::move(task), result, done);
    // Processes events while it polls, which the socket traffic needs. Its return value is
    // dropped, so callers must check done themselves.
    QTest::qWaitFor([&done] { return done; }, 5000);
    return result;
}

} // namespace

class TaskTeamLocalIdentityTest : public QObject
{
    Q_OBJECT

private slots:
    void normalizedRealm_data()
    {
        QTest::addColumn<QString>("realm");
        QTest::addColumn<QString>("normalized"); // empty: none

        QTest::newRow("plain") << u"https://relay.example.com"_s << u"https://relay.example.com"_s;
        // Host case is folded and the trailing slash dropped, while the next row shows that port,
        // path and plain http survive and that both slashes after "base" go.
        QTest::newRow("upper host, trailing slash")
            << u"https://Relay.Example.COM/"_s << u"https://relay.example.com"_s;
        QTest::newRow("port and path kept")
            << u"http://relay.example.com:8443/base//"_s << u"http://relay.example.com:8443/base"_s;
        QTest::newRow("all-slash path") << u"https://relay.example.com///"_s
                                        << u"https://relay.example.com"_s;
        // Unlike the host, the scheme is taken as written: capitals in it give no realm at all.
        QTest::newRow("upper scheme") << u"HTTPS://relay.example.com"_s << QString();
        QTest::newRow("mixed scheme") << u"Https://relay.example.com"_s << QString();
        QTest::newRow("other scheme") << u"wss://relay.example.com"_s << QString();
        QTest::newRow("query") << u"https://relay.example.com/?a=1"_s << QString();
        QTest::newRow("fragment") << u"https://relay.example.com/#top"_s << QString();
        QTest::newRow("user") << u"https://ann@relay.example.com"_s << QString();
        QTest::newRow("password") << u"https://ann:pw@relay.example.com"_s << QString();
        QTest::newRow("no host") << u"https:///path"_s << QString();
        // Without a scheme the text is a relative path to a URL parser, so it has no host either.
        QTest::newRow("not a url") << u"relay.example.com"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void normalizedRealm()
    {
        QFETCH(QString, realm);
        QFETCH(QString, normalized);
        const auto result = TaskTeamLocalIdentity::normalizedRealm(realm);
        if (normalized.isEmpty())
            QCOMPARE(result, std::nullopt);
        else
            QCOMPARE(result.value_or(u"<none>"_s), normalized);
    }

    void matches_data()
    {
        QTest::addColumn<TaskTeamLocalIdentity>("identity");
        QTest::addColumn<QString>("realm");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("matches");

        const QString account = QString::fromLatin1(kRealm) + u"#user:42"_s;
        const QString realm = QString::fromLatin1(kRealm);
        QTest::newRow("same") << identity(account, 7, realm) << realm << u"42"_s << true;
        QTest::newRow("relay written differently by each side")
            << identity(account, 7, u"https://RELAY.example.com/"_s) << u"https://relay.example.com//"_s
            << u"42"_s << true;
        // A daemon id must be positive; 0 and -3 fail although account and relay agree.
        QTest::newRow("daemon id 0") << identity(account, 0, realm) << realm << u"42"_s << false;
        QTest::newRow("negative daemon id") << identity(account, -3, realm) << realm << u"42"_s
                                            << false;
        QTest::newRow("other user") << identity(account, 7, realm) << realm << u"43"_s << false;
        QTest::newRow("account id with trailing slash")
            << identity(realm + u"/#user:42"_s, 7, realm) << realm << u"42"_s << false;
        QTest::newRow("account id of another relay")
            << identity(u"https://other.example.com#user:42"_s, 7, realm) << realm << u"42"_s
            << false;
        // The account id fits the app's relay here, so this row shows that the identity's own
        // realm is checked as well.
        QTest::newRow("own relay differs")
            << identity(account, 7, u"https://other.example.com"_s) << realm << u"42"_s << false;
        // A realm that cannot be normalised, on either side, means no match. The next two rows do
        // the same to the app's side.
        QTest::newRow("own relay unusable")
            << identity(account, 7, u"https://relay.example.com/?x=1"_s) << realm << u"42"_s
            << false;
        QTest::newRow("app relay with a query")
            << identity(account, 7, realm) << u"https://relay.example.com?x=1"_s << u"42"_s
            << false;
        QTest::newRow("app relay with a user")
            << identity(account, 7, realm) << u"https://ann@relay.example.com"_s << u"42"_s
            << false;
    }
    void matches()
    {
        // Hides the helper function of the same name for the rest of this method.
        QFETCH(TaskTeamLocalIdentity, identity);
        QFETCH(QString, realm);
        QFETCH(QString, user);
        QFETCH(bool, matches);
        QCOMPARE(identity.matches(realm, user), matches);
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<bool>("hasIdentity");

        // The unknown key "extra" is ignored.
        QTest::newRow("identity")
            << QByteArray(R"({"connected":true,"localExecutionIdentity":{"accountId":"a","daemonId":7,"realm":"r","extra":1}})")
            << true << true;
        // A missing key and an explicit null mean the same: a valid snapshot without an identity.
        QTest::newRow("no key") << QByteArray(R"({"connected":true})") << true << false;
        QTest::newRow("null") << QByteArray(R"({"localExecutionIdentity":null})") << true << false;
        // An identity that is present but has a missing or wrongly typed field fails the whole
        // snapshot; it does not count as having no identity.
        QTest::newRow("daemon id missing")
            << QByteArray(R"({"localExecutionIdentity":{"accountId":"a","realm":"r"}})") << false
            << false;
        QTest::newRow("daemon id a text")
            << QByteArray(R"({"localExecutionIdentity":{"accountId":"a","daemonId":"7","realm":"r"}})")
            << false << false;
        QTest::newRow("realm missing")
            << QByteArray(R"({"localExecutionIdentity":{"accountId":"a","daemonId":7}})") << false
            << false;
        QTest::newRow("account id a number")
            << QByteArray(R"({"localExecutionIdentity":{"accountId":3,"daemonId":7,"realm":"r"}})")
            << false << false;
    }
    void decoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(bool, hasIdentity);
        const auto snapshot = TaskTeamLocalIdentityReader::Snapshot::fromJson(object(json));
        QCOMPARE(snapshot.has_value(), decodes);
        // When decoding fails there is nothing to look into, so hasIdentity is just a filler in
        // those rows.
        if (snapshot)
            QCOMPARE(snapshot->localExecutionIdentity.has_value(), hasIdentity);
    }

    void identityRoundTrip()
    {
        // The daemon id is 2^53 - 1, at the top of the range in which a double holds whole numbers
        // exactly, so precision lost on the way through JSON would show.
        const TaskTeamLocalIdentity original =
            identity(u"https://relay.example.com#user:42"_s, 9007199254740991, u"https://relay.example.com/"_s);
        // A failed decode falls back to a default identity, which differs from the original and so
        // fails the comparison.
        QCOMPARE(TaskTeamLocalIdentity::fromJson(original.toJson()).value_or(TaskTeamLocalIdentity{}),
                 original);
    }

    // Reading from a daemon.

    void reader_data()
    {
        QTest::addColumn<QByteArray>("reply"); // the "data" of the answer; empty: an error
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<qint64>("expected"); // 0: none
        QTest::addColumn<int>("requests");

        const QString realm = QString::fromLatin1(kRealm);
        const QString account = realm + u"#user:42"_s;
        // The extra slash on the realm makes the good case depend on normalisation too.
        const QByteArray identity = statusWith(account, 7, realm + u"/"_s);
        QTest::newRow("matching identity") << identity << true << qint64(7) << 1;
        // The account is looked up before the daemon is contacted, so the daemon must have
        // received no line at all.
        QTest::newRow("signed out: nothing asked") << identity << false << qint64(0) << 0;
        QTest::newRow("no identity") << QByteArray(R"({"connected":false})") << true << qint64(0)
                                     << 1;
        QTest::newRow("null identity") << QByteArray(R"({"localExecutionIdentity":null})") << true
                                       << qint64(0) << 1;
        QTest::newRow("another account")
            << statusWith(realm + u"#user:41"_s, 7, realm)
            << true << qint64(0) << 1;
        // A reply that does not decode ends as none, the same as a refusal, and not as a hang or a
        // crash.
        QTest::newRow("undecodable identity")
            << statusWith(account, u"7"_s, realm)
            << true << qint64(0) << 1;
        QTest::newRow("daemon refuses") << QByteArray() << true << qint64(0) << 1;
    }
    void reader()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, signedIn);
        QFETCH(qint64, expected);
        QFETCH(int, requests);

        FakeDaemon daemon;
        QVERIFY(daemon.isListening());
        // An empty reply stands for a refusal, since a real answer has at least "{}".
        daemon.setHandler([reply](FakeDaemon::Peer &peer, const QJsonObject &request) {
            peer.send(reply.isEmpty() ? FakeDaemon::errorReply(request, u"boom"_s)
                                      : FakeDaemon::okReply(request, object(reply)));
        });
        const ControlPlaneCore::ControlPlaneClient client(daemon.socketPath(), std::nullopt, 5s);
        bool done = false;
        const auto id = read(TaskTeamLocalIdentityReader::localDaemonID(
                                 client, [] { return QString::fromLatin1(kRealm); },
                                 [signedIn] {
                                     // 42 is the user named at the end of the account id in the
                                     // rows above.
                                     return signedIn ? std::optional<qint64>(42) : std::nullopt;
                                 }),
                             done);
        // Checked before the id, because a run that timed out would also leave the result empty
        // and pass the rows that expect none.
        QVERIFY(done);
        // 0 can stand for none because an identity with daemon id 0 does not match.
        QCOMPARE(id.value_or(0), expected);
        QCOMPARE(daemon.receivedLines().size(), requests);
        // Calling first() on an empty list is not allowed, so the signed-out row must skip this.
        if (requests) {
            QCOMPARE(daemon.receivedLines().first().value(u"cmd"_s).toString(), u"relay-status"_s);
            // A missing "args" also converts to an empty object, so this proves that no arguments
            // are sent, not that the key is there.
            QCOMPARE(daemon.receivedLines().first().value(u"args"_s).toObject(), QJsonObject());
        }
    }

    /// The daemon answers with the right identity, but the relay or the account changed while
    /// the request was out.
    void changeDuringRequest_data()
    {
        QTest::addColumn<QString>("realmAfter");
        QTest::addColumn<qint64>("accountAfter"); // 0: signed out
        QTest::addColumn<qint64>("expected");

        // The control row: the handler writes back the same values, and the id 7 must still come
        // through.
        QTest::newRow("nothing changed") << QString::fromLatin1(kRealm) << qint64(42) << qint64(7);
        QTest::newRow("relay switched") << u"https://other.example.com"_s << qint64(42) << qint64(0);
        QTest::newRow("signed out") << QString::fromLatin1(kRealm) << qint64(0) << qint64(0);
        QTest::newRow("other user") << QString::fromLatin1(kRealm) << qint64(43) << qint64(0);
    }
    void changeDuringRequest()
    {
        QFETCH(QString, realmAfter);
        QFETCH(qint64, accountAfter);
        QFETCH(qint64, expected);

        // Declared before the daemon, whose handler writes to both by reference, so they outlive
        // it.
        QString realm = QString::fromLatin1(kRealm);
        std::optional<qint64> account = 42;
        FakeDaemon daemon;
        QVERIFY(daemon.isListening());
        daemon.setHandler([&](FakeDaemon::Peer &peer, const QJsonObject &request) {
            // Changed before the answer goes out, so the change falls between request and reply. A
            // reader that kept the relay and account it started with would still return 7 in the
            // later rows; it must ask both providers again after the reply.
            realm = realmAfter;
            account = accountAfter ? std::optional(accountAfter) : std::nullopt;
            peer.send(FakeDaemon::okReply(
                request, object(statusWith(QString::fromLatin1(kRealm) + u"#user:42"_s, 7,
                                           QString::fromLatin1(kRealm)))));
        });
        const ControlPlaneCore::ControlPlaneClient client(daemon.socketPath(), std::nullopt, 5s);
        bool done = false;
        // The providers refer to the variables and do not copy them, which is how the reader gets
        // to see the change.
        const auto id = read(TaskTeamLocalIdentityReader::localDaemonID(
                                 client, [&realm] { return realm; }, [&account] { return account; }),
                             done);
        QVERIFY(done);
        QCOMPARE(id.value_or(0), expected);
    }
};

// No window is shown, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(TaskTeamLocalIdentityTest)
#include "TaskTeamLocalIdentityTest.moc"
