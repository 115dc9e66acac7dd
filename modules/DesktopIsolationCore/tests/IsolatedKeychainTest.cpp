/*
 * Checks that secret access goes to the backend when the process is not isolated and is answered
 * without it when it is, and that an isolated instance keeps a device id in a file of its own.
 * Each case starts with a fresh in-memory store, installed as the backend and also held by the
 * test, so its content can be inspected directly. The secret calls choose their path from the
 * context override, which therefore has to be set before them. The device id calls take their
 * context as an argument.
 */
#include <DesktopIsolationCore/IsolatedKeychain.h>

#include <HostPlatform/MemorySecretStore.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <QCoro/QCoroTask>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

using namespace DesktopIsolationCore;
using namespace DesktopIsolationCore::DesktopIsolation;
using HostPlatform::SecretQuery;
namespace SecretStatus = HostPlatform::SecretStatus;

namespace {

const SecretQuery kQuery{u"dev.nelvar.relay"_s, u"user-token"_s};

// Only paths are filled in, and nothing is created on disk. For a root of /r the state directory
// becomes /r/.nelvar/desktop-isolated.
Context contextIn(const QString &root)
{
    Context ctx;
    ctx.vaskelHome = root + u"/.nelvar"_s;
    ctx.accountHome = root;
    ctx.stateDirectory = ctx.vaskelHome + u"/desktop-isolated"_s;
    return ctx;
}

// Follows links, and gives 0 for a path that does not exist because the struct starts zeroed.
mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    stat(path.toLocal8Bit().constData(), &info);
    return info.st_mode & 0777;
}

} // namespace

class IsolatedKeychainTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    std::shared_ptr<HostPlatform::MemorySecretStore> m_store;
    // Numbers the folders of the stored-id rows, since m_root lives as long as the test object and
    // a shared folder would carry one row's id file into the next.
    int m_counter = 0;

private slots:
    // Runs before each slot and each data row, so a store size checked later counts just the items
    // of that case.
    void init()
    {
        m_store = std::make_shared<HostPlatform::MemorySecretStore>();
        IsolatedKeychain::setBackend(m_store);
    }

    void cleanup() { setContextForTesting(std::nullopt); }

    void notIsolatedReachesTheBackend()
    {
        // An empty context is an explicit override meaning not isolated, so the result does not
        // depend on the environment the test was started in.
        setContextForTesting(std::optional<Context>());
        QCOMPARE(QCoro::waitFor(IsolatedKeychain::add(kQuery, "t0ken")), SecretStatus::success);
        const auto read = QCoro::waitFor(IsolatedKeychain::copyMatching(kQuery));
        QCOMPARE(read.status, SecretStatus::success);
        QCOMPARE(read.data, QByteArray("t0ken"));
        QCOMPARE(QCoro::waitFor(IsolatedKeychain::remove(kQuery)), SecretStatus::success);
        QCOMPARE(m_store->size(), 0);
    }

    // The item is put into the store directly, which makes a leak visible: a lookup that reached
    // the backend would return "real", and a removal would bring the size down to 0. Adding is
    // refused with a status of its own, while reading and removing act as if the item did not
    // exist.
    void isolatedNeverTouchesTheBackend()
    {
        QCOMPARE(QCoro::waitFor(m_store->add(kQuery, "real")), SecretStatus::success);
        setContextForTesting(std::optional<Context>(contextIn(m_root.path())));

        QCOMPARE(QCoro::waitFor(IsolatedKeychain::add({kQuery.service, u"other"_s}, "x")),
                 SecretStatus::interactionNotAllowed);
        QCOMPARE(m_store->size(), 1);
        const auto read = QCoro::waitFor(IsolatedKeychain::copyMatching(kQuery));
        QCOMPARE(read.status, SecretStatus::itemNotFound);
        QVERIFY(read.data.isEmpty());
        QCOMPARE(QCoro::waitFor(IsolatedKeychain::remove(kQuery)), SecretStatus::itemNotFound);
        QCOMPARE(m_store->size(), 1);
    }

    // Starts from a folder that does not exist, so the call has to create the directory and the
    // file with owner-only modes. The file holds the id with no newline, and the second call must
    // read it back instead of making another.
    void deviceIdIsCreatedPrivately()
    {
        const Context ctx = contextIn(m_root.path() + u"/fresh"_s);
        const QString id = IsolatedKeychain::isolatedDeviceID(ctx);
        static const QRegularExpression uuid(
            u"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"_s);
        QVERIFY2(uuid.match(id).hasMatch(), qPrintable(id));
        QCOMPARE(modeOf(ctx.deviceIDPath()), mode_t(0600));
        QCOMPARE(modeOf(ctx.stateDirectory), mode_t(0700));
        QFile file(ctx.deviceIDPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), id.toUtf8());
        QCOMPARE(IsolatedKeychain::isolatedDeviceID(ctx), id);
    }

    // Separates content that is usable after trimming from content that is blank or not valid
    // UTF-8. The bad rows cover a byte UTF-8 does not use, an overlong form, a three-byte sequence
    // cut after two bytes, and an encoded surrogate.
    void storedDeviceId_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("id surrounded by blanks is trimmed, not rewritten")
            << QByteArray("  abc-1 \n\n") << false;
        QTest::newRow("blank file is replaced") << QByteArray(" \n") << true;
        QTest::newRow("invalid byte is replaced") << QByteArray("abc-\xff-1") << true;
        QTest::newRow("overlong encoding is replaced") << QByteArray("\xc0\xaf") << true;
        QTest::newRow("truncated sequence is replaced") << QByteArray("abc-1\xe2\x82") << true;
        QTest::newRow("encoded surrogate is replaced") << QByteArray("\xed\xa0\x80") << true;
    }

    void storedDeviceId()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, replaced);
        const Context ctx = contextIn(m_root.path() + u"/stored"_s + QString::number(++m_counter));
        QVERIFY(QDir().mkpath(ctx.stateDirectory));
        QFile file(ctx.deviceIDPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing flushes the buffered bytes; without it the call below could find an empty file.
        file.close();

        const QString id = IsolatedKeychain::isolatedDeviceID(ctx);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        if (replaced) {
            // A new id has 32 hex digits and 4 hyphens, 36 characters in all.
            QCOMPARE(id.size(), 36);
            QCOMPARE(after, id.toUtf8());
        } else {
            QCOMPARE(id, u"abc-1"_s);
            // Trimming applies to the returned value alone; the blanks stay in the file.
            QCOMPARE(after, content);
        }
    }

    // Several threads may find no id file at the same time, yet all must return the same id. How
    // many really overlap depends on the size of the thread pool.
    void racingFirstCallsAgree()
    {
        const Context ctx = contextIn(m_root.path() + u"/race"_s);
        QList<QFuture<QString>> calls;
        for (int i = 0; i < 8; ++i)
            calls << QtConcurrent::run([ctx] { return IsolatedKeychain::isolatedDeviceID(ctx); });
        QSet<QString> ids;
        // result() blocks until that call has finished, so the folder is listed after the last
        // writer is done.
        for (auto &call : calls)
            ids << call.result();
        QCOMPARE(ids.size(), 1);
        // No temporary file may remain beside the id. The listing leaves out hidden files, as QDir
        // does unless asked for them.
        QCOMPARE(QDir(ctx.stateDirectory).entryList(QDir::Files), QStringList{"device-id"});
    }
};

QTEST_GUILESS_MAIN(IsolatedKeychainTest)
#include "IsolatedKeychainTest.moc"
