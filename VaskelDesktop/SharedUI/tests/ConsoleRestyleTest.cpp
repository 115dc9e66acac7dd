#include "App/MainWindowHostedContent.h"
#include "App/StartupPresentationGate.h"
#include "App/WindowActivationPolicy.h"
#include "MainWindow/MainWindowController.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/MainWindowView.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/ThemeManager.h"
#include "Status/StatusPanel.h"

#include <BrivaneUI/DesignTokens.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

// Both enumerations are used as column types in the test tables and need a declared meta type for
// that.
Q_DECLARE_METATYPE(AppLanguage)
Q_DECLARE_METATYPE(ThemeManager::AppearancePreference)

namespace {

constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";

/// The desktop's settings portal as far as the appearance goes, on a connection of its own.
class FakeSettingsPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // The value is unsigned so that it travels as the D-Bus type the portal uses for the colour
    // scheme.
    uint scheme = 0;

    /// Tells the bus that the scheme is now `value` (0 none, 1 dark, 2 light).
    void change(uint value)
    {
        scheme = value;
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPortalPath),
                                                         u"org.freedesktop.portal.Settings"_s,
                                                         u"SettingChanged"_s);
        // The signal carries group, key and value, with the value wrapped in a D-Bus variant.
        signal << u"org.freedesktop.appearance"_s << u"color-scheme"_s
               << QVariant::fromValue(QDBusVariant(scheme));
        connection.send(signal);
    }

    // Gets its real connection in initTestCase; nothing can be sent before that.
    QDBusConnection connection{QString()};

public slots:
    // Answers each group and key with the colour scheme. The number is wrapped in two variants, as
    // in the portal's own Read method, so a reader has to unwrap it twice.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        Q_UNUSED(group)
        Q_UNUSED(key)
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }
};

// Writes a picture only when the variable names a folder. A failed save is ignored and does not
// fail the test.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"console-"_s + name + u".png"_s));
}

bool showsLabel(QWidget *root, const QString &text)
{
    // Searches all descendants, hidden labels included, for one whose text matches exactly.
    const QList<QLabel *> labels = root->findChildren<QLabel *>();
    return std::any_of(labels.begin(), labels.end(),
                       [&](QLabel *label) { return label->text() == text; });
}

QColor windowColour(QWidget *widget)
{
    return widget->palette().color(QPalette::Window);
}

QColor baseColour(bool dark)
{
    return BrivaneUI::DesignTokens::Palette::bgBase.resolved(dark);
}

} // namespace

class ConsoleRestyleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_portal.connection =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"fake-portal"_s);
        // Skipping in initTestCase skips all the tests, not just this step.
        if (!m_portal.connection.isConnected())
            QSKIP("no private session bus");
        // Fails if another program on this bus already owns the portal's name, so the tests need a
        // bus of their own.
        QVERIFY(m_portal.connection.registerService(u"org.freedesktop.portal.Desktop"_s));
        // Exports the slot Read; the interface name comes from the class info of the object.
        QVERIFY(m_portal.connection.registerObject(QString::fromLatin1(kPortalPath), &m_portal,
                                                   QDBusConnection::ExportAllSlots));

        MainWindowEnvironment environment;
        environment.languageManager = &LanguageManager::shared();
        environment.themeManager = &ThemeManager::shared();
        MainWindowHostConfigurator{environment}.configure(&m_controller);
        QVERIFY(m_controller.showMainWindow());
        // A page still drawn as a placeholder, with its title and message.
        MainWindowRouter::shared().select(u"inbox"_s);
        m_controller.window()->resize(720, 480);
        m_panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(m_controller.window()));
        QVERIFY(QTest::qWaitForWindowExposed(&m_panel));
    }

    // Runs after every table row as well. The managers are shared objects, so a row would
    // otherwise start with the choice of the one before.
    void cleanup()
    {
        LanguageManager::shared().setSelectedLanguage(AppLanguage::English);
        ThemeManager::shared().setAppearancePreference(ThemeManager::AppearancePreference::System);
    }

    void languageRelabelsTheOpenWindows_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("pageTitle");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<QString>("open");
        QTest::newRow("de") << AppLanguage::German << "Posteingang" << "Diese Seite ist in Arbeit."
                            << u"Nelvar öffnen"_s;
        QTest::newRow("zh-Hans") << AppLanguage::ChineseSimplified << u"收件箱"_s
                                 << u"此页面即将推出。"_s << u"打开 Nelvar"_s;
        QTest::newRow("ja") << AppLanguage::Japanese << u"受信箱"_s
                            << u"このページは準備中です。"_s << u"Nelvar を開く"_s;
        QTest::newRow("ko") << AppLanguage::Korean << u"받은 편지함"_s
                            << u"이 페이지는 준비 중입니다."_s << u"Nelvar 열기"_s;
        QTest::newRow("back to en") << AppLanguage::English << "Inbox"
                                    << "This page is on its way." << "Open Nelvar";
    }

    void languageRelabelsTheOpenWindows()
    {
        QFETCH(AppLanguage, language);
        QFETCH(QString, pageTitle);
        QFETCH(QString, placeholder);
        QFETCH(QString, open);
        // cleanup leaves English selected, so choosing English again would change nothing. Going
        // through Korean first makes this row test a real switch back.
        if (language == AppLanguage::English)
            LanguageManager::shared().setSelectedLanguage(AppLanguage::Korean);
        LanguageManager::shared().setSelectedLanguage(language);
        auto *root = qobject_cast<MainWindowHostedContent *>(m_controller.rootView());
        QVERIFY(root);
        // Polls for up to two seconds while events are processed, so the new title need not be
        // there as soon as the language is set.
        QTRY_COMPARE_WITH_TIMEOUT(root->view()->pageTitle(), pageTitle, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(showsLabel(root, placeholder), 2000);
        // The panel redraws its rows in the new language.
        QTRY_VERIFY_WITH_TIMEOUT(m_panel.findChild<QAbstractButton *>(u"status-panel-open"_s) &&
                                     m_panel.findChild<QAbstractButton *>(u"status-panel-open"_s)
                                             ->text() == open,
                                 2000);
        // Compares only the first two letters, the language part of a locale name such as de_DE.
        QCOMPARE(root->locale().name().left(2), AppLanguages::rawValue(language).left(2));
        // The row name becomes part of a file name, so "back to en" turns into "back-to-en".
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        saveShot(m_controller.window(), tag + u"-main-window"_s);
        saveShot(&m_panel, tag + u"-tray-panel"_s);
    }

    void appearanceRestylesTheOpenWindows_data()
    {
        QTest::addColumn<ThemeManager::AppearancePreference>("preference");
        QTest::addColumn<bool>("dark");
        // The row names are also the expected stored values: the test compares its current row
        // name with the saved preference. Renaming a row breaks that check.
        QTest::newRow("light") << ThemeManager::AppearancePreference::Light << false;
        QTest::newRow("dark") << ThemeManager::AppearancePreference::Dark << true;
        // The portal states no preference: the platform's light start-up palette.
        QTest::newRow("system") << ThemeManager::AppearancePreference::System << false;
    }

    void appearanceRestylesTheOpenWindows()
    {
        QFETCH(ThemeManager::AppearancePreference, preference);
        QFETCH(bool, dark);
        ThemeManager::shared().setAppearancePreference(preference);
        // The preference must be stored as soon as the setter returns; only the colours below are
        // given time to follow.
        QCOMPARE(DesktopIsolationCore::DesktopIsolation::defaults()
                     ->value(QString::fromLatin1(ThemeManager::kPreferenceKey))
                     .toString(),
                 QString::fromLatin1(QTest::currentDataTag()));
        QTRY_COMPARE_WITH_TIMEOUT(windowColour(m_controller.rootView()), baseColour(dark), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(windowColour(&m_panel), baseColour(dark), 2000);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        saveShot(m_controller.window(), tag + u"-main-window"_s);
        saveShot(&m_panel, tag + u"-tray-panel"_s);
    }

    // With System chosen, the windows follow the portal. With Dark chosen, a change in the portal
    // is still recorded as the system's state but must not alter the windows.
    void portalSchemeMovesOnlyTheSystemChoice()
    {
        auto &theme = ThemeManager::shared();
        theme.setAppearancePreference(ThemeManager::AppearancePreference::System);
        // 1 means dark. The signal arrives over the bus, so the result has to be waited for.
        m_portal.change(1);
        QTRY_VERIFY_WITH_TIMEOUT(theme.isDark(), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(windowColour(m_controller.rootView()), baseColour(true), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(windowColour(&m_panel), baseColour(true), 2000);
        saveShot(m_controller.window(), u"portal-dark-main-window"_s);

        theme.setAppearancePreference(ThemeManager::AppearancePreference::Dark);
        m_portal.change(2);
        // Waiting for the system state to turn light proves that the signal was handled. Only then
        // do the immediate checks below show that the windows ignored it, rather than that it had
        // not arrived yet.
        QTRY_VERIFY_WITH_TIMEOUT(!theme.systemIsDark(), 2000);
        QVERIFY(theme.isDark());
        QCOMPARE(windowColour(m_controller.rootView()), baseColour(true));
        QCOMPARE(windowColour(&m_panel), baseColour(true));

        // The portal last said light, so returning to System must turn the panel light without a
        // further signal.
        theme.setAppearancePreference(ThemeManager::AppearancePreference::System);
        QTRY_COMPARE_WITH_TIMEOUT(windowColour(&m_panel), baseColour(false), 2000);
        // Leaves the portal stating no preference, the state in which it started.
        m_portal.change(0);
    }

private:
    FakeSettingsPortal m_portal;
    // The policy gets a callback that does nothing.
    WindowActivationPolicy m_policy{[](bool) {}};
    StartupPresentationGate m_gate;
    // Takes the addresses of the policy and the gate, so both must stay declared above it: they
    // are then built earlier and destroyed later.
    MainWindowController m_controller{nullptr, &m_policy, &m_gate};
    StatusPanel m_panel{StatusPanel::Environment{}};
};

QTEST_MAIN(ConsoleRestyleTest)
#include "ConsoleRestyleTest.moc"
