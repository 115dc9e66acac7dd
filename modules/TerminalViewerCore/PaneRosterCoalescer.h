#pragma once

#include <ControlPlaneCore/PaneEntry.h>

#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace TerminalViewerCore {

/// Sits between the roster stream and the code that applies a roster. A roster that changes
/// the layout or the identity of a pane is applied at once; a run of rosters that change
/// neither is merged into one application, with the newest roster, `kDelay` after the first.
/// Main thread only; callbacks run there. Destroying the coalescer drops a pending roster.
class PaneRosterCoalescer : public QObject
{
    Q_OBJECT
    /// A roster is pending and the delivery timer runs.
    Q_PROPERTY(bool waiting READ isWaiting NOTIFY waitingChanged)

public:
    using Roster = QList<ControlPlaneCore::PaneEntry>;
    using Delivery = std::function<void(const Roster &)>;

    static constexpr std::chrono::milliseconds kDelay{16};

    explicit PaneRosterCoalescer(QObject *parent = nullptr);

    /// Hands `roster` to `apply`: at once (before returning) when its layout differs from
    /// `current`, otherwise when the running timer ends. A roster equal to `current` with
    /// nothing pending is dropped.
    void submit(const Roster &roster, const Roster &current, Delivery apply);
    /// Stops the timer and forgets the pending roster and its callback.
    void cancel();
    /// Delivers the pending roster at once, if there is one.
    void flush();

    bool isWaiting() const { return m_pending.has_value(); }
    /// How long until the waiting roster is delivered; zero or less when none waits.
    std::chrono::milliseconds remainingDelay() const { return m_timer.remainingTimeAsDuration(); }

    /// Same count and, position by position, the same layout member, registration time, tmux
    /// socket and tmux epoch.
    static bool keepsLayout(const Roster &roster, const Roster &current);

signals:
    void waitingChanged();

private:
    void setPending(std::optional<Roster> roster, Delivery delivery);

    std::optional<Roster> m_pending;
    Delivery m_delivery;
    QTimer m_timer;
};

} // namespace TerminalViewerCore
