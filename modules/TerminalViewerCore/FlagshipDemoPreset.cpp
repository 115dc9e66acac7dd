/*
 * Builds a fixed set of demo data: roster panes, one pending decision card and the terminal text
 * for each pane. A constant table feeds the roster, where each row becomes JSON, goes through the
 * roster decoder, and lands in a list that is built once and then shared. The card and the
 * terminal text come from separate functions that repeat pane ids, tasks and agent counts as
 * literals, so an edit to the table has to be carried over to them by hand. The pane named by
 * `decisionPaneId` ties the parts together: it gets the needs-you status and owns the card, and
 * its crew's text changes once an approved label is passed in.
 */
#include "FlagshipDemoPreset.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcessEnvironment>

using namespace Qt::StringLiterals;
using ControlPlaneCore::PaneEntry;

namespace TerminalViewerCore::FlagshipDemoPreset {

namespace {

Q_LOGGING_CATEGORY(lcDemo, "com.bremaldoun.vaskel-terminal.flagship-demo")

constexpr double kEpochMs = 1796000000000.0;
// Multiplied by the row's position from 0, so the fourth row registers 3000 ms after the epoch and
// no two rows share a time.
constexpr double kRegisteredStepMs = 1000.0;
// Multiplied by the window index, which all rows of a crew share, so they agree on the crew's
// creation time: window 2 gives the epoch plus 20000 ms.
constexpr double kCrewCreatedStepMs = 10000.0;
constexpr int kPaneWidth = 120;
constexpr int kDecisionDaemonId = 1;
// In seconds, as `QDateTime::addSecs` takes it, unlike the millisecond steps above.
constexpr qint64 kDecisionLifetimeSeconds = 3600;

// One demo pane, as the roster table gives it.
struct DemoPane
{
    // Compared as literal text in `terminalLines` and with `decisionPaneId`; renaming a pane here
    // alone would send it to the infra text or lose its needs-you state.
    QStringView paneId;
    QStringView team;
    QStringView crewId;
    int windowIndex;
    QStringView windowId;
    // Restarts at 0 in each window, where the crew's manager sits.
    int paneIndex;
    QStringView role;
    QStringView agentKind;
    QStringView displayTitle;
    QStringView modelLabel;
    QStringView task;
    // Sent unchanged as the display state and also mapped to the member status, where the decision
    // pane differs.
    QStringView displayState;
    QStringView load;
    double contextPct;
};

// Row order sets both the order of `panes()` and the registration times. The number of rows per
// team must match the agent count its text function passes to `teamLines`: 3 for frontend, 2 for
// each of the others.
constexpr DemoPane kDemoPanes[] = {
    {u"%demo-1", u"frontend", u"crew-frontend", 1, u"@101", 0, u"manager", u"claude",
     u"Claude Code", u"claude-sonnet-4", u"Coordinate WebSocket reconnect backoff & UI polish",
     u"working", u"light", 42},
    {u"%demo-2", u"frontend", u"crew-frontend", 1, u"@101", 1, u"worker", u"codex", u"Codex",
     u"gpt-5.3-codex", u"Ship WebSocket reconnect backoff", u"working", u"heavy", 58},
    {u"%demo-3", u"frontend", u"crew-frontend", 1, u"@101", 2, u"worker", u"opencode", u"OpenCode",
     u"opencode-1", u"Audit dark-mode contrast tokens", u"idle", u"idle", 24},
    {u"%demo-4", u"api", u"crew-api", 2, u"@102", 0, u"manager", u"claude", u"Claude Code",
     u"claude-sonnet-4", u"Add Stripe webhook idempotency", u"working", u"heavy", 61},
    {u"%demo-5", u"api", u"crew-api", 2, u"@102", 1, u"worker", u"codex", u"Codex",
     u"gpt-5.3-codex", u"Add idempotency key tests & replay guard", u"working", u"light", 37},
    {u"%demo-6", u"mobile", u"crew-mobile", 3, u"@103", 0, u"manager", u"agy", u"AGY",
     u"gemini-2.5-pro", u"Fix iOS safe-area inset on iPhone 16 Pro", u"working", u"light", 49},
    {u"%demo-7", u"mobile", u"crew-mobile", 3, u"@103", 1, u"worker", u"claude", u"Claude Code",
     u"claude-sonnet-4", u"Verify Dynamic Island header clearance", u"idle", u"idle", 19},
    {u"%demo-8", u"infra", u"crew-infra", 4, u"@104", 0, u"manager", u"claude", u"Claude Code",
     u"claude-opus-4", u"Zero-downtime Postgres index migration", u"working", u"light", 54},
    {u"%demo-9", u"infra", u"crew-infra", 4, u"@104", 1, u"worker", u"opencode", u"OpenCode",
     u"opencode-1", u"Benchmark read-replica lock wait under load", u"working", u"light", 33},
};

// A member status the roster decoder accepts: a state word of its own, reported by the hook,
// since the pane registered. Anything less decodes as an unknown presence.
QJsonObject memberStatus(const DemoPane &pane, double registeredAt)
{
    // The pane id is tested before the table's state, because the decision pane %demo-8 is listed
    // as working: its member status says needs-you while its display state stays working. A state
    // other than working falls back to idle.
    QString state = u"idle"_s;
    if (pane.paneId == decisionPaneId)
        state = u"needs-you"_s;
    else if (pane.displayState == u"working")
        state = u"working"_s;
    return QJsonObject{
        {u"state"_s, state},
        {u"source"_s, u"hook"_s},
        {u"sinceMs"_s, registeredAt},
        {u"updatedAtMs"_s, registeredAt},
        {u"summary"_s, pane.task.toString()},
    };
}

// One row fills several keys: the team serves as window name, directory name, crew name and
// project, and the task as label, topic preview, task and status summary.
QJsonObject paneJson(const DemoPane &pane, int position)
{
    const double registeredAt = kEpochMs + kRegisteredStepMs * position;
    const QString team = pane.team.toString();
    return QJsonObject{
        {u"paneId"_s, pane.paneId.toString()},
        {u"label"_s, pane.task.toString()},
        {u"registeredAt"_s, registeredAt},
        {u"sessionName"_s, u"nelvar"_s},
        {u"windowIndex"_s, pane.windowIndex},
        {u"windowId"_s, pane.windowId.toString()},
        {u"windowName"_s, team},
        {u"paneIndex"_s, pane.paneIndex},
        {u"paneTitle"_s, pane.displayTitle.toString()},
        {u"cwdBasename"_s, team},
        {u"cmd"_s, pane.agentKind.toString()},
        {u"topicPreview"_s, pane.task.toString()},
        {u"paneWidth"_s, kPaneWidth},
        {u"role"_s, pane.role.toString()},
        {u"crewId"_s, pane.crewId.toString()},
        {u"crewDisplayName"_s, team},
        {u"crewProject"_s, team},
        {u"crewCreatedAt"_s, kEpochMs + kCrewCreatedStepMs * pane.windowIndex},
        {u"contextPct"_s, pane.contextPct},
        {u"model"_s, pane.modelLabel.toString()},
        {u"modelLabel"_s, pane.modelLabel.toString()},
        {u"task"_s, pane.task.toString()},
        {u"displayTitle"_s, pane.displayTitle.toString()},
        {u"displayState"_s, pane.displayState.toString()},
        {u"load"_s, pane.load.toString()},
        {u"statusConfidence"_s, u"measured"_s},
        {u"agentKind"_s, pane.agentKind.toString()},
        {u"memberStatus"_s, memberStatus(pane, registeredAt)},
    };
}

QList<PaneEntry> buildPanes()
{
    QList<PaneEntry> result;
    int position = 0;
    for (const DemoPane &pane : kDemoPanes) {
        // Through the serializer and the roster decoder, so absent keys take a real entry's
        // defaults.
        const QByteArray bytes = QJsonDocument(paneJson(pane, position++)).toJson();
        auto entry = PaneEntry::fromJson(QJsonDocument::fromJson(bytes).object());
        // `position` has already advanced when a row is skipped, so the rows after it keep their
        // registration times; the list is then shorter than the table.
        if (!entry) {
            qCWarning(lcDemo) << "demo pane" << pane.paneId << "does not decode";
            continue;
        }
        result.append(*std::move(entry));
    }
    return result;
}

QString sectionHeader(QStringView title, QStringView paneId, QStringView task)
{
    // The three-argument `arg` substitutes in a single pass, so text inside a title or task is not
    // itself searched for place markers.
    return u"▸ %1 (%2) — %3"_s.arg(title, paneId, task);
}

QStringList teamLines(QStringView team, int agents)
{
    // Chained `arg` calls each fill the lowest marker left, so a team name must not contain a
    // marker such as %2. For api with 2 agents the second line reads "api · 2 agents active · Mac
    // Studio".
    return {u"$ nelvar crew status %1"_s.arg(team),
            u"  %1 · %2 agents active · %3"_s.arg(team).arg(agents).arg(machineName)};
}

QStringList frontendLines()
{
    // Adjacent literals with no comma between them join into one list element, so the reconnect.ts
    // text is a single terminal line; a comma there would split it in two.
    return teamLines(u"frontend", 3) +
           QStringList{
               QString(),
               sectionHeader(u"Codex", u"%demo-2", u"Ship WebSocket reconnect backoff"),
               u"  src/net/reconnect.ts: exponential jitter 250 ms → 8000 ms,"
               u" capped at 6 attempts"_s,
               u"  ✓ reconnect.pane.ts 14/14 passed"_s,
               u"  ✓ no duplicate listeners after reconnect"_s,
               QString(),
               sectionHeader(u"OpenCode", u"%demo-3", u"Audit dark-mode contrast tokens"),
               u"  ✓ all text tokens meet 4.5:1 contrast in dark mode"_s,
           };
}

QStringList apiLines()
{
    return teamLines(u"api", 2) +
           QStringList{
               QString(),
               sectionHeader(u"Claude Code", u"%demo-4", u"Add Stripe webhook idempotency"),
               u"  src/webhooks/stripe.ts: reject replayed events by idempotency key"_s,
               u"  src/webhooks/stripe.ts: record processed event ids before side effects"_s,
               u"  ✓ webhook.test.ts 19/19 passed"_s,
               u"  → Codex (%demo-5) running replay stress suite (1,000 concurrent events)"_s,
           };
}

QStringList mobileLines()
{
    return teamLines(u"mobile", 2) +
           QStringList{
               QString(),
               sectionHeader(u"AGY", u"%demo-6", u"Fix iOS safe-area inset on iPhone 16 Pro"),
               u"  ios/Header/HeaderChrome.swift: align header chrome to the"
               u" Dynamic Island safe-area inset"_s,
               u"  ✓ snapshot diff clean on iPhone 16 Pro"_s,
               u"  ✓ Claude Code (%demo-7) verified landscape + portrait insets"_s,
           };
}

// Only the presence of the label selects the ending; its text is just printed. Callers must pass
// an empty optional until approval, since even an empty string counts as a decision.
QStringList infraLines(const std::optional<QString> &approvedOptionLabel)
{
    QStringList lines = teamLines(u"infra", 2);
    lines += QStringList{
        QString(),
        sectionHeader(u"Claude Code", u"%demo-8", u"Zero-downtime Postgres index migration"),
        u"  Target table: public.orders (48.2M rows, 420 writes/sec)"_s,
        u"  Migration:    migrations/20261211_orders_created_at_idx.sql"_s,
        u"  SQL:          CREATE INDEX CONCURRENTLY IF NOT EXISTS orders_created_at_idx"_s,
        u"                ON public.orders (created_at DESC);"_s,
        u"  Replica lag:  12 ms (OpenCode %demo-9 benchmark: p99 lock wait < 2 ms)"_s,
    };
    lines.append(QString());
    if (approvedOptionLabel) {
        lines += QStringList{
            u"✓ Owner decision received: "_s + *approvedOptionLabel,
            u"▸ Executing migration on prod-primary (statement_timeout = 0, lock_timeout = 2s)..."_s,
            u"  [1/3] Phase: initializing concurrent index build (0 table locks)"_s,
            u"  [2/3] Phase: scanning heap (48.2M tuples) — 100% complete"_s,
            u"  [3/3] Phase: validating index — orders_created_at_idx READY (0ms downtime)"_s,
        };
    } else {
        // Quotes the same constant the card uses, so the terminal and the card show the same
        // question.
        lines += QStringList{
            u"⏸ Awaiting owner approval on decision card:"_s,
            u"  \"%1\""_s.arg(decisionQuestion),
        };
    }
    return lines;
}

} // namespace

bool isEnabled()
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QHash<QString, QString> environment;
    const QString key = envKey.toString();
    // Copies the variable only when it is set, so the overload sees a missing key rather than an
    // empty value.
    if (system.contains(key))
        environment.insert(key, system.value(key));
    // Without an application object the list is empty, so only the environment can switch the demo
    // on that early.
    const QStringList arguments =
        QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
    return isEnabled(environment, arguments);
}

bool isEnabled(const QHash<QString, QString> &environment, const QStringList &arguments)
{
    const auto value = environment.constFind(envKey.toString());
    // Other values, such as "true" or "0", do not switch the demo off; they fall through to the
    // argument test.
    if (value != environment.cend() && *value == u"1")
        return true;
    // Matches a whole element, so the argument with "=1" appended does not count.
    return arguments.contains(launchArg);
}

const QList<PaneEntry> &panes()
{
    // A function-local static is initialised once even when threads race to the first call, and
    // the returned reference stays valid until program exit.
    static const QList<PaneEntry> built = buildPanes();
    return built;
}

AgentAsk decisionCard(const QDateTime &now)
{
    AgentAskQuestion question;
    question.question = decisionQuestion.toString();
    question.header = u"Database Migration"_s;
    question.multiSelect = false;
    question.options = {
        {decisionOptionRecommended.toString(),
         u"CREATE INDEX CONCURRENTLY avoids table write locks in production"_s},
        {decisionOptionDefer.toString(), u"Schedule for Sunday 02:00 UTC low-traffic window"_s},
    };

    AgentAsk card;
    card.id = decisionAskId.toString();
    card.paneId = decisionPaneId.toString();
    card.daemonId = kDecisionDaemonId;
    card.questions = {question};
    card.createdAt = now;
    // Derived from the same `now` as `createdAt`, so the lifetime is exact: created at 12:00, it
    // expires at 13:00.
    card.expiresAt = now.addSecs(kDecisionLifetimeSeconds);
    card.senderLabel = u"infra · Claude"_s;
    return card;
}

AgentAsk decisionCard()
{
    // Each call restarts the hour, while the card's id stays the same.
    return decisionCard(QDateTime::currentDateTimeUtc());
}

// Panes of one crew share one text, and the approved label has no effect on the frontend, api and
// mobile panes.
QStringList terminalLines(const QString &paneId, const std::optional<QString> &approvedOptionLabel)
{
    if (paneId == u"%demo-1" || paneId == u"%demo-2" || paneId == u"%demo-3")
        return frontendLines();
    if (paneId == u"%demo-4" || paneId == u"%demo-5")
        return apiLines();
    if (paneId == u"%demo-6" || paneId == u"%demo-7")
        return mobileLines();
    return infraLines(approvedOptionLabel);
}

} // namespace TerminalViewerCore::FlagshipDemoPreset
