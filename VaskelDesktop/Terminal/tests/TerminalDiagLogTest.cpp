#include "Terminal/TerminalDiagLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimeZone>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

class TerminalDiagLogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void entryCarriesUtcTimeWithMilliseconds();
    void verboseDecision_data();
    void verboseDecision();
    void linesFromAnyThreadAppendInOrder();

private:
    QString m_logPath;
};

void TerminalDiagLogTest::initTestCase()
{
    const QString home = qEnvironmentVariable("NELVAR_HOME");
    QVERIFY2(!home.isEmpty(), "run through cmake/run-test.sh, which sets NELVAR_HOME");
    m_logPath = home + u"/logs/cmd-diag.log"_s;
    QVERIFY(!QFile::exists(home + u"/logs"_s));
}

void TerminalDiagLogTest::entryCarriesUtcTimeWithMilliseconds()
{
    const QDateTime utc(QDate(2026, 1, 2), QTime(3, 4, 5, 67), Qt::UTC);
    QCOMPARE(terminalDiagEntry(utc, u"attach pane=%3"_s),
             u"[2026-01-02T03:04:05.067Z] attach pane=%3\n");
    const QDateTime elsewhere = utc.toTimeZone(QTimeZone(3600 * 5));
    QCOMPARE(terminalDiagEntry(elsewhere, u"x"_s), u"[2026-01-02T03:04:05.067Z] x\n");
}

void TerminalDiagLogTest::verboseDecision_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<bool>("marker");
    QTest::addColumn<bool>("verbose");

    QTest::newRow("variable is 1") << QByteArray("1") << false << true;
    QTest::newRow("variable is another true-looking text") << QByteArray("true") << false << false;
    QTest::newRow("variable is 1 with a space") << QByteArray("1 ") << false << false;
    QTest::newRow("marker file alone") << QByteArray() << true << true;
    QTest::newRow("neither") << QByteArray() << false << false;
}

void TerminalDiagLogTest::verboseDecision()
{
    QFETCH(QByteArray, variable);
    QFETCH(bool, marker);
    QFETCH(bool, verbose);
    QCOMPARE(terminalDiagVerbose(variable, marker), verbose);
}

void TerminalDiagLogTest::linesFromAnyThreadAppendInOrder()
{
    terminalDiagLog(u"first"_s);
    QThread *other = QThread::create([] { terminalDiagLog(u"second"_s); });
    other->start();
    QVERIFY(other->wait(5000));
    delete other;
    terminalDiagLog(u"third \u00e9"_s);
    flushTerminalDiagLog();

    QFile file(m_logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.endsWith(u'\n'));
    const QStringList lines = text.chopped(1).split(u'\n');
    const QRegularExpression entry(uR"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] (.*)$)"_s);
    QStringList messages;
    for (const QString &line : lines) {
        const auto match = entry.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        messages << match.captured(1);
    }
    QCOMPARE(messages, (QStringList{u"first"_s, u"second"_s, u"third \u00e9"_s}));
}

QTEST_GUILESS_MAIN(TerminalDiagLogTest)

#include "TerminalDiagLogTest.moc"
