/*
 * Picks a window that can carry an alert as a sheet, shows the alert there, and closes it again.
 * presentAlert tries the active window, the fallback and then the other top-level windows through
 * canCarrySheet, and the modality it sets is what dismissAlert later reads.
 */
#include "SharedUI/AlertHostWindow.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QWidget>

namespace VaskelDesktop::AlertHostWindow {

namespace {

// findChildren searches the whole subtree, so it also finds dialogs opened on other dialogs.
// Comparing the parent's window leaves those out and still counts a dialog parented to a widget
// deep inside this window.
bool hasSheet(const QWidget *window)
{
    const auto dialogs = window->findChildren<QDialog *>();
    for (const QDialog *dialog : dialogs) {
        if (dialog->isVisible() && dialog->isWindow() &&
            dialog->windowModality() == Qt::WindowModal && dialog->parentWidget() &&
            dialog->parentWidget()->window() == window)
            return true;
    }
    return false;
}

} // namespace

bool canCarrySheet(const QWidget *window)
{
    // The null test must come first, and hasSheet comes last because it walks the whole subtree.
    return window && window->isWindow() && window->isVisible() && !window->isMinimized() &&
           window->windowType() == Qt::Window &&
           !window->testAttribute(Qt::WA_ShowWithoutActivating) &&
           !(window->windowFlags() & Qt::WindowDoesNotAcceptFocus) && !hasSheet(window);
}

QWidget *sheetHostWindow(QWidget *preferred, QWidget *fallback, const QList<QWidget *> &windows)
{
    if (canCarrySheet(preferred))
        return preferred;
    if (canCarrySheet(fallback))
        return fallback;
    for (QWidget *window : windows) {
        if (canCarrySheet(window))
            return window;
    }
    return nullptr;
}

QWidget *presentAlert(QMessageBox *alert, QWidget *fallback)
{
    QWidget *host =
        sheetHostWindow(QApplication::activeWindow(), fallback, QApplication::topLevelWidgets());
    if (host) {
        // Passing the flags keeps the alert a window; setParent with the parent alone would embed
        // it in the host. From here on the host owns the alert and deletes it when destroyed.
        alert->setParent(host, alert->windowFlags() | Qt::Dialog);
        alert->setWindowModality(Qt::WindowModal);
        host->raise();
        host->activateWindow();
        alert->open();
        return host;
    }
    // open() would make it window-modal; shown like this it blocks the whole application
    // without a nested event loop.
    alert->setWindowModality(Qt::ApplicationModal);
    alert->show();
    return nullptr;
}

void dismissAlert(QMessageBox *alert)
{
    if (!alert || !alert->isVisible())
        return;
    const bool sheet = alert->windowModality() == Qt::WindowModal && alert->parentWidget();
    // done hides the alert and emits finished, so whoever waits for its result sees a rejection.
    if (sheet || QApplication::activeModalWidget() == alert)
        alert->done(QDialog::Rejected);
}

} // namespace VaskelDesktop::AlertHostWindow
