#pragma once

#include <QList>

class QMessageBox;
class QWidget;

namespace VaskelDesktop {

/// Where an application alert goes: as a window-modal sheet on a suitable window, else
/// application-modal. Main thread.
namespace AlertHostWindow {

/// A window may carry a sheet when it is a visible, not minimized plain window that takes focus
/// (no dialog, tool window or popup) and has no window-modal dialog open on it yet.
bool canCarrySheet(const QWidget *window);

/// `preferred` when eligible, else `fallback` when eligible, else the first eligible window of
/// `windows` in order; null when none is.
QWidget *sheetHostWindow(QWidget *preferred, QWidget *fallback, const QList<QWidget *> &windows);

/// Opens `alert` window-modal on the host picked from the active window, `fallback` and the
/// application's top-level windows, raising that host; application-modal when none is
/// eligible. Returns the host, or null.
QWidget *presentAlert(QMessageBox *alert, QWidget *fallback);

/// Closes `alert` whichever way it is shown; an alert that is not showing is left alone.
void dismissAlert(QMessageBox *alert);

} // namespace AlertHostWindow

} // namespace VaskelDesktop
