#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace BrivaneUI {

struct AskUserQuestionOption
{
    QString label;
    std::optional<QString> description;

    bool operator==(const AskUserQuestionOption &) const = default;
};

/// One question of an agent question.
struct AskUserQuestionItem
{
    QString question;
    QString header;
    bool multiSelect = false;
    QList<AskUserQuestionOption> options;

    bool operator==(const AskUserQuestionItem &) const = default;
};

struct AskUserQuestionAnswer
{
    int questionIndex = 0;
    /// The smallest chosen index.
    int optionIndex = 0;
    /// The chosen indices in ascending order.
    QList<int> optionIndices;

    bool operator==(const AskUserQuestionAnswer &) const = default;
};

/// The options chosen per question index.
struct AskUserQuestionSelection
{
    QMap<int, QSet<int>> selections;

    /// An index outside the question's options changes nothing; a multi-select question toggles
    /// the option (dropping an emptied entry); a single-select one holds exactly that option.
    void select(int optionIndex, int questionIndex, const AskUserQuestionItem &item);
    /// One answer per question, or nothing when a question has no choice, a choice lies outside
    /// its options, a single-select question holds more than one, or there are no questions.
    std::optional<QList<AskUserQuestionAnswer>> answers(const QList<AskUserQuestionItem> &questions) const;
    /// Exactly one question that is not multi-select.
    static bool submitsImmediately(const QList<AskUserQuestionItem> &questions);

    bool operator==(const AskUserQuestionSelection &) const = default;
};

/// An agent question the user has answered.
struct AnsweredAgentAsk
{
    struct Selection
    {
        QString question;
        QStringList labels;
        std::optional<QList<int>> selectedIndices;
    };
    /// The choice card the answer came from, when there was one.
    struct ChoiceCardProjection
    {
        QStringList allowedActions;
    };

    QString id;
    /// Milliseconds since 1970-01-01 UTC.
    double answeredAt = 0;
    QList<Selection> selections;
    int revisionCount = 0;
    std::optional<QString> paneId;
    std::optional<qint64> daemonId;
    std::optional<ChoiceCardProjection> projection;
    bool revisable = false;
    std::optional<bool> irreversible;
    bool revisionBlocked = false;
    std::optional<QList<AskUserQuestionItem>> questions;

    /// Whether a revision may be sent (the card's rules, or without a card the answer's own).
    bool canRevise() const;
    QList<AskUserQuestionItem> revisionQuestions() const;
    AskUserQuestionSelection revisionSelection() const;
};

/// How a revision ended.
enum class AgentAskRevisionOutcome { revised, expired, irreversible, cancelled, failed };

} // namespace BrivaneUI
