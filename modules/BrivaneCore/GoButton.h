#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace BrivaneCore {

/// What the go button knows of the selected pane.
struct GoButtonPaneState
{
    enum class Kind { Awaiting, Unavailable, Working, Idle };
    Kind kind = Kind::Unavailable;
    QList<QString> options; ///< the prompt's option labels in display order (awaiting only)

    static GoButtonPaneState awaiting(QList<QString> options) { return {Kind::Awaiting, std::move(options)}; }
    static GoButtonPaneState unavailable() { return {Kind::Unavailable, {}}; }
    static GoButtonPaneState working() { return {Kind::Working, {}}; }
    static GoButtonPaneState idle() { return {Kind::Idle, {}}; }
    friend bool operator==(const GoButtonPaneState &, const GoButtonPaneState &) = default;
};

enum class GoButtonDisabledReason { NoPane, Working, NoAffirmative };
QString toRawValue(GoButtonDisabledReason reason);
std::optional<GoButtonDisabledReason> goButtonDisabledReason(const QString &raw);

/// What a tap does.
struct GoButtonAction
{
    enum class Kind { Answer, Send, Disabled };
    Kind kind = Kind::Disabled;
    QString text; ///< the option (answer) or the phrase (send)
    GoButtonDisabledReason reason = GoButtonDisabledReason::NoPane;

    bool isEnabled() const { return kind != Kind::Disabled; }
    /// "answer(\"1. Yes\")", "send(\"go on\")", "disabled(BrivaneCore.GoButtonDisabledReason.noPane)".
    QString debugText() const;
    friend bool operator==(const GoButtonAction &, const GoButtonAction &) = default;
};

namespace GoButtonPhrases {
/// "yes, go ahead", "go on", "proceed", "approved — continue", "yes, continue".
const std::array<QString, 5> &continues();
const QSet<QString> &affirmatives();
QString continuePhrase(std::uint64_t seed);
} // namespace GoButtonPhrases

namespace GoButtonDecision {
bool isAffirmative(const QString &option);
std::optional<QString> affirmativeOption(const QList<QString> &options);
std::optional<qsizetype> affirmativeIndex(const QList<QString> &options);
GoButtonAction action(const GoButtonPaneState &state, const QString &phrase);
QString accessibilityLabel(const GoButtonPaneState &state, const QString &phrase);
} // namespace GoButtonDecision

/// Keeps one tap per pane in flight, refuses taps while the pane works, and spaces taps by a
/// short cooldown after a delivery. Time comes only from the arguments.
class GoButtonPressGate
{
public:
    struct Hold
    {
        QString paneId;
        QDateTime cooldownUntil;
        bool paneIsWorking = false;
        std::optional<QDateTime> inFlightUntil;
        friend bool operator==(const Hold &, const Hold &) = default;
    };
    static constexpr double kCooldownSeconds = 1.75;
    static constexpr double kQueuedCooldownSeconds = 2.25;
    static constexpr double kInFlightCeilingSeconds = 20;

    const std::optional<Hold> &hold() const { return m_hold; }

    bool isLocked(const std::optional<QString> &paneId, bool paneIsWorking,
                  const QDateTime &now) const;
    bool begin(const std::optional<QString> &paneId, bool paneIsWorking, const QDateTime &now);
    void settle(const std::optional<QString> &paneId, bool accepted, bool queued,
                const QDateTime &now);
    void paneStateChanged(const std::optional<QString> &paneId, const GoButtonPaneState &state,
                          const QDateTime &now);
    void activePaneChanged(const std::optional<QString> &paneId);

    friend bool operator==(const GoButtonPressGate &, const GoButtonPressGate &) = default;

private:
    bool holds(const std::optional<QString> &paneId) const;
    bool heldLocked(const QDateTime &now) const;

    std::optional<Hold> m_hold;
};

/// The button's acknowledgement of a tap.
enum class GoButtonFeedback { Idle, Pressed, Accepted, Refused };

struct GoButtonFeedbackVisual
{
    enum class Cue { None, Accepted, Refused };
    double scale = 1;
    double opacity = 1;
    Cue cue = Cue::None;
    double flashOpacity = 0;
    double ringTravel = 0;

    bool isStill() const { return scale == 1 && ringTravel == 0; }
    friend bool operator==(const GoButtonFeedbackVisual &, const GoButtonFeedbackVisual &) = default;
};

namespace GoButtonFeedbacks {
constexpr int kPressDurationMilliseconds = 80;
constexpr int kDecayDurationMilliseconds = 260;
bool acknowledgesTheTap(GoButtonFeedback feedback);
GoButtonFeedback afterTap(const GoButtonAction &action);
GoButtonFeedbackVisual visual(GoButtonFeedback feedback, bool reduceMotion);
} // namespace GoButtonFeedbacks

} // namespace BrivaneCore
