/*
 * Checks that a reconcile runs its pass only for a valid, consented mode document. Each data row
 * writes its document under NELVAR_HOME, runs a fresh manager to completion and compares the
 * emitted updating values with the expected ones. The manager has to resolve its data home to that
 * same directory for the rows to take effect.
 */
#include "CodingAgents/AgentPermissionManager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

// Spelled out instead of built from kModeDocument, so a change to that constant makes the "on with
// consent" row fail.
QString documentPath()
{
    return qEnvironmentVariable("NELVAR_HOME") + u"/daemon/autonomous-agent-mode.json"_s;
}

} // namespace

class AgentPermissionManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // With the variable empty, the paths below would start at the file system root.
        QVERIFY2(!qEnvironmentVariableIsEmpty("NELVAR_HOME"),
                 "run through cmake/run-test.sh, which sets NELVAR_HOME");
    }

    // Runs after each data row, so a document never leaks into the next one.
    void cleanup() { QFile::remove(documentPath()); }

    void reconcileRunsOnePassOnlyWhenTheModeIsOn_data()
    {
        QTest::addColumn<QByteArray>("document"); // empty: no file
        QTest::addColumn<bool>("runsPass");

        QTest::newRow("no document") << QByteArray() << false;
        QTest::newRow("on with consent")
            << QByteArray(R"({"consentedAtMs":1700000000000,"enabled":true,)"
                          R"("updatedAtMs":1700000000001,"version":1})")
            << true;
        // A null consent time is not a number, so the mode reads as off despite "enabled" being
        // true.
        QTest::newRow("on without consent")
            << QByteArray(R"({"consentedAtMs":null,"enabled":true,"updatedAtMs":1,"version":1})")
            << false;
        QTest::newRow("off with consent")
            << QByteArray(R"({"consentedAtMs":5,"enabled":false,"updatedAtMs":1,"version":1})")
            << false;
        QTest::newRow("another version")
            << QByteArray(R"({"consentedAtMs":5,"enabled":true,"updatedAtMs":1,"version":2})")
            << false;
        // The number 1 is not accepted as true; the field must be a JSON Boolean.
        QTest::newRow("enabled written as a number")
            << QByteArray(R"({"consentedAtMs":5,"enabled":1,"updatedAtMs":1,"version":1})")
            << false;
        QTest::newRow("no update time")
            << QByteArray(R"({"consentedAtMs":5,"enabled":true,"version":1})") << false;
        QTest::newRow("not JSON") << QByteArray("enabled=true") << false;
        QTest::newRow("not an object") << QByteArray("[true]") << false;
    }

    void reconcileRunsOnePassOnlyWhenTheModeIsOn()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, runsPass);

        if (!document.isEmpty()) {
            QVERIFY(QDir().mkpath(qEnvironmentVariable("NELVAR_HOME") + u"/daemon"_s));
            // The file closes at the end of this block, which flushes the document before the
            // manager reads it.
            QFile file(documentPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(document);
        }

        AgentPermissionManager manager;
        // Attached before the call because true is emitted before the coroutine first suspends.
        QSignalSpy updating(&manager, &AgentPermissionManager::isUpdatingChanged);
        QCoro::waitFor(manager.reconcile());

        // One pass gives exactly one true and one false; a skipped pass gives no emission at all.
        const QList<QVariant> expected =
            runsPass ? QList<QVariant>{true, false} : QList<QVariant>{};
        QList<QVariant> seen;
        for (const QList<QVariant> &emission : updating)
            seen << emission.first();
        QCOMPARE(seen, expected);
        QCOMPARE(manager.pendingOperations(), 0);
        QVERIFY(!manager.isUpdating());
    }
};

QTEST_GUILESS_MAIN(AgentPermissionManagerTest)
#include "AgentPermissionManagerTest.moc"
