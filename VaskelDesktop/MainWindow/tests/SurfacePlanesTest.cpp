/*
 * Checks how nested surface roles build a chain and how role names are parsed. Each test reads its
 * rows from the matching `_data` method: one folds a list of scopes into a chain, the other turns
 * a string into a role and back.
 */
#include "MainWindow/SurfacePlanes.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Role = SurfacePlaneRole;

// Lets a list of roles serve as a column type in the test tables.
Q_DECLARE_METATYPE(QList<VaskelDesktop::SurfacePlaneRole>)

class SurfacePlanesTest : public QObject
{
    Q_OBJECT

private slots:
    void scopesBuildTheChain_data();
    void scopesBuildTheChain();
    void rawValuesAreExact_data();
    void rawValuesAreExact();
};

void SurfacePlanesTest::scopesBuildTheChain_data()
{
    QTest::addColumn<QList<Role>>("scopes"); // outermost first
    QTest::addColumn<QList<Role>>("chain");
    QTest::newRow("a row at the top") << QList<Role>{Role::Row} << QList<Role>{};
    QTest::newRow("a backdrop") << QList<Role>{Role::Backdrop} << QList<Role>{Role::Backdrop};
    QTest::newRow("nested containers") << QList<Role>{Role::Container, Role::Container}
                                       << QList<Role>{Role::Container, Role::Container};
    // Backdrop and container join the chain in order; row and raised leave it as it was, so four
    // scopes give a chain of two.
    QTest::newRow("a row in a container on a backdrop")
        << QList<Role>{Role::Backdrop, Role::Container, Role::Row, Role::Raised}
        << QList<Role>{Role::Backdrop, Role::Container};
}

void SurfacePlanesTest::scopesBuildTheChain()
{
    QFETCH(QList<Role>, scopes);
    QFETCH(QList<Role>, chain);
    // Starts empty, as at the top level, and each role is applied to the chain built so far.
    QList<Role> built;
    for (const Role role : scopes)
        built = SurfacePlanes::chain(built, role);
    QCOMPARE(built, chain);
}

void SurfacePlanesTest::rawValuesAreExact_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<bool>("valid");
    QTest::newRow("backdrop") << u"backdrop"_s << true;
    QTest::newRow("container") << u"container"_s << true;
    QTest::newRow("row") << u"row"_s << true;
    QTest::newRow("raised") << u"raised"_s << true;
    QTest::newRow("upper case") << u"Row"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void SurfacePlanesTest::rawValuesAreExact()
{
    QFETCH(QString, raw);
    QFETCH(bool, valid);
    // Parsing is case-sensitive and unknown text gives no role; a parsed role must give back the
    // identical string.
    const std::optional<Role> role = SurfacePlanes::role(raw);
    QCOMPARE(role.has_value(), valid);
    if (role)
        QCOMPARE(SurfacePlanes::rawValue(*role), raw);
}

QTEST_GUILESS_MAIN(SurfacePlanesTest)

#include "SurfacePlanesTest.moc"
