/*
 * Checks the pure rules behind the terminal source list: which rows appear and how they are
 * marked, what a click on a source leads to, and what stays hovered after the pointer leaves a
 * row. An input value is filled, `Presentation::make` turns it into rows and flags, and the rows
 * are flattened to a short text so that a data row can state the whole expected list at once. No
 * widget or application state is involved, so each case stands alone.
 */
#include "Settings/TerminalSourcePresentation.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Presentation = TerminalSourcePresentation;
using Selection = Presentation::Selection;

// Needed for the selection to be a data column; it must stay at global scope.
Q_DECLARE_METATYPE(VaskelDesktop::TerminalSourcePresentation::Selection)

namespace {

/// Row flags as text: the source followed by "*" selected, "+" recommended, "~" hovered and
/// "-" disabled, rows separated by spaces.
QString describeRows(const Presentation &presentation)
{
    // The marks are appended in a fixed order, so expected texts must follow it: a row that is
    // selected and disabled reads "vaskel*-", never "vaskel-*".
    QStringList rows;
    for (const Presentation::Row &row : presentation.rows) {
        QString text = row.candidate.source;
        if (row.isSelected)
            text += u'*';
        if (row.isRecommended)
            text += u'+';
        if (row.isHovered)
            text += u'~';
        if (row.isDisabled)
            text += u'-';
        rows << text;
    }
    return rows.join(u' ');
}

} // namespace

class TerminalSourcePresentationTest : public QObject
{
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void rowCarriesNameAndCount();
    void select_data();
    void select();
    void hoverAfterLeaving();
};

void TerminalSourcePresentationTest::layout_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QList<TmuxSourceCandidate>>("candidates");
    QTest::addColumn<bool>("switching");
    QTest::addColumn<QString>("hovered");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<bool>("caption");
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("progress");
    const QList<TmuxSourceCandidate> two{{u"vaskel"_s, 0}, {u"default"_s, 2}};
    // With nothing listed, the current source still gets a row of its own, so the list is not
    // empty while the first listing is pending.
    QTest::newRow("before the first listing: own source with the link")
        << u"vaskel"_s << QList<TmuxSourceCandidate>{} << false << QString() << u"vaskel*+"_s
        << false << true << false;
    // Also a single row, but the link is gone because "default", the source the link leads to, is
    // already current.
    QTest::newRow("single default source: no link")
        << u"default"_s << QList<TmuxSourceCandidate>{{u"default"_s, 1}} << false << QString()
        << u"default*+"_s << false << false << false;
    // Selected and recommended are independent: here "vaskel" is current while the recommendation
    // sits on "default".
    QTest::newRow("two sources: caption, no link")
        << u"vaskel"_s << two << false << QString() << u"vaskel* default+"_s << true << false
        << false;
    QTest::newRow("hovered row") << u"vaskel"_s << two << false << u"default"_s
                                 << u"vaskel* default+~"_s << true << false << false;
    // The disabled mark is added to the selected row too, and the other marks stay as they were.
    QTest::newRow("during a switch every row is disabled")
        << u"vaskel"_s << two << true << QString() << u"vaskel*- default+-"_s << true << false
        << true;
}

void TerminalSourcePresentationTest::layout()
{
    QFETCH(QString, current);
    QFETCH(QList<TmuxSourceCandidate>, candidates);
    QFETCH(bool, switching);
    QFETCH(QString, hovered);
    QFETCH(QString, rows);
    QFETCH(bool, caption);
    QFETCH(bool, link);
    QFETCH(bool, progress);
    Presentation::Input input;
    input.currentSource = current;
    input.candidates = candidates;
    input.isSwitching = switching;
    // The column is a plain string, so an empty one stands for no hover and the optional is left
    // unset.
    if (!hovered.isEmpty())
        input.hoveredSource = hovered;
    const Presentation presentation = Presentation::make(input);
    QCOMPARE(describeRows(presentation), rows);
    QCOMPARE(presentation.showsCaption, caption);
    QCOMPARE(presentation.showsUseOwnLink, link);
    QCOMPARE(presentation.showsProgress, progress);
    QCOMPARE(presentation.errorText, std::nullopt);
}

// Covers an unlisted named source: "named:work" is shown as "work" and counts 0 sessions. A
// refresh without a switch is enough to show progress, and the error text is passed on unchanged.
void TerminalSourcePresentationTest::rowCarriesNameAndCount()
{
    Presentation::Input input;
    input.currentSource = u"named:work"_s;
    input.isRefreshing = true;
    input.lastError = u"Couldn't reach Nelvar."_s;
    const Presentation presentation = Presentation::make(input);
    QCOMPARE(presentation.rows.size(), 1);
    QCOMPARE(presentation.rows[0].displayName, u"work"_s);
    QCOMPARE(presentation.rows[0].candidate.sessionCount, 0);
    QVERIFY(presentation.showsProgress);
    QCOMPARE(presentation.errorText, u"Couldn't reach Nelvar."_s);
}

void TerminalSourcePresentationTest::select_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("current");
    QTest::addColumn<Selection>("selection");
    QTest::newRow("the current source") << u"vaskel"_s << u"vaskel"_s << Selection::Ignore;
    QTest::newRow("another source") << u"named:x"_s << u"vaskel"_s << Selection::Switch;
    QTest::newRow("the user's own tmux") << u"default"_s << u"vaskel"_s << Selection::AskConsent;
    // Being current wins over the consent question: choosing "default" again asks nothing.
    QTest::newRow("the user's own tmux when current")
        << u"default"_s << u"default"_s << Selection::Ignore;
}

void TerminalSourcePresentationTest::select()
{
    QFETCH(QString, source);
    QFETCH(QString, current);
    QFETCH(Selection, selection);
    QCOMPARE(Presentation::select(source, current), selection);
}

void TerminalSourcePresentationTest::hoverAfterLeaving()
{
    // The first argument is the source hovered now, the second the one being left; the hover is
    // cleared when they are equal.
    QCOMPARE(Presentation::hoverAfterLeaving(u"a"_s, u"a"_s), std::nullopt);
    // Pointer went from A to B: leaving A afterwards keeps B.
    QCOMPARE(Presentation::hoverAfterLeaving(u"b"_s, u"a"_s), u"b"_s);
    // A late leave with nothing hovered must not bring a hover back.
    QCOMPARE(Presentation::hoverAfterLeaving(std::nullopt, u"a"_s), std::nullopt);
}

QTEST_GUILESS_MAIN(TerminalSourcePresentationTest)

#include "TerminalSourcePresentationTest.moc"
