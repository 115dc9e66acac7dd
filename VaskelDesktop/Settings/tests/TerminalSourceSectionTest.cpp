/*
 * Drives the terminal source section with clicks and signals against an in-memory settings model.
 * The model's fields are set first and `changed()` is emitted after; the section then reads them
 * again and updates its rows, labels and progress. Clicks travel the other way and end in
 * `switchSource`, with the consent dialog in between when the source is the user's own tmux.
 * Refreshing is tied to visibility: showing starts a delay before the listing, and hiding stops
 * it.
 */
#include "Settings/TerminalSourceSection.h"

#include "Settings/TmuxSourceSettingsModel.h"
#include "SharedUI/LanguageManager.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

constexpr int kWait = 2000;

/// Source settings held in memory: the test sets the fields; listings and switches are recorded
/// and answered at once.
class FakeSourceSettings : public TmuxSourceSettingsModel
{
public:
    QString current = u"vaskel"_s;
    QList<TmuxSourceCandidate> listed;
    bool refreshing = false;
    bool switching = false;
    std::optional<QString> error;
    int refreshes = 0;
    // A copy shares its stop state with the section's source, so a stop requested after the
    // listing has ended can still be seen here.
    std::stop_token lastRefreshStop;
    QStringList switches;

    QString currentSource() const override { return current; }
    QList<TmuxSourceCandidate> candidates() const override { return listed; }
    bool isRefreshing() const override { return refreshing; }
    bool isSwitching() const override { return switching; }
    std::optional<QString> lastError() const override { return error; }

    QCoro::Task<> refreshSources(std::stop_token stop) override
    {
        ++refreshes;
        lastRefreshStop = stop;
        co_return;
    }

    QCoro::Task<bool> switchSource(QString source) override
    {
        switches << source;
        // The new source is stored before the signal, because listeners read `currentSource()`
        // while it is being emitted.
        current = source;
        emit changed();
        co_return true;
    }

    // Emits after storing, so fields assigned just before this call reach the section through the
    // same signal.
    void set(const QList<TmuxSourceCandidate> &candidates)
    {
        listed = candidates;
        emit changed();
    }
};

// The section keeps using the settings, so they are declared first and destroyed last.
struct Fixture
{
    FakeSourceSettings settings;
    TerminalSourceSection section{LanguageManager::shared(), settings};

    Fixture() { section.resize(420, 240); }

    // Looks the row up by source on each call and gives null when it is not listed, so tests need
    // not rely on row positions.
    TmuxSourceRow *row(const QString &source) const
    {
        for (TmuxSourceRow *row : section.rows()) {
            if (row->row().candidate.source == source)
                return row;
        }
        return nullptr;
    }
};

} // namespace

class TerminalSourceSectionTest : public QObject
{
    Q_OBJECT

private slots:
    void clickingRowsSwitchesOrIgnores();
    void consentForOwnTmux_data();
    void consentForOwnTmux();
    void singleSourceLink();
    void duringSwitchRowsAreInert();
    void hoverMovesBetweenRows();
    void refreshesShortlyAfterShowing();
    void closedQuicklyMakesNoListing();
};

void TerminalSourceSectionTest::clickingRowsSwitchesOrIgnores()
{
    Fixture fixture;
    fixture.settings.set({{u"vaskel"_s, 1}, {u"named:work"_s, 3}});
    QCOMPARE(fixture.section.rows().size(), 2);
    // The section is never shown in this test, so `isVisible` would be false; this asks whether
    // the label would appear along with it.
    QVERIFY(fixture.section.captionLabel()->isVisibleTo(&fixture.section));
    QCOMPARE(fixture.section.captionLabel()->text(), u"Reading from"_s);
    QCOMPARE(fixture.row(u"named:work"_s)->accessibleDescription(), u"3 sessions"_s);

    // Clicking the current source must record no switch, so the list compared below holds the
    // second click alone.
    QTest::mouseClick(fixture.row(u"vaskel"_s), Qt::LeftButton);
    QCOMPARE(fixture.settings.switches, QStringList());
    QTest::mouseClick(fixture.row(u"named:work"_s), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.settings.switches, QStringList{u"named:work"_s}, kWait);
    // Another named source switches directly; consent is asked for the user's own tmux.
    QCOMPARE(fixture.section.consentDialog(), nullptr);
    QVERIFY(fixture.row(u"named:work"_s)->row().isSelected);
}

void TerminalSourceSectionTest::consentForOwnTmux_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QStringList>("switches");
    QTest::newRow("cancel switches nothing") << false << QStringList();
    QTest::newRow("use my own tmux switches") << true << QStringList{u"default"_s};
}

void TerminalSourceSectionTest::consentForOwnTmux()
{
    QFETCH(bool, accept);
    QFETCH(QStringList, switches);
    Fixture fixture;
    fixture.settings.set({{u"vaskel"_s, 0}, {u"default"_s, 4}});
    fixture.section.show();

    QTest::mouseClick(fixture.row(u"default"_s), Qt::LeftButton);
    // The click only parks the source: it stays pending until the dialog is answered.
    QCOMPARE(fixture.section.pendingConsentSource(), u"default"_s);
    QMessageBox *dialog = fixture.section.consentDialog();
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), kWait);
    QCOMPARE(dialog->windowTitle(), u"Use my own tmux?"_s);
    QCOMPARE(dialog->text(), u"Nelvar will show and control every session on this tmux server."_s);
    QPushButton *button = nullptr;
    // Buttons are found by their text, so a change of wording leaves `button` null and the check
    // below stops the test before the click.
    for (QAbstractButton *candidate : dialog->buttons()) {
        const QString wanted = accept ? u"Use My Own Tmux"_s : u"Cancel"_s;
        if (candidate->text() == wanted)
            button = qobject_cast<QPushButton *>(candidate);
    }
    QVERIFY(button);
    QVERIFY(fixture.settings.switches.isEmpty());
    button->click();

    // When cancelled, the list is expected to stay empty, and the checks after it confirm that the
    // pending source and the dialog are gone as well.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.settings.switches, switches, kWait);
    QCOMPARE(fixture.section.pendingConsentSource(), std::nullopt);
    QCOMPARE(fixture.section.consentDialog(), nullptr);
}

void TerminalSourceSectionTest::singleSourceLink()
{
    Fixture fixture;
    fixture.section.show();
    QPushButton *link = fixture.section.useOwnLink();
    // No listing has arrived, so the one row stands for the current source.
    QCOMPARE(fixture.section.rows().size(), 1);
    QVERIFY(link->isVisible());
    QCOMPARE(link->text(), u"Use My Own Tmux"_s);
    QVERIFY(!fixture.section.captionLabel()->isVisible());
    QTest::mouseClick(link, Qt::LeftButton);
    // The consent asks for "default" although it is not listed.
    QCOMPARE(fixture.section.pendingConsentSource(), u"default"_s);
    fixture.section.consentDialog()->reject();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.section.pendingConsentSource(), std::nullopt, kWait);

    // A plain assignment sends no signal; the `set` call that follows makes the section read both
    // values.
    fixture.settings.current = u"default"_s;
    fixture.settings.set({{u"default"_s, 2}});
    QCOMPARE(fixture.section.rows().size(), 1);
    QVERIFY(!link->isVisible());
}

void TerminalSourceSectionTest::duringSwitchRowsAreInert()
{
    Fixture fixture;
    fixture.section.show();
    // Set before the listing, so that the rows are already disabled when the single `changed()` is
    // handled.
    fixture.settings.switching = true;
    fixture.settings.set({{u"vaskel"_s, 0}, {u"named:x"_s, 1}});
    QVERIFY(fixture.section.progress()->isVisible());
    for (TmuxSourceRow *row : fixture.section.rows())
        QVERIFY(!row->isEnabled());
    QTest::mouseClick(fixture.row(u"named:x"_s), Qt::LeftButton);
    QVERIFY(fixture.settings.switches.isEmpty());

    fixture.settings.switching = false;
    fixture.settings.error = u"Couldn't switch tmux source."_s;
    // Both fields were assigned directly, so the signal is sent by hand. The checks that follow
    // don't wait, so the section has to update within the emit.
    emit fixture.settings.changed();
    QVERIFY(!fixture.section.progress()->isVisible());
    QVERIFY(fixture.row(u"named:x"_s)->isEnabled());
    QCOMPARE(fixture.section.errorLabel()->text(), u"Couldn't switch tmux source."_s);
    QVERIFY(fixture.section.errorLabel()->isVisible());
}

void TerminalSourceSectionTest::hoverMovesBetweenRows()
{
    Fixture fixture;
    fixture.settings.set({{u"vaskel"_s, 0}, {u"named:x"_s, 1}});
    TmuxSourceRow *a = fixture.row(u"vaskel"_s);
    TmuxSourceRow *b = fixture.row(u"named:x"_s);
    // Plays a move from one row to the next in the order where the new row reports entering before
    // the old one reports leaving. The late leave must not clear the new hover, so "named:x"
    // remains.
    emit a->hovered(true);
    emit b->hovered(true);
    emit a->hovered(false);
    QCOMPARE(fixture.section.hoveredSource(), u"named:x"_s);
    // The rows stay the same widgets while only their state changes.
    QCOMPARE(fixture.row(u"named:x"_s), b);
    QVERIFY(b->row().isHovered);
    emit b->hovered(false);
    QCOMPARE(fixture.section.hoveredSource(), std::nullopt);
}

void TerminalSourceSectionTest::refreshesShortlyAfterShowing()
{
    Fixture fixture;
    fixture.section.show();
    // Showing only starts the delay, so no listing may have been asked for yet.
    QCOMPARE(fixture.settings.refreshes, 0);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.settings.refreshes, 1, kWait);
    QVERIFY(!fixture.settings.lastRefreshStop.stop_requested());
    fixture.section.hide();
    // Hiding must request a stop on the token that the listing was given, even though the fake has
    // already finished.
    QVERIFY(fixture.settings.lastRefreshStop.stop_requested());
}

void TerminalSourceSectionTest::closedQuicklyMakesNoListing()
{
    Fixture fixture;
    fixture.section.show();
    fixture.section.hide();
    // Success here means running into the timeout: `qWaitFor` returns false if no listing came.
    // Waiting three times the delay, taken as milliseconds, leaves room for a timer that hiding
    // failed to stop.
    QVERIFY(!QTest::qWaitFor([&] { return fixture.settings.refreshes > 0; },
                             3 * int(TerminalSourceSection::kRefreshDelay.count())));
}

QTEST_MAIN(TerminalSourceSectionTest)

#include "TerminalSourceSectionTest.moc"
