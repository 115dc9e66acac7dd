#include "GoButton.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace BrivaneCore {

QString toRawValue(GoButtonDisabledReason reason)
{
    switch (reason) {
    case GoButtonDisabledReason::NoPane:
        return u"noPane"_s;
    case GoButtonDisabledReason::Working:
        return u"working"_s;
    case GoButtonDisabledReason::NoAffirmative:
        return u"noAffirmative"_s;
    }
    return {};
}

std::optional<GoButtonDisabledReason> goButtonDisabledReason(const QString &raw)
{
    for (auto reason : {GoButtonDisabledReason::NoPane, GoButtonDisabledReason::Working,
                        GoButtonDisabledReason::NoAffirmative})
        if (toRawValue(reason) == raw)
            return reason;
    return std::nullopt;
}

QString GoButtonAction::debugText() const
{
    switch (kind) {
    case Kind::Answer:
        return u"answer(\""_s + text + u"\")"_s;
    case Kind::Send:
        return u"send(\""_s + text + u"\")"_s;
    case Kind::Disabled:
        return u"disabled(BrivaneCore.GoButtonDisabledReason."_s + toRawValue(reason) + u")"_s;
    }
    return {};
}

namespace GoButtonPhrases {

const std::array<QString, 5> &continues()
{
    static const std::array<QString, 5> phrases{u"yes, go ahead"_s, u"go on"_s, u"proceed"_s,
                                                u"approved \u2014 continue"_s,
                                                u"yes, continue"_s};
    return phrases;
}

const QSet<QString> &affirmatives()
{
    static const QSet<QString> words{u"yes"_s,    u"y"_s,        u"1"_s,       u"approve"_s,
                                     u"approved"_s, u"allow"_s,  u"accept"_s,  u"ok"_s,
                                     u"okay"_s,   u"sure"_s,     u"continue"_s, u"proceed"_s,
                                     u"confirm"_s, u"go"_s};
    return words;
}

QString continuePhrase(std::uint64_t seed)
{
    return continues()[seed % continues().size()];
}

} // namespace GoButtonPhrases

namespace GoButtonDecision {

bool isAffirmative(const QString &option)
{
    QString t = option.trimmed().toLower();
    if (!t.isEmpty()) {
        const qsizetype separator = [&t] {
            for (qsizetype i = 0; i < t.size(); ++i)
                if (t[i] == u'.' || t[i] == u')' || t[i] == u':')
                    return i;
            return qsizetype(-1);
        }();
        if (separator >= 0) {
            bool listMarker = true;
            for (qsizetype i = 0; i < separator && listMarker; ++i)
                listMarker = t[i].isNumber() || t[i].isSpace();
            if (listMarker)
                t = t.mid(separator + 1);
        }
    }
    t = t.trimmed();
    static const QRegularExpression wordBreaks(u"[ \t,]+"_s);
    const QStringList words = t.split(wordBreaks, Qt::SkipEmptyParts);
    if (words.isEmpty())
        return false;
    static const QString edges = u".,:;!?()[]"_s;
    QString word = words.first();
    qsizetype from = 0;
    qsizetype to = word.size();
    while (from < to && edges.contains(word[from]))
        ++from;
    while (to > from && edges.contains(word[to - 1]))
        --to;
    word = word.mid(from, to - from);
    return GoButtonPhrases::affirmatives().contains(word);
}

std::optional<qsizetype> affirmativeIndex(const QList<QString> &options)
{
    for (qsizetype i = 0; i < options.size(); ++i)
        if (isAffirmative(options[i]))
            return i;
    return std::nullopt;
}

std::optional<QString> affirmativeOption(const QList<QString> &options)
{
    if (const auto index = affirmativeIndex(options))
        return options[*index];
    return std::nullopt;
}

GoButtonAction action(const GoButtonPaneState &state, const QString &phrase)
{
    using Kind = GoButtonPaneState::Kind;
    switch (state.kind) {
    case Kind::Unavailable:
        return {GoButtonAction::Kind::Disabled, {}, GoButtonDisabledReason::NoPane};
    case Kind::Working:
    case Kind::Idle:
        return {GoButtonAction::Kind::Send, phrase, GoButtonDisabledReason::NoPane};
    case Kind::Awaiting:
        if (const auto option = affirmativeOption(state.options))
            return {GoButtonAction::Kind::Answer, *option, GoButtonDisabledReason::NoPane};
        return {GoButtonAction::Kind::Disabled, {}, GoButtonDisabledReason::NoAffirmative};
    }
    return {};
}

QString accessibilityLabel(const GoButtonPaneState &state, const QString &phrase)
{
    using Kind = GoButtonPaneState::Kind;
    switch (state.kind) {
    case Kind::Unavailable:
        return u"No agent selected \u2014 the go button is disabled"_s;
    case Kind::Working:
        return u"Agent is working \u2014 a tap queues: "_s + phrase;
    case Kind::Idle:
        return u"Tell the agent to continue: "_s + phrase;
    case Kind::Awaiting:
        if (const auto option = affirmativeOption(state.options))
            return u"Approve the agent: "_s + *option;
        return u"The agent is waiting for a choice \u2014 answer it in the pane"_s;
    }
    return {};
}

} // namespace GoButtonDecision

namespace {

QDateTime plusSeconds(const QDateTime &time, double seconds)
{
    return time.addMSecs(qint64(seconds * 1000));
}

} // namespace

bool GoButtonPressGate::holds(const std::optional<QString> &paneId) const
{
    return m_hold && paneId && *paneId == m_hold->paneId;
}

bool GoButtonPressGate::heldLocked(const QDateTime &now) const
{
    if (m_hold->inFlightUntil && now < *m_hold->inFlightUntil)
        return true;
    if (m_hold->paneIsWorking)
        return true;
    return now < m_hold->cooldownUntil;
}

bool GoButtonPressGate::isLocked(const std::optional<QString> &paneId, bool paneIsWorking,
                                 const QDateTime &now) const
{
    Q_UNUSED(paneIsWorking)
    return holds(paneId) && heldLocked(now);
}

bool GoButtonPressGate::begin(const std::optional<QString> &paneId, bool paneIsWorking,
                              const QDateTime &now)
{
    if (!paneId)
        return false;
    if (holds(paneId) && heldLocked(now))
        return false;
    m_hold = Hold{*paneId, now, paneIsWorking, plusSeconds(now, kInFlightCeilingSeconds)};
    return true;
}

void GoButtonPressGate::settle(const std::optional<QString> &paneId, bool accepted, bool queued,
                               const QDateTime &now)
{
    if (!holds(paneId))
        return;
    if (!accepted) {
        m_hold.reset();
        return;
    }
    m_hold->inFlightUntil.reset();
    m_hold->cooldownUntil = plusSeconds(now, queued ? kQueuedCooldownSeconds : kCooldownSeconds);
    if (queued)
        m_hold->paneIsWorking = true;
}

void GoButtonPressGate::paneStateChanged(const std::optional<QString> &paneId,
                                         const GoButtonPaneState &state, const QDateTime &now)
{
    if (!holds(paneId))
        return;
    const bool working = state.kind == GoButtonPaneState::Kind::Working;
    m_hold->paneIsWorking = working;
    const bool inFlight = m_hold->inFlightUntil && now < *m_hold->inFlightUntil;
    if (!working && !inFlight && !(now < m_hold->cooldownUntil))
        m_hold.reset();
}

void GoButtonPressGate::activePaneChanged(const std::optional<QString> &paneId)
{
    if (m_hold && (!paneId || *paneId != m_hold->paneId))
        m_hold.reset();
}

namespace GoButtonFeedbacks {

bool acknowledgesTheTap(GoButtonFeedback feedback)
{
    return feedback == GoButtonFeedback::Accepted || feedback == GoButtonFeedback::Refused;
}

GoButtonFeedback afterTap(const GoButtonAction &action)
{
    return action.isEnabled() ? GoButtonFeedback::Accepted : GoButtonFeedback::Refused;
}

GoButtonFeedbackVisual visual(GoButtonFeedback feedback, bool reduceMotion)
{
    using Cue = GoButtonFeedbackVisual::Cue;
    switch (feedback) {
    case GoButtonFeedback::Idle:
        return {};
    case GoButtonFeedback::Pressed:
        return {reduceMotion ? 1.0 : 0.92, 1.2, Cue::None, 0, 0};
    case GoButtonFeedback::Accepted:
        return {1, 1, Cue::Accepted, reduceMotion ? 0.32 : 0.22, reduceMotion ? 0.0 : 0.15};
    case GoButtonFeedback::Refused:
        return {1, 1, Cue::Refused, reduceMotion ? 0.32 : 0.22, 0};
    }
    return {};
}

} // namespace GoButtonFeedbacks

} // namespace BrivaneCore
