/*
 * Checks a bounded cache whose values are reached through tickets instead of pane ids. Retaining a
 * roster issues a ticket for a pane and keeps it as long as the pane's identity stays the same;
 * storing and reading then need that ticket. When a pane changes identity, leaves the roster or
 * the cache is cleared, its old ticket stops working, so a value that arrives late cannot end up
 * under a new pane with the same id.
 */
#include <TerminalViewerCore/PaneSwitchCache.h>

#include <QTest>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;
using ControlPlaneCore::PaneEntry;

namespace {

// Builds entries that are identical apart from id and registration time, so a test can alter one
// field and know that it caused the result.
PaneEntry pane(const QString &id, double registeredAt = 100)
{
    PaneEntry entry;
    entry.paneId = id;
    entry.registeredAt = registeredAt;
    entry.tmuxSocket = u"/tmp/tmux-1000/default"_s;
    entry.tmuxEpoch = u"e1"_s;
    entry.crewId = u"crew-a"_s;
    entry.label = u"worker"_s;
    return entry;
}

using Cache = PaneSwitchCache<QString>;

// A missing ticket becomes a null id, which the cache refuses for storing and reading.
QUuid ticketOf(const Cache &cache, const QString &paneId)
{
    const auto ticket = cache.ticket(paneId);
    return ticket ? *ticket : QUuid();
}

} // namespace

class PaneSwitchCacheTest : public QObject
{
    Q_OBJECT

private slots:
    void capacityBelowOneKeepsOne_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -3;
    }

    void capacityBelowOneKeepsOne()
    {
        QFETCH(int, capacity);
        Cache cache(capacity);
        QCOMPARE(cache.capacity(), 1);
        // Both panes hold valid tickets, so the loss of the first value is due to the capacity of
        // one.
        cache.retain({pane(u"%1"_s), pane(u"%2"_s)});
        cache.store(u"one"_s, ticketOf(cache, u"%1"_s));
        cache.store(u"two"_s, ticketOf(cache, u"%2"_s));
        QCOMPARE(cache.value(ticketOf(cache, u"%1"_s)), std::nullopt);
        QCOMPARE(cache.value(ticketOf(cache, u"%2"_s)), u"two"_s);
    }

    void evictsTheLeastRecentlyStored()
    {
        Cache cache(2);
        cache.retain({pane(u"%a"_s), pane(u"%b"_s), pane(u"%c"_s)});
        const QUuid a = ticketOf(cache, u"%a"_s), b = ticketOf(cache, u"%b"_s),
                    c = ticketOf(cache, u"%c"_s);
        // If tickets were null or shared, the eviction checks below would prove nothing.
        QVERIFY(!a.isNull() && a != b && b != c && a != c);
        cache.store(u"A1"_s, a);
        cache.store(u"B"_s, b);
        // Storing again replaces A1 and makes that pane the newest, leaving B as the oldest. With
        // room for two, C then pushes out B and not A2.
        cache.store(u"A2"_s, a);
        QCOMPARE(cache.value(b), u"B"_s); // reading does not make it newer
        cache.store(u"C"_s, c);
        QCOMPARE(cache.value(a), u"A2"_s);
        QCOMPARE(cache.value(b), std::nullopt);
        QCOMPARE(cache.value(c), u"C"_s);
    }

    // Tmux epoch, tmux socket, crew and registration time make up the identity under test, while
    // label, title and display state may change freely. The time goes from 100 to 100.5, so a
    // comparison of whole numbers would miss it.
    void identityChangeRevokesTheTicket_data()
    {
        QTest::addColumn<PaneEntry>("changed");
        QTest::addColumn<bool>("sameIdentity");
        PaneEntry epoch = pane(u"%1"_s);
        epoch.tmuxEpoch = u"e2"_s;
        PaneEntry socket = pane(u"%1"_s);
        socket.tmuxSocket = std::nullopt;
        PaneEntry crew = pane(u"%1"_s);
        crew.crewId = u"crew-b"_s;
        PaneEntry registered = pane(u"%1"_s, 100.5);
        PaneEntry title = pane(u"%1"_s);
        title.label = u"manager"_s;
        title.paneTitle = u"Other title"_s;
        title.displayState = u"working"_s;
        QTest::newRow("tmux epoch changed") << epoch << false;
        QTest::newRow("tmux socket gone") << socket << false;
        QTest::newRow("crew changed") << crew << false;
        QTest::newRow("registration time changed") << registered << false;
        QTest::newRow("label, title and state changed") << title << true;
    }

    void identityChangeRevokesTheTicket()
    {
        QFETCH(PaneEntry, changed);
        QFETCH(bool, sameIdentity);
        Cache cache(8);
        cache.retain({pane(u"%1"_s), pane(u"%2"_s)});
        const QUuid before = ticketOf(cache, u"%1"_s);
        const QUuid other = ticketOf(cache, u"%2"_s);
        cache.store(u"image"_s, before);
        cache.store(u"other"_s, other);

        cache.retain({changed, pane(u"%2"_s)});
        const QUuid after = ticketOf(cache, u"%1"_s);
        QVERIFY(!after.isNull());
        QCOMPARE(after == before, sameIdentity);
        QCOMPARE(cache.value(after), sameIdentity ? std::optional(u"image"_s) : std::nullopt);
        // The unchanged neighbour keeps its ticket and value, so a revocation touches only the
        // pane that changed.
        QCOMPARE(cache.value(other), u"other"_s);
        // A value offered under the old ticket is dropped.
        cache.store(u"stale"_s, before);
        // With the same identity the old ticket is still the current one, so the store succeeds
        // and replaces "image".
        QCOMPARE(cache.value(before), sameIdentity ? std::optional(u"stale"_s) : std::nullopt);
    }

    void rosterRules()
    {
        Cache cache(8);
        // A pane without an id gets no ticket. The two entries for one id differ in registration
        // time, which is part of the identity, so the next roster reveals which of them was kept.
        cache.retain({pane(QString()), pane(u"%1"_s, 1), pane(u"%1"_s, 2)});
        QCOMPARE(cache.ticket(QString()), std::nullopt);
        // The later duplicate wins: the same roster without the first entry changes nothing.
        const QUuid one = ticketOf(cache, u"%1"_s);
        cache.store(u"v"_s, one);
        cache.retain({pane(u"%1"_s, 2)});
        QCOMPARE(ticketOf(cache, u"%1"_s), one);
        QCOMPARE(cache.value(one), u"v"_s);

        // Gone from one roster and back in the next: a new ticket and no value.
        cache.retain({});
        QCOMPARE(cache.ticket(u"%1"_s), std::nullopt);
        cache.retain({pane(u"%1"_s, 2)});
        QVERIFY(ticketOf(cache, u"%1"_s) != one);
        QCOMPARE(cache.value(ticketOf(cache, u"%1"_s)), std::nullopt);
        QCOMPARE(cache.value(one), std::nullopt);
    }

    // A random id belongs to no pane in the roster, and a null id stands for no ticket; a store
    // under either is ignored.
    void neverIssuedTicketIsRefused()
    {
        Cache cache(8);
        cache.retain({pane(u"%1"_s)});
        const QUuid foreign = QUuid::createUuid();
        cache.store(u"x"_s, foreign);
        QCOMPARE(cache.value(foreign), std::nullopt);
        cache.store(u"x"_s, QUuid());
        QCOMPARE(cache.value(QUuid()), std::nullopt);
    }

    void clearRevokesEverything()
    {
        Cache cache(8);
        cache.retain({pane(u"%1"_s), pane(u"%2"_s)});
        const QUuid one = ticketOf(cache, u"%1"_s);
        cache.store(u"v"_s, one);
        cache.clear();
        QCOMPARE(cache.ticket(u"%1"_s), std::nullopt);
        QCOMPARE(cache.ticket(u"%2"_s), std::nullopt);
        QCOMPARE(cache.value(one), std::nullopt);
        // A store under a revoked ticket must not bring the entry back.
        cache.store(u"w"_s, one);
        QCOMPARE(cache.value(one), std::nullopt);
        cache.retain({pane(u"%1"_s)});
        // The same pane, unchanged, gets a fresh ticket after a clear, so holders of the old one
        // stay locked out.
        QVERIFY(ticketOf(cache, u"%1"_s) != one);
    }
};

QTEST_GUILESS_MAIN(PaneSwitchCacheTest)

#include "PaneSwitchCacheTest.moc"
