#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace VaskelDesktop {

/// An invisible widget that reports the window hosting it: once soon after it is made (none
/// when it has no parent yet), then whenever that window changes, also when an ancestor is
/// moved into another window. Windows are compared by identity; the same one is never
/// reported twice in a row. Main thread.
class TerminalViewerWindowProbe : public QWidget
{
    Q_OBJECT

public:
    using OnWindow = std::function<void(QWidget *window)>;

    explicit TerminalViewerWindowProbe(OnWindow onWindow, QWidget *parent = nullptr);
    ~TerminalViewerWindowProbe() override;

    /// Replaces the callback; it is first called at the next change of window.
    void setOnWindow(OnWindow onWindow);
    /// The window the probe sits in now; none while it has no parent.
    QWidget *hostWindow() const;
    /// Reports the window unless it is the one last reported.
    void report();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleReport();
    void watchAncestors();

    OnWindow m_onWindow;
    QPointer<QWidget> m_lastReportedWindow;
    bool m_hasReported = false;
    QList<QPointer<QWidget>> m_watched;
};

} // namespace VaskelDesktop
