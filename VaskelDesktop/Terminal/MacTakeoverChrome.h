#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QPushButton;

namespace VaskelDesktop {

class VaskelToast;

/// What the takeover chrome shows over a terminal whose pane another device controls.
struct MacTakeoverChromeModel
{
    /// Absent: not displaced. Present: another device holds control; true when control was
    /// taken while this viewer was away, false when the pane was just opened elsewhere.
    std::optional<bool> displaced;
    /// The user answered the dialog: the lock bar shows instead.
    bool dialogDismissed = false;
    /// A take-over request is in flight.
    bool pending = false;
    /// The "you have control" toast is up.
    bool showToast = false;

    bool operator==(const MacTakeoverChromeModel &) const = default;
};

/// The chrome's state and the rules that change it: a displacement opens the dialog, keep
/// watching or take over turns it into the lock bar, a take-over stays pending for at most
/// `kPendingTimeout`, a granted "takeover" or "owned" clears the chrome and, when a request
/// was pending or the toast was up, shows the toast for `kToastDuration`. Delayed steps read
/// the state current when they fire. Main thread.
class MacTakeoverChromeState
{
public:
    using Clock = std::function<QDateTime()>;
    using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()>)>;

    static constexpr std::chrono::milliseconds kPendingTimeout{5000};
    static constexpr std::chrono::milliseconds kToastDuration{3000};

    /// `changed` runs after every change of the model or the cooldown.
    MacTakeoverChromeState(Clock clock, Schedule schedule, std::function<void()> changed);

    const MacTakeoverChromeModel &model() const { return m_model; }
    const std::optional<QDateTime> &cooldownUntil() const { return m_cooldownUntil; }

    /// Another device took control.
    void displaced(bool elsewhere, const std::optional<QDateTime> &cooldownUntil);
    /// The take-over action; false (and nothing done) while the cooldown runs. `request` asks
    /// the live terminal to take the pane.
    bool takeOver(const std::function<void()> &request);
    void keepWatching();
    /// A mode the daemon or relay granted.
    void authoritativeMode(const QString &mode);
    /// The shown pane changed identity, or its viewer exited.
    void reset();

    /// Whole seconds left of `until` at `now`, rounded up; 0 below 1 or without a cooldown.
    static int remainingSeconds(const std::optional<QDateTime> &until, const QDateTime &now);
    /// `label`, and " · <n>s" while seconds remain.
    static QString buttonLabel(const QString &label, int remaining);

private:
    void set(const MacTakeoverChromeModel &model);

    Clock m_clock;
    Schedule m_schedule;
    std::function<void()> m_changed;
    MacTakeoverChromeModel m_model;
    std::optional<QDateTime> m_cooldownUntil;
    std::shared_ptr<MacTakeoverChromeState *> m_self;
};

/// The take-over button: its label with the cooldown's countdown, disabled while it runs. It
/// ticks every second only while the application is active and a cooldown lies ahead.
class MacTakeOverButton : public QWidget
{
    Q_OBJECT

public:
    MacTakeOverButton(const QString &label, QWidget *parent = nullptr);

    void setCooldownUntil(const std::optional<QDateTime> &until);
    void setClock(MacTakeoverChromeState::Clock clock);
    /// Whether the application is in front and visible (default: the shared lifecycle gate).
    void setForeground(std::function<bool()> foreground);
    /// Draws the label again from the clock (what a tick does).
    void refresh();
    QPushButton *button() const { return m_button; }
    bool ticking() const;

signals:
    void clicked();

private:
    QString m_label;
    std::optional<QDateTime> m_until;
    MacTakeoverChromeState::Clock m_clock;
    std::function<bool()> m_foreground;
    QPushButton *m_button = nullptr;
    class QTimer *m_tick = nullptr;
};

/// The chrome laid over a terminal: the dialog over a 55 % black scrim, or the lock bar at the
/// top over an 18 % wash, or the holder toast, or nothing, decided from the model. Where only
/// the lock bar or the toast shows, the terminal below keeps its mouse. Main thread.
class MacTakeoverChromeOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit MacTakeoverChromeOverlay(QWidget *parent = nullptr);
    ~MacTakeoverChromeOverlay() override;

    void setModel(const MacTakeoverChromeModel &model,
                  const std::optional<QDateTime> &cooldownUntil);
    void setClock(MacTakeoverChromeState::Clock clock);
    void setForeground(std::function<bool()> foreground);

    QWidget *dialog() const { return m_dialog; }
    QWidget *lockBar() const { return m_lockBar; }
    QWidget *toast() const;
    MacTakeOverButton *dialogTakeOver() const { return m_dialogTakeOver; }
    MacTakeOverButton *lockBarTakeOver() const { return m_lockTakeOver; }
    QAbstractButton *keepWatchingButton() const;
    QWidget *pendingIndicator() const { return m_pending; }
    QLabel *dialogTitle() const { return m_title; }

signals:
    void takeOverRequested();
    void keepWatchingRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void buildDialog();
    void buildLockBar();
    void relayout();

    MacTakeoverChromeModel m_model;
    QWidget *m_dialog = nullptr;
    QWidget *m_card = nullptr;
    QWidget *m_badge = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_body = nullptr;
    QPushButton *m_keepWatching = nullptr;
    MacTakeOverButton *m_dialogTakeOver = nullptr;
    QWidget *m_lockBar = nullptr;
    MacTakeOverButton *m_lockTakeOver = nullptr;
    QWidget *m_pending = nullptr;
    QPointer<VaskelToast> m_toast;
    QPointer<QWidget> m_wash;
};

} // namespace VaskelDesktop
