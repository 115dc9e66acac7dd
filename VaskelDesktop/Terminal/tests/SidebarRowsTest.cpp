#include "Terminal/GroupHeaderRow.h"
#include "Terminal/PaneRowKindPill.h"
#include "Terminal/PaneRowLabels.h"
#include "Terminal/PaneRowView.h"
#include "Terminal/TerminalAgentAskDock.h"
#include "Terminal/TerminalSidebarMarks.h"

#include "Crew/AgentStatusRing.h"
#include "GlassChrome/GlassEnvironment.h"
#include "SharedUI/AgentKindBadge.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopTypography.h>
#include <DesktopIsolationCore/MemberStatus.h>

#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using TerminalViewerCore::PaneAgentKind;
using TerminalViewerCore::PaneDisplayState;
using TerminalViewerCore::PaneRow;
using Env = GlassEnvironment::Key;
namespace Palette = BrivaneUI::DesignTokens::Palette;
using MemberState = DesktopIsolationCore::MemberStatus::State;

Q_DECLARE_METATYPE(PaneRow)
Q_DECLARE_METATYPE(PaneAgentKind)
Q_DECLARE_METATYPE(PaneRowKindPill::Shows)

namespace {

PaneRow paneRow(const QString &id, const QString &location = {})
{
    PaneRow row;
    row.id = id;
    row.label = u"fix login"_s;
    row.fullLabel = u"fix login"_s;
    row.paneLocation = location;
    row.statusCaption = u"idle"_s;
    row.displayState = PaneDisplayState::Idle;
    return row;
}

QString text(const char *key)
{
    return LanguageManager::localized(key);
}

void shot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + u".png"_s)));
}

} // namespace

class SidebarRowsTest : public QObject
{
    Q_OBJECT

private slots:
    void coordinateChips_data();
    void coordinateChips();
    void titles_data();
    void titles();
    void statusSummaries_data();
    void statusSummaries();
    void lineAndRowHeights_data();
    void lineAndRowHeights();
    void theRowShowsItsChips();
};

void SidebarRowsTest::coordinateChips_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("help");
    QTest::addColumn<QString>("number");

    QTest::newRow("window.pane from the last piece")
        << u"%12"_s << u"work:3.1"_s << u"3.1"_s << u"3.1·12"_s << u"12"_s;
    QTest::newRow("zero pane") << u"%14"_s << u"main:3.0"_s << u"3.0"_s << u"3.0·14"_s
                               << u"14"_s;
    QTest::newRow("no pane part") << u"%7"_s << u"main:3"_s << u"7"_s << u"7"_s << u"7"_s;
    QTest::newRow("letters") << u"%7"_s << u"main:a.b"_s << u"7"_s << u"7"_s << u"7"_s;
    QTest::newRow("three pieces") << u"%7"_s << u"main:1.2.3"_s << u"7"_s << u"7"_s << u"7"_s;
    QTest::newRow("an empty piece") << u"%7"_s << u"main:1."_s << u"7"_s << u"7"_s << u"7"_s;
    QTest::newRow("empty location") << u"%7"_s << QString() << u"7"_s << u"7"_s << u"7"_s;
    QTest::newRow("empty pieces dropped at the colon")
        << u" %9 "_s << u" s:2.4: "_s << u"2.4"_s << u"2.4·9"_s << u"9"_s;
    QTest::newRow("only one percent removed") << u"%%5"_s << QString() << u"%5"_s << u"%5"_s
                                              << u"%5"_s;
    QTest::newRow("a one-digit pane") << u"%2"_s << u"x:2.1"_s << u"2.1"_s << u"2.1·2"_s
                                     << u"2"_s;
}

void SidebarRowsTest::coordinateChips()
{
    QFETCH(QString, id);
    QFETCH(QString, location);
    const PaneRow row = paneRow(id, location);
    QTEST(PaneRowLabels::paneCoordinateChipText(row), "chip");
    QTEST(PaneRowLabels::paneCoordinateChipHelp(row), "help");
    QTEST(PaneRowLabels::paneIdText(row), "number");
}

void SidebarRowsTest::titles_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("groupId");
    QTest::addColumn<QString>("groupTitle");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("header");

    QTest::newRow("agent name before the separator")
        << u"Claude Code · fix it"_s << u"window:@1"_s << QString() << u"fix it"_s
        << u"fix it"_s;
    QTest::newRow("any other word keeps the label")
        << u"Release notes · final"_s << u"window:@1"_s << QString()
        << u"Release notes · final"_s << u"Release notes · final"_s;
    QTest::newRow("only spaces: the pane number")
        << u"   "_s << u"window:@1"_s << QString() << u"4"_s << u"4"_s;
    QTest::newRow("trailing middle dot is no separator")
        << u"Codex ·"_s << u"window:@1"_s << QString() << u"Codex ·"_s << u"Codex ·"_s;
    QTest::newRow("a crew's name") << u"codex · review"_s << u"crew:shop"_s << u" Shop "_s
                                   << u"review"_s << u"Shop"_s;
    QTest::newRow("a crew with a blank title")
        << u"codex · review"_s << u"crew:shop"_s << u"  "_s << u"review"_s << u"review"_s;
}

void SidebarRowsTest::titles()
{
    QFETCH(QString, label);
    QFETCH(QString, groupId);
    QFETCH(QString, groupTitle);
    PaneRow row = paneRow(u"%4"_s);
    row.label = label;
    QTEST(PaneRowLabels::paneRowDisplayTitle(row), "display");
    QTEST(PaneRowLabels::paneHeaderTitle(row, groupId, groupTitle), "header");
}

void SidebarRowsTest::statusSummaries_data()
{
    QTest::addColumn<PaneRow>("row");
    QTest::addColumn<bool>("awaiting");
    QTest::addColumn<QString>("summary");

    const QString pane = text("macos.sidebar.paneIdChip.accessibility").arg(u"%3"_s);
    const QString window = text("macos.sidebar.paneWindowChip.accessibility").arg(u"@2"_s);
    const QString manager = u"Claude Code · "_s + text("Manager");

    PaneRow full = paneRow(u"%3"_s);
    full.agentKind = PaneAgentKind::Claude;
    full.isManager = true;
    full.modelLabel = u"opus"_s;
    full.windowId = u"@2"_s;
    full.displayState = PaneDisplayState::Working;
    QTest::newRow("agent, model, state, pane and window")
        << full << false
        << QStringList{manager, u"opus"_s, text("macos.agent.running"), pane, window}.join(
               u" · "_s);

    PaneRow bare;
    bare.displayState = PaneDisplayState::Idle;
    QTest::newRow("nothing but the state") << bare << false << text("macos.agent.idle");

    PaneRow exited = paneRow(u"%3"_s);
    exited.displayState = PaneDisplayState::Exited;
    exited.memberStatus = DesktopIsolationCore::MemberStatus(MemberState::NeedsYou,
        DesktopIsolationCore::MemberStatus::Source::Hook, 1, 1);
    QTest::newRow("exited wins over needs you")
        << exited << true << text("dispatch.status.exited") + u" · "_s + pane;

    PaneRow needs = exited;
    needs.displayState = PaneDisplayState::Idle;
    QTest::newRow("idle whose member status needs you")
        << needs << false << text("macos.agent.needs_you") + u" · "_s + pane;

    PaneRow statusSaysWorking = needs;
    statusSaysWorking.memberStatus = DesktopIsolationCore::MemberStatus(
        MemberState::Working, DesktopIsolationCore::MemberStatus::Source::Hook, 1, 1);
    statusSaysWorking.displayState = PaneDisplayState::Working;
    QTest::newRow("the member status decides over the screen")
        << statusSaysWorking << true << text("macos.agent.running") + u" · "_s + pane;

    PaneRow awaiting = paneRow(u"%3"_s);
    QTest::newRow("no member status: the screen says it waits")
        << awaiting << true << text("macos.agent.needs_you") + u" · "_s + pane;

    PaneRow unavailable = paneRow(u"%3"_s);
    unavailable.displayState = PaneDisplayState::Unavailable;
    unavailable.unavailableReason = u"disk offline"_s;
    QTest::newRow("unavailable with its reason")
        << unavailable << false
        << text("macos.storage.unavailable") + u" · disk offline · "_s + pane;

    PaneRow alerted = unavailable;
    alerted.healthAlert = ControlPlaneCore::PaneHealthAlert{};
    alerted.healthAlert->summary = u"tmux gone"_s;
    QTest::newRow("a health alert's summary before the reason")
        << alerted << false << text("macos.storage.unavailable") + u" · tmux gone · "_s + pane;

    PaneRow silent = unavailable;
    silent.unavailableReason = QString();
    QTest::newRow("no empty part") << silent << false
                                   << text("macos.storage.unavailable") + u" · "_s + pane;

    PaneRow unknown = paneRow(u"%3"_s);
    unknown.displayState = PaneDisplayState::Unknown;
    unknown.modelLabel = QString();
    QTest::newRow("unknown, empty model left out")
        << unknown << false << text("macos.agent.status_unknown") + u" · "_s + pane;
}

void SidebarRowsTest::statusSummaries()
{
    QFETCH(PaneRow, row);
    QFETCH(bool, awaiting);
    QTEST(PaneRowLabels::paneRowStatusSummary(row, awaiting), "summary");
}

void SidebarRowsTest::lineAndRowHeights_data()
{
    QTest::addColumn<double>("size");
    QTest::addColumn<double>("used");

    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("below 11.5") << 11.4 << 11.0;
    QTest::newRow("small") << 4.0 << 11.0;
    QTest::newRow("NaN") << std::nan("") << 11.0;
    QTest::newRow("infinity") << inf << 11.0;
    QTest::newRow("minus infinity") << -inf << 11.0;
    QTest::newRow("13.4") << 13.4 << 13.0;
    QTest::newRow("20 capped") << 20.0 << 16.0;
}

void SidebarRowsTest::lineAndRowHeights()
{
    QFETCH(double, size);
    QFETCH(double, used);
    QFont font;
    font.setPointSizeF(used);
    const QFontMetricsF metrics(font);
    const double line = std::max(1.0, std::ceil(metrics.ascent() + metrics.descent() +
                                                metrics.leading()));
    QCOMPARE(PaneRowLabels::paneRowLineHeight(size), line);
    // 50 while the line is 16 or less; above that twice the line and 18.
    const int expected = line <= 16 ? 50 : int(2 * line + 18);
    QCOMPARE(PaneRowView::rowHeight(size), std::max(50, expected));
}

void SidebarRowsTest::theRowShowsItsChips()
{
    QWidget page;
    page.resize(188, 80);
    auto *stack = new QVBoxLayout(&page);
    PaneRowView::Inputs inputs;
    inputs.row = paneRow(u"%12"_s, u"work:3.1"_s);
    inputs.row.agentKind = PaneAgentKind::Codex;
    inputs.row.modelLabel = u"  gpt-5   codex "_s;
    auto *view = new PaneRowView(inputs);
    stack->addWidget(view);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto *coordinate = view->findChild<QLabel *>(u"pane-coordinate-chip"_s);
    auto *number = view->findChild<QLabel *>(u"pane-id-chip"_s);
    auto *model = view->findChild<QLabel *>(u"pane-model-chip"_s);
    QVERIFY(coordinate && number && model);
    QCOMPARE(coordinate->text(), u"3.1"_s);
    QCOMPARE(coordinate->toolTip(), u"3.1·12"_s);
    QCOMPARE(number->text(), u"12"_s);
    QCOMPARE(model->text(), u"gpt-5 codex"_s);
    // The chips keep their 48-point columns inside the row.
    QVERIFY(view->rect().contains(coordinate->geometry()));
    QVERIFY(view->rect().contains(number->geometry()));
    QCOMPARE(coordinate->geometry().right(), number->geometry().right());
    QCOMPARE(coordinate->width(), 48);
    QCOMPARE(number->width(), 48);
    shot(&page, u"pane-row-chips"_s);
}

QTEST_MAIN(SidebarRowsTest)
#include "SidebarRowsTest.moc"
