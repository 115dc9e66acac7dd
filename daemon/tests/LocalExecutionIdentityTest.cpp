/*
 * Checks which relay addresses normalize to a realm, and when an account, a daemon and a relay
 * together give an execution identity. The table covers accepted and refused addresses, with an
 * empty result standing for refusal. The identity test then looks for the normalized realm inside
 * the account id.
 */
#include "LocalExecutionIdentity.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace Daemon;

class LocalExecutionIdentityTest : public QObject
{
    Q_OBJECT

private slots:
    void realmsNormalize_data();
    void realmsNormalize();
    void identityNeedsAccountDaemonAndRelay();
};

void LocalExecutionIdentityTest::realmsNormalize_data()
{
    QTest::addColumn<QString>("realm");
    QTest::addColumn<QString>("normalized"); // empty: none
    QTest::newRow("plain") << u"https://relay.example.com"_s << u"https://relay.example.com"_s;
    // The host is lowered and both trailing slashes go, but the path "/base" stays part of the
    // realm.
    QTest::newRow("upper-case host and trailing slashes")
        << u"https://Relay.Example.com/base//"_s << u"https://relay.example.com/base"_s;
    QTest::newRow("port kept") << u"http://127.0.0.1:8443/"_s << u"http://127.0.0.1:8443"_s;
    QTest::newRow("only slashes") << u"https://relay.example.com///"_s
                                  << u"https://relay.example.com"_s;
    // Unlike the host, the scheme is not lowered first: in capitals it is refused.
    QTest::newRow("upper-case scheme") << u"HTTPS://relay.example.com"_s << QString();
    QTest::newRow("other scheme") << u"ftp://relay.example.com"_s << QString();
    QTest::newRow("query") << u"https://relay.example.com/?a=1"_s << QString();
    QTest::newRow("fragment") << u"https://relay.example.com/#x"_s << QString();
    QTest::newRow("user") << u"https://me@relay.example.com"_s << QString();
    QTest::newRow("no host") << u"https:///path"_s << QString();
}

void LocalExecutionIdentityTest::realmsNormalize()
{
    QFETCH(QString, realm);
    QFETCH(QString, normalized);
    QCOMPARE(normalizedRealm(realm).value_or(QString()), normalized);
}

void LocalExecutionIdentityTest::identityNeedsAccountDaemonAndRelay()
{
    const auto identity = localExecutionIdentity(42, 7, u"https://Relay.example.com/"_s);
    QVERIFY(identity);
    // The account id is built on the normalized realm, so differences in host case or a final
    // slash do not change it. The realm field below keeps the address as it was given.
    QCOMPARE(identity->value(u"accountId"_s).toString(), u"https://relay.example.com#user:42"_s);
    QCOMPARE(identity->value(u"daemonId"_s).toInteger(), 7);
    QCOMPARE(identity->value(u"realm"_s).toString(), u"https://Relay.example.com/"_s);
    QVERIFY(!localExecutionIdentity(std::nullopt, 7, u"https://relay.example.com"_s));
    QVERIFY(!localExecutionIdentity(42, std::nullopt, u"https://relay.example.com"_s));
    // A daemon id of 0 counts as none, just like the missing id above.
    QVERIFY(!localExecutionIdentity(42, 0, u"https://relay.example.com"_s));
    QVERIFY(!localExecutionIdentity(42, 7, u"relay.example.com"_s));
}

QTEST_GUILESS_MAIN(LocalExecutionIdentityTest)

#include "LocalExecutionIdentityTest.moc"
