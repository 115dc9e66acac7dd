/*
 * Checks an error alert presenter along its two routes. With a replacement callback set, the
 * message goes to the callback and no box opens; without one, a window-modal message box appears
 * on a visible window that the presenter finds by itself.
 */
#include "Status/ErrorAlertPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

class ErrorAlertPresenterTest : public QObject
{
    Q_OBJECT

private slots:
    void replacementTakesTheMessage()
    {
        ErrorAlertPresenter presenter;
        QStringList seen;
        presenter.setReplacement([&seen](const QString &message) { seen << message; });
        presenter.showErrorAlert(u"no daemon"_s);
        QCOMPARE(seen, QStringList{u"no daemon"_s});
        QCOMPARE(presenter.openAlert(), nullptr);
    }

    void sheetOnTheVisibleWindow()
    {
        QWidget window;
        window.show();
        // The presenter is never handed this window, so it has to be on screen before the alert is
        // asked for.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ErrorAlertPresenter presenter;
        presenter.showErrorAlert(u"no daemon"_s);
        QMessageBox *box = presenter.openAlert();
        QVERIFY(box);
        QCOMPARE(box->parentWidget(), &window);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->text(), u"Nelvar Error"_s);
        QCOMPARE(box->informativeText(), u"no daemon"_s);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->buttons().first()->text(), u"OK"_s);
        box->buttons().first()->click();
        // Polled, since closing may finish in the event loop after the click.
        QTRY_COMPARE_WITH_TIMEOUT(presenter.openAlert(), nullptr, 2000);
    }
};

QTEST_MAIN(ErrorAlertPresenterTest)

#include "ErrorAlertPresenterTest.moc"
