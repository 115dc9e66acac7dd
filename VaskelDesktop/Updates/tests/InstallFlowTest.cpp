#include "Updates/InstallFlow.h"
#include "Updates/UpdateChecker.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

class InstallFlowTest : public QObject
{
    Q_OBJECT

private slots:
    void showsUpdateIndicator_data();
    void showsUpdateIndicator();
    void checkerStartsChecking();
};

void InstallFlowTest::showsUpdateIndicator_data()
{
    QTest::addColumn<UpdateResult>("result");
    QTest::addColumn<bool>("shows");
    QTest::addRow("update available")
        << UpdateResult::updateAvailable(u"2.0"_s, 200, QUrl(u"https://example.com/a"_s)) << true;
    QTest::addRow("retryable failure") << UpdateResult::retryableFailure(u"later"_s) << true;
    QTest::addRow("up to date") << UpdateResult::upToDate(100) << false;
    QTest::addRow("plain failure") << UpdateResult::failed(u"broken"_s) << false;
    QTest::addRow("checking") << UpdateResult::checking() << false;
    QTest::addRow("pending restart") << UpdateResult::pendingRestart() << false;
}

void InstallFlowTest::showsUpdateIndicator()
{
    QFETCH(UpdateResult, result);
    QTEST(InstallFlow::showsUpdateIndicator(result), "shows");
}

void InstallFlowTest::checkerStartsChecking()
{
    const UpdateChecker checker(nullptr);
    QCOMPARE(checker.result(), UpdateResult::checking());
    QCOMPARE(checker.property("result").value<UpdateResult>(), UpdateResult::checking());
}

QTEST_GUILESS_MAIN(InstallFlowTest)

#include "InstallFlowTest.moc"
