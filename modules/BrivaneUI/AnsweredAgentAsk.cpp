#include "AnsweredAgentAsk.h"

#include <algorithm>

namespace BrivaneUI {

void AskUserQuestionSelection::select(int optionIndex, int questionIndex,
                                      const AskUserQuestionItem &item)
{
    if (optionIndex < 0 || optionIndex >= item.options.size())
        return;
    if (!item.multiSelect) {
        selections[questionIndex] = {optionIndex};
        return;
    }
    QSet<int> &chosen = selections[questionIndex];
    if (!chosen.remove(optionIndex))
        chosen.insert(optionIndex);
    if (chosen.isEmpty())
        selections.remove(questionIndex);
}

std::optional<QList<AskUserQuestionAnswer>>
AskUserQuestionSelection::answers(const QList<AskUserQuestionItem> &questions) const
{
    if (questions.isEmpty())
        return std::nullopt;
    QList<AskUserQuestionAnswer> result;
    for (int q = 0; q < questions.size(); ++q) {
        const QSet<int> chosen = selections.value(q);
        if (chosen.isEmpty() || (!questions[q].multiSelect && chosen.size() > 1))
            return std::nullopt;
        QList<int> indices(chosen.cbegin(), chosen.cend());
        std::sort(indices.begin(), indices.end());
        if (indices.first() < 0 || indices.last() >= questions[q].options.size())
            return std::nullopt;
        result.append({q, indices.first(), indices});
    }
    return result;
}

bool AskUserQuestionSelection::submitsImmediately(const QList<AskUserQuestionItem> &questions)
{
    return questions.size() == 1 && !questions.first().multiSelect;
}

bool AnsweredAgentAsk::canRevise() const
{
    if (projection)
        return !revisionBlocked && projection->allowedActions.contains(QStringLiteral("revise"));
    return id.startsWith(QStringLiteral("agent-ask:")) && revisable && irreversible != true
           && !revisionBlocked && paneId && daemonId && *daemonId > 0 && questions
           && !questions->isEmpty();
}

QList<AskUserQuestionItem> AnsweredAgentAsk::revisionQuestions() const
{
    return questions.value_or(QList<AskUserQuestionItem>());
}

AskUserQuestionSelection AnsweredAgentAsk::revisionSelection() const
{
    AskUserQuestionSelection selection;
    for (int i = 0; i < selections.size(); ++i) {
        const QList<int> indices = selections[i].selectedIndices.value_or(QList<int>());
        selection.selections.insert(i, QSet<int>(indices.cbegin(), indices.cend()));
    }
    return selection;
}

} // namespace BrivaneUI
