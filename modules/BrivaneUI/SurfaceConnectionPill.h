#pragma once

#include <QWidget>

#include <optional>

namespace BrivaneUI {

/// A small capsule a page lays over its content while its live connection is degraded; it
/// draws nothing and takes no clicks while all is well, and never animates. Its text comes
/// from the design module's "ConnectionStatus" table in the widget's locale. Main thread.
class SurfaceConnectionPill : public QWidget
{
    Q_OBJECT

public:
    enum class Status { hidden, daemonRestarting, reconnecting, offline };
    Q_ENUM(Status)

    struct Inputs
    {
        std::optional<bool> daemonReachable; ///< none when the caller cannot tell
        bool networkAvailable = true;
        bool restartInProgress = false;
        bool feedReconnecting = false;
    };

    /// The network wins over a daemon restart, a restart over an unreachable daemon; a daemon
    /// of unknown state counts as reachable.
    static Status statusFor(const Inputs &inputs);
    /// The key, English default and symbol name of a visible status.
    static QString textKey(Status status);
    static QString defaultText(Status status);
    static QString symbolName(Status status);

    explicit SurfaceConnectionPill(QWidget *parent = nullptr);

    void setInputs(const Inputs &inputs);
    const Inputs &inputs() const { return m_inputs; }
    Status status() const { return statusFor(m_inputs); }
    /// The shown text, looked up in the widget's locale; empty while hidden.
    QString text() const;

    /// The colour scheme; until set, the one its palette's window colour shows.
    void setDark(bool dark);
    bool isDark() const;
    void setReduceTransparency(bool reduce);
    /// The capsule's colour for the current appearance and transparency setting.
    QColor capsuleColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    Inputs m_inputs;
    std::optional<bool> m_dark;
    bool m_reduceTransparency = false;
};

} // namespace BrivaneUI
