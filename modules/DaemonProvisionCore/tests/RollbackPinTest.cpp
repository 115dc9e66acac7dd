/*
 * Checks how a rollback pin, a file holding a SHA-256 digest, is matched against the installed
 * binary, and how it is cleared. The pin is active when its digest equals that of the installed
 * file, and the caller then gets a shortened digest. Every test starts from a new home with an
 * installed file and no pin, and writes the pin itself when it needs one.
 */
#include <DaemonProvisionCore/RollbackPin.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace DaemonProvision = DaemonProvisionCore::DaemonProvision;

namespace {

// SHA-256 of "abc".
const QByteArray kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Returns a result instead of using QVERIFY inside, because a failed QVERIFY leaves just the
// function it stands in; callers wrap this one so that the test itself stops.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class RollbackPinTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Replacing the value destroys the previous temporary folder and its contents, so no pin
        // carries over between rows.
        m_home.emplace();
        QVERIFY(m_home->isValid());
        QVERIFY(QDir(m_home->path()).mkpath(u"daemon"_s));
        m_installed = m_home->filePath(u"bin-nelvar"_s);
        m_pin = m_home->filePath(u"daemon/rollback-pin.sha256"_s);
        // The content has to stay "abc", as `kAbcDigest` is the digest of exactly these three
        // bytes.
        QVERIFY(writeFile(m_installed, "abc"));
    }

    void activePin_data()
    {
        QTest::addColumn<QByteArray>("pin");
        QTest::addColumn<bool>("active");

        QTest::newRow("exact digest") << kAbcDigest << true;
        QTest::newRow("digest and a line break") << kAbcDigest + "\n" << true;
        // Whitespace around the digest is ignored, but the digest itself must match exactly: the
        // rows below refuse other case, 63 digits and a repeated digest.
        QTest::newRow("surrounded by spaces and line breaks") << "  \r\n" + kAbcDigest + " \n\n"
                                                              << true;
        QTest::newRow("upper-case digits") << kAbcDigest.toUpper() << false;
        QTest::newRow("another build's digest")
            << "0000000000000000000000000000000000000000000000000000000000000000"_ba << false;
        QTest::newRow("one digit short") << kAbcDigest.left(63) << false;
        QTest::newRow("a second line") << kAbcDigest + "\n" + kAbcDigest << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void activePin()
    {
        QFETCH(QByteArray, pin);
        QFETCH(bool, active);

        QVERIFY(writeFile(m_pin, pin));
        const auto digest = DaemonProvision::activeRollbackPinDigest(m_home->path(), m_installed);
        // An active pin yields the first 12 of the 64 digits.
        QCOMPARE(digest, active ? std::optional(u"ba7816bf8f01"_s) : std::nullopt);
        QVERIFY2(QFile::exists(m_pin), "reading never removes the pin");
    }

    void noPinOrUnreadableInstalledFileIsInactive()
    {
        QCOMPARE(DaemonProvision::activeRollbackPinDigest(m_home->path(), m_installed),
                 std::nullopt);
        // The pin is valid now, so the missing binary alone makes it inactive.
        QVERIFY(writeFile(m_pin, kAbcDigest));
        QCOMPARE(DaemonProvision::activeRollbackPinDigest(m_home->path(),
                                                          m_home->filePath(u"missing"_s)),
                 std::nullopt);
    }

    void clearRemovesThePin()
    {
        QVERIFY(writeFile(m_pin, kAbcDigest));
        QVERIFY(DaemonProvision::clearRollbackPin(m_home->path()).has_value());
        QVERIFY(!QFile::exists(m_pin));
        QVERIFY(QFile::exists(m_installed));
    }

    void clearWithoutAPinSucceeds()
    {
        QVERIFY(DaemonProvision::clearRollbackPin(m_home->path()).has_value());
        // Clearing nothing succeeds and leaves the folder in place.
        QVERIFY(QDir(m_home->filePath(u"daemon"_s)).exists());
    }

    void clearReportsAFailedRemoval()
    {
        // A folder in the pin's place cannot be unlinked.
        QVERIFY(QDir(m_home->path()).mkpath(u"daemon/rollback-pin.sha256"_s));
        const auto cleared = DaemonProvision::clearRollbackPin(m_home->path());
        QVERIFY(!cleared.has_value());
        QVERIFY(!cleared.error().isEmpty());
    }

private:
    std::optional<QTemporaryDir> m_home;
    QString m_installed;
    QString m_pin;
};

QTEST_GUILESS_MAIN(RollbackPinTest)

#include "RollbackPinTest.moc"
