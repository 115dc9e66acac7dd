/*
 * Draws the launcher column of the main window and turns its clicks into navigation, focus
 * requests or sign-out. Free rule functions choose texts, artwork and colours, RailEntry paints
 * one surface, and the rail builds its controls afresh in rebuild() from the stored settings,
 * badge counts, session, feature flag and the values its setters receive. Changes of these inputs
 * go through scheduleRebuild(), which folds them into one deferred rebuild. Clicks reach the rail
 * queued, because a rebuild deletes the controls they come from.
 */
#include "MainWindow/SurfaceLauncherRail.h"

#include "Account/AccountSession.h"
#include "App/FirstLaunchPresentationCoordinator.h"
#include "Crew/CompactRailTeamSwitcher.h"
#include "Terminal/TeamsSidebarPreferences.h"
#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "MainWindow/LocalServersFeatureFlag.h"
#include "MainWindow/MainWindowChrome.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/SidebarBadgeCounts.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"
#include "Terminal/MacTerminalWallpaperBackdrop.h"
#include "Terminal/MacTerminalWallpaperSettings.h"
#include "Terminal/TerminalFocusBus.h"

#include <BrivaneCore/BrandKit.h>
#include <BrivaneUI/DesignTokens.h>
#include <DesktopIsolationCore/Defaults.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <RelayClientCore/RelayAuthTokenStore.h>

#include <QAbstractButton>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;
namespace Tokens = BrivaneUI::DesignTokens;

namespace VaskelDesktop {

namespace SurfaceLauncherRailRules {

// Picks the tooltip that fits what toggleSidebar() will do. On the terminal viewer the button
// hides or shows the teams sidebar, so the collapsed state is ignored there: a collapsed rail with
// the teams sidebar visible still gives the hide_teams key.
QString toggleHelpKey(const QString &selectedSurface, bool collapsed, bool teamsSidebarHidden)
{
    if (selectedSurface == u"terminal-viewer"_s)
        return teamsSidebarHidden ? u"macos.sidebar.show_teams"_s : u"macos.sidebar.hide_teams"_s;
    return collapsed ? u"macos.sidebar.expand"_s : u"macos.sidebar.collapse"_s;
}

// No capsule below 1, so zero and negative counts draw nothing. The text is capped to keep the
// capsule narrow: 99 gives "99", 100 gives "99+".
std::optional<QString> inboxCapsuleText(int count)
{
    if (count < 1)
        return std::nullopt;
    return count < 100 ? QString::number(count) : u"99+"_s;
}

// The activity and skills surfaces light the settings entry, so the rail still marks a place while
// one of them is open.
bool isEntrySelected(const QString &entry, const QString &selectedSurface)
{
    if (entry == selectedSurface)
        return true;
    return entry == u"settings"_s &&
           (selectedSurface == u"activity"_s || selectedSurface == u"skills"_s);
}

// Looks for a drawing in three steps: the shared icon named by icon, the shared icon for the
// system symbol, then the rail's own file for that symbol. An empty result means no drawing, and
// RailEntry then paints an initial instead.
QString artworkResource(const QString &icon, const QString &systemImage)
{
    QString id;
    for (qsizetype i = 0; i < icon.size(); ++i) {
        // A dash goes in only where a capital follows a character that is not one: "tabAccount"
        // becomes "tab-account", while a run of capitals stays together, as "myQRCode" becomes
        // "my-qrcode".
        if (icon[i].isUpper() && i > 0 && !icon[i - 1].isUpper())
            id += u'-';
        id += icon[i].toLower();
    }
    std::optional<SharedIcon::Icon> shared = SharedIcon::fromRawValue(id);
    if (!shared && !systemImage.isEmpty())
        shared = SharedIcon::fromSystemName(systemImage);
    if (shared)
        return u":/vaskel/shared/shared-"_s + SharedIcon::rawValue(*shared) + u".svg"_s;
    const QString own = u":/vaskel/rail/"_s + systemImage + u".svg"_s;
    return !systemImage.isEmpty() && QFile::exists(own) ? own : QString();
}

// Renders an SVG in one flat colour. The size is in image pixels and the result carries no pixel
// ratio, so a caller that needs one sets it itself. An empty name or size, or a file the renderer
// rejects, gives a null image.
QImage tintedArtwork(const QString &resource, QSize pixels, const QColor &tint)
{
    if (resource.isEmpty() || pixels.isEmpty())
        return {};
    QSvgRenderer renderer(resource);
    if (!renderer.isValid())
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without clearing them the tint below would also fill
    // the area around the drawing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(image.rect()));
    // SourceIn keeps the alpha already painted and replaces the colour, so the SVG serves only as
    // a mask and its own colours are lost.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), tint);
    return image;
}

// Colour of the overlay behind the rail's content. It is transparent unless the glass wallpaper is
// active in dark mode without continuous terminal glass; in that one case the dark terminal
// background gets an alpha derived from the scrim strength.
QColor titlebarCornerColor(bool continuousTerminalGlass, bool glassWallpaperActive, bool dark,
                           double terminalTransparency, std::optional<double> luminance)
{
    if (continuousTerminalGlass || !glassWallpaperActive || !dark)
        return Qt::transparent;
    const double m = readabilityScrimStrength(terminalTransparency);
    // A luminance above 0.55 takes the stronger factor; an unknown luminance takes the weaker one.
    // With m at 1, luminance 0.7 gives 0.72 and luminance 0.4 gives 0.52. The clamp stops at 0.92,
    // so the overlay is never fully opaque.
    const double opacity =
        std::clamp(luminance && *luminance > 0.55 ? m * 0.72 : m * 0.52, 0.0, 0.92);
    QColor color = Tokens::Palette::bgTerminal.dark;
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace SurfaceLauncherRailRules

namespace {

constexpr int kEntryHeightCollapsed = 28;
constexpr int kEntryHeightExpanded = 32;
constexpr int kIconFrame = 20;
constexpr int kMarkSize = 4;
constexpr int kInboxDotSize = 8;

QString text(const QString &key)
{
    return LanguageManager::localized(key);
}

QColor mutedInk(bool dark)
{
    return dark ? Tokens::Palette::fgSecondary.dark : Tokens::DesktopContentInk::secondaryLight;
}

/// A button's icon from rail artwork, drawn at twice its size for sharp scaling.
QIcon railIcon(const QString &resource, const QColor &tint, int side)
{
    return QIcon(QPixmap::fromImage(
        SurfaceLauncherRailRules::tintedArtwork(resource, QSize(side, side) * 2, tint)));
}

QColor entryTint(bool dark)
{
    return dark ? Tokens::Palette::accent.dark : Tokens::Palette::accent.light;
}

/// One surface of the rail: icon, and when expanded the title and its marks.
class RailEntry : public QAbstractButton
{
public:
    // surfaceEntry() fills these fields before the entry is shown. Setting one does not call
    // update(), so a change of state comes as a new entry from rebuild().
    QString icon;
    QString systemImage;
    bool selected = false;
    bool collapsed = false;
    bool lowQuota = false;
    bool update = false;
    int inboxCount = 0;
    int agentAsk = 0;

    explicit RailEntry(QWidget *parent = nullptr) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

    QSize sizeHint() const override
    {
        return {collapsed ? 40 : 168, collapsed ? kEntryHeightCollapsed : kEntryHeightExpanded};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const bool dark = GlassObservation::isDark(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = selected ? entryTint(dark) : mutedInk(dark);
        const int padding = collapsed ? 4 : 8;
        // Collapsed, the icon is centred; expanded, it starts at the padding. In a collapsed entry
        // 28 high the frame runs from 4 to 24, so the selection fill, 4 larger on each side, just
        // covers the full height.
        QRectF iconRect(collapsed ? (width() - kIconFrame) / 2.0 : padding,
                        (height() - kIconFrame) / 2.0, kIconFrame, kIconFrame);
        if (collapsed && selected) {
            QColor fill = Tokens::Palette::accent.resolved(dark);
            fill.setAlphaF(0.22);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(iconRect.adjusted(-4, -4, 4, 4), 8, 8);
        }
        const QRectF artRect = iconRect.adjusted(2, 2, -2, -2);
        const qreal scale = devicePixelRatioF();
        // The artwork is rendered at device resolution: a 16 by 16 area at scale 2 gives a 32 by
        // 32 image, and setting the ratio afterwards makes it draw at 16 by 16 again.
        QImage art = SurfaceLauncherRailRules::tintedArtwork(
            SurfaceLauncherRailRules::artworkResource(icon, systemImage),
            (artRect.size() * scale).toSize(), ink);
        if (!art.isNull()) {
            art.setDevicePixelRatio(scale);
            painter.drawImage(artRect.topLeft(), art);
        } else {
            // No drawing of this symbol: the title's initial in a rounded square.
            painter.setPen(QPen(ink, 1.2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(iconRect.adjusted(2, 2, -2, -2), 5, 5);
            QFont initial = font();
            initial.setPointSizeF(8.5);
            initial.setBold(true);
            painter.setFont(initial);
            painter.drawText(iconRect, Qt::AlignCenter, text().left(1).toUpper());
        }
        const QColor warn = Tokens::StatusInk::warn.resolved(dark);
        const QColor info = Tokens::StatusInk::info.resolved(dark);
        painter.setPen(Qt::NoPen);
        if (collapsed) {
            // Collapsed there is no room for text, so counts shrink to dots at the icon's top
            // right corner. The update dot sits 6 lower; the inbox dot shares the low-quota spot,
            // but surfaceEntry() sets those two marks on different surfaces.
            QPointF corner = iconRect.topRight() + QPointF(4, -4);
            if (lowQuota) {
                painter.setBrush(warn);
                painter.drawEllipse(corner, kMarkSize / 2.0, kMarkSize / 2.0);
            }
            if (update) {
                painter.setBrush(Tokens::StatusInk::err.resolved(dark));
                painter.drawEllipse(corner + QPointF(0, 6), 3, 3);
            }
            if (inboxCount > 0) {
                painter.setBrush(info);
                painter.drawEllipse(corner, kInboxDotSize / 2.0, kInboxDotSize / 2.0);
            }
            return;
        }
        QFont titleFont = font();
        titleFont.setPointSizeF(9.5);
        titleFont.setWeight(selected ? QFont::DemiBold : QFont::Normal);
        painter.setFont(titleFont);
        painter.setPen(ink);
        const qreal textLeft = iconRect.right() + 8;
        // This is the free edge: each mark is placed against it and then moves it left by its own
        // width plus a gap of 4, so the order of the blocks sets the order on screen. In an entry
        // 168 wide it starts at 160; a capsule 20 wide covers 140 to 160 and leaves 136.
        qreal right = width() - padding;
        // Marks from the trailing edge: inbox capsule, agent badge, update dot, low-quota dot.
        if (const std::optional<QString> capsule =
                SurfaceLauncherRailRules::inboxCapsuleText(inboxCount)) {
            QFont small = font();
            small.setPointSizeF(8.5);
            const qreal w = QFontMetricsF(small).horizontalAdvance(*capsule) + 8;
            QRectF capsuleRect(right - w, (height() - 16) / 2.0, w, 16);
            QColor fill = Tokens::Palette::accent.resolved(dark);
            fill.setAlphaF(0.22);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(capsuleRect, 8, 8);
            painter.setPen(info);
            painter.setFont(small);
            painter.drawText(capsuleRect, Qt::AlignCenter, *capsule);
            painter.setFont(titleFont);
            right = capsuleRect.left() - 4;
        }
        // surfaceEntry() puts a transparent button over this badge at fixed offsets, so a change
        // of its place or size here needs one there too.
        if (agentAsk > 0) {
            QFont small = font();
            small.setPointSizeF(8.5);
            const QString label = u"? "_s + QString::number(agentAsk);
            const qreal w = QFontMetricsF(small).horizontalAdvance(label) + 8;
            QRectF badge(right - w, (height() - 16) / 2.0, w, 16);
            painter.setPen(Qt::NoPen);
            QColor fill = warn;
            fill.setAlphaF(0.2);
            painter.setBrush(fill);
            painter.drawRoundedRect(badge, 8, 8);
            painter.setPen(warn);
            painter.setFont(small);
            painter.drawText(badge, Qt::AlignCenter, label);
            painter.setFont(titleFont);
            right = badge.left() - 4;
        }
        painter.setPen(Qt::NoPen);
        if (update) {
            painter.setBrush(Tokens::StatusInk::err.resolved(dark));
            painter.drawEllipse(QPointF(right - 3, height() / 2.0), 3, 3);
            right -= 10;
        }
        if (lowQuota) {
            painter.setBrush(warn);
            painter.drawEllipse(QPointF(right - 2, height() / 2.0), 2, 2);
            right -= 8;
        }
        painter.setPen(ink);
        // Marks win over the title: what they leave is its width, held at 0 or more so that a
        // crowded entry elides the title instead of getting a negative rectangle.
        const QRectF titleRect(textLeft, 0, std::max(0.0, right - textLeft), height());
        painter.drawText(
            titleRect, Qt::AlignVCenter | Qt::AlignLeft,
            QFontMetricsF(titleFont).elidedText(text(), Qt::ElideRight, titleRect.width()));
    }
};

// Default for clearToken, run at sign-out. It removes the legacy token file besides clearing the
// store; the result of remove() is ignored, so a file that does not exist changes nothing.
void clearStoredToken()
{
    RelayClientCore::RelayAuthTokenStore::clear();
    QFile::remove(RelayClientCore::RelayAuthTokenStore::legacyTokenFilePath());
}

} // namespace

// Fills each dependency left empty with its shared default, so a caller can replace just the ones
// it needs. This comes before the rest because the session is read and the signals are connected
// right after.
SurfaceLauncherRail::SurfaceLauncherRail(Objects objects, QWidget *parent)
    : QWidget(parent), m_objects(std::move(objects))
{
    setObjectName(u"surface-launcher-rail"_s);
    if (!m_objects.defaults)
        m_objects.defaults = DesktopIsolationCore::DesktopIsolation::defaults();
    if (!m_objects.flag)
        m_objects.flag = &LocalServersFeatureFlag::shared();
    if (!m_objects.badges)
        m_objects.badges = &SidebarBadgeCounts::shared();
    if (!m_objects.session)
        m_objects.session = &AccountSession::shared();
    if (!m_objects.router)
        m_objects.router = &MainWindowRouter::shared();
    if (!m_objects.focusBus)
        m_objects.focusBus = &TerminalFocusBus::shared();
    if (!m_objects.coordinator)
        m_objects.coordinator = &FirstLaunchPresentationCoordinator::shared();
    if (!m_objects.clearToken)
        m_objects.clearToken = clearStoredToken;
    if (!m_objects.wallpaper)
        m_objects.wallpaper = &MacTerminalWallpaperSettings::shared();
    if (!m_objects.compactTeams)
        m_objects.compactTeams = &CompactRailTeamStore::shared();
    m_accountID = m_objects.session->accountID();
    setAccessibleName(text(u"macos.surface_launcher.surface_launcher"_s));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Behind the content, the whole rail; it draws only under a client-drawn title bar.
    m_cornerOverlay = new TitlebarCornerOverlayBackground(this);
    connect(m_objects.wallpaper, &MacTerminalWallpaperSettings::changed, this,
            &SurfaceLauncherRail::scheduleRebuild);
    connect(m_objects.compactTeams, &CompactRailTeamStore::itemsChanged, this,
            &SurfaceLauncherRail::scheduleRebuild);
    connect(m_objects.flag, &LocalServersFeatureFlag::enabledChanged, this,
            &SurfaceLauncherRail::scheduleRebuild);
    connect(m_objects.badges, &SidebarBadgeCounts::inboxChanged, this,
            &SurfaceLauncherRail::scheduleRebuild);
    connect(m_objects.badges, &SidebarBadgeCounts::agentAskChanged, this,
            &SurfaceLauncherRail::scheduleRebuild);
    connect(m_objects.session, &AccountSession::identityStateChanged, this,
            &SurfaceLauncherRail::scheduleRebuild);
    // signOut() zeroes the counts by itself and does not touch m_accountID. A sign-in whose id
    // equals the remembered one leaves the counts as they are.
    connect(m_objects.session, &AccountSession::accountDidSignIn, this, [this] {
        // Every change of the signed-in account zeroes the counts of the previous one.
        if (m_objects.session->accountID() != m_accountID) {
            m_accountID = m_objects.session->accountID();
            resetBadgeCounts();
        }
        scheduleRebuild();
    });
    rebuild();
}

SurfaceLauncherRail::~SurfaceLauncherRail() = default;

void SurfaceLauncherRail::setTopSafeAreaInset(double inset)
{
    m_cornerOverlay->setMeasuredTopInset(inset);
}

QColor SurfaceLauncherRail::titlebarCornerColor() const
{
    bool isNumber = false;
    double transparency =
        m_objects.defaults->value(QString::fromLatin1(DesignPreferences::kBackdropTransparencyKey))
            .toDouble(&isNumber);
    // A value that is absent or does not convert to a number falls back to the default, so it is
    // not taken as transparency 0.
    if (!isNumber)
        transparency = DesignPreferences::kDefaultBackdropTransparency;
    return SurfaceLauncherRailRules::titlebarCornerColor(
        GlassEnvironment::flag(this, GlassEnvironment::Key::continuousTerminalGlass),
        m_objects.wallpaper->glassWallpaperActive(), GlassObservation::isDark(this), transparency,
        m_objects.wallpaper->luminance());
}

bool SurfaceLauncherRail::isCollapsed() const
{
    return m_objects.defaults->boolValue(QString::fromLatin1(kCollapsedKey)).value_or(false);
}

bool SurfaceLauncherRail::isTeamsSidebarHidden() const
{
    return m_objects.defaults->boolValue(QString::fromLatin1(kTeamsSidebarHiddenKey))
        .value_or(false);
}

// Text of the account button. Signed out it offers sign-in; signed in it shares accountHelp(),
// which has a name only once the identity is validated and uses the general account text until
// then.
QString SurfaceLauncherRail::accountTitle() const
{
    if (!m_objects.session->isSignedIn())
        return text(u"macos.sidebar.sign_in"_s);
    return accountHelp();
}

QString SurfaceLauncherRail::accountHelp() const
{
    const AccountSession::IdentityState state = m_objects.session->identityState();
    if (state.kind == AccountSession::IdentityState::Kind::validated)
        return state.identity.shownName();
    return text(u"macos.sidebar.account"_s);
}

QString SurfaceLauncherRail::toggleHelp() const
{
    return text(SurfaceLauncherRailRules::toggleHelpKey(m_selectedSurfaceID, isCollapsed(),
                                                        isTeamsSidebarHidden()));
}

// Drives the highlight and also the meaning of the toggle button. Like the setters below, it
// returns early on an equal value, so repeated pushes cost no rebuild.
void SurfaceLauncherRail::setSelectedSurfaceID(const QString &id)
{
    if (m_selectedSurfaceID == id)
        return;
    m_selectedSurfaceID = id;
    scheduleRebuild();
}

void SurfaceLauncherRail::setPaired(bool paired)
{
    if (m_paired == paired)
        return;
    m_paired = paired;
    scheduleRebuild();
}

void SurfaceLauncherRail::setEngineHasLowQuota(bool low)
{
    if (m_engineHasLowQuota == low)
        return;
    m_engineHasLowQuota = low;
    scheduleRebuild();
}

void SurfaceLauncherRail::setShowsUpdateOffer(bool shows)
{
    if (m_showsUpdateOffer == shows)
        return;
    m_showsUpdateOffer = shows;
    scheduleRebuild();
}

// Flips one of two stored settings: the teams sidebar on the terminal viewer, the rail's own width
// elsewhere. A value not yet stored counts as off, so the first press turns it on, that is hidden
// or collapsed.
void SurfaceLauncherRail::toggleSidebar()
{
    const QString key = QString::fromLatin1(
        m_selectedSurfaceID == u"terminal-viewer"_s ? kTeamsSidebarHiddenKey : kCollapsedKey);
    const bool on = !m_objects.defaults->boolValue(key).value_or(false);
    if (m_selectedSurfaceID == u"terminal-viewer"_s)
        TeamsSidebarPreferences(m_objects.defaults).setHidden(on); // the viewer follows at once
    else
        m_objects.defaults->setValue(key, on);
    // The rail connects to no change signal of the defaults, so it has to rebuild here itself.
    // Doing it at once is possible because the toggle's click arrives queued.
    rebuild();
}

// Signed out, pairing has to wait: the continuation is handed to the coordinator before the
// sign-in page opens. It captures the router and not the rail, so it does not depend on the rail
// still existing.
void SurfaceLauncherRail::connectPhone()
{
    if (m_objects.session->isSignedIn()) {
        m_objects.router->select(u"pair-qr-admission"_s);
        return;
    }
    MainWindowRouter *router = m_objects.router;
    m_objects.coordinator->afterSignIn([router] { router->select(u"pair-qr-admission"_s); });
    m_objects.router->select(u"sign-in"_s);
}

// Asks before signing out. open() does not block, so the signal below goes out while the dialog is
// open, and the outcome comes later through the button's click. The dialog deletes itself on
// closing.
void SurfaceLauncherRail::confirmSignOut()
{
    auto *dialog =
        new QMessageBox(QMessageBox::NoIcon, text(u"macos.sidebar.sign_out_confirm"_s),
                        text(u"macos.sidebar.sign_out_confirm"_s), QMessageBox::NoButton, this);
    dialog->setObjectName(u"sign-out-confirmation"_s);
    dialog->setInformativeText(
        text(u"macos.surface_launcher.this_mac_keeps_working_locally_you_ll_just"_s));
    QPushButton *signOutButton =
        dialog->addButton(text(u"macos.surface_launcher.sign_out"_s), QMessageBox::DestructiveRole);
    signOutButton->setObjectName(u"sign-out-confirm"_s);
    QPushButton *cancel =
        dialog->addButton(text(u"macos.crew_control_view.cancel"_s), QMessageBox::RejectRole);
    cancel->setObjectName(u"sign-out-cancel"_s);
    // Return picks Cancel, so signing out takes a deliberate choice.
    dialog->setDefaultButton(cancel);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(signOutButton, &QAbstractButton::clicked, this, &SurfaceLauncherRail::signOut);
    dialog->open();
    emit signOutConfirmationShown(dialog);
}

// The token goes first, then the session, then the counts, and navigation comes last. A rebuild
// asked for on the way is deferred by scheduleRebuild() to a later turn of the event loop instead
// of running between these steps.
void SurfaceLauncherRail::signOut()
{
    m_objects.clearToken();
    m_objects.session->signOut();
    resetBadgeCounts();
    m_objects.router->select(u"account-board"_s);
}

// The compact list stands in for the teams sidebar, so it needs that sidebar hidden, the rail
// collapsed and at least one team to show.
bool SurfaceLauncherRail::showsCompactTeams() const
{
    return isCollapsed() && isTeamsSidebarHidden() && !m_objects.compactTeams->items().isEmpty();
}

// The focus request goes out even when the terminal viewer is already open; only the page change
// is skipped then, or when no onSelect is set.
void SurfaceLauncherRail::selectCompactTeam(const CompactRailTeamItem &item)
{
    TerminalFocusBus::Request request;
    request.paneId = item.targetPaneId;
    request.persist = true;
    m_objects.focusBus->request(request);
    if (m_selectedSurfaceID == u"terminal-viewer"_s || !onSelect)
        return;
    if (const std::optional<VaskelSurface> terminal = VaskelSurfaces::surface(u"terminal-viewer"_s))
        onSelect(*terminal);
}

// Opens the viewer in any case, but asks for focus only if a pane id is known. The question id
// travels along and may be absent.
void SurfaceLauncherRail::openAgentQuestion()
{
    m_objects.router->select(u"terminal-viewer"_s);
    if (const std::optional<QString> pane = m_objects.badges->agentAskPaneId()) {
        TerminalFocusBus::Request request;
        request.paneId = pane;
        request.askId = m_objects.badges->agentAskId();
        m_objects.focusBus->request(request);
    }
}

void SurfaceLauncherRail::resetBadgeCounts()
{
    m_objects.badges->resetAccountCounts();
}

void SurfaceLauncherRail::scheduleRebuild()
{
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    // One rebuild per turn of the event loop, however many inputs changed in it; never from
    // inside the click of a child that the rebuild replaces.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so that a change reported during it schedules another one
        // instead of being lost. Passing the rail as context drops the timer if the rail is
        // destroyed first.
        m_rebuildPending = false;
        rebuild();
    });
}

// Makes the content anew from the current state: width, overlay colour, then the column from
// header to account button. The helpers read isCollapsed() again for themselves; nothing here
// changes the setting in between, so their sizes agree with the margins chosen below.
void SurfaceLauncherRail::rebuild()
{
    // Every control connects to the rail queued, so none is running its own click here.
    delete m_content;
    const bool collapsed = isCollapsed();
    setFixedWidth(collapsed ? kCollapsedWidth : kExpandedWidth);
    m_cornerOverlay->setColor(titlebarCornerColor());
    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setSpacing(4);
    column->setContentsMargins(collapsed ? 2 : 8, 0, collapsed ? 2 : 8, 8);

    const auto sectionHeader = [&](const QString &key) {
        if (collapsed)
            return;
        auto *label = new QLabel(text(key));
        label->setObjectName(u"rail-header-"_s + key);
        QFont font = label->font();
        font.setPointSizeF(8.5);
        label->setFont(font);
        label->setForegroundRole(QPalette::PlaceholderText);
        label->setContentsMargins(8, 12, 8, 0);
        column->addWidget(label);
    };

    column->addWidget(header());
    sectionHeader(u"macos.sidebar.work"_s);
    for (const VaskelSurface &surface : VaskelSurfaces::workSurfaces()) {
        column->addWidget(surfaceEntry(surface));
        if (surface.id == u"terminal-viewer"_s && showsCompactTeams()) {
            auto *teams = new CompactRailTeamSwitcher(
                m_objects.compactTeams->items(),
                [this](const CompactRailTeamItem &item) {
                    // The switcher goes with the rebuild its choice may cause.
                    QTimer::singleShot(0, this, [this, item] { selectCompactTeam(item); });
                });
            teams->setObjectName(u"rail-compact-teams"_s);
            column->addWidget(teams, 0, Qt::AlignHCenter);
        }
    }
    sectionHeader(u"macos.sidebar.this_mac"_s);
    for (const VaskelSurface &surface : VaskelSurfaces::thisMacSurfaces(m_objects.flag->enabled()))
        column->addWidget(surfaceEntry(surface));
    column->addStretch();
    if (!m_paired)
        column->addWidget(connectPhoneEntry());
    if (const std::optional<VaskelSurface> settings = VaskelSurfaces::surface(u"settings"_s))
        column->addWidget(surfaceEntry(*settings));
    auto *hairline = new QWidget;
    hairline->setObjectName(u"rail-hairline"_s);
    hairline->setFixedHeight(1);
    hairline->setAutoFillBackground(true);
    hairline->setBackgroundRole(QPalette::Mid);
    column->addWidget(hairline);
    column->addWidget(accountMenu());
    layout()->addWidget(m_content);
    // A child created under a parent that is already visible starts hidden, so a rebuild has to
    // show the new content.
    m_content->show();
}

QWidget *SurfaceLauncherRail::header()
{
    const bool collapsed = isCollapsed();
    auto *row = new QWidget;
    row->setFixedHeight(34);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(collapsed ? 4 : 8, 0, collapsed ? 4 : 8, 2);
    if (!collapsed) {
        auto *name = new QLabel(QString::fromUtf8(BrivaneCore::BrandKit::displayName));
        name->setObjectName(u"rail-product-name"_s);
        QFont font = name->font();
        font.setPointSizeF(10.5);
        font.setWeight(QFont::DemiBold);
        name->setFont(font);
        layout->addWidget(name);
        layout->addStretch();
    }
    auto *toggle = new QToolButton;
    toggle->setObjectName(u"sidebar-toggle"_s);
    toggle->setAutoRaise(true);
    toggle->setFixedSize(28, 28);
    toggle->setText(u"◧"_s);
    toggle->setToolTip(toggleHelp());
    toggle->setAccessibleName(toggleHelp());
    // Queued, because toggleSidebar() rebuilds at once and would otherwise delete this button
    // inside its own click.
    connect(toggle, &QToolButton::clicked, this, &SurfaceLauncherRail::toggleSidebar,
            Qt::QueuedConnection);
    layout->addWidget(toggle, 0, collapsed ? Qt::AlignHCenter : Qt::AlignRight);
    return row;
}

QWidget *SurfaceLauncherRail::surfaceEntry(const VaskelSurface &surface)
{
    const bool collapsed = isCollapsed();
    auto *entry = new RailEntry;
    entry->setObjectName(u"sidebar-"_s + surface.id);
    const QString title = text(surface.titleKey);
    entry->setText(title);
    entry->icon = surface.icon;
    entry->systemImage = surface.systemImage;
    entry->collapsed = collapsed;
    entry->selected = SurfaceLauncherRailRules::isEntrySelected(surface.id, m_selectedSurfaceID);
    entry->lowQuota = surface.id == u"ai-engine-hub"_s && m_engineHasLowQuota;
    entry->update = surface.id == u"settings"_s && m_showsUpdateOffer;
    if (surface.id == u"inbox"_s) {
        entry->inboxCount = m_objects.badges->inbox();
        // Collapsed, the question mark button below stands in for this badge, so the entry gets no
        // count.
        entry->agentAsk = collapsed ? 0 : m_objects.badges->agentAsk();
    }
    entry->setFixedHeight(collapsed ? kEntryHeightCollapsed : kEntryHeightExpanded);
    entry->setEnabled(surface.id != u"local-servers"_s || m_objects.flag->enabled());
    QString help = title;
    if (const std::optional<QString> label = surface.shortcutLabel())
        help += u" ("_s + *label + u")"_s;
    entry->setToolTip(help);
    entry->setAccessibleName(title);
    // The low-quota dot is visual only, so its meaning is also given to assistive tools in words.
    entry->setAccessibleDescription(entry->lowQuota ? text(u"ai-engine.low"_s) : QString());
    // The lambda holds its own copy of the surface, because the call arrives after the click, when
    // the caller's reference is long out of use.
    connect(
        entry, &QAbstractButton::clicked, this,
        [this, surface] {
            if (onSelect)
                onSelect(surface);
        },
        Qt::QueuedConnection);

    // Tests the count itself and not the entry's agentAsk, which is 0 when collapsed. As a child
    // of the entry, the button takes clicks on its area before the entry does.
    if (surface.id == u"inbox"_s && m_objects.badges->agentAsk() >= 1) {
        // The agent-question shortcut: over the badge when expanded, in the icon's corner when
        // collapsed. It opens the terminal viewer, not the inbox.
        auto *shortcut = new QToolButton(entry);
        shortcut->setObjectName(u"sidebar-inbox-agent-ask"_s);
        shortcut->setAutoRaise(true);
        shortcut->setToolTip(text(u"macos.agent_ask.open_from_inbox"_s));
        shortcut->setAccessibleName(text(u"macos.agent_ask.open_from_inbox"_s));
        connect(shortcut, &QToolButton::clicked, this, &SurfaceLauncherRail::openAgentQuestion,
                Qt::QueuedConnection);
        if (collapsed) {
            shortcut->setText(u"?"_s);
            // The entry is kCollapsedWidth less the column margins of 2 on both sides; the further
            // 18 is the button's width of 14 plus 4 to the edge.
            shortcut->setGeometry(kCollapsedWidth - 4 - 18, 0, 14, 14);
        } else {
            shortcut->setStyleSheet(u"QToolButton { background: transparent; border: none; }"_s);
            // Fixed offsets for a badge painted with measured text: 8 is the entry's padding, and
            // 32 makes room for the inbox capsule as well. The 16 taken off the width below is the
            // column's two margins of 8, and a top of 8 with height 16 centres the button in the
            // entry, which is 32 high.
            const int trailing = entry->inboxCount > 0 ? 32 : 8;
            const int badgeWidth = 30;
            shortcut->setGeometry(kExpandedWidth - 16 - trailing - badgeWidth, 8, badgeWidth, 16);
        }
    }
    return entry;
}

QWidget *SurfaceLauncherRail::connectPhoneEntry()
{
    const bool collapsed = isCollapsed();
    auto *button =
        new QPushButton(collapsed ? QString() : text(u"macos.phone_discovery.connect_phone"_s));
    button->setObjectName(u"rail-connect-phone"_s);
    button->setFixedHeight(28);
    button->setToolTip(text(u"macos.phone_discovery.connect_phone"_s));
    button->setAccessibleName(text(u"macos.phone_discovery.connect_phone"_s));
    const bool dark = GlassObservation::isDark(this);
    const QColor accent = Tokens::Palette::accent.resolved(dark);
    QColor fill = accent;
    fill.setAlphaF(0.1);
    // HexArgb keeps the fill's alpha; the plain name() form would drop it and paint the accent at
    // full strength.
    button->setStyleSheet(
        u"QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 12px; "
        "text-align: %4; padding: 0 8px; }"_s.arg(accent.name(), fill.name(QColor::HexArgb),
                                                  Tokens::Palette::borderSoft.resolved(dark).name(),
                                                  collapsed ? u"center"_s : u"left"_s));
    button->setIcon(
        railIcon(SurfaceLauncherRailRules::artworkResource({}, u"iphone"_s), accent, 16));
    button->setIconSize(QSize(16, 16));
    connect(button, &QPushButton::clicked, this, &SurfaceLauncherRail::connectPhone,
            Qt::QueuedConnection);
    return button;
}

QWidget *SurfaceLauncherRail::accountMenu()
{
    const bool collapsed = isCollapsed();
    const bool signedIn = m_objects.session->isSignedIn();
    auto *button = new QToolButton;
    button->setObjectName(u"sidebar-account"_s);
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setFixedHeight(36);
    if (!collapsed)
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const QString title = accountTitle();
    button->setToolButtonStyle(collapsed ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    button->setIcon(railIcon(SurfaceLauncherRailRules::artworkResource(u"tabAccount"_s, {}),
                             mutedInk(GlassObservation::isDark(this)), 18));
    button->setIconSize(QSize(18, 18));
    if (signedIn) {
        // A long e-mail gives way in its middle, so the online mark stays.
        const QString online = u"  ● "_s + text(u"macos.sidebar.online"_s);
        const QFontMetrics metrics(button->font());
        // Width left for the name: the rail less both column margins (16), less the icon of 18 and
        // 4 more (22), less the online mark. With 60 for the mark, kExpandedWidth - 98 remains.
        const int room = kExpandedWidth - 16 - 22 - metrics.horizontalAdvance(online);
        button->setText(metrics.elidedText(title, Qt::ElideMiddle, room) + online);
    } else {
        button->setText(title);
    }
    if (collapsed)
        button->setStyleSheet(u"QToolButton::menu-indicator { image: none; }"_s);
    button->setToolTip(accountHelp());
    // setMenu() does not take ownership, so the button is made the parent and the menu goes with
    // it on a rebuild.
    auto *menu = new QMenu(button);
    menu->setObjectName(u"sidebar-account-menu"_s);
    if (signedIn) {
        QAction *signOutAction = menu->addAction(text(u"macos.surface_launcher.sign_out"_s));
        signOutAction->setObjectName(u"sidebar-account-sign-out"_s);
        connect(signOutAction, &QAction::triggered, this, &SurfaceLauncherRail::confirmSignOut,
                Qt::QueuedConnection);
    } else {
        QAction *signIn = menu->addAction(text(u"macos.sidebar.sign_in"_s));
        signIn->setObjectName(u"sidebar-account-sign-in"_s);
        connect(
            signIn, &QAction::triggered, this, [this] { m_objects.router->select(u"sign-in"_s); },
            Qt::QueuedConnection);
    }
    button->setMenu(menu);
    return button;
}

void SurfaceLauncherRail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const bool dark = GlassObservation::isDark(this);
    painter.fillRect(rect(), Tokens::Palette::bgElevated.resolved(dark));
    // The border is painted inside the fixed width, so it takes no space in the layout.
    painter.fillRect(QRectF(width() - 0.5, 0, 0.5, height()),
                     Tokens::Palette::borderSoft.resolved(dark));
}

void SurfaceLauncherRail::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The overlay is outside the layout, so it has to follow the size by hand; lower() keeps it
    // beneath the content.
    m_cornerOverlay->setGeometry(rect());
    m_cornerOverlay->lower();
}

void SurfaceLauncherRail::changeEvent(QEvent *event)
{
    // Texts are looked up when the controls are built, so a new language needs a rebuild.
    if (event->type() == QEvent::LanguageChange)
        scheduleRebuild();
    QWidget::changeEvent(event);
}

} // namespace VaskelDesktop

#include "moc_SurfaceLauncherRail.cpp"
