/*
 * Checks how a daemon file is judged: by its SHA-256 digest, its bytes, its modification time and
 * its version output. Most tests write small files under the two paths that init() clears, then
 * call one function on them. The build comparison takes its version texts from a lambda instead,
 * while the version command tests run real shell scripts. The last tests pin the full wording of
 * the notices.
 */
#include <DaemonProvisionCore/DaemonTrust.h>

#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace DaemonProvision = DaemonProvisionCore::DaemonProvision;

// Lets the tables hold missing values: an empty optional stands for a file that is not created or
// a command that gives no output.
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// SHA-256 of "abc".
const QString kAbcDigest = u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s;

// True only when the file was opened, took all bytes and got its permissions. The default
// permissions lack the execute bit, so scripts must ask for it. The file closes on return, which
// has to happen before it can be executed.
bool writeFile(const QString &path, const QByteArray &content,
               QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                      QFileDevice::WriteOwner)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
           file.setPermissions(permissions);
}

bool setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    // setFileTime works only on an open file. ReadWrite keeps the content, whereas WriteOnly would
    // truncate it.
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(time, QFileDevice::FileModificationTime);
}

} // namespace

class DaemonTrustTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_installed = m_dir.filePath(u"installed"_s);
        m_embedded = m_dir.filePath(u"embedded"_s);
        // The folder is shared by all tests, so leftovers would break those that rely on a missing
        // file. A failed removal of an absent file is ignored, and a symbolic link is removed
        // itself, not its target.
        QFile::remove(m_installed);
        QFile::remove(m_embedded);
    }

    void trustCheck_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expectedDigest");
        QTest::addColumn<bool>("trusted");

        QTest::newRow("the compiled-in digest") << "abc"_ba << kAbcDigest << true;
        QTest::newRow("tampered content") << "abd"_ba << kAbcDigest << false;
        // Without an expected digest nothing can be trusted, even a readable file.
        QTest::newRow("no digest compiled in") << "abc"_ba << QString() << false;
        // The comparison is exact, so the expected digest must be in lower case. The row below
        // shows that a matching 12-digit prefix is not enough either.
        QTest::newRow("digest in upper case") << "abc"_ba << kAbcDigest.toUpper() << false;
        QTest::newRow("short digest") << "abc"_ba << kAbcDigest.left(12) << false;
    }

    void trustCheck()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expectedDigest);
        QFETCH(bool, trusted);

        QVERIFY(writeFile(m_installed, content));
        QCOMPARE(DaemonProvision::hasTrustedReleaseSignature(m_installed, expectedDigest), trusted);
    }

    void missingFileIsNotTrusted()
    {
        // init() removed the file and this test writes none, so hashing fails and must count as
        // untrusted.
        QVERIFY(!DaemonProvision::hasTrustedReleaseSignature(m_installed, kAbcDigest));
    }

    void shortDigest()
    {
        QVERIFY(writeFile(m_installed, "abc"));
        // The short form is the first 12 hex digits of the full digest. An unreadable file gives
        // no value instead of an empty text.
        QCOMPARE(DaemonProvision::shortDigestHex(m_installed), std::optional(u"ba7816bf8f01"_s));
        QCOMPARE(DaemonProvision::sha256Hex(m_installed), std::optional(kAbcDigest));
        QCOMPARE(DaemonProvision::shortDigestHex(m_embedded), std::nullopt);
    }

    void needsRefresh_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("installed");
        QTest::addColumn<std::optional<QByteArray>>("embedded");
        QTest::addColumn<bool>("refresh");

        const std::optional<QByteArray> none;
        QTest::newRow("identical")
            << std::optional("daemon"_ba) << std::optional("daemon"_ba) << false;
        // Both texts are six bytes long, so the size can't settle it and the bytes must be
        // compared.
        QTest::newRow("same size, other bytes")
            << std::optional("daemon"_ba) << std::optional("demon!"_ba) << true;
        QTest::newRow("other size")
            << std::optional("daemon"_ba) << std::optional("daemon2"_ba) << true;
        // A file that can't be compared counts as different. This function alone therefore does
        // not tell whether there is anything to install from.
        QTest::newRow("embedded missing") << std::optional("daemon"_ba) << none << true;
        QTest::newRow("both missing") << none << none << true;
    }

    void needsRefresh()
    {
        QFETCH(std::optional<QByteArray>, installed);
        QFETCH(std::optional<QByteArray>, embedded);
        QFETCH(bool, refresh);

        // An absent value leaves the path without a file, as init() left it.
        if (installed)
            QVERIFY(writeFile(m_installed, *installed));
        if (embedded)
            QVERIFY(writeFile(m_embedded, *embedded));
        QCOMPARE(DaemonProvision::daemonNeedsRefresh(m_installed, m_embedded), refresh);
    }

    void danglingInstalledLinkNeedsRefresh()
    {
        QVERIFY(writeFile(m_embedded, "daemon"));
        // The target is never created, so the link exists as a directory entry but can't be read.
        QVERIFY(QFile::link(m_dir.filePath(u"gone"_s), m_installed));
        QVERIFY(DaemonProvision::daemonNeedsRefresh(m_installed, m_embedded));
    }

    void modificationIsNewer_data()
    {
        QTest::addColumn<int>("installedOffsetSeconds");
        QTest::addColumn<bool>("newer");

        QTest::newRow("installed later") << 60 << true;
        // Equal times are not newer: the comparison is strict.
        QTest::newRow("same time") << 0 << false;
        QTest::newRow("installed earlier") << -60 << false;
    }

    void modificationIsNewer()
    {
        QFETCH(int, installedOffsetSeconds);
        QFETCH(bool, newer);

        const QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000);
        // Both files are written before any time is set, because writing would move the
        // modification time to now. The fixed base keeps the result independent of the clock.
        QVERIFY(writeFile(m_installed, "a"));
        QVERIFY(writeFile(m_embedded, "b"));
        QVERIFY(setModified(m_embedded, base));
        QVERIFY(setModified(m_installed, base.addSecs(installedOffsetSeconds)));
        QCOMPARE(DaemonProvision::fileModificationIsNewer(m_installed, m_embedded), newer);
    }

    void modificationOfAMissingFileIsNotNewer()
    {
        QVERIFY(writeFile(m_installed, "a"));
        // Only the installed file exists. With one time missing there is nothing to compare, and
        // the answer is false.
        QVERIFY(!DaemonProvision::fileModificationIsNewer(m_installed, m_embedded));
    }

    void buildComparison_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("embedded");
        QTest::addColumn<bool>("older");

        // 118 commits embedded against 120 installed means the embedded build is older.
        QTest::newRow("fewer commits")
            << u"vaskel 1.0\ncommits: 120\n"_s << u"vaskel 1.0\ncommits: 118\n"_s << true;
        QTest::newRow("more commits") << u"commits: 118\n"_s << u"commits: 120\n"_s << false;
        // Equal counts with different hashes can't be ordered, and the answer is true, which holds
        // back a replacement of a trusted daemon.
        QTest::newRow("equal counts, different hashes")
            << u"commits: 5\nsha: aaa\n"_s << u"commits: 5\nsha: bbb\n"_s << true;
        // Spaces and tabs around names and values don't matter: both texts give 5 and "aaa".
        QTest::newRow("equal counts, equal hashes")
            << u"commits: 5\nsha: aaa\n"_s << u"  commits:\t5 \n\tsha:  aaa\n"_s << false;
        // An unknown hash does not count as equal, so this is answered like two different hashes.
        QTest::newRow("equal counts, one hash unknown")
            << u"commits: 5\nsha: aaa\n"_s << u"commits: 5\nsha: unknown\n"_s << true;
        QTest::newRow("the first count line decides")
            << u"commits: 5\n"_s << u"commits: x\ncommits: 9\n"_s << false;
        QTest::newRow("no counts, embedded built a day earlier")
            << u"built: 2024-05-02T10:00:00Z\n"_s << u"built: 2024-05-01T10:00:00Z\n"_s << true;
        // 12:00 at +01:00 is 11:00 UTC, one hour after the installed build, so the zone has to be
        // taken into account.
        QTest::newRow("no counts, embedded built later in another zone")
            << u"built: 2024-05-01T10:00:00Z\n"_s << u"built: 2024-05-01T12:00:00+01:00\n"_s
            << false;
        QTest::newRow("a later date line parses")
            << u"built: 2024-05-02T10:00:00Z\n"_s
            << u"built: yesterday\nbuilt: 2024-05-03T10:00:00Z\n"_s << false;
        // With neither counts nor dates the answer is false; the version number in the first line
        // is not used.
        QTest::newRow("no counts, no dates") << u"vaskel 1.0\n"_s << u"vaskel 0.9\n"_s << false;
        // A count on one side can't be compared, so the dates decide: May 3 is later than May 2.
        QTest::newRow("one count only falls back to dates")
            << u"commits: 9\nbuilt: 2024-05-02T10:00:00Z\n"_s << u"built: 2024-05-03T10:00:00Z\n"_s
            << false;
    }

    void buildComparison()
    {
        QFETCH(QString, installed);
        QFETCH(QString, embedded);
        QFETCH(bool, older);

        const QMap<QString, QString> outputs{{u"/i"_s, installed}, {u"/e"_s, embedded}};
        // Stands in for running the binaries, so "/i" and "/e" need not exist. The map is captured
        // by reference and outlives the call below.
        const auto runner = [&outputs](const QString &path) -> std::optional<QString> {
            return outputs.value(path);
        };
        QCOMPARE(DaemonProvision::embeddedBuildIsOlder(u"/i"_s, u"/e"_s, runner), older);
    }

    void buildWithoutVersionOutputIsNotOlder()
    {
        // No output from either side means nothing is known, and that must not pass for an older
        // build.
        const auto runner = [](const QString &) -> std::optional<QString> { return {}; };
        QVERIFY(!DaemonProvision::embeddedBuildIsOlder(u"/i"_s, u"/e"_s, runner));
    }

    void versionCommand_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<std::optional<QString>>("output");

        // The script exits with 3 unless its first argument is --version, so the row also checks
        // the call. The text sent to standard error must not show up in the result.
        QTest::newRow("standard output only")
            << "#!/bin/sh\n[ \"$1\" = --version ] || exit 3\necho commits: 7\necho noise >&2\n"_ba
            << std::optional(u"commits: 7\n"_s);
        // The output looks valid, but a failing exit code discards it.
        QTest::newRow("non-zero exit")
            << "#!/bin/sh\necho commits: 7\nexit 1\n"_ba << std::optional<QString>();
        // The bytes 0xFF and 0xFE can't occur in UTF-8. The result is no value, not a text with
        // replacement characters.
        QTest::newRow("invalid UTF-8")
            << "#!/bin/sh\nprintf '\\377\\376'\n"_ba << std::optional<QString>();
    }

    void versionCommand()
    {
        QFETCH(QByteArray, script);
        QFETCH(std::optional<QString>, output);

        QVERIFY(
            writeFile(m_installed, script,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QCOMPARE(DaemonProvision::runVersionCommand(m_installed), output);
        // A binary counts as executable just when the version command gave output, so bad UTF-8
        // fails it too, despite the zero exit code.
        QCOMPARE(DaemonProvision::binaryExecutes(m_installed), output.has_value());
    }

    void versionCommandOfAMissingOrUnrunnableFile()
    {
        QCOMPARE(DaemonProvision::runVersionCommand(m_installed), std::nullopt);
        // Written without the execute bit, so the process can't even start. That gives the same
        // result as the missing file above.
        QVERIFY(writeFile(m_installed, "not a program"));
        QCOMPARE(DaemonProvision::runVersionCommand(m_installed), std::nullopt);
    }

    void untrustedReplacementNotice()
    {
        // A known digest is printed with an ellipsis after it, a missing one as "unreadable". The
        // full text is compared, so any change of wording must be made here as well.
        QCOMPARE(DaemonProvision::untrustedReplacementNotice(u"/h/bin/nelvar"_s, u"0123456789ab"_s,
                                                             u"/opt/nelvar/vaskel"_s, {}),
                 u"Nelvar found an UNSIGNED daemon at /h/bin/nelvar (sha256 0123456789ab…) and "
                 u"is replacing it with the app's embedded, digest-verified build at "
                 u"/opt/nelvar/vaskel (sha256 unreadable) — an untrusted binary can never "
                 u"establish a downgrade baseline, so this replacement happens regardless of "
                 u"which one is newer. If you hand-installed a fix here, next time rebuild it "
                 u"together with the console and start both with scripts/run (for a release, "
                 u"reinstall the Nelvar AppImage or package) so it is protected from this."_s);
    }

    void keptNoticeWithBothDigestsMissing()
    {
        // Both digests are left out, so "unreadable" must appear at both places and no ellipsis
        // may remain.
        const QString notice =
            DaemonProvision::newerUntrustedKeptNotice(u"/h/bin/nelvar"_s, {}, u"/e"_s, {});
        QCOMPARE(notice,
                 u"Nelvar KEPT the newer daemon at /h/bin/nelvar (sha256 unreadable) instead of "
                 u"replacing it with the app's older embedded build at /e (sha256 unreadable). "
                 u"The installed binary is newer than this app but does not pass digest "
                 u"verification right now (for example, an install was still writing it). "
                 u"Rebuild it together with the console and start both with scripts/run (for a "
                 u"release, reinstall the Nelvar AppImage or package) so this check can verify "
                 u"it."_s);
    }

    void preservedHelperNotice()
    {
        QCOMPARE(DaemonProvision::preservedHelperNotice(u"tmux-bundled"_s, u"/h/bin/tmux"_s,
                                                        u"/opt/tmux"_s),
                 u"Nelvar PRESERVED the installed tmux-bundled at /h/bin/tmux — it belongs to "
                 u"the newer daemon this app kept, so the app's older embedded copy at /opt/tmux "
                 u"was not written over it."_s);
    }

private:
    // Lives as long as the test object and is deleted with it; init() only clears the two files in
    // it.
    QTemporaryDir m_dir;
    QString m_installed;
    QString m_embedded;
};

QTEST_GUILESS_MAIN(DaemonTrustTest)

#include "DaemonTrustTest.moc"
