/*
 * Tests the root widget of the main window together with its controller, the policy that counts
 * open windows, and the theme. A Fixture supplies these objects, a test hands a content widget to
 * the controller, and showing, closing or replacing it must move the policy's count. Further tests
 * compare palettes and grabbed pixels with the chosen scheme and check that the page follows the
 * router. The router, the language manager, the stored defaults and Qt's quit setting are shared
 * by the whole process, so a test sets what it relies on before it checks.
 */
#include "App/MainWindowHostedContent.h"

#include "App/StartupPresentationGate.h"
#include "App/WindowActivationPolicy.h"
#include "MainWindow/MainWindowController.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/MainWindowView.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/ThemeManager.h"

#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QDir>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

/// A controller and a counting policy of the test's own.
struct Fixture
{
    // Has one entry for each call the policy makes, repeats included. It is declared before the
    // policy because members are destroyed in reverse order: the list outlives the policy and the
    // controller, whose last calls may still append to it.
    QList<bool> applied;
    WindowActivationPolicy policy{[this](bool regular) { applied.append(regular); }};
    StartupPresentationGate gate;
    // Gets the addresses of the policy and the gate, so both have to be declared above it and
    // outlive it.
    MainWindowController controller{nullptr, &policy, &gate};

    // The widget has no parent yet; tests pass it on to the controller's configure. It reports to
    // the fixture's policy, so it must not outlive the fixture.
    MainWindowHostedContent *content()
    {
        return new MainWindowHostedContent(MainWindowEnvironment{}, &policy);
    }
};

} // namespace

class MainWindowHostedContentTest : public QObject
{
    Q_OBJECT

private slots:
    void onAndOffScreenAreCounted();
    void replacingTheShownRootKeepsOneCounted();
    void darkAppearanceRedrawsAtOnce();
    void opensInTheChosenScheme_data();
    void opensInTheChosenScheme();
    void configuratorHandsAFreshRootToTheController();
    void systemPolicyNeverQuitsOnTheLastWindow();
    void mainWindowScreenshot();
};

// Follows the count through a full round: 0 after configuring, 1 when shown, 0 when closed and 1
// when shown again. Two sides report each change, which is why every value appears twice in the
// list while the count moves by one.
void MainWindowHostedContentTest::onAndOffScreenAreCounted()
{
    Fixture fixture;
    fixture.controller.configure(fixture.content());
    QCOMPARE(fixture.policy.openCount(), 0); // configured at launch: nothing on screen yet

    QVERIFY(fixture.controller.showMainWindow());
    QCOMPARE(fixture.policy.openCount(), 1);

    fixture.controller.window()->close();
    QCOMPARE(fixture.policy.openCount(), 0);
    // The controller reports the close, then the content leaves the screen.
    QCOMPARE(fixture.applied, QList<bool>({true, true, false, false}));

    QVERIFY(fixture.controller.showMainWindow());
    QCOMPARE(fixture.policy.openCount(), 1);
    QCOMPARE(fixture.applied.last(), true);
}

void MainWindowHostedContentTest::replacingTheShownRootKeepsOneCounted()
{
    Fixture fixture;
    fixture.controller.configure(fixture.content());
    QVERIFY(fixture.controller.showMainWindow());

    // A QPointer turns null if the widget is destroyed by anyone else, so the later delete cannot
    // hit a stale address.
    QPointer<MainWindowHostedContent> replaced = fixture.content();
    fixture.controller.configure(replaced);
    // The old root leaves the screen at once; the window shows the new one on its next turn.
    QTRY_VERIFY_WITH_TIMEOUT(replaced->isVisible(), 1000);
    // A count of 2 would mean that the old root never signed off, and 0 that the new one was not
    // counted.
    QCOMPARE(fixture.policy.openCount(), 1);

    // A root deleted while on screen gets no hide event; it still takes itself off the count.
    delete replaced.data();
    QCOMPARE(fixture.policy.openCount(), 0);
    QCOMPARE(fixture.applied.last(), false);
}

// The colors are read before the switch and again right after it, with no event loop in between,
// so both palettes have to change within the call itself.
void MainWindowHostedContentTest::darkAppearanceRedrawsAtOnce()
{
    Fixture fixture;
    MainWindowHostedContent *content = fixture.content();
    fixture.controller.configure(content);
    QVERIFY(fixture.controller.showMainWindow());
    const QColor light = content->palette().color(QPalette::Window);
    const QColor lightText = content->view()->palette().color(QPalette::WindowText);

    content->setDarkAppearance(true);

    QVERIFY(content->isDarkAppearance());
    QVERIFY(content->palette().color(QPalette::Window) != light);
    // A different color alone would not do: the background also has to be darker than before.
    QVERIFY(content->palette().color(QPalette::Window).lightness() < light.lightness());
    QVERIFY(content->view()->palette().color(QPalette::WindowText) != lightText);
}

void MainWindowHostedContentTest::opensInTheChosenScheme_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("screenshot");
    QTest::newRow("dark") << u"dark"_s << true << u"main-window-dark.png"_s;
    QTest::newRow("light") << u"light"_s << false << u"main-window-light.png"_s;
    // The offscreen platform's own palette is light.
    QTest::newRow("the system's") << u"system"_s << false << QString();
    QTest::newRow("an unknown choice follows the system") << u"sepia"_s << false << QString();
}

// Stores the choice first and builds the theme manager afterwards, then follows the scheme through
// to the content before it is shown, to its palette and to the pixels on screen.
void MainWindowHostedContentTest::opensInTheChosenScheme()
{
    QFETCH(QString, stored);
    QFETCH(bool, dark);
    QFETCH(QString, screenshot);
    const auto defaults = DesktopIsolationCore::DesktopIsolation::defaults();
    defaults->setValue(QString::fromLatin1(ThemeManager::kPreferenceKey), stored);
    // Declared before the fixture so that it is destroyed after it, since the content in the
    // fixture's controller is given a pointer to this object.
    ThemeManager theme(*defaults);
    QCOMPARE(theme.isDark(), dark);

    Fixture fixture;
    const MainWindowHostConfigurator configurator{MainWindowEnvironment{
        .languageManager = &LanguageManager::shared(),
        .themeManager = &theme}};
    configurator.configure(&fixture.controller);
    auto *content = qobject_cast<MainWindowHostedContent *>(fixture.controller.rootView());
    QVERIFY(content);
    QCOMPARE(content->isDarkAppearance(), dark); // before it is ever shown
    QVERIFY(fixture.controller.showMainWindow());

    const QImage shot = fixture.controller.window()->grab().toImage();
    // Samples one point, half across and three quarters down: (520, 495) in an image of 1040 ×
    // 660. Looking at a pixel as well as the palette shows that the color was really painted.
    const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() * 3 / 4);
    QCOMPARE(middle.lightnessF() < 0.5, dark);
    QCOMPARE(content->palette().color(QPalette::Window).lightnessF() < 0.5, dark);
    // The defaults outlive this row, so the choice is removed before another row or test reads it.
    defaults->remove(QString::fromLatin1(ThemeManager::kPreferenceKey));

    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    // An image is saved only for a row that names a file and only if the folder variable is set.
    // The two rows that follow the system name none.
    if (!screenshot.isEmpty() && !folder.isEmpty()) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(shot.save(QDir(folder).filePath(screenshot)));
    }
}

// Configuring alone must not create a window. A second call has to replace the root with a new
// widget and not hand out the first one again.
void MainWindowHostedContentTest::configuratorHandsAFreshRootToTheController()
{
    Fixture fixture;
    const MainWindowHostConfigurator configurator{
        MainWindowEnvironment{.languageManager = &LanguageManager::shared()}};

    configurator.configure(&fixture.controller);
    auto *first = qobject_cast<MainWindowHostedContent *>(fixture.controller.rootView());
    QVERIFY(first);
    QCOMPARE(first->environment().languageManager, &LanguageManager::shared());
    QCOMPARE(first->locale(), LanguageManager::shared().locale());
    QVERIFY(!fixture.controller.window());

    configurator.configure(&fixture.controller);
    QVERIFY(fixture.controller.rootView() != first);
    QVERIFY(qobject_cast<MainWindowHostedContent *>(fixture.controller.rootView()));
}

void MainWindowHostedContentTest::systemPolicyNeverQuitsOnTheLastWindow()
{
    QGuiApplication::setQuitOnLastWindowClosed(true);
    WindowActivationPolicy::applySystemPolicy(true);
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    // Set back to true so that the second check cannot pass on what the first call left behind.
    QGuiApplication::setQuitOnLastWindowClosed(true);
    WindowActivationPolicy::applySystemPolicy(false);
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
}

// The page is chosen in the shared router before the content exists, so the content has to read
// the current selection when it is built and not only react to later changes.
void MainWindowHostedContentTest::mainWindowScreenshot()
{
    Fixture fixture;
    MainWindowRouter::shared().select(u"inbox"_s);
    fixture.controller.configure(fixture.content());
    QVERIFY(fixture.controller.showMainWindow());
    auto *content = qobject_cast<MainWindowHostedContent *>(fixture.controller.rootView());
    QCOMPARE(content->view()->pageTitle(), u"Inbox"_s);

    const QImage shot = fixture.controller.window()->grab().toImage();
    // 1040 × 660, kept on a smaller screen as far as the content's minimum size allows.
    const QSize expected = QSize(1040, 660)
                               .boundedTo(QGuiApplication::primaryScreen()->availableSize())
                               .expandedTo(fixture.controller.window()->minimumSizeHint());
    // The image is measured in device pixels. At a ratio of 2 it is 2080 × 1320, and dividing
    // brings it back to 1040 × 660.
    QCOMPARE(shot.size() / shot.devicePixelRatio(), expected);

    // Without the variable the picture goes to the temporary folder, so this test always saves
    // one, and a later run writes to the same name.
    const QString folder = qEnvironmentVariableIsEmpty("VASKEL_TEST_ARTIFACTS")
                               ? QDir::tempPath()
                               : qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    QVERIFY(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(u"main-window-inbox.png"_s);
    QVERIFY(shot.save(path));
    qInfo("main window screenshot: %s", qPrintable(path));

    // The page follows the router.
    MainWindowRouter::shared().select(u"settings"_s);
    QCOMPARE(content->view()->shownSurface(), u"settings"_s);
    QCOMPARE(content->view()->pageTitle(), u"Settings"_s);
    // Here the expected title is the identifier itself, whereas "inbox" and "settings" have titles
    // of their own.
    MainWindowRouter::shared().select(u"sign-in"_s);
    QCOMPARE(content->view()->pageTitle(), u"sign-in"_s);
}

// The tests create widgets, which need a full QApplication and a platform plugin, so the variant
// without a GUI would not do.
QTEST_MAIN(MainWindowHostedContentTest)

#include "MainWindowHostedContentTest.moc"
