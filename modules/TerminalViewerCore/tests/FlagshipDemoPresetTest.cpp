/*
 * Pins down the demo preset: when it is switched on, the fixed table of nine panes, the decision
 * card and the terminal lines shown for each crew. The parts refer to one another by literal
 * values. The card belongs to pane "%demo-8", whose status asks for the user, and the infra crew's
 * lines quote the card's question until a decision label is given. Changing such an id or text
 * therefore touches several tests at once.
 */
#include <TerminalViewerCore/FlagshipDemoPreset.h>

#include <QTest>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;
using DesktopIsolationCore::MemberStatus;
using Environment = QHash<QString, QString>;

namespace Demo = TerminalViewerCore::FlagshipDemoPreset;

class FlagshipDemoPresetTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs a function with its table by name, so renaming one without its `_data` slot
    // would leave it without rows.
    void switchRule_data();
    void switchRule();
    void switchFollowsTheProcessEnvironment();
    void panesDecodeInTableOrder();
    void panesCarryReadableMemberStatus();
    void crewsShareTheirCreationTime();
    void decisionCardHoldsTheQuestion();
    void decisionCardMovesOnlyItsTimes();
    void terminalLinesPickTheCrew_data();
    void terminalLinesPickTheCrew();
    void infraLinesFollowTheDecision();
};

// Two ways lead to on: the variable being exactly "1", or the exact argument being present. Near
// misses such as "true", " 1", another case or an attached "=1" count as absent.
void FlagshipDemoPresetTest::switchRule_data()
{
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("expected");

    const QString key = u"NELVAR_DEMO_FLAGSHIP"_s;
    const QStringList withArg{u"vaskel-desktop"_s, u"-NELVAR_DEMO_FLAGSHIP"_s};
    const QStringList noArg{u"vaskel-desktop"_s};

    QTest::newRow("value 1 without argument") << Environment{{key, u"1"_s}} << noArg << true;
    QTest::newRow("value true without argument") << Environment{{key, u"true"_s}} << noArg << false;
    QTest::newRow("value yes without argument") << Environment{{key, u"yes"_s}} << noArg << false;
    QTest::newRow("empty value without argument")
        << Environment{{key, QString()}} << noArg << false;
    QTest::newRow("value 1 padded with spaces") << Environment{{key, u" 1"_s}} << noArg << false;
    QTest::newRow("argument alone") << Environment() << withArg << true;
    // A value of 0 is no veto; it merely fails to switch on, and the argument still does.
    QTest::newRow("value 0 falls through to the argument")
        << Environment{{key, u"0"_s}} << withArg << true;
    QTest::newRow("other variable set to 1") << Environment{{u"DEMO"_s, u"1"_s}} << noArg << false;
    QTest::newRow("argument in other case")
        << Environment() << QStringList{u"-nelvar_demo_flagship"_s} << false;
    QTest::newRow("argument with a value attached")
        << Environment() << QStringList{u"-NELVAR_DEMO_FLAGSHIP=1"_s} << false;
}

void FlagshipDemoPresetTest::switchRule()
{
    QFETCH(Environment, environment);
    QFETCH(QStringList, arguments);
    QFETCH(bool, expected);

    // Both inputs are passed in, so the variables of the test process play no part in these rows.
    QCOMPARE(Demo::isEnabled(environment, arguments), expected);
}

// Changes the real variable between calls, which shows that the overload without arguments reads
// it anew each time and keeps no earlier answer. The variable is removed at the end so that it
// doesn't carry over into later tests.
void FlagshipDemoPresetTest::switchFollowsTheProcessEnvironment()
{
    qputenv("NELVAR_DEMO_FLAGSHIP", "1");
    QVERIFY(Demo::isEnabled());
    qputenv("NELVAR_DEMO_FLAGSHIP", "true");
    QVERIFY(!Demo::isEnabled());
    qunsetenv("NELVAR_DEMO_FLAGSHIP");
    QVERIFY(!Demo::isEnabled());
}

void FlagshipDemoPresetTest::panesDecodeInTableOrder()
{
    const auto &panes = Demo::panes();
    QCOMPARE(panes.size(), 9);
    // The same address on both calls: the table is handed out by reference, not rebuilt for each
    // caller.
    QCOMPARE(&Demo::panes(), &panes);

    for (int i = 0; i < panes.size(); ++i) {
        // `arg` replaces only the numbered marker "%1", so the "%" of "%demo" stays. Index 0 gives
        // "%demo-1".
        QCOMPARE(panes[i].paneId, u"%demo-%1"_s.arg(i + 1));
        // Times are milliseconds, one second apart: the third pane has 1796000002000.
        QCOMPARE(panes[i].registeredAt, 1796000000000.0 + 1000.0 * i);
    }

    // Index 7 is "%demo-8", the pane the decision card belongs to.
    const auto &infra = panes[7];
    QCOMPARE(infra.label, u"Zero-downtime Postgres index migration"_s);
    QCOMPARE(infra.task, u"Zero-downtime Postgres index migration"_s);
    QCOMPARE(infra.sessionName, u"nelvar"_s);
    QCOMPARE(infra.windowIndex, 4);
    QCOMPARE(infra.windowId, u"@104"_s);
    QCOMPARE(infra.windowName, u"infra"_s);
    QCOMPARE(infra.cwdBasename, u"infra"_s);
    QCOMPARE(infra.paneIndex, 0);
    QCOMPARE(infra.paneTitle, u"Claude Code"_s);
    QCOMPARE(infra.cmd, u"claude"_s);
    QCOMPARE(infra.paneWidth, 120);
    QCOMPARE(infra.role, u"manager"_s);
    QCOMPARE(infra.crewId, u"crew-infra"_s);
    QCOMPARE(infra.crewDisplayName, u"infra"_s);
    QCOMPARE(infra.crewProject, u"infra"_s);
    QCOMPARE(infra.contextPct, 54.0);
    QCOMPARE(infra.model, u"claude-opus-4"_s);
    QCOMPARE(infra.modelLabel, u"claude-opus-4"_s);
    QCOMPARE(infra.displayState, u"working"_s);
    QCOMPARE(infra.load, u"light"_s);
    QCOMPARE(infra.statusConfidence, u"measured"_s);
    QCOMPARE(infra.agentKind, u"claude"_s);
    // Keys the table leaves out take the decoder's defaults.
    QVERIFY(!infra.paneDead);
    QVERIFY(!infra.healthAlert);

    QCOMPARE(panes[5].agentKind, u"agy"_s);
    QCOMPARE(panes[5].displayTitle, u"AGY"_s);
    QCOMPARE(panes[1].load, u"heavy"_s);
}

void FlagshipDemoPresetTest::panesCarryReadableMemberStatus()
{
    const auto &panes = Demo::panes();
    // Lists only the exceptions; the lookup below takes Working for panes that are not in it.
    const QHash<QString, MemberStatus::State> expected{
        {u"%demo-3"_s, MemberStatus::State::Idle},
        {u"%demo-7"_s, MemberStatus::State::Idle},
        {u"%demo-8"_s, MemberStatus::State::NeedsYou},
    };
    for (const auto &pane : panes) {
        const auto &status = pane.memberStatus.wrappedValue;
        // Checked before the status is dereferenced; the message names the pane that lacks one.
        QVERIFY2(status, qPrintable(pane.paneId));
        QCOMPARE(status->state(), expected.value(pane.paneId, MemberStatus::State::Working));
        QCOMPARE(status->source(), MemberStatus::Source::Hook);
        QCOMPARE(status->sinceMs(), pane.registeredAt);
        // For "%demo-8" the status wins over the display state, which is "working" in the table,
        // and gives "needs-you". For the other panes the result equals their display state.
        QCOMPARE(MemberStatus::resolve(status, pane.displayState),
                 pane.paneId == u"%demo-8" ? u"needs-you"_s : *pane.displayState);
    }
}

void FlagshipDemoPresetTest::crewsShareTheirCreationTime()
{
    QHash<QString, double> createdByCrew;
    for (const auto &pane : Demo::panes()) {
        QVERIFY(pane.crewCreatedAt);
        // The time follows from the window index, ten seconds per window, so panes in the same
        // window share it. Window 4 gives 1796000040000.
        QCOMPARE(*pane.crewCreatedAt, 1796000000000.0 + 10000.0 * pane.windowIndex);
        createdByCrew.insert(*pane.crewId, *pane.crewCreatedAt);
    }
    // The nine panes carry exactly four different crew ids.
    QCOMPARE(createdByCrew.size(), 4);
}

void FlagshipDemoPresetTest::decisionCardHoldsTheQuestion()
{
    // The same instant as the first pane's registration time, here in seconds instead of
    // milliseconds. Passing a fixed time makes the card's times predictable.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1796000000, Qt::UTC);
    const AgentAsk card = Demo::decisionCard(now);

    QCOMPARE(card.id, u"agent-ask:nelvar-flagship-pg-index"_s);
    QCOMPARE(card.paneId, u"%demo-8"_s);
    QCOMPARE(card.daemonId, 1);
    QCOMPARE(card.createdAt, now);
    // The card is valid for one hour from the time passed in.
    QCOMPARE(card.expiresAt, now.addSecs(3600));
    QCOMPARE(card.senderLabel, u"infra · Claude"_s);
    QCOMPARE(card.questions.size(), 1);

    const AgentAskQuestion &question = card.questions.first();
    QCOMPARE(question.question,
             u"Approve zero-downtime migration plan for orders_created_at_idx?"_s);
    QCOMPARE(question.header, u"Database Migration"_s);
    QVERIFY(!question.multiSelect);
    const QList<AgentAskOption> options{
        {u"Run concurrent index migration (Recommended)"_s,
         u"CREATE INDEX CONCURRENTLY avoids table write locks in production"_s},
        {u"Defer to maintenance window"_s, u"Schedule for Sunday 02:00 UTC low-traffic window"_s},
    };
    // The list comparison also fixes the order of the options.
    QCOMPARE(question.options, options);
}

void FlagshipDemoPresetTest::decisionCardMovesOnlyItsTimes()
{
    AgentAsk first = Demo::decisionCard();
    // Built from the first card's own time plus 5 ms, so the two are sure to differ however
    // quickly the calls follow each other.
    AgentAsk second = Demo::decisionCard(first.createdAt->addMSecs(5));
    QVERIFY(first != second);
    QCOMPARE(*second.createdAt, first.createdAt->addMSecs(5));
    QCOMPARE(first.createdAt->secsTo(*first.expiresAt), 3600);

    // With both times cleared the cards must be equal, so the id and the question don't depend on
    // the time either.
    first.createdAt.reset();
    first.expiresAt.reset();
    second.createdAt.reset();
    second.expiresAt.reset();
    QCOMPARE(first, second);
}

// Each crew has one set of lines, whichever of its panes is asked for: "%demo-1" and "%demo-3"
// expect the same ten lines and headers.
void FlagshipDemoPresetTest::terminalLinesPickTheCrew_data()
{
    QTest::addColumn<QString>("paneId");
    QTest::addColumn<QString>("team");
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<QStringList>("headers");

    const QStringList frontend{u"▸ Codex (%demo-2) — Ship WebSocket reconnect backoff"_s,
                               u"▸ OpenCode (%demo-3) — Audit dark-mode contrast tokens"_s};
    const QStringList api{u"▸ Claude Code (%demo-4) — Add Stripe webhook idempotency"_s};
    const QStringList mobile{u"▸ AGY (%demo-6) — Fix iOS safe-area inset on iPhone 16 Pro"_s};
    const QStringList infra{u"▸ Claude Code (%demo-8) — Zero-downtime Postgres index migration"_s};

    QTest::newRow("frontend manager") << u"%demo-1"_s << u"frontend"_s << 10 << frontend;
    QTest::newRow("frontend worker") << u"%demo-3"_s << u"frontend"_s << 10 << frontend;
    QTest::newRow("api worker") << u"%demo-5"_s << u"api"_s << 8 << api;
    QTest::newRow("mobile worker") << u"%demo-7"_s << u"mobile"_s << 7 << mobile;
    QTest::newRow("infra worker") << u"%demo-9"_s << u"infra"_s << 12 << infra;
    // An id outside the table gets the infra lines instead of an empty list. The next row shows
    // that ids are case-sensitive, as "%DEMO-1" is treated as unknown too.
    QTest::newRow("unknown pane") << u"%7"_s << u"infra"_s << 12 << infra;
    QTest::newRow("pane id in other case") << u"%DEMO-1"_s << u"infra"_s << 12 << infra;
}

void FlagshipDemoPresetTest::terminalLinesPickTheCrew()
{
    QFETCH(QString, paneId);
    QFETCH(QString, team);
    QFETCH(int, lineCount);
    QFETCH(QStringList, headers);

    const QStringList lines = Demo::terminalLines(paneId, std::nullopt);
    // Comes first because the fixed indexes below need these lines to exist; a failure leaves the
    // function.
    QCOMPARE(lines.size(), lineCount);
    QCOMPARE(lines[0], u"$ nelvar crew status "_s + team);
    QVERIFY2(lines[1].startsWith(u"  "_s + team + u" · "_s), qPrintable(lines[1]));
    QVERIFY(lines[1].endsWith(u" agents active · Mac Studio"_s));
    QCOMPARE(lines[2], QString());

    QStringList seenHeaders;
    // Starting at 2 skips the two title lines and keeps `i - 1` a valid index.
    for (int i = 2; i < lines.size(); ++i) {
        if (lines[i].startsWith(u"▸ "_s)) {
            seenHeaders.append(lines[i]);
            QCOMPARE(lines[i - 1], QString()); // sections follow an empty line
        }
    }
    // Compares the headers in order, so a missing, extra or swapped section fails.
    QCOMPARE(seenHeaders, headers);
}

void FlagshipDemoPresetTest::infraLinesFollowTheDecision()
{
    const QStringList pending = Demo::terminalLines(u"%demo-8"_s, std::nullopt);
    QCOMPARE(pending.size(), 12);
    // The inner parentheses keep the commas of the list from being read as further macro
    // arguments.
    QCOMPARE(pending.mid(9), (QStringList{
                                 QString(),
                                 u"⏸ Awaiting owner approval on decision card:"_s,
                                 u"  \"Approve zero-downtime migration plan for "
                                 u"orders_created_at_idx?\""_s,
                             }));

    // One of the card's own option labels; the lines must repeat it as given.
    const QString label = u"Defer to maintenance window"_s;
    const QStringList approved = Demo::terminalLines(u"%demo-8"_s, label);
    QCOMPARE(approved.size(), 15);
    // The decision replaces only the tail: the first nine lines stay the same, and what follows
    // the blank line at index 9 grows from two lines to five.
    QCOMPARE(approved.first(9), pending.first(9));
    QCOMPARE(approved[9], QString());
    // Of 15 lines, the fifth from the end is index 10, directly after the blank line.
    QCOMPARE(approved[approved.size() - 5], u"✓ Owner decision received: "_s + label);
    QCOMPARE(approved.last(),
             u"  [3/3] Phase: validating index — orders_created_at_idx READY (0ms downtime)"_s);
}

QTEST_GUILESS_MAIN(FlagshipDemoPresetTest)
#include "FlagshipDemoPresetTest.moc"
