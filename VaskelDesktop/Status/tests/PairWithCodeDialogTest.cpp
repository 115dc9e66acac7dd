/*
 * Drives the pairing dialog with simulated keys and clicks and follows the answer to the code that
 * would be sent. present() returns at once, and the dialog later passes its response and raw text
 * to the handler made by Pairings. That handler lets
 * StatusPollerUtilities::handlePairWithCodeResponse() decide whether a pairing starts, with a fake
 * pairing function that merely records the code. Since answers come through the event loop, the
 * tests wait for them with a time limit.
 */
#include "Status/PairWithCodeDialog.h"
#include "Status/StatusPollerUtilities.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

// Does nothing unless the environment names a folder, so ordinary runs write no files.
void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(name));
}

/// The codes the dialog's answers started pairings with.
struct Pairings
{
    QStringList codes;
    // Counts every answer, including those that start no pairing, which lets a test tell a
    // cancelled dialog from one that has not answered yet.
    int answers = 0;

    // The handler keeps a plain pointer to this object, so Pairings has to outlive the dialog it
    // is given to.
    PairWithCodeDialog::ResponseHandler handler(QObject *poller)
    {
        return [this, poller = QPointer(poller)](int response, const QString &text) {
            ++answers;
            auto started = StatusPollerUtilities::handlePairWithCodeResponse(
                response, text, poller, [this](QString code) -> QCoro::Task<bool> {
                    codes << code;
                    co_return true;
                });
            // No task comes back when the answer should not pair, as with cancel or a blank code.
            // Otherwise the task is tied to the poller, and its result is ignored.
            if (started)
                QCoro::connect(std::move(*started), poller.get(),
                               [](const std::optional<bool> &) {});
        };
    }
};

} // namespace

class PairWithCodeDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void answersWithTheTypedCode_data();
    void answersWithTheTypedCode();
    void opensOnTheActiveWindowOrApplicationModal();
};

// Windows left by a failed row would otherwise take the focus or become the active window that the
// next dialog opens on.
void PairWithCodeDialogTest::cleanup()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        delete window;
}

void PairWithCodeDialogTest::answersWithTheTypedCode_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("press");
    QTest::addColumn<QStringList>("sent");

    // Spaces are removed and letters raised: "ab cd 12 34 " has to be sent as "ABCD1234".
    QTest::newRow("lower case in two groups")
        << u"ab cd 12 34 "_s << u"pair"_s << QStringList{u"ABCD1234"_s};
    QTest::newRow("Return presses Pair")
        << u" efgh5678"_s << u"return"_s << QStringList{u"EFGH5678"_s};
    // Pair is pressed, but nothing remains once the spaces are gone, so no pairing may start.
    QTest::newRow("spaces only") << u"    "_s << u"pair"_s << QStringList();
    QTest::newRow("cancel") << u"abcd1234"_s << u"cancel"_s << QStringList();
    QTest::newRow("escape closes") << u"abcd1234"_s << u"escape"_s << QStringList();
}

void PairWithCodeDialogTest::answersWithTheTypedCode()
{
    QFETCH(QString, typed);
    QFETCH(QString, press);
    QFETCH(QStringList, sent);
    QObject poller;
    Pairings pairings;
    // A QPointer, because the dialog deletes itself and the last check needs to notice that.
    QPointer<PairWithCodeDialog> dialog = PairWithCodeDialog::present(pairings.handler(&poller));
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // The field has to take the focus by itself, so the user can type without clicking.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(),
                              static_cast<QWidget *>(dialog->codeField()), 2000);
    QCOMPARE(dialog->codeField()->placeholderText(), u"ABCD EFGH"_s);
    QCOMPARE(dialog->codeField()->alignment(), Qt::AlignCenter);
    if (QTest::currentDataTag() == "lower case in two groups"_L1)
        saveScreenshot(dialog, u"pair-with-code-empty.png"_s);

    QTest::keyClicks(dialog->codeField(), typed);
    // The field still shows the text as typed; it is cleaned up only once the dialog has answered.
    QCOMPARE(dialog->codeField()->text(), typed);
    if (QTest::currentDataTag() == "lower case in two groups"_L1)
        saveScreenshot(dialog, u"pair-with-code-typed.png"_s);
    if (press == u"pair"_s)
        QTest::mouseClick(dialog->pairButton(), Qt::LeftButton);
    else if (press == u"cancel"_s)
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    else if (press == u"return"_s)
        QTest::keyClick(dialog->codeField(), Qt::Key_Return);
    else
        QTest::keyClick(dialog->codeField(), Qt::Key_Escape);

    // Cancel and Escape have to answer as well, just as Pair and Return do.
    QTRY_COMPARE_WITH_TIMEOUT(pairings.answers, 1, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(pairings.codes, sent, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 2000);
}

void PairWithCodeDialogTest::opensOnTheActiveWindowOrApplicationModal()
{
    QObject poller;
    Pairings pairings;
    // No window of the application is active yet, so the dialog has no parent and blocks the whole
    // application.
    PairWithCodeDialog *alone = PairWithCodeDialog::present(pairings.handler(&poller));
    QCOMPARE(alone->windowModality(), Qt::ApplicationModal);
    QCOMPARE(alone->parentWidget(), nullptr);
    QTest::keyClicks(alone->codeField(), u"wxyz9876"_s);
    QTest::mouseClick(alone->pairButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(pairings.codes, QStringList{u"WXYZ9876"_s}, 2000);

    QWidget host;
    host.resize(600, 400);
    host.show();
    host.activateWindow();
    // The host must really be active before present() runs, or the dialog would open without a
    // parent again.
    QVERIFY(QTest::qWaitForWindowActive(&host));
    PairWithCodeDialog *sheet = PairWithCodeDialog::present(pairings.handler(&poller));
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(sheet->parentWidget(), &host);
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    // Both dialogs share one Pairings object: the second answer raises the count to 2, while the
    // cancel leaves the first code as the only one.
    QTRY_COMPARE_WITH_TIMEOUT(pairings.answers, 2, 2000);
    QCOMPARE(pairings.codes.size(), 1);
}

QTEST_MAIN(PairWithCodeDialogTest)

#include "PairWithCodeDialogTest.moc"
