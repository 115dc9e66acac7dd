/*
 * Checks how an agent badge reads a kind from free text, which tint and product name a kind gets,
 * and what the finished widget shows. The two table-driven tests call static functions of
 * AgentKindBadge and need no window. The last one lays out four badges in a light page, shows it
 * and reads back texts, icon, tint and sizes. QTest fills a table from the slot ending in _data
 * and then runs the slot of the same name once per row, so column names and types must agree with
 * the QFETCH lines.
 */
#include "SharedUI/AgentKindBadge.h"

#include "GlassChrome/GlassEnvironment.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/MacStatusChip.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/ProviderIconView.h>

#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using TerminalViewerCore::PaneAgentKind;
namespace Palette = BrivaneUI::DesignTokens::Palette;

// QTest stores table cells by meta type, so the optional must be declared before addColumn and
// QFETCH can use it.
Q_DECLARE_METATYPE(std::optional<PaneAgentKind>)

class AgentKindBadgeTest : public QObject
{
    Q_OBJECT

private slots:
    void labelsNameTheirKind_data();
    void labelsNameTheirKind();
    void tintsAndNames_data();
    void tintsAndNames();
    void theBadgeDrawsItsKind();
};

void AgentKindBadgeTest::labelsNameTheirKind_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<std::optional<PaneAgentKind>>("kind");

    // A cell must have exactly the type of its column. That is why the absent kind is a typed
    // optional here, not std::nullopt, and why the other rows wrap their kind in std::optional.
    const std::optional<PaneAgentKind> none;
    // Letter case, blanks at the ends and a trailing line break must not matter: this text gives
    // the same kind as "CLAUDE" in the next row.
    QTest::newRow("product name with blanks and a line break")
        << u"  Claude Code\n"_s << std::optional(PaneAgentKind::Claude);
    QTest::newRow("capitals") << u"CLAUDE"_s << std::optional(PaneAgentKind::Claude);
    QTest::newRow("raw value and manager")
        << u"claude manager"_s << std::optional(PaneAgentKind::Claude);
    // The product name followed by "manager" is accepted for Claude, while "qwen code manager"
    // further down names no kind, although "Qwen Code" alone does.
    QTest::newRow("claude code manager")
        << u"claude code manager"_s << std::optional(PaneAgentKind::Claude);
    QTest::newRow("display label in any case")
        << u"qODER cli"_s << std::optional(PaneAgentKind::QoderCli);
    QTest::newRow("qodercli manager") << u"qodercli manager"_s
                                      << std::optional(PaneAgentKind::QoderCli);
    QTest::newRow("gemini comes seventh") << u"gemini"_s << std::optional(PaneAgentKind::Gemini);
    QTest::newRow("Qwen Code") << u"Qwen Code"_s << std::optional(PaneAgentKind::Qwen);
    QTest::newRow("DeepSeek TUI") << u"DeepSeek TUI"_s << std::optional(PaneAgentKind::DshTui);
    QTest::newRow("codex manager") << u"codex manager"_s << std::optional(PaneAgentKind::Codex);
    QTest::newRow("shell names no kind") << u"shell"_s << none;
    QTest::newRow("unknown names no kind") << u"unknown"_s << none;
    QTest::newRow("Cursor CLI is not the display label") << u"Cursor CLI"_s << none;
    QTest::newRow("display label and manager") << u"qwen code manager"_s << none;
    QTest::newRow("empty") << QString() << none;
}

void AgentKindBadgeTest::labelsNameTheirKind()
{
    QFETCH(QString, label);
    // QTEST compares the result with the cell of the current row in the column "kind".
    QTEST(AgentKindBadge::kind(label), "kind");
}

void AgentKindBadgeTest::tintsAndNames_data()
{
    QTest::addColumn<PaneAgentKind>("kind");
    QTest::addColumn<QColor>("light");
    QTest::addColumn<QString>("product");

    QTest::newRow("claude") << PaneAgentKind::Claude << Palette::agentClaude.light
                            << u"Claude Code"_s;
    // Pi has no colour of its own in this table: it shares the codex token but keeps its own
    // product name.
    QTest::newRow("pi takes the codex colours") << PaneAgentKind::Pi << Palette::agentCodex.light
                                                << u"Pi"_s;
    QTest::newRow("qwen the secondary ink")
        << PaneAgentKind::Qwen << Palette::fgSecondary.light << u"Qwen Code"_s;
    QTest::newRow("qodercli the secondary ink")
        << PaneAgentKind::QoderCli << Palette::fgSecondary.light << u"Qoder CLI"_s;
    QTest::newRow("gemini") << PaneAgentKind::Gemini << Palette::agentGemini.light
                            << u"Gemini"_s;
    // An invalid colour and an empty name are the table's way of saying that no token and no name
    // are expected.
    QTest::newRow("shell: none") << PaneAgentKind::Shell << QColor() << QString();
    QTest::newRow("unknown: none") << PaneAgentKind::Unknown << QColor() << QString();
}

void AgentKindBadgeTest::tintsAndNames()
{
    QFETCH(PaneAgentKind, kind);
    QFETCH(QColor, light);
    QFETCH(QString, product);
    const auto token = AgentKindBadge::tintToken(kind);
    // A default QColor is invalid, so this one comparison covers both rows with a tint and rows
    // without.
    QCOMPARE(token.has_value(), light.isValid());
    if (token)
        QCOMPARE(token->light, light);
    // value_or turns a missing name into the empty string that the row holds for it.
    QCOMPARE(AgentKindBadge::productName(kind).value_or(QString()), product);
    // With the manager flag, Claude gives "Claude Code · " plus the localized word for manager. A
    // kind without a product name must give no label at all, rather than the role alone.
    const auto managed = AgentKindBadge::label(kind, true);
    QCOMPARE(managed.has_value(), !product.isEmpty());
    if (managed)
        QCOMPARE(*managed, product + u" · "_s + LanguageManager::localized("Manager"));
}

void AgentKindBadgeTest::theBadgeDrawsItsKind()
{
    QWidget page;
    auto *stack = new QVBoxLayout(&page);
    // The tint checks below compare with the light colours, so the page is fixed to the light
    // scheme. The badges are created without a parent and come under this page, which then owns
    // them, through addWidget.
    GlassEnvironment::set(&page, GlassEnvironment::Key::dark, false);
    // A manager's compact badge names the product alone and keeps the role for its tooltip.
    auto *compact = new AgentKindBadge(PaneAgentKind::Claude, true, true, std::nullopt, false);
    auto *full = new AgentKindBadge(PaneAgentKind::Claude, true, false, std::nullopt, false);
    auto *chip = new AgentKindBadge(PaneAgentKind::Shell, false, false, u"zsh"_s, false);
    auto *nothing = new AgentKindBadge(PaneAgentKind::Unknown, false, false, std::nullopt, false);
    for (QWidget *w : {static_cast<QWidget *>(compact), static_cast<QWidget *>(full),
                       static_cast<QWidget *>(chip), static_cast<QWidget *>(nothing)})
        stack->addWidget(w);
    page.show();
    // Sizes are read further down, so the window must be exposed and its layout applied first.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const QString managed = u"Claude Code · "_s + LanguageManager::localized("Manager");
    QCOMPARE(compact->shownText(), u"Claude Code"_s);
    QCOMPARE(compact->toolTip(), managed);
    QCOMPARE(compact->accessibleName(), managed);
    QCOMPARE(compact->objectName(), u"agent-kind-claude"_s);
    QCOMPARE(compact->findChild<QLabel *>(u"agent-kind-name"_s)->text(), u"Claude Code"_s);
    QCOMPARE(compact->tint(), Palette::agentClaude.light);
    QCOMPARE(full->shownText(), managed);
    // The provider's icon, tinted, smaller in the compact variant.
    auto *icon = compact->findChild<BrivaneUI::ProviderIconView *>(u"agent-kind-icon"_s);
    QVERIFY(icon);
    QCOMPARE(icon->kind(), u"claude"_s);
    QVERIFY(icon->isTinted());
    QCOMPARE(icon->iconSize(), 10.0);
    QCOMPARE(full->findChild<BrivaneUI::ProviderIconView *>()->iconSize(), 11.0);
    // The colour is compared only when the view reports that it shows a symbol; otherwise this
    // check is left out.
    if (icon->showsSymbol())
        QCOMPARE(icon->symbolColor(), Palette::agentClaude.light);
    QCOMPARE(compact->height(), 16);
    // A shell with a raw product name: a neutral chip; without one, nothing at all.
    auto *neutral = chip->findChild<MacStatusChip *>();
    QVERIFY(neutral);
    QCOMPARE(neutral->tone(), MacStatusChip::Tone::neutral);
    QCOMPARE(chip->shownText(), u"zsh"_s);
    // The empty badge is still an item of the layout, so its size must be zero for it to take no
    // room.
    QVERIFY(nothing->isEmpty());
    QCOMPARE(nothing->size(), QSize(0, 0));
    // Only when the variable names a folder is a picture of the page written, and then a failed
    // save fails the test.
    if (const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS"); !folder.isEmpty()) {
        QDir().mkpath(folder);
        QVERIFY(page.grab().save(QDir(folder).filePath(u"agent-kind-badges.png"_s)));
    }
}

// The Q_OBJECT class is defined in this source file, so its meta-object code has to be included at
// the end.
QTEST_MAIN(AgentKindBadgeTest)
#include "AgentKindBadgeTest.moc"
