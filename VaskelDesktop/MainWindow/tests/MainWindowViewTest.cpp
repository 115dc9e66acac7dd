#include "MainWindow/MainWindowView.h"

#include "Account/AccountSession.h"
#include "SharedUI/LanguageManager.h"
#include "Agents/CrewControlView.h"
#include "App/AppLifecycleGate.h"
#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassEnvironment.h"
#include "Account/RelaySettings.h"
#include "GlassChrome/StatusBanner.h"
#include "Machines/ActiveMachineStore.h"
#include "Machines/MyMacsStore.h"
#include "MainWindow/LocalServersFeatureFlag.h"
#include "MainWindow/MacTaskBoardStore.h"
#include "MainWindow/MainWindowContentView.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/PushedSurfaceNavigationHeader.h"
#include "MainWindow/RemotePresenceWatch.h"
#include "MainWindow/SidebarBadgeCounts.h"
#include "Crew/CompactRailTeamSwitcher.h"
#include "MainWindow/AgentQuotaStore.h"
#include "MainWindow/MainWindowChrome.h"
#include "MainWindow/SurfaceLauncherRail.h"
#include "MainWindow/VaskelSurface.h"
#include "SharedUI/ThemeManager.h"
#include "Terminal/MacTerminalCanvasBackground.h"
#include "Terminal/TerminalFocusBus.h"
#include "Terminal/TerminalViewerWindow.h"

#include <DesktopIsolationCore/Defaults.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QDir>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + u".png"_s)));
}

QAbstractButton *railButton(QWidget *root, const QString &name)
{
    return root->findChild<QAbstractButton *>(name);
}

/// A lifecycle gate over one window, in front while `front` says so.
struct FrontGate
{
    bool front = false;
    AppLifecycleGate lifecycle{AppLifecycleGate::Host{
        [] { return AppLifecycleGate::ApplicationState::Active; },
        [this] {
            static int window;
            return QList<AppLifecycleGate::WindowFacts>{{&window, false, front, false, front}};
        }}};

    void set(bool inFront)
    {
        front = inFront;
        lifecycle.handle(AppLifecycleGate::Notice::WindowChanged);
    }
};

} // namespace

/// A main window view on objects of its own, shown offscreen at the window's first size.
struct ViewFixture
{
    QTemporaryDir folder;
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults =
        std::make_shared<DesktopIsolationCore::Defaults>(folder.filePath(u"defaults.ini"_s));
    LocalServersFeatureFlag flag;
    ActiveMachineStore machines;
    MainWindowRouter router{&flag, &machines};
    SidebarBadgeCounts badges;
    AccountSession session;
    AppLifecycleGate lifecycle{false};
    std::unique_ptr<MainWindowView> view;

    /// Adds to the view's objects (and readies the fixture's own) before the view is built.
    using Extend = std::function<void(ViewFixture &, MainWindowView::Objects &)>;

    explicit ViewFixture(bool dark = false, bool collapsed = false, const Extend &extend = {})
    {
        qApp->setPalette(ThemeManager::palette(dark));
        defaults->setValue(QString::fromLatin1(SurfaceLauncherRail::kCollapsedKey), collapsed);
        MainWindowView::Objects objects;
        objects.router = &router;
        objects.flag = &flag;
        objects.badges = &badges;
        objects.session = &session;
        objects.machines = &machines;
        objects.lifecycle = &lifecycle;
        objects.defaults = defaults;
        if (extend)
            extend(*this, objects);
        view = std::make_unique<MainWindowView>(objects);
        GlassEnvironment::set(view.get(), GlassEnvironment::Key::dark, dark);
        view->resize(1040, 660);
        view->show();
    }

    void click(const QString &name)
    {
        QAbstractButton *button = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((button = railButton(view.get(), name)) && button->isVisible(),
                                 1000);
        QTest::mouseClick(button, Qt::LeftButton);
    }
};

class MainWindowViewTest : public QObject
{
    Q_OBJECT

private slots:
    void aTitleBarInsetReachesTheRailAndThePages();
    void railClicksShowTheirPages_data();
    void railClicksShowTheirPages();
    void theTerminalLayerIsNeverRebuilt();
    void pushedPagesGoBack_data();
    void pushedPagesGoBack();
    void refusedIdsLandOnTheTerminal_data();
    void refusedIdsLandOnTheTerminal();
    void toggleActsOnTheTeamsSidebarOnTheTerminal();
    void railArtworkCoversEveryEntry_data();
    void railArtworkCoversEveryEntry();
    void inboxCapsuleText_data();
    void inboxCapsuleText();
    void agentQuestionBadgeFocusesItsPane_data();
    void agentQuestionBadgeFocusesItsPane();
    void signOutAsksFirst();
    void theAccountEntryNamesTheConfirmedIdentity_data();
    void theAccountEntryNamesTheConfirmedIdentity();
    void anAccountChangeZeroesItsCounts();
    void aLowQuotaMarksTheEngineEntryWhileInFront();
    void inFrontTheBoardTheAccountAndItsMachinesAreAskedOncePerChange();
    void theSwitcherNoticeShowsOverThePagesButTheAgentsPage();
    void compactTeamsShowUnderTheTerminalEntry_data();
    void compactTeamsShowUnderTheTerminalEntry();
    void connectPhoneGoesThroughSignIn();
    void aRefusedTokenSignsOut();
    void theWallpaperRunsBehindTheTerminalAsOnePicture();
};

void MainWindowViewTest::railClicksShowTheirPages_data()
{
    QTest::addColumn<QString>("surface");
    QTest::addColumn<bool>("collapsed");
    QTest::addColumn<bool>("dark");
    const QStringList surfaces{u"crew-control"_s,  u"account-board"_s, u"inbox"_s,
                               u"ai-engine-hub"_s, u"setup-status"_s,  u"devices"_s,
                               u"local-servers"_s, u"settings"_s,      u"terminal-viewer"_s};
    for (const QString &surface : surfaces) {
        QTest::addRow("%s, expanded, light", qPrintable(surface)) << surface << false << false;
        QTest::addRow("%s, collapsed, dark", qPrintable(surface)) << surface << true << true;
    }
    QTest::addRow("inbox, expanded, dark") << u"inbox"_s << false << true;
    QTest::addRow("inbox, collapsed, light") << u"inbox"_s << true << false;
}

void MainWindowViewTest::railClicksShowTheirPages()
{
    QFETCH(QString, surface);
    QFETCH(bool, collapsed);
    QFETCH(bool, dark);
    ViewFixture fixture(dark, collapsed);
    fixture.flag.setEnabled(true);
    if (surface == u"terminal-viewer"_s)
        fixture.router.select(u"inbox"_s);
    QVERIFY(QTest::qWaitForWindowExposed(fixture.view.get()));

    fixture.click(u"sidebar-"_s + surface);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.view->shownSurface(), surface, 1000);
    QCOMPARE(fixture.router.selectedSurface(), surface);
    // The Agents page is the real page; the others not built yet are titled placeholders.
    if (surface == u"crew-control"_s)
        QVERIFY(fixture.view->findChild<VaskelDesktop::CrewControlView *>());
    else if (surface == u"terminal-viewer"_s)
        QVERIFY(fixture.view->findChild<VaskelDesktop::TerminalViewerWindow *>());
    else
        QVERIFY(!fixture.view->pageTitle().isEmpty());
    QCOMPARE(fixture.view->rail()->width(), collapsed ? SurfaceLauncherRail::kCollapsedWidth
                                                      : SurfaceLauncherRail::kExpandedWidth);
    // The selected entry is drawn as selected once the rail has been rebuilt for it.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.view->rail()->findChild<QWidget *>(u"sidebar-"_s + surface),
                             1000);
    QTest::qWait(0);
    saveShot(fixture.view.get(),
             u"main-window-%1-%2-%3"_s.arg(surface, collapsed ? u"collapsed"_s : u"expanded"_s,
                                           dark ? u"dark"_s : u"light"_s));
    if (surface == u"inbox"_s)
        saveShot(fixture.view->rail(),
                 u"rail-%1-%2"_s.arg(collapsed ? u"collapsed"_s : u"expanded"_s,
                                     dark ? u"dark"_s : u"light"_s));
}

void MainWindowViewTest::theTerminalLayerIsNeverRebuilt()
{
    ViewFixture fixture;
    // The native title bar leaves no inset: no chrome band over the pages.
    QCOMPARE(fixture.view->content()->chromeBand()->topSafeArea(), 0);
    QVERIFY(!fixture.view->content()->chromeBand()->isVisible());
    QCOMPARE(fixture.view->rail()->titlebarCornerOverlay()->topSafeArea(), 0);
    QWidget *const layer = fixture.view->content()->terminalLayer();
    QPointer<QWidget> alive(layer);
    for (const QString &surface : {u"inbox"_s, u"settings"_s, u"skills"_s, u"terminal-viewer"_s,
                                   u"crew-control"_s, u"terminal-viewer"_s}) {
        fixture.router.select(surface);
        QCoreApplication::processEvents();
        QCOMPARE(fixture.view->content()->terminalLayer(), layer);
        QVERIFY(alive);
        QCOMPARE(layer->isVisible(), surface == u"terminal-viewer"_s);
        QCOMPARE(layer->isEnabled(), surface == u"terminal-viewer"_s);
    }
}

void MainWindowViewTest::aTitleBarInsetReachesTheRailAndThePages()
{
    ViewFixture fixture(true);
    SurfaceLauncherRail *rail = fixture.view->rail();
    TitlebarCornerOverlayBackground *strip = rail->titlebarCornerOverlay();
    fixture.view->setTopSafeAreaInset(27.6);
    QCOMPARE(strip->topSafeArea(), 28);
    QCOMPARE(fixture.view->content()->chromeBand()->topSafeArea(), 28);
    // Behind the rail's content, the whole rail, with the rail's own colour rule.
    QCOMPARE(strip->geometry(), rail->rect());
    QWidget *content = rail->findChild<QWidget *>(u"sidebar-toggle"_s);
    QVERIFY(content);
    while (content->parentWidget() != rail)
        content = content->parentWidget();
    QVERIFY(rail->children().indexOf(strip) < rail->children().indexOf(content));
    QVERIFY(strip->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(strip->color(), rail->titlebarCornerColor());
    fixture.view->setTopSafeAreaInset(0);
    QCOMPARE(strip->topSafeArea(), 0);
    QVERIFY(!fixture.view->content()->chromeBand()->isVisible());
}

void MainWindowViewTest::pushedPagesGoBack_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Escape") << u"escape"_s;
    QTest::newRow("Ctrl+Shift+[") << u"shortcut"_s;
    QTest::newRow("back button") << u"button"_s;
}

void MainWindowViewTest::pushedPagesGoBack()
{
    QFETCH(QString, how);
    ViewFixture fixture;
    QVERIFY(QTest::qWaitForWindowExposed(fixture.view.get()));
    fixture.view->activateWindow();
    fixture.click(u"sidebar-settings"_s);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.view->shownSurface(), u"settings"_s, 1000);
    PushedSurfaceNavigationHeader *header = fixture.view->content()->backHeader();
    QVERIFY(!header->isVisible());

    fixture.router.select(u"skills"_s);
    QVERIFY(header->isVisible());
    QCOMPARE(header->button()->text(), u"Settings"_s);
    saveShot(fixture.view.get(), u"main-window-skills-from-settings-"_s + how);

    if (how == u"escape"_s)
        QTest::keyClick(fixture.view->content()->page(), Qt::Key_Escape);
    else if (how == u"shortcut"_s)
        QTest::keyClick(fixture.view->content()->page(), Qt::Key_BracketLeft,
                        Qt::ControlModifier | Qt::ShiftModifier);
    else
        QTest::mouseClick(header->button(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.view->shownSurface(), u"settings"_s, 1000);
    QVERIFY(!header->isVisible());

    // Escape on a page that is not pushed stays there.
    QTest::keyClick(fixture.view->content()->page(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    QCOMPARE(fixture.view->shownSurface(), u"settings"_s);
}

void MainWindowViewTest::refusedIdsLandOnTheTerminal_data()
{
    QTest::addColumn<QString>("requested");
    QTest::newRow("unknown id") << u"no-such-page"_s;
    QTest::newRow("local servers with the flag off") << u"local-servers"_s;
    QTest::newRow("its alias with the flag off") << u"my-macs"_s;
}

void MainWindowViewTest::refusedIdsLandOnTheTerminal()
{
    QFETCH(QString, requested);
    ViewFixture fixture;
    fixture.router.select(u"inbox"_s);
    QVERIFY(!fixture.view->rail()->findChild<QWidget *>(u"sidebar-local-servers"_s));
    fixture.router.select(requested);
    QCOMPARE(fixture.view->shownSurface(), u"terminal-viewer"_s);
    QVERIFY(fixture.view->content()->terminalLayer()->isVisible());
    QVERIFY(!fixture.view->content()->page());
}

void MainWindowViewTest::toggleActsOnTheTeamsSidebarOnTheTerminal()
{
    ViewFixture fixture;
    SurfaceLauncherRail *rail = fixture.view->rail();
    QCOMPARE(SurfaceLauncherRailRules::toggleHelpKey(u"terminal-viewer"_s, false, false),
             u"macos.sidebar.hide_teams"_s);

    fixture.click(u"sidebar-toggle"_s);
    QTRY_VERIFY_WITH_TIMEOUT(rail->isTeamsSidebarHidden(), 1000);
    QVERIFY(!rail->isCollapsed());
    QCOMPARE(rail->width(), SurfaceLauncherRail::kExpandedWidth);

    fixture.router.select(u"inbox"_s);
    fixture.click(u"sidebar-toggle"_s);
    QTRY_VERIFY_WITH_TIMEOUT(rail->isCollapsed(), 1000);
    QCOMPARE(rail->width(), SurfaceLauncherRail::kCollapsedWidth);
    QVERIFY(rail->isTeamsSidebarHidden()); // untouched off the terminal
    QVERIFY(!rail->findChild<QWidget *>(u"rail-product-name"_s));
    QCOMPARE(fixture.defaults->boolValue(QString::fromLatin1(SurfaceLauncherRail::kCollapsedKey)),
             std::optional(true));

    const struct
    {
        QString surface;
        bool collapsed;
        bool hidden;
        QString key;
    } rows[] = {
        {u"terminal-viewer"_s, true, true, u"macos.sidebar.show_teams"_s},
        {u"terminal-viewer"_s, false, false, u"macos.sidebar.hide_teams"_s},
        {u"inbox"_s, true, false, u"macos.sidebar.expand"_s},
        {u"skills"_s, false, true, u"macos.sidebar.collapse"_s},
    };
    for (const auto &row : rows)
        QCOMPARE(SurfaceLauncherRailRules::toggleHelpKey(row.surface, row.collapsed, row.hidden),
                 row.key);
}

void MainWindowViewTest::railArtworkCoversEveryEntry_data()
{
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("systemImage");
    QTest::addColumn<bool>("drawn");
    for (const VaskelSurface &surface : VaskelSurfaces::all())
        QTest::addRow("%s", qPrintable(surface.id)) << surface.icon << surface.systemImage << true;
    QTest::addRow("account") << u"tabAccount"_s << QString() << true;
    QTest::addRow("connect phone") << QString() << u"iphone"_s << true;
    QTest::addRow("shared icon by its symbol") << QString() << u"tray"_s << true;
    QTest::addRow("unknown symbol") << QString() << u"no.such.symbol"_s << false;
    QTest::addRow("nothing") << QString() << QString() << false;
}

void MainWindowViewTest::railArtworkCoversEveryEntry()
{
    QFETCH(QString, icon);
    QFETCH(QString, systemImage);
    QFETCH(bool, drawn);
    const QString resource = SurfaceLauncherRailRules::artworkResource(icon, systemImage);
    QCOMPARE(!resource.isEmpty(), drawn);
    if (!drawn) {
        QVERIFY(SurfaceLauncherRailRules::tintedArtwork(resource, {40, 40}, Qt::red).isNull());
        return;
    }
    const QImage image = SurfaceLauncherRailRules::tintedArtwork(resource, {40, 40}, Qt::red)
                             .convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(!image.isNull(), qPrintable(resource));
    int solid = 0;
    int shaded = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 0)
                continue;
            // Every drawn pixel takes the tint; the artwork's light fill stays lighter.
            QVERIFY2(pixel.red() >= 250 && pixel.green() <= 5 && pixel.blue() <= 5,
                     qPrintable(resource));
            solid += pixel.alpha() > 200;
            shaded += pixel.alpha() > 60 && pixel.alpha() < 160;
        }
    }
    QVERIFY2(solid > 20, qPrintable(resource));
    QVERIFY2(shaded > 10, qPrintable(resource));
}

void MainWindowViewTest::inboxCapsuleText_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text"); // empty: no capsule
    QTest::newRow("none") << 0 << QString();
    QTest::newRow("negative") << -3 << QString();
    QTest::newRow("one") << 1 << u"1"_s;
    QTest::newRow("99") << 99 << u"99"_s;
    QTest::newRow("100") << 100 << u"99+"_s;
    QTest::newRow("2500") << 2500 << u"99+"_s;
}

void MainWindowViewTest::inboxCapsuleText()
{
    QFETCH(int, count);
    QFETCH(QString, text);
    QCOMPARE(SurfaceLauncherRailRules::inboxCapsuleText(count).value_or(QString()), text);
}

void MainWindowViewTest::agentQuestionBadgeFocusesItsPane_data()
{
    QTest::addColumn<bool>("collapsed");
    QTest::addColumn<bool>("withPane");
    QTest::newRow("expanded, with a pane") << false << true;
    QTest::newRow("collapsed, with a pane") << true << true;
    QTest::newRow("expanded, no pane") << false << false;
}

void MainWindowViewTest::agentQuestionBadgeFocusesItsPane()
{
    QFETCH(bool, collapsed);
    QFETCH(bool, withPane);
    ViewFixture fixture(false, collapsed);
    fixture.router.select(u"settings"_s);
    fixture.badges.setInbox(100);
    fixture.badges.setAgentAsk(2, withPane ? std::optional(u"%7"_s) : std::nullopt,
                               withPane ? std::optional(u"ask-1"_s) : std::nullopt);
    TerminalFocusBus &bus = TerminalFocusBus::shared();
    const int token = bus.token();
    // The request as it is written; the viewer, on screen, applies it at once and empties
    // the bus.
    std::optional<TerminalFocusBus::Request> seen;
    const QMetaObject::Connection watch =
        QObject::connect(&bus, &TerminalFocusBus::requestedAskIdChanged, &bus, [&] {
            if (bus.requestedPaneId()) {
                seen.emplace();
                seen->paneId = bus.requestedPaneId();
                seen->askId = bus.requestedAskId();
            }
        });
    QVERIFY(QTest::qWaitForWindowExposed(fixture.view.get()));
    fixture.click(u"sidebar-inbox-agent-ask"_s);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.view->shownSurface(), u"terminal-viewer"_s, 1000);
    QObject::disconnect(watch);
    QCOMPARE(bus.token(), withPane ? token + 1 : token);
    QCOMPARE(seen.has_value(), withPane);
    if (withPane) {
        QCOMPARE(seen->paneId, std::optional(u"%7"_s));
        QCOMPARE(seen->askId, std::optional(u"ask-1"_s));
        QVERIFY(!bus.requestedPaneId());
    }
    QTest::qWait(0);
    saveShot(fixture.view.get(), u"main-window-inbox-99plus-agent-ask-"_s +
                                     (collapsed ? u"collapsed"_s : u"expanded"_s));
    // A click on the entry itself opens the inbox.
    fixture.click(u"sidebar-inbox"_s);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.view->shownSurface(), u"inbox"_s, 1000);
}

void MainWindowViewTest::theAccountEntryNamesTheConfirmedIdentity_data()
{
    QTest::addColumn<QString>("state"); // signedOut, checking, failed, validated
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email"); // empty: none
    QTest::addColumn<QString>("title"); // a text key, or the shown identity
    QTest::addColumn<QString>("help");
    QTest::newRow("signed out") << u"signedOut"_s << QString() << QString()
                                << u"macos.sidebar.sign_in"_s << u"macos.sidebar.account"_s;
    QTest::newRow("checking") << u"checking"_s << QString() << QString()
                              << u"macos.sidebar.account"_s << u"macos.sidebar.account"_s;
    QTest::newRow("validation failed") << u"failed"_s << QString() << QString()
                                       << u"macos.sidebar.account"_s << u"macos.sidebar.account"_s;
    QTest::newRow("e-mail") << u"validated"_s << u"Ada"_s
                            << u"ada.lovelace.analytical@engines.example.com"_s
                            << u"ada.lovelace.analytical@engines.example.com"_s
                            << u"ada.lovelace.analytical@engines.example.com"_s;
    QTest::newRow("name only") << u"validated"_s << u"Ada"_s << QString() << u"Ada"_s << u"Ada"_s;
}

void MainWindowViewTest::theAccountEntryNamesTheConfirmedIdentity()
{
    QFETCH(QString, state);
    QFETCH(QString, name);
    QFETCH(QString, email);
    QFETCH(QString, title);
    QFETCH(QString, help);
    ViewFixture fixture;
    bool asked = false;
    fixture.session.setValidator([&asked]() -> QCoro::Task<AccountSession::Answer> {
        asked = true;
        co_return std::nullopt;
    });
    if (state == u"checking"_s || state == u"failed"_s)
        fixture.session.markSignedIn(7);
    if (state == u"failed"_s) {
        fixture.session.validateIdentityIfNeeded();
        QTRY_VERIFY_WITH_TIMEOUT(asked && !fixture.session.isValidatingIdentity(), 2000);
        QCOMPARE(fixture.session.identityState().kind,
                 AccountSession::IdentityState::Kind::signedOut);
        QVERIFY(fixture.session.isSignedIn());
    }
    if (state == u"validated"_s)
        fixture.session.markSignedIn(
            7, {name, email.isEmpty() ? std::nullopt : std::optional(email)});
    const auto shown = [](const QString &text) {
        return text.startsWith(u"macos."_s) ? LanguageManager::localized(text) : text;
    };
    SurfaceLauncherRail *rail = fixture.view->rail();
    QCOMPARE(rail->accountTitle(), shown(title));
    QCOMPARE(rail->accountHelp(), shown(help));
    QAbstractButton *account = nullptr;
    const bool signedIn = state != u"signedOut"_s;
    const QString online = LanguageManager::localized(u"macos.sidebar.online"_s);
    // Read once the rail has been rebuilt for the session.
    QTRY_VERIFY_WITH_TIMEOUT((account = railButton(rail, u"sidebar-account"_s)) &&
                                 account->toolTip() == shown(help) &&
                                 account->text().contains(online) == signedIn,
                             1000);
    // The title is whole, or cut in its middle so the online mark still fits.
    const QString label = account->text().section(u"  \u25cf"_s, 0, 0);
    if (label != shown(title)) {
        QVERIFY(label.contains(u"\u2026"_s));
        QVERIFY(shown(title).startsWith(label.section(u"\u2026"_s, 0, 0)));
        QVERIFY(shown(title).endsWith(label.section(u"\u2026"_s, 1)));
    }
    QVERIFY(QFontMetrics(account->font()).horizontalAdvance(account->text()) <
            SurfaceLauncherRail::kExpandedWidth);
    if (state == u"validated"_s && !email.isEmpty())
        saveShot(rail, u"rail-account-email"_s);
}

void MainWindowViewTest::signOutAsksFirst()
{
    ViewFixture fixture;
    int cleared = 0;
    // The rail's token clearing is its own; here it is counted instead.
    SurfaceLauncherRail::Objects railObjects;
    railObjects.defaults = fixture.defaults;
    railObjects.flag = &fixture.flag;
    railObjects.badges = &fixture.badges;
    railObjects.session = &fixture.session;
    railObjects.router = &fixture.router;
    railObjects.clearToken = [&cleared] { ++cleared; };
    SurfaceLauncherRail rail(railObjects);
    rail.resize(SurfaceLauncherRail::kExpandedWidth, 660);
    rail.show();
    fixture.session.markSignedIn(42);
    fixture.badges.setInbox(5);
    fixture.badges.setAgentAsk(1, u"%1"_s, u"a"_s);
    fixture.badges.setOwnerConversationUnread(3);

    QSignalSpy shown(&rail, &SurfaceLauncherRail::signOutConfirmationShown);
    for (const bool confirm : {false, true}) {
        QAction *signOut = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (signOut = rail.findChild<QAction *>(u"sidebar-account-sign-out"_s)), 1000);
        signOut->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), confirm ? 2 : 1, 1000);
        auto *dialog = qobject_cast<QMessageBox *>(shown.last().first().value<QWidget *>());
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 1000);
        QVERIFY(fixture.session.isSignedIn()); // asking signs nobody out
        if (!confirm)
            saveShot(dialog, u"sign-out-confirmation"_s);
        QTest::mouseClick(dialog->findChild<QPushButton *>(confirm ? u"sign-out-confirm"_s
                                                                   : u"sign-out-cancel"_s),
                          Qt::LeftButton);
        if (!confirm) {
            QCoreApplication::processEvents();
            QVERIFY(fixture.session.isSignedIn());
            QCOMPARE(fixture.badges.inbox(), 5);
            QCOMPARE(cleared, 0);
        }
    }
    QVERIFY(!fixture.session.isSignedIn());
    QCOMPARE(cleared, 1);
    QCOMPARE(fixture.badges.inbox(), 0);
    QCOMPARE(fixture.badges.agentAsk(), 0);
    QVERIFY(!fixture.badges.agentAskPaneId());
    QVERIFY(!fixture.badges.agentAskId());
    QCOMPARE(fixture.badges.ownerConversationUnread(), 3);
    QCOMPARE(fixture.router.selectedSurface(), u"account-board"_s);
}

void MainWindowViewTest::aLowQuotaMarksTheEngineEntryWhileInFront()
{
    FrontGate gate;
    QStringList asked;
    bool low = true;
    AgentQuotaStore quotas([&asked, &low](AgentQuotaStore::Scope scope)
                               -> QCoro::Task<std::expected<BrivaneCore::AgentQuotaSnapshot, QString>> {
        asked << scope.key();
        BrivaneCore::AgentQuotaSnapshot answer;
        answer.hasLowQuota = low;
        co_return answer;
    });
    ViewFixture fixture(false, false, [&](ViewFixture &, MainWindowView::Objects &objects) {
        objects.lifecycle = &gate.lifecycle;
        objects.quotas = &quotas;
        objects.refreshesQuotas = true;
    });
    MainWindowView &view = *fixture.view;
    const auto engineMark = [&view] {
        QWidget *entry = view.rail()->findChild<QWidget *>(u"sidebar-ai-engine-hub"_s);
        return entry ? entry->accessibleDescription() : u"missing"_s;
    };
    // Behind: nothing asked, nothing marked.
    QCoreApplication::processEvents();
    QVERIFY(asked.isEmpty());
    QCOMPARE(engineMark(), QString());
    gate.set(true);
    QTRY_COMPARE_WITH_TIMEOUT(engineMark(), LanguageManager::localized(u"ai-engine.low"_s), 1000);
    QCOMPARE(asked, QStringList{u"this-mac"_s});
    saveShot(view.rail(), u"rail-engine-low-quota"_s);
    // Another machine is asked about on its own.
    low = false;
    fixture.machines.setTarget(MachineTarget::remote(42, u"Studio"_s));
    QTRY_COMPARE_WITH_TIMEOUT(engineMark(), QString(), 1000);
    QCOMPARE(asked, (QStringList{u"this-mac"_s, u"42"_s}));
}

void MainWindowViewTest::inFrontTheBoardTheAccountAndItsMachinesAreAskedOncePerChange()
{
    FrontGate gate;
    int listed = 0;
    MyMacsStore macs(
        [&listed]() -> QCoro::Task<std::expected<QList<RelayClientCore::RelayDaemon>, QString>> {
            ++listed;
            co_return QList<RelayClientCore::RelayDaemon>{};
        },
        {});
    int boards = 0;
    MacTaskBoardStore board([&boards](std::optional<QString>)
                                -> QCoro::Task<std::optional<RelayClientCore::RelayResult<
                                    RelayClientCore::RelayClient::RelayIssuePage>>> {
        ++boards;
        co_return RelayClientCore::RelayResult<RelayClientCore::RelayClient::RelayIssuePage>(
            RelayClientCore::RelayClient::RelayIssuePage{});
    });
    int checked = 0;
    ViewFixture fixture(false, false, [&](ViewFixture &self, MainWindowView::Objects &objects) {
        self.session.setTokenReader(
            []() -> QCoro::Task<std::optional<QString>> { co_return std::optional(u"t"_s); });
        // The relay never confirms: every new key asks again.
        self.session.setValidator([&checked]() -> QCoro::Task<AccountSession::Answer> {
            ++checked;
            co_return std::nullopt;
        });
        objects.lifecycle = &gate.lifecycle;
        objects.macs = &macs;
        objects.board = &board;
        self.session.markSignedIn(7);
    });
    AccountSession &session = fixture.session;
    ActiveMachineStore &machines = fixture.machines;
    const auto settled = [&] { return !session.isValidatingIdentity() && macs.loadState().isSettled(); };

    const auto settledAll = [&] { return settled() && !board.ownerActionsLoading(); };

    // Behind: nothing is asked.
    QCoreApplication::processEvents();
    QCOMPARE(checked, 0);
    QCOMPARE(listed, 0);
    QCOMPARE(boards, 0);
    // In front: each, once.
    gate.set(true);
    QTRY_VERIFY_WITH_TIMEOUT(checked == 1 && listed == 1 && boards == 1 && settledAll(), 5000);
    session.markSignedIn(7); // the same account again: the same keys
    QCoreApplication::processEvents();
    QCOMPARE(checked, 1);
    QCOMPARE(listed, 1);
    QCOMPARE(boards, 1);
    // Another account: each again.
    session.markSignedIn(8);
    QTRY_VERIFY_WITH_TIMEOUT(checked == 2 && listed == 2 && boards == 2 && settledAll(), 5000);
    // Another relay: only the machines.
    const RelayEndpoint endpoint = RelaySettings::shared().endpoint();
    RelaySettings::shared().setEndpoint(RelayEndpoint::customURL(u"http://127.0.0.1:9/"_s));
    QTRY_VERIFY_WITH_TIMEOUT(listed == 3 && settledAll(), 5000);
    QCOMPARE(checked, 2);
    QCOMPARE(boards, 2);
    // Another machine: only the board.
    machines.setTarget(MachineTarget::remote(12, u"Studio"_s));
    QTRY_VERIFY_WITH_TIMEOUT(boards == 3 && settledAll(), 5000);
    QCOMPARE(checked, 2);
    QCOMPARE(listed, 3);
    // Behind, then in front again: each once more.
    gate.set(false);
    QCoreApplication::processEvents();
    QCOMPARE(checked, 2);
    QCOMPARE(listed, 3);
    QCOMPARE(boards, 3);
    gate.set(true);
    QTRY_VERIFY_WITH_TIMEOUT(checked == 3 && listed == 4 && boards == 4 && settledAll(), 5000);
    // Signed out: only the board is asked again.
    session.signOut();
    QTRY_VERIFY_WITH_TIMEOUT(boards == 5 && settledAll(), 5000);
    gate.set(false);
    gate.set(true);
    QTRY_VERIFY_WITH_TIMEOUT(boards == 6 && settledAll(), 5000);
    QCOMPARE(checked, 3);
    QCOMPARE(listed, 4);
    RelaySettings::shared().setEndpoint(endpoint);
}

void MainWindowViewTest::theSwitcherNoticeShowsOverThePagesButTheAgentsPage()
{
    ViewFixture fixture;
    MainWindowContentView *content = fixture.view->content();
    QCOMPARE(content->switcherNotice(), nullptr);
    fixture.router.select(u"settings"_s);
    fixture.machines.setSwitcherNotice(ActiveMachineStore::SwitcherNotice::MacRemoved);
    QTRY_VERIFY_WITH_TIMEOUT(content->switcherNotice() && content->switcherNotice()->isVisible(),
                             2000);
    StatusBanner *notice = content->switcherNotice();
    QVERIFY(notice->findChildren<QLabel *>().size() >= 1);
    bool named = false;
    for (const QLabel *label : notice->findChildren<QLabel *>())
        named = named ||
                label->text() == LanguageManager::localized("macos.machine_switcher_menu.mac_removed");
    QVERIFY(named);
    // At the top of the page area, centred, inside its edges.
    const QRect place = notice->geometry();
    QVERIFY(place.top() >= 16 && place.top() < 40);
    QVERIFY(place.left() >= 16 && place.right() <= content->width() - 16);
    QVERIFY(qAbs(place.center().x() - content->width() / 2) <= 1);
    saveShot(fixture.view.get(), u"main-window-switcher-notice"_s);

    // The other notice reads its own text; the Agents page shows neither here.
    fixture.machines.setSwitcherNotice(ActiveMachineStore::SwitcherNotice::RefreshFailed);
    QTRY_VERIFY_WITH_TIMEOUT(content->switcherNotice(), 2000);
    named = false;
    for (const QLabel *label : content->switcherNotice()->findChildren<QLabel *>())
        named = named || label->text() ==
                             LanguageManager::localized("macos.machine_switcher_menu.refresh_failed");
    QVERIFY(named);
    fixture.router.select(u"crew-control"_s);
    QTRY_COMPARE_WITH_TIMEOUT(content->switcherNotice(), nullptr, 2000);
    fixture.router.select(u"terminal-viewer"_s);
    QTRY_VERIFY_WITH_TIMEOUT(content->switcherNotice(), 2000);

    // Its close button clears the notice.
    GlassButton *close = content->switcherNotice()->dismissButton();
    QVERIFY(close);
    QCOMPARE(close->accessibleName(), LanguageManager::localized("crew.close"));
    QTest::mouseClick(close, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.machines.switcherNotice(), std::nullopt, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(content->switcherNotice(), nullptr, 2000);
}

void MainWindowViewTest::compactTeamsShowUnderTheTerminalEntry_data()
{
    QTest::addColumn<bool>("collapsed");
    QTest::addColumn<bool>("sidebarHidden");
    QTest::addColumn<bool>("teams");
    QTest::addColumn<QString>("shownSurface"); // where the choice is made
    QTest::addColumn<bool>("shows");
    QTest::newRow("collapsed, hidden, teams, from settings")
        << true << true << true << u"settings"_s << true;
    QTest::newRow("collapsed, hidden, teams, on the terminal")
        << true << true << true << u"terminal-viewer"_s << true;
    QTest::newRow("expanded") << false << true << true << u"settings"_s << false;
    QTest::newRow("sidebar shown") << true << false << true << u"settings"_s << false;
    QTest::newRow("no teams") << true << true << false << u"settings"_s << false;
}

void MainWindowViewTest::compactTeamsShowUnderTheTerminalEntry()
{
    QFETCH(bool, collapsed);
    QFETCH(bool, sidebarHidden);
    QFETCH(bool, teams);
    QFETCH(QString, shownSurface);
    QFETCH(bool, shows);
    ViewFixture fixture;
    fixture.defaults->setValue(QString::fromLatin1(SurfaceLauncherRail::kCollapsedKey), collapsed);
    fixture.defaults->setValue(QString::fromLatin1(SurfaceLauncherRail::kTeamsSidebarHiddenKey),
                               sidebarHidden);
    CompactRailTeamStore store;
    TerminalFocusBus bus;
    SurfaceLauncherRail::Objects objects;
    objects.defaults = fixture.defaults;
    objects.flag = &fixture.flag;
    objects.badges = &fixture.badges;
    objects.session = &fixture.session;
    objects.router = &fixture.router;
    objects.focusBus = &bus;
    objects.compactTeams = &store;
    SurfaceLauncherRail rail(objects);
    QStringList selected;
    rail.onSelect = [&selected](const VaskelSurface &surface) { selected << surface.id; };
    rail.setSelectedSurfaceID(shownSurface);
    rail.resize(rail.width(), 660);
    rail.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rail));
    if (teams) {
        CompactRailTeamItem item;
        item.id = u"crew-a"_s;
        item.title = u"Atlas"_s;
        item.monogram = u"AT"_s;
        item.targetPaneId = u"%4"_s;
        item.isActive = true;
        store.setItems({item});
    }
    QCOMPARE(rail.showsCompactTeams(), shows);
    QWidget *switcher = nullptr;
    if (!shows) {
        QCoreApplication::processEvents();
        QVERIFY(!rail.findChild<QWidget *>(u"rail-compact-teams"_s));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(switcher = rail.findChild<QWidget *>(u"rail-compact-teams"_s), 1000);
    // Directly under the terminal entry.
    QWidget *terminal = rail.findChild<QWidget *>(u"sidebar-terminal-viewer"_s);
    QVERIFY(terminal);
    QTRY_VERIFY_WITH_TIMEOUT(switcher->y() >= terminal->y() + terminal->height(), 1000);
    QWidget *next = rail.findChild<QWidget *>(u"sidebar-crew-control"_s);
    QVERIFY(next && switcher->y() + switcher->height() <= next->y());
    saveShot(&rail, u"rail-compact-teams"_s);
    const int token = bus.token();
    QAbstractButton *badge = switcher->findChild<QAbstractButton *>();
    QVERIFY(badge);
    QTest::mouseClick(badge, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(bus.token(), token + 1, 1000);
    QCOMPARE(bus.requestedPaneId(), std::optional(u"%4"_s));
    QVERIFY(!bus.requestedAskId());
    QVERIFY(bus.requestedPersist());
    QCOMPARE(selected, shownSurface == u"terminal-viewer"_s ? QStringList()
                                                            : QStringList{u"terminal-viewer"_s});
    // Expanding the rail removes it.
    fixture.defaults->setValue(QString::fromLatin1(SurfaceLauncherRail::kCollapsedKey), false);
    rail.setSelectedSurfaceID(u"inbox"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!rail.findChild<QWidget *>(u"rail-compact-teams"_s), 1000);
}

void MainWindowViewTest::anAccountChangeZeroesItsCounts()
{
    ViewFixture fixture;
    fixture.session.markSignedIn(7);
    fixture.badges.setInbox(4);
    fixture.badges.setAgentAsk(2, u"%2"_s, u"q"_s);
    fixture.badges.setOwnerConversationUnread(1);
    fixture.session.markSignedIn(7); // the same account again keeps them
    QCOMPARE(fixture.badges.inbox(), 4);
    fixture.session.markSignedIn(8);
    QCOMPARE(fixture.badges.inbox(), 0);
    QCOMPARE(fixture.badges.agentAsk(), 0);
    QVERIFY(!fixture.badges.agentAskPaneId());
    QCOMPARE(fixture.badges.ownerConversationUnread(), 1);
}

void MainWindowViewTest::connectPhoneGoesThroughSignIn()
{
    ViewFixture fixture;
    QVERIFY(QTest::qWaitForWindowExposed(fixture.view.get()));
    // Signed out, the account menu offers only signing in.
    QAction *signIn = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (signIn = fixture.view->rail()->findChild<QAction *>(u"sidebar-account-sign-in"_s)), 1000);
    QVERIFY(!fixture.view->rail()->findChild<QAction *>(u"sidebar-account-sign-out"_s));
    signIn->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.router.selectedSurface(), u"sign-in"_s, 1000);
    fixture.router.select(u"inbox"_s);
    fixture.click(u"rail-connect-phone"_s);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.router.selectedSurface(), u"sign-in"_s, 1000);

    fixture.session.markSignedIn(3);
    fixture.router.select(u"inbox"_s);
    fixture.click(u"rail-connect-phone"_s);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.router.selectedSurface(), u"pair-qr-admission"_s, 1000);
}

void MainWindowViewTest::aRefusedTokenSignsOut()
{
    ViewFixture fixture;
    fixture.session.markSignedIn(5);
    emit fixture.view->content()->presenceWatch()->identityRejected();
    QVERIFY(!fixture.session.isSignedIn());
}

namespace {

/// A picture whose every column and row differs, with a diagonal stripe that must run straight
/// across canvases.
QImage sweep(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            QColor colour =
                QColor::fromHsv(x * 300 / size.width(), 180, 80 + y * 150 / size.height());
            if (std::abs(x - y) < 6)
                colour = Qt::white;
            line[x] = colour.rgb();
        }
    }
    return image;
}

bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

} // namespace

void MainWindowViewTest::theWallpaperRunsBehindTheTerminalAsOnePicture()
{
    namespace Storage = VaskelDesktop::MacTerminalWallpaperStorage;
    QTemporaryDir state;
    auto defaults =
        std::make_shared<DesktopIsolationCore::Defaults>(state.filePath(u"defaults.ini"_s));
    DesignPreferences preferences{defaults};
    Storage::Scope scope{Storage::Scope::Kind::Isolated, state.filePath(u"state"_s)};
    MacTerminalWallpaperSettings settings{scope, preferences, defaults, true};
    MacTerminalWallpaperSettings::BlurCache blurCache{std::chrono::seconds(60)};
    settings.setImage(sweep({1600, 1000}));

    ViewFixture fixture(true);
    fixture.router.select(u"terminal-viewer"_s);
    QVERIFY(QTest::qWaitForWindowExposed(fixture.view.get()));
    MainWindowView *view = fixture.view.get();
    QVERIFY(view->wallpaperRoot());
    QCOMPARE(view->wallpaperRoot()->rootWidget(), view);
    QTRY_COMPARE(view->wallpaperRoot()->viewport(), (TerminalWallpaperViewport{view->size(), 0}));

    // Two panes' canvases side by side in the terminal layer, as the viewer puts them.
    QWidget *layer = view->content()->terminalLayer();
    QTRY_VERIFY(layer->isVisible() && layer->width() > 200);
    const int half = layer->width() / 2;
    auto *left = new TerminalCanvasBackground(layer);
    auto *right = new TerminalCanvasBackground(layer);
    left->setGeometry(0, 0, half, layer->height());
    right->setGeometry(half, 0, layer->width() - half, layer->height());
    for (TerminalCanvasBackground *canvas : {left, right}) {
        canvas->setSources(&settings, &blurCache);
        canvas->setBlurRadiusSource([] { return QVariant(0.0); });
        canvas->setWallpaperActive(true);
        canvas->show();
        canvas->raise();
    }
    QCOMPARE(TerminalWallpaperRoot::of(left), view->wallpaperRoot());
    const QPoint origin = right->mapTo(view, QPoint(0, 0));
    QCOMPARE(right->wallpaperTarget(),
             QRectF(QPointF(-origin.x(), -origin.y()), QSizeF(view->size())));

    // What the canvases show is the window-sized picture under them, across the seam too.
    TerminalCanvasBackground single;
    single.resize(view->size());
    single.setSources(&settings, &blurCache);
    single.setBlurRadiusSource([] { return QVariant(0.0); });
    single.setWallpaperActive(true);
    const QImage reference = single.grab().toImage();
    const QImage shown = view->grab().toImage();
    const QPoint seam = right->mapTo(view, QPoint(0, 0));
    for (const int dy : {10, layer->height() / 2, layer->height() - 10}) {
        for (const int dx : {-40, -1, 0, 1, 40, right->width() - 10}) {
            const QPoint at(seam.x() + dx, seam.y() + dy);
            QVERIFY2(near(shown.pixelColor(at), reference.pixelColor(at)),
                     qPrintable(u"at %1,%2"_s.arg(at.x()).arg(at.y())));
        }
    }
    saveShot(view, u"main-window-terminal-wallpaper"_s);

    // Without a wallpaper the canvases stay black and the window's layout is as it was.
    const QRect railBefore = view->rail()->geometry();
    const QRect contentBefore = view->content()->geometry();
    for (TerminalCanvasBackground *canvas : {left, right})
        canvas->setWallpaperActive(false);
    const QImage plain = view->grab().toImage();
    for (const int dx : {-40, 0, 40})
        QCOMPARE(plain.pixelColor(seam.x() + dx, seam.y() + 20), QColor(Qt::black));
    QVERIFY(left->drawnImage().isNull());
    QCOMPARE(view->rail()->geometry(), railBefore);
    QCOMPARE(view->content()->geometry(), contentBefore);
    QCOMPARE(view->layout()->count(), 2);
    saveShot(view, u"main-window-terminal-no-wallpaper"_s);
}

QTEST_MAIN(MainWindowViewTest)

#include "MainWindowViewTest.moc"
