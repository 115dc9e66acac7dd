#include <EnvProvisionerCore/InstallerChecksum.h>

#include <QTest>

using namespace Qt::StringLiterals;

using EnvProvisionerCore::VerificationResult;

namespace {

// The published SHA-256 test vector for "abc".
const QByteArray kInstaller = "abc"_ba;
const QString kPin = u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s;
const QString kGot = u"ba7816bf8f01"_s;

QString mismatchText(const QString &got, const QString &expected)
{
    return u"Checksum mismatch: the sornevik installer at the pinned commit no longer matches "
           u"what Brivane expects (got "_s +
           got + u"\u2026, expected "_s + expected +
           u"\u2026). Not running it. This should never happen for a commit-pinned URL \u2014 "
           u"if you see this, please report it."_s;
}

} // namespace

Q_DECLARE_METATYPE(EnvProvisionerCore::VerificationResult)

class InstallerChecksumTest : public QObject
{
    Q_OBJECT

private slots:
    void verify_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<VerificationResult>("expected");

        QTest::newRow("matching pin") << kInstaller << kPin << VerificationResult::verified();
        QTest::newRow("empty download against its digest")
            << QByteArray() << u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s
            << VerificationResult::verified();
        QTest::newRow("one byte changed")
            << "abd"_ba << kPin
            << VerificationResult::mismatch(mismatchText(u"a52d159f262b"_s, kPin.left(12)));
        QTest::newRow("upper-case pin")
            << kInstaller << kPin.toUpper()
            << VerificationResult::mismatch(mismatchText(kGot, u"BA7816BF8F01"_s));
        QTest::newRow("pin with trailing newline")
            << kInstaller << kPin + u"\n"_s
            << VerificationResult::mismatch(mismatchText(kGot, kGot));
        QTest::newRow("pin with surrounding spaces")
            << kInstaller << u" "_s + kPin + u" "_s
            << VerificationResult::mismatch(mismatchText(kGot, u" ba7816bf8f0"_s));
        QTest::newRow("short pin shown whole")
            << kInstaller << u"abc123"_s
            << VerificationResult::mismatch(mismatchText(kGot, u"abc123"_s));
        QTest::newRow("empty pin") << kInstaller << QString()
                                   << VerificationResult::mismatch(mismatchText(kGot, QString()));
    }

    void verify()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, pin);
        QFETCH(VerificationResult, expected);

        const VerificationResult result = EnvProvisionerCore::verifyChecksum(data, pin);
        QCOMPARE(result.mismatchMessage, expected.mismatchMessage);
        QCOMPARE(result.isVerified(), expected.isVerified());
    }

    void mismatchesEqualOnlyWithEqualMessages()
    {
        const auto first = EnvProvisionerCore::verifyChecksum("x"_ba, kPin);
        const auto same = EnvProvisionerCore::verifyChecksum("x"_ba, kPin);
        const auto otherBytes = EnvProvisionerCore::verifyChecksum("y"_ba, kPin);
        QVERIFY(first == same);
        QVERIFY(!(first == otherBytes));
        QVERIFY(!(first == VerificationResult::verified()));
    }
};


QTEST_GUILESS_MAIN(InstallerChecksumTest)

#include "InstallerChecksumTest.moc"
