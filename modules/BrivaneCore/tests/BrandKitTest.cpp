#include <BrivaneCore/BrandKit.h>

#include <QSet>
#include <QTest>
#include <QUrl>

using namespace BrivaneCore;

class BrandKitTest : public QObject
{
    Q_OBJECT

private slots:
    void namesAndAddressesFitTogether();
};

void BrandKitTest::namesAndAddressesFitTogether()
{
    const QString download =
        BrandKit::relayChinaURL + QStringLiteral("/downloads/Brivane-android.apk");
    const QUrl downloadUrl(download, QUrl::StrictMode);
    QVERIFY(downloadUrl.isValid());
    QCOMPARE(downloadUrl.host(), u"relay.nelvar.cn");
    QCOMPARE(downloadUrl.path(), u"/downloads/Brivane-android.apk");
    QVERIFY(!download.contains(u"//downloads"));

    const QLatin1StringView origins[] = {BrandKit::marketingGlobalURL, BrandKit::marketingChinaURL,
                                         BrandKit::relayGlobalURL, BrandKit::relayGlobalLiveURL,
                                         BrandKit::relayChinaURL};
    QSet<QString> hosts;
    for (const QLatin1StringView origin : origins) {
        const QUrl url(origin, QUrl::StrictMode);
        QVERIFY2(url.isValid(), origin.data());
        QCOMPARE(url.scheme(), u"https");
        QCOMPARE(url.toString(QUrl::RemovePath | QUrl::RemovePort), QString(origin));
        QCOMPARE(url.port(), -1);
        QVERIFY2(url.path().isEmpty(), origin.data());
        QVERIFY2(!origin.endsWith(u'/'), origin.data());
        hosts.insert(url.host());
    }
    QCOMPARE(hosts.size(), qsizetype(std::size(origins)));

    const auto &install = BrandKit::cliInstallNames;
    QCOMPARE(install[0], BrandKit::cliName);
    QCOMPARE(install[1], BrandKit::cliLongName);
    QCOMPARE(install[2], BrandKit::cliAliases[0]);
    QCOMPARE(install[3], BrandKit::cliAliases[1]);

    QCOMPARE(QString(BrandKit::wordmarkBold) + BrandKit::wordmarkRegular, BrandKit::cliLongName);
}

QTEST_GUILESS_MAIN(BrandKitTest)

#include "BrandKitTest.moc"
