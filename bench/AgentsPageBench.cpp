// Cost of the Agents page drawing a 200-pane roster (20 teams of a manager and nine workers,
// every card open), and of applying the same roster again, beside building 200 plain labels in
// the same run. See README.md.

#include "BenchTranscript.h"

#include <Agents/CrewControlView.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVBoxLayout>

#include <vector>

using namespace Qt::StringLiterals;
using BenchTranscript::median;
using VaskelDesktop::CrewControlManager;
using VaskelDesktop::CrewControlView;
using VaskelDesktop::CrewInfo;
using VaskelDesktop::CrewMember;

namespace {

// Each round makes a new page, times publishing the roster and drawing it, times the same two
// calls with the same list, and then times a column of plain labels. The roster is made once,
// before the first round, and the page is gone before the label clock starts. The medians and
// their ratios to the labels are printed. The exit code is 0 when the last round built a row for
// every pane, 1 when the count differs, and 2 as soon as a repeated roster is built again.
constexpr int kRounds = 9;
constexpr int kTeams = 20;
// Counts the manager too: roster() adds one manager and workers 1 to 9, so 20 teams give the 200
// rows main() expects.
constexpr int kMembersPerTeam = 10;

QList<CrewInfo> roster()
{
    QList<CrewInfo> crews;
    // Runs on across the teams to keep pane ids unique: team 0 takes %1 to %10 and team 1 starts
    // at %11.
    int pane = 1;
    for (int t = 0; t < kTeams; ++t) {
        CrewInfo crew;
        crew.crewId = u"team-%1"_s.arg(t);
        crew.project = u"team-%1"_s.arg(t);
        crew.managerPaneId = u"%"_s + QString::number(pane++);
        crew.managerKind = u"claude"_s;
        crew.managerModel = u"sonnet"_s;
        crew.managerState = u"working"_s;
        // One less for each team, so no two crews tie on their activity time.
        crew.lastActivityAt = 1'900'000'000'000.0 - t;
        for (int m = 1; m < kMembersPerTeam; ++m) {
            CrewMember member;
            member.paneId = u"%"_s + QString::number(pane++);
            member.role = u"worker"_s;
            member.memberId = u"worker-%1"_s.arg(m);
            member.agentKind = u"codex"_s;
            member.model = u"gpt-5"_s;
            // Workers 3, 6 and 9 are idle and the other six are working, so both states are drawn
            // in every team.
            member.state = m % 3 ? u"working"_s : u"idle"_s;
            // Gives 0.1 for the first worker up to 0.9 for the ninth; dividing by an integer 10
            // would give 0 for all of them.
            member.contextPct = m / 10.0;
            member.task = u"task %1 of team %2"_s.arg(m).arg(t);
            crew.members.append(member);
        }
        crews.append(crew);
    }
    return crews;
}

std::unique_ptr<CrewControlView> makePage(const QTemporaryDir &dir)
{
    // Data home, settings file and socket path all lie in the temporary folder, and nothing here
    // creates the socket, so the page shows only what main() publishes.
    CrewControlManager::Dependencies deps{
        .client = ControlPlaneCore::ControlPlaneClient(dir.filePath(u"no-daemon.sock"_s),
                                                       std::nullopt, std::chrono::seconds(1)),
        .dataHome = dir.path(),
        .environment = {},
        .defaults = std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"d.ini"_s)),
        .scope = [home = dir.path()] {
            // The path is captured by value, so this callback stays valid after makePage()
            // returns.
            VaskelDesktop::CrewRosterScope scope;
            scope.dataHome = home;
            scope.tmuxSource = u"vaskel"_s;
            return scope;
        },
    };
    CrewControlView::Services services;
    services.manager = std::make_unique<CrewControlManager>(std::move(deps));
    auto page = std::make_unique<CrewControlView>(std::move(services));
    page->resize(1000, 800);
    // Searching opens every matching card, so all 200 rows are built.
    page->state().searchText = u"team"_s;
    return page;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QList<CrewInfo> crews = roster();
    std::vector<double> build;
    std::vector<double> again;
    std::vector<double> labels;
    int rows = 0;
    for (int round = 0; round < kRounds; ++round) {
        {
            auto page = makePage(dir);
            QElapsedTimer clock;
            clock.start();
            page->manager().publishRoster(crews);
            page->renderNow();
            build.push_back(double(clock.nsecsElapsed()) / 1e6);
            // Counted after the clock was read, so the search through the widget tree is not in
            // the figure.
            rows = int(page->findChildren<QWidget *>(QRegularExpression(u"^crew-member-row-"_s))
                           .size());
            const int builds = page->rosterBuildCount();
            clock.restart();
            page->manager().publishRoster(crews);
            page->renderNow();
            again.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (page->rosterBuildCount() != builds)
                return 2; // an unchanged roster must not be built again
        }
        QElapsedTimer clock;
        clock.start();
        {
            // The inner block ends before the clock is read, so destroying the labels is part of
            // their time, while the page is destroyed outside both of its timings.
            QWidget plain;
            auto *layout = new QVBoxLayout(&plain);
            for (int i = 0; i < kTeams * kMembersPerTeam; ++i)
                layout->addWidget(new QLabel(u"member %1"_s.arg(i)));
            // Makes the layout work out its size now; for a widget that is never shown it would
            // otherwise not happen.
            plain.adjustSize();
        }
        labels.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    QTextStream out(stdout);
    const double b = median(build), a = median(again), l = median(labels);
    out << "member rows built: " << rows << '\n'
        << "roster built: " << b << " ms; applied again unchanged: " << a
        << " ms; 200 plain labels: " << l << " ms\n"
        << "built / labels: " << b / l << "; again / labels: " << a / l << '\n';
    return rows == kTeams * kMembersPerTeam ? 0 : 1;
}
