/*
 * Checks that the enabled setting is on by default, signals only real changes and survives in the
 * defaults file, while the mark for an automatic opening lasts only as long as its object.
 */
#include "App/WindowLaunchSettings.h"

#include <DesktopIsolationCore/Defaults.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

class WindowLaunchSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void settingPersistsAcrossInstances()
    {
        QTemporaryDir folder;
        const QString file = folder.filePath(u"defaults.ini"_s);
        auto defaults = std::make_shared<DesktopIsolationCore::Defaults>(file);

        WindowLaunchSettings first(defaults);
        QVERIFY(first.isEnabled());
        QVERIFY(!first.hasAutoOpenedThisLaunch());
        QSignalSpy changes(&first, &WindowLaunchSettings::isEnabledChanged);

        first.setEnabled(false);
        // Setting the same value again must not signal, so the spy holds one change.
        first.setEnabled(false);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.at(0).at(0).toBool(), false);
        first.setHasAutoOpenedThisLaunch(true);
        // The second instance gets its own Defaults object on the same file, so the value must be
        // on disk before that object reads it.
        defaults->sync();

        // A new process reads the stored value back from the file; the launch mark is not kept.
        WindowLaunchSettings second(std::make_shared<DesktopIsolationCore::Defaults>(file));
        QVERIFY(!second.isEnabled());
        QVERIFY(!second.hasAutoOpenedThisLaunch());
    }
};

QTEST_GUILESS_MAIN(WindowLaunchSettingsTest)

#include "WindowLaunchSettingsTest.moc"
