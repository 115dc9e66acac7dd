/*
 * Feeds lists of session ids to the tracker and checks, for each id, whether it was reported as a
 * change, and which id is stored at the end.
 */
#include <TerminalViewerCore/DaemonGenerationTracker.h>

#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;

using Ids = QList<std::optional<QString>>;
// QtTest passes table columns through the meta-type system, so types used as columns are declared
// to it.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(Ids)

class DaemonGenerationTrackerTest : public QObject
{
    Q_OBJECT

private slots:
    void observe_data()
    {
        QTest::addColumn<std::optional<QString>>("initial");
        QTest::addColumn<Ids>("seen");
        QTest::addColumn<QList<bool>>("changes");
        QTest::addColumn<std::optional<QString>>("stored");
        const std::optional<QString> a = u"sess-a"_s;
        const std::optional<QString> b = u"sess-b"_s;
        const std::optional<QString> none;
        QTest::newRow("first id is no change, a different one is")
            << none << Ids{a, a, b, b} << QList<bool>{false, false, true, false} << b;
        // Neither gap clears the stored id: "sess-b" is still compared with "sess-a" and counts as
        // a change.
        QTest::newRow("absent and empty ids change nothing")
            << none << Ids{a, none, std::optional(QString()), b}
            << QList<bool>{false, false, false, true} << b;
        // An id given to the constructor counts as already seen, so observing it first is no
        // change.
        QTest::newRow("preset id") << a << Ids{a, b} << QList<bool>{false, true} << b;
        // Only the latest id matters; going from b back to a is a change although a was seen
        // before.
        QTest::newRow("back to an earlier id")
            << none << Ids{a, b, a} << QList<bool>{false, true, true} << a;
        QTest::newRow("only empty ids")
            << none << Ids{std::optional(QString()), none} << QList<bool>{false, false} << none;
    }
    void observe()
    {
        QFETCH(std::optional<QString>, initial);
        QFETCH(Ids, seen);
        QFETCH(QList<bool>, changes);
        QFETCH(std::optional<QString>, stored);
        DaemonGenerationTracker tracker(initial);
        QCOMPARE(tracker.sessionId(), initial);
        QList<bool> actual;
        for (const auto &id : seen)
            actual.append(tracker.observe(id));
        // Comparing the whole lists checks each call's result in order.
        QCOMPARE(actual, changes);
        QCOMPARE(tracker.sessionId(), stored);
    }
};

QTEST_GUILESS_MAIN(DaemonGenerationTrackerTest)

#include "DaemonGenerationTrackerTest.moc"
