/*
 * Checks the window that shows the progress, failure and conflict states of the data move. One
 * table compares size, button, progress bar and path labels for each kind. Two further tests open
 * the window without blocking, click its button and watch the finished signal, because the button
 * leaves a conflict window open but ends a failed one with its own result code.
 */
#include "App/DataHomeMigrationWindow.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace VaskelDesktop;
using Kind = DataHomeMigrationWindow::Kind;

// Makes Kind known to the meta-type system, so that it can serve as a test data column.
Q_DECLARE_METATYPE(Kind)

namespace {

// Collects only labels with the object name "path", so title and message stay out. The order of
// the labels is kept, which lets the caller check that the legacy folder comes first.
QStringList pathTexts(const QWidget &window)
{
    QStringList texts;
    for (const QLabel *label : window.findChildren<QLabel *>(u"path"_s))
        texts << label->text();
    return texts;
}

} // namespace

class DataHomeMigrationWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void layout_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("hasButton");
        QTest::addColumn<bool>("hasProgress");

        // A button text is passed for this kind too, yet no button may appear, as there is nothing
        // to act on while the move runs.
        QTest::newRow("progress") << Kind::Progress << QStringList{} << 256 << false << true;
        QTest::newRow("failed") << Kind::Failed << QStringList{} << 256 << true << false;
        QTest::newRow("conflict lists the legacy folder first")
            << Kind::Conflict << QStringList{u"/h/.brivane"_s, u"/h/.nelvar"_s} << 320 << true
            << false;
    }

    void layout()
    {
        QFETCH(Kind, kind);
        QFETCH(QStringList, paths);
        QFETCH(int, height);
        QFETCH(bool, hasButton);
        QFETCH(bool, hasProgress);

        DataHomeMigrationWindow window(kind, u"Title"_s, u"Message"_s, paths, u"Act"_s);

        QCOMPARE(window.size(), QSize(520, height));
        QCOMPARE(window.windowTitle(), u"Title"_s);
        QCOMPARE(window.actionButton() != nullptr, hasButton);
        if (hasButton)
            QCOMPARE(window.actionButton()->text(), u"Act"_s);
        QCOMPARE(window.findChild<QProgressBar *>() != nullptr, hasProgress);
        QCOMPARE(pathTexts(window), paths);
    }

    void conflictButtonRevealsBothFoldersAndStaysOpen()
    {
        const QStringList paths{u"/h/.brivane"_s, u"/h/.nelvar"_s};
        DataHomeMigrationWindow window(Kind::Conflict, u"T"_s, u"M"_s, paths, u"Show"_s);
        QList<QStringList> revealed;
        // Takes the place of the real reveal action, so the click opens nothing on the desktop and
        // the made-up paths need not exist. It has to be set before the click.
        window.setReveal([&](const QStringList &shown) { revealed << shown; });
        QSignalSpy finished(&window, &QDialog::finished);
        // open() returns at once, unlike exec(), so the test can go on to click the button itself.
        window.open();

        QTest::mouseClick(window.actionButton(), Qt::LeftButton);

        QCOMPARE(revealed, QList<QStringList>{paths});
        QVERIFY(window.isVisible());
        QCOMPARE(finished.size(), 0);

        // Closing a visible dialog rejects it, so finished comes now, exactly once, with the code
        // for a dismissed window.
        window.close();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
    }

    void failedButtonEndsWithTheActionResult()
    {
        DataHomeMigrationWindow window(Kind::Failed, u"T"_s, u"M"_s, {}, u"Retry"_s);
        QSignalSpy finished(&window, &QDialog::finished);
        window.open();

        QTest::mouseClick(window.actionButton(), Qt::LeftButton);

        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), DataHomeMigrationWindow::kActionResult);
        QVERIFY(!window.isVisible());
    }
};

// Widgets need a full QApplication, so the guiless main is not enough here.
QTEST_MAIN(DataHomeMigrationWindowTest)

#include "DataHomeMigrationWindowTest.moc"
