#include <HostPlatform/ServiceControl.h>

#include <QTest>

using namespace Qt::StringLiterals;

using namespace HostPlatform;

class ServiceControlTest : public QObject
{
    Q_OBJECT

private slots:
    void verbsBecomeUserUnitCommands_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QList<QStringList>>("commands");

        const QString target = u"gui/1000/dev.nelvar.daemon"_s;
        QTest::newRow("list") << QStringList{"list"}
                              << QList<QStringList>{
                                     {"list-units", "--all", "--no-legend", "--plain"}};
        QTest::newRow("print asks whether the unit is registered")
            << QStringList{"print", target}
            << QList<QStringList>{{"cat", "dev.nelvar.daemon.service"}};
        QTest::newRow("bootout stops and disables")
            << QStringList{"bootout", target}
            << QList<QStringList>{{"disable", "--now", "dev.nelvar.daemon.service"}};
        QTest::newRow("kickstart -k restarts")
            << QStringList{"kickstart", "-k", target}
            << QList<QStringList>{{"restart", "dev.nelvar.daemon.service"}};
        QTest::newRow("kickstart starts")
            << QStringList{"kickstart", target}
            << QList<QStringList>{{"start", "dev.nelvar.daemon.service"}};
        QTest::newRow("bootstrap reloads and enables the unit file")
            << QStringList{"bootstrap", "gui/1000",
                           "/h/.config/systemd/user/dev.nelvar.daemon.service"}
            << QList<QStringList>{{"daemon-reload"},
                                  {"enable", "--now", "dev.nelvar.daemon.service"}};
        QTest::newRow("bootstrap of a file that is no unit")
            << QStringList{"bootstrap", "gui/1000", "/h/x.plist"} << QList<QStringList>{};
        QTest::newRow("target outside the user domain")
            << QStringList{"print", "system/x"} << QList<QStringList>{};
        QTest::newRow("unknown verb") << QStringList{"enable", target} << QList<QStringList>{};
        QTest::newRow("nothing") << QStringList{} << QList<QStringList>{};
    }

    void verbsBecomeUserUnitCommands()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QList<QStringList>, commands);
        QCOMPARE(ServiceControl::systemctlCommands(arguments), commands);
    }

    void aVerbNotUnderstoodDoesNotRun()
    {
        const auto result = ServiceControl::run({u"enable"_s}, true);
        QCOMPARE(result.status, -1);
        QVERIFY(result.output.isEmpty());
    }
};

QTEST_GUILESS_MAIN(ServiceControlTest)
#include "ServiceControlTest.moc"
