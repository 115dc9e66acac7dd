#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <chrono>

namespace VaskelDesktop {

/// The application's indeterminate spinner. It turns only while it can be seen and is wanted:
/// its page's surface animations are on, the main window is not confirmed hidden, motion is not
/// reduced, the view is not rendered statically, and a connection attempt has not outlasted its
/// grace period. Otherwise it shows a still hourglass. While it turns and is shown it is listed
/// in the performance monitor's animations. Main thread.
class VisibleProgressIndicator : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kConnectionGrace{5000};

    /// `id` names the spinner in the animations table.
    VisibleProgressIndicator(const QString &id, bool waitingForConnection,
                             QWidget *parent = nullptr);
    ~VisibleProgressIndicator() override;

    QString id() const { return m_id; }
    bool waitingForConnection() const { return m_waitingForConnection; }
    /// A change in either direction starts the grace period afresh.
    void setWaitingForConnection(bool waiting);

    /// "connection-attempt" or "progress".
    QString kind() const;
    bool connectionSettled() const { return m_connectionSettled; }
    /// Whether the spinner turns now.
    bool isAnimating() const { return m_animating; }
    QUuid registrationId() const { return m_registration; }
    /// Time left of the grace period, or -1 when none runs.
    int graceRemaining() const { return m_grace.isActive() ? m_grace.remainingTime() : -1; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    bool wantsAnimation() const;
    void reevaluate();
    void startSettling();

    QString m_id;
    bool m_waitingForConnection;
    bool m_connectionSettled = false;
    bool m_animating = false;
    bool m_registered = false;
    QUuid m_registration;
    QTimer m_grace;
    QTimer m_frames;
    QElapsedTimer m_clock;
};

} // namespace VaskelDesktop
