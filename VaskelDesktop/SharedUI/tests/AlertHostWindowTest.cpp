/*
 * Checks which window is chosen to carry an alert, and how a message box is presented and
 * dismissed. The first test builds real top-level windows for each row and passes them to
 * sheetHostWindow as key window, main window and list. The other two send message boxes through
 * presentAlert and dismissAlert, once with a host window and once without. canCarrySheet shows in
 * between whether the host is occupied or free again.
 */
#include "SharedUI/AlertHostWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

// Absent stands for a null pointer; the other values each describe a window that really exists.
enum class Kind { Normal, Tool, WithSheet, Minimized, Hidden, Absent };

// Real top-level windows in the state each row asks for.
struct Windows
{
    // The caller gets a plain pointer while `owned` keeps the window alive. Because the vector
    // holds unique pointers, earlier results stay valid when it grows.
    QWidget *make(Kind kind)
    {
        if (kind == Kind::Absent)
            return nullptr;
        auto &window = owned.emplace_back(std::make_unique<QWidget>(
            nullptr, kind == Kind::Tool ? Qt::Tool : Qt::Window));
        window->resize(200, 120);
        // Leaving before show() is what makes the window hidden.
        if (kind == Kind::Hidden)
            return window.get();
        if (kind == Kind::Minimized)
            window->showMinimized();
        else
            window->show();
        if (kind == Kind::WithSheet) {
            // The box is a child of the window and is deleted with it. open() returns at once,
            // whereas exec() would block the test here.
            auto *sheet = new QMessageBox(QMessageBox::Information, u"Busy"_s, u"Busy"_s,
                                          QMessageBox::Ok, window.get());
            sheet->setWindowModality(Qt::WindowModal);
            sheet->open();
        }
        return window.get();
    }

    std::vector<std::unique_ptr<QWidget>> owned;
};

} // namespace

Q_DECLARE_METATYPE(Kind)

class AlertHostWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void picksTheHost_data();
    void picksTheHost();
    void presentsAsASheetOrApplicationModal();
    void dismissesWhicheverWayItIsShown();
};

void AlertHostWindowTest::picksTheHost_data()
{
    QTest::addColumn<Kind>("preferred");
    QTest::addColumn<Kind>("fallback");
    QTest::addColumn<QList<Kind>>("list");
    QTest::addColumn<QString>("expected"); // "preferred", "fallback", "list N" or "none"

    QTest::newRow("eligible key window wins over another main window")
        << Kind::Normal << Kind::Normal << QList<Kind>{} << u"preferred"_s;
    QTest::newRow("key window is a tool panel") << Kind::Tool << Kind::Normal << QList<Kind>{}
                                                << u"fallback"_s;
    QTest::newRow("key window already carries a sheet")
        << Kind::WithSheet << Kind::Normal << QList<Kind>{} << u"fallback"_s;
    // The minimized window at index 0 is passed over and index 1 wins. Index 2 would be eligible
    // too, so the row also fixes the order of the search.
    QTest::newRow("both ineligible: first eligible of the list")
        << Kind::Tool << Kind::Hidden << QList<Kind>{Kind::Minimized, Kind::Normal, Kind::Normal}
        << u"list 1"_s;
    QTest::newRow("no eligible window at all")
        << Kind::Absent << Kind::Absent << QList<Kind>{Kind::Tool, Kind::Minimized}
        << u"none"_s;
}

void AlertHostWindowTest::picksTheHost()
{
    QFETCH(Kind, preferred);
    QFETCH(Kind, fallback);
    QFETCH(QList<Kind>, list);
    QFETCH(QString, expected);

    Windows windows;
    QWidget *key = windows.make(preferred);
    QWidget *main = windows.make(fallback);
    QList<QWidget *> all;
    for (Kind kind : list)
        all << windows.make(kind);
    // Hidden and minimized windows are left out of the wait, since they would not become exposed
    // and the check would fail by timeout.
    for (const auto &window : windows.owned) {
        if (window->isVisible() && !window->isMinimized())
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    QWidget *host = AlertHostWindow::sheetHostWindow(key, main, all);
    if (expected == u"preferred"_s)
        QCOMPARE(host, key);
    else if (expected == u"fallback"_s)
        QCOMPARE(host, main);
    else if (expected.startsWith(u"list "_s))
        QCOMPARE(host, all.at(expected.mid(5).toInt()));
    else
        QCOMPARE(host, nullptr);
}

void AlertHostWindowTest::presentsAsASheetOrApplicationModal()
{
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Declared after the window and therefore destroyed before it. This matters because presenting
    // makes the window the parent of the box, and the box must not be deleted twice.
    auto sheet = std::make_unique<QMessageBox>(QMessageBox::Warning, u"Pairing code"_s,
                                               u"Pairing code"_s);
    // The result is the window that carries the alert; the box, created without a parent, now
    // belongs to it.
    QCOMPARE(AlertHostWindow::presentAlert(sheet.get(), &window), &window);
    QCOMPARE(sheet->parentWidget(), &window);
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QVERIFY(sheet->isVisible());
    QVERIFY(!AlertHostWindow::canCarrySheet(&window)); // one sheet at a time

    window.hide();
    auto panel = std::make_unique<QMessageBox>(QMessageBox::Warning, u"Daemon"_s, u"Daemon"_s);
    // Without a host the result is null, and the box blocks the whole application instead of one
    // window.
    QCOMPARE(AlertHostWindow::presentAlert(panel.get(), nullptr), nullptr);
    QCOMPARE(panel->windowModality(), Qt::ApplicationModal);
    QVERIFY(panel->isVisible());
    AlertHostWindow::dismissAlert(panel.get());
    AlertHostWindow::dismissAlert(sheet.get());
}

void AlertHostWindowTest::dismissesWhicheverWayItIsShown()
{
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QMessageBox never(QMessageBox::Information, u"Never shown"_s, u"Never shown"_s);
    // Watches that dismissing a box that was never shown emits no finished signal. A null pointer
    // must be accepted as well.
    QSignalSpy neverFinished(&never, &QDialog::finished);
    AlertHostWindow::dismissAlert(&never);
    AlertHostWindow::dismissAlert(nullptr);
    QCOMPARE(neverFinished.count(), 0);

    // Needs no delete: presenting hands the box to the window. It is still read after the
    // dismissal, so closing must not destroy it.
    auto *sheet = new QMessageBox(QMessageBox::Information, u"Sheet"_s, u"Sheet"_s);
    AlertHostWindow::presentAlert(sheet, &window);
    QSignalSpy sheetFinished(sheet, &QDialog::finished);
    AlertHostWindow::dismissAlert(sheet);
    QCOMPARE(sheetFinished.count(), 1);
    QVERIFY(!sheet->isVisible());
    QVERIFY(AlertHostWindow::canCarrySheet(&window)); // free again
    AlertHostWindow::dismissAlert(sheet);              // already closed: nothing
    QCOMPARE(sheetFinished.count(), 1);

    window.hide();
    // With a null host the box gets no owner, so it can live on the stack. Dismissing must finish
    // it exactly once, as it does for a sheet.
    QMessageBox panel(QMessageBox::Information, u"Panel"_s, u"Panel"_s);
    AlertHostWindow::presentAlert(&panel, nullptr);
    QSignalSpy panelFinished(&panel, &QDialog::finished);
    AlertHostWindow::dismissAlert(&panel);
    QCOMPARE(panelFinished.count(), 1);
}

QTEST_MAIN(AlertHostWindowTest)

#include "AlertHostWindowTest.moc"
