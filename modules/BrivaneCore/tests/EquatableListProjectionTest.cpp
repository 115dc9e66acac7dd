#include <BrivaneCore/EquatableListProjection.h>

#include <QStringList>
#include <QTest>

using namespace BrivaneCore;

namespace {

// Joins names and counts how often it ran.
struct CountingBuild
{
    int *calls;

    QString operator()(const QStringList &names) const
    {
        ++*calls;
        return names.join(u',');
    }
};

} // namespace

class EquatableListProjectionTest : public QObject
{
    Q_OBJECT

private slots:
    void equalInputIsBuiltOnce();
    void onlyTheLastInputIsRemembered();
};

void EquatableListProjectionTest::equalInputIsBuiltOnce()
{
    EquatableListProjection<QStringList, QString> projection;
    int calls = 0;

    QCOMPARE(projection.resolve({QStringLiteral("a"), QStringLiteral("b")}, CountingBuild{&calls}),
             u"a,b");
    // An equal list, not the same object.
    const QStringList again{QStringLiteral("a"), QStringLiteral("b")};
    QCOMPARE(projection.resolve(again, CountingBuild{&calls}), u"a,b");
    QCOMPARE(calls, 1);
}

void EquatableListProjectionTest::onlyTheLastInputIsRemembered()
{
    EquatableListProjection<QStringList, QString> projection;
    int calls = 0;
    const QStringList a{QStringLiteral("a")};
    const QStringList b{QStringLiteral("b")};

    QCOMPARE(projection.resolve(a, CountingBuild{&calls}), u"a");
    QCOMPARE(projection.resolve(b, CountingBuild{&calls}), u"b");
    QCOMPARE(projection.resolve(a, CountingBuild{&calls}), u"a");
    QCOMPARE(calls, 3);
    QVERIFY(projection.cached);
    QCOMPARE(projection.cached->first, a);
}

QTEST_GUILESS_MAIN(EquatableListProjectionTest)

#include "EquatableListProjectionTest.moc"
