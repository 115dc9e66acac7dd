/*
 * Checks which pane is selected when the list of live panes is matched against a remembered pane
 * id. A remembered id that is still live is kept and flagged true; otherwise the first live pane
 * is taken and flagged false, or no pane if the list is empty.
 */
#include <TerminalViewerCore/PaneSelectionReconciler.h>

#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;
using Selection = PaneSelectionReconciler::Selection;

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(Selection)

class PaneSelectionReconcilerTest : public QObject
{
    Q_OBJECT

private slots:
    void resolve_data()
    {
        QTest::addColumn<QList<QString>>("live");
        QTest::addColumn<std::optional<QString>>("remembered");
        QTest::addColumn<Selection>("expected");
        // The remembered pane comes last in this list, so a resolver that just took the first one
        // would fail.
        const QList<QString> live{u"%1"_s, u"%7"_s, u"%3"_s};
        QTest::newRow("remembered pane still live, not first")
            << live << std::optional(u"%3"_s) << Selection{u"%3"_s, true};
        QTest::newRow("remembered pane gone")
            << live << std::optional(u"%9"_s) << Selection{u"%1"_s, false};
        QTest::newRow("nothing remembered")
            << live << std::optional<QString>() << Selection{u"%1"_s, false};
        QTest::newRow("no panes and nothing remembered")
            << QList<QString>{} << std::optional<QString>() << Selection{std::nullopt, false};
        // A remembered id is not returned on trust: with no live panes the selection is empty.
        QTest::newRow("no panes but one remembered")
            << QList<QString>{} << std::optional(u"%1"_s) << Selection{std::nullopt, false};
        // Ids must match exactly, so a leading space or another letter case counts as a different
        // pane and falls back to the first.
        QTest::newRow("differs in spaces only")
            << live << std::optional(u" %7"_s) << Selection{u"%1"_s, false};
        QTest::newRow("differs in case only")
            << QList<QString>{u"%a"_s, u"%B"_s} << std::optional(u"%b"_s)
            << Selection{u"%a"_s, false};
    }
    void resolve()
    {
        QFETCH(QList<QString>, live);
        QFETCH(std::optional<QString>, remembered);
        QFETCH(Selection, expected);
        QCOMPARE(PaneSelectionReconciler::resolve(live, remembered), expected);
    }
};

QTEST_GUILESS_MAIN(PaneSelectionReconcilerTest)

#include "PaneSelectionReconcilerTest.moc"
