#include <HostPlatform/FileManagerReveal.h>

#include <QTest>

#include <QCoro/QCoroTask>

#include <memory>

using namespace Qt::StringLiterals;
using namespace HostPlatform;

Q_DECLARE_METATYPE(HostPlatform::RevealOutcome)

class FileManagerRevealTest : public QObject
{
    Q_OBJECT

private slots:
    void withoutABusTheFolderOpens_data()
    {
        QTest::addColumn<bool>("folderOpens");
        QTest::addColumn<RevealOutcome>("outcome");
        QTest::newRow("the folder opens") << true << RevealOutcome::FolderOpened;
        QTest::newRow("the folder cannot be opened either") << false << RevealOutcome::Failed;
    }

    void withoutABusTheFolderOpens()
    {
        QFETCH(bool, folderOpens);
        QFETCH(RevealOutcome, outcome);
        QList<QUrl> folders;
        auto revealer = std::make_unique<FileManagerReveal>(
            QDBusConnection(QString()), [&](const QUrl &folder) {
                folders << folder;
                return folderOpens;
            });
        QCoro::Task<RevealOutcome> task = revealer->reveal(u"/tmp/vaskel reveal/bin/vaskel"_s);
        revealer.reset(); // a reveal under way needs nothing of its object
        QCOMPARE(QCoro::waitFor(std::move(task)), outcome);
        QCOMPARE(folders, QList<QUrl>{QUrl(u"file:///tmp/vaskel reveal/bin"_s)});
    }
};

QTEST_GUILESS_MAIN(FileManagerRevealTest)
#include "FileManagerRevealTest.moc"
