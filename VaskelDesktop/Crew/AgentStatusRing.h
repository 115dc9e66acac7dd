#pragma once

#include <BrivaneUI/AgentActivityState.h>
#include <TerminalViewerCore/PaneRow.h>

#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

namespace VaskelDesktop {

/// Which drawing a status ring shows.
enum class AgentStatusKind { working, idle, unknown, exited, blocked, unavailable };

/// The sizes a ring of a diameter draws with.
struct AgentRingMetrics
{
    double diameter = 14;
    double lineWidth = 1.5;
    /// The dash length of unknown and exited rings (gap the same).
    double dash = 0;
    /// The point size of the unavailable ring's exclamation mark.
    double glyph = 0;

    static AgentRingMetrics of(AgentStatusKind kind, double diameter);
};

/// The pane's activity: unavailable first; then blocked when its member status says it needs
/// the user (or, without one, when `isAwaiting`); else its display state.
BrivaneUI::AgentActivityState activityState(const TerminalViewerCore::PaneRow &row, bool isAwaiting);

/// The frames per second of the spinner: the stored "brivane.spinnerFPS"; 12 when absent, not a
/// number or not above 0; within 8…60 otherwise.
double spinnerFrameRate(const QVariant &stored);
/// Steps per turn: frame rate × period, truncated, at least 1.
int spinnerSteps(double frameRate, double periodSeconds);
/// The step shown at `nowMs` (wall clock): every spinner with the same period and steps shows
/// the same angle at the same moment.
int spinnerStepAt(qint64 nowMs, double periodSeconds, int steps);

/// A 270-degree arc that turns in discrete steps, in phase with the wall clock. Its timer runs
/// only while it is visible in an active window; hidden, it stands still and owns no running
/// timer. Takes no clicks. Main thread.
class ActivityArc : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kPeriodSeconds = 0.85;
    static constexpr double kFraction = 0.75;

    ActivityArc(QColor tint, double stroke, QWidget *parent = nullptr);
    /// An arc of `fraction` of a turn that turns once in `periodSeconds`.
    ActivityArc(QColor tint, double stroke, double fraction, double periodSeconds,
                QWidget *parent = nullptr);

    /// Defaults to the system clock; tests give their own.
    void setClock(std::function<qint64()> nowMs);
    /// The frames per second it reads when its rotation starts ("brivane.spinnerFPS").
    void setStoredFrameRate(const QVariant &stored);

    bool isRotating() const { return m_timer.isActive(); }
    int steps() const { return m_steps; }
    int currentStep() const { return m_step; }
    double fraction() const { return m_fraction; }
    double periodSeconds() const { return m_period; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshRotation();
    void advance();

    QColor m_tint;
    double m_stroke;
    double m_fraction = kFraction;
    double m_period = kPeriodSeconds;
    std::function<qint64()> m_now;
    QVariant m_storedFrameRate;
    QTimer m_timer;
    int m_steps = 1;
    int m_step = 0;
    QPointer<QWidget> m_watchedWindow;
};

/// The ring for a kind: a spinning arc (working, motion allowed), a still arc, a faint ring, a
/// dashed ring, a filled dot or a ring with an exclamation mark. One accessible element.
class AgentStatusRing : public QWidget
{
    Q_OBJECT

public:
    AgentStatusRing(AgentStatusKind kind, double diameter, QColor tint, double opacity,
                    bool animated, QWidget *parent = nullptr);

    /// The ring of an activity state (the default diameter is 14).
    static AgentStatusRing *forState(BrivaneUI::AgentActivityState state,
                                     std::optional<double> diameter, bool dark,
                                     QWidget *parent = nullptr);

    /// Spinning: working, animated, motion not reduced and not a static render.
    bool isSpinning() const;
    AgentStatusKind kind() const { return m_kind; }
    AgentRingMetrics metrics() const { return AgentRingMetrics::of(m_kind, m_diameter); }
    ActivityArc *arc() const { return m_arc; }
    QColor ink() const;
    /// Draws the still ring in `tint` from now on (a turning arc keeps the colour it has).
    void setTint(const QColor &tint);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    AgentStatusKind m_kind;
    double m_diameter;
    QColor m_tint;
    double m_opacity;
    bool m_animated;
    ActivityArc *m_arc = nullptr;
};

/// What a manager's status word shows on a team card.
struct ManagerStatusPresentation
{
    /// The ring's state; absent for the awaiting badge.
    std::optional<BrivaneUI::AgentActivityState> ring;
    QString accessibilityLabel;
    QString toolTip;

    /// The word compared exactly: "unavailable"; "needs-you"/"blocked" (the awaiting badge);
    /// "working"/"busy"; "unknown"; "exited" (tooltip: the process); any other word is idle.
    static ManagerStatusPresentation of(const QString &state,
                                        const std::optional<QString> &processName,
                                        const std::optional<QString> &healthAlertSummary,
                                        const std::optional<QString> &unavailableReason);
};

/// The health summary trimmed, else "Unavailable (reason)" or "Unavailable".
QString textOrUnavailableLabel(const std::optional<QString> &summary,
                               const std::optional<QString> &reason);
/// "Running <name>" for a trimmed, non-blank process name; absent otherwise.
std::optional<QString> currentProcessLabel(const std::optional<QString> &processName);

/// A manager's status on a team card: its ring with label and tooltip, or the awaiting badge.
class CrewManagerActivityStatus : public QWidget
{
    Q_OBJECT

public:
    CrewManagerActivityStatus(const QString &state, const std::optional<QString> &processName,
                              const std::optional<QString> &healthAlertSummary,
                              const std::optional<QString> &unavailableReason,
                              QWidget *parent = nullptr);

    const ManagerStatusPresentation &presentation() const { return m_presentation; }

private:
    ManagerStatusPresentation m_presentation;
};

/// The pane status badge in its "needs you" form: an accent capsule with the text.
class PaneStatusBadge : public QWidget
{
    Q_OBJECT

public:
    explicit PaneStatusBadge(QWidget *parent = nullptr);
    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace VaskelDesktop
