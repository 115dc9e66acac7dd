/*
 * Draws the notices that lie over or replace the live terminal: a state card on glass, an offline
 * banner, an input recovery strip and a dimmed pane-ended card. Pure functions at the top turn
 * viewer state and stored opacity into a reason, a tint or a transparency. The widgets with
 * changing inputs keep the last values given to them, so their owner must call refresh or
 * setInputs again after a change. Painting then works from those kept values and the current light
 * or dark look.
 */
#include "Terminal/TerminalCanvasNotices.h"

#include "GlassChrome/ChromeSurfaces.h"
#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "GlassChrome/GlassPainting.h"
#include "GlassChrome/StableSteamGlass.h"
#include "MainWindow/DesktopOfflineState.h"
#include "MainWindow/SurfaceEmptyState.h"
#include "SharedUI/LanguageManager.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFontModifier.h>
#include <BrivaneUI/DesktopSurfaceRole.h>

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace TerminalCanvasNotices {

std::optional<DesktopOfflineReason> connectionNoticeReason(
    const TerminalViewerCore::ViewerState &state, std::optional<DesktopOfflineReason> reason)
{
    // A given reason wins even while the daemon is not running, so the fallback never hides a more
    // specific cause.
    if (reason)
        return reason;
    if (state.kind == TerminalViewerCore::ViewerState::Kind::DaemonNotRunning)
        return DesktopOfflineReason::Daemon;
    return std::nullopt;
}

double paneEndedCardTintOpacity(bool glassWallpaperActive, double wallpaperTransparency)
{
    if (!glassWallpaperActive)
        return 0.9;
    const double t =
        std::isfinite(wallpaperTransparency) ? std::clamp(wallpaperTransparency, 0.0, 1.0) : 1.0;
    // The more transparent the surface, the thinner the tint: t = 0 gives 0.62, t = 0.5 gives 0.5
    // and t = 1 gives 0.38.
    return 0.38 + 0.24 * (1 - t);
}

// Turns opacity into its opposite: 0.7 gives 0.3 and 1.5 counts as 1, giving 0. A negative or
// non-finite value gives full transparency.
double paneEndedTransparency(double storedSurfaceOpacity)
{
    if (!std::isfinite(storedSurfaceOpacity) || storedSurfaceOpacity < 0)
        return 1;
    return 1 - std::min(storedSurfaceOpacity, 1.0);
}

double viewerEmptyStateTransparency(double storedSurfaceOpacity)
{
    // NaN must be caught before the clamp, which would return it unchanged and pass it on to the
    // painting code.
    if (!std::isfinite(storedSurfaceOpacity))
        return 1;
    return 1 - std::clamp(storedSurfaceOpacity, 0.0, 1.0);
}

} // namespace TerminalCanvasNotices

// ---- canvas state card -----------------------------------------------------------------------

ViewerEmptyStateSurface::ViewerEmptyStateSurface(SurfaceEmptyState *card, QWidget *parent)
    : QWidget(parent), m_card(card)
{
    setObjectName(u"viewer-empty-state"_s);
    GlassObservation::follow(this);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(24, 24, 24, 24);
    card->setMinimumWidth(340);
    card->setMaximumWidth(560);
    // Adding the card to the layout makes it a child of this widget, which then owns it.
    // paintEvent relies on this, since it reads the card's geometry in this widget's coordinates.
    grid->addWidget(card, 0, 0, Qt::AlignCenter);
}

// Only stores the inputs and asks for a repaint; the card's content and size are not touched.
void ViewerEmptyStateSurface::refresh(bool glassWallpaperActive, double storedSurfaceOpacity)
{
    m_onWallpaper = glassWallpaperActive;
    m_transparency = TerminalCanvasNotices::viewerEmptyStateTransparency(storedSurfaceOpacity);
    update();
}

QRect ViewerEmptyStateSurface::cardRect() const
{
    return m_card->geometry();
}

void ViewerEmptyStateSurface::paintEvent(QPaintEvent *)
{
    // isVisibleTo asks whether the card would show if this widget did, so a card hidden on its own
    // leaves no empty glass behind. The geometry is empty until the layout gives the card a size.
    if (!m_card->isVisibleTo(this) || m_card->geometry().isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = GlassObservation::isDark(this);
    const QColor window = BrivaneUI::desktopSurface(BrivaneUI::DesktopSurfaceRole::window, dark);
    const QRectF rect(cardRect());
    // Both branches use the same window colour, tint opacity 0.6 and corner radius 12, so the card
    // keeps its shape when the wallpaper comes or goes. Only this branch uses the stored
    // transparency.
    if (m_onWallpaper) {
        WallpaperAdaptiveLook look;
        look.tint = window;
        look.tintOpacity = 0.6;
        look.cornerRadius = 12;
        look.sheen = true;
        look.transparency = m_transparency;
        paintWallpaperAdaptiveSurface(painter, rect, look, dark,
                                      GlassEnvironment::number(this,
                                                               GlassEnvironment::Key::wallpaperLuminance));
        return;
    }
    GlassPainting::paintSteamGlassBackground(painter, rect, 12, window, 0.6,
                                             DesignPreferences::shared().glassEnabled(), dark,
                                             GlassEnvironment::flag(this,
                                                                    GlassEnvironment::Key::staticRender));
}

// ---- connection notice -----------------------------------------------------------------------

CanvasConnectionNotice::CanvasConnectionNotice(std::function<void()> retry, QWidget *parent)
    : QWidget(parent), m_retry(std::move(retry))
{
    setObjectName(u"canvas-connection-notice"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The daemon reason is just a starting value, as the notice stays hidden until setInputs finds
    // one. The retry may be absent; it is tested because calling an empty std::function throws.
    m_banner = new DesktopOfflineState(DesktopOfflineReason::Daemon, true, [this]() -> QCoro::Task<> {
        if (m_retry)
            m_retry();
        co_return;
    });
    column->addWidget(m_banner);
    hide();
}

void CanvasConnectionNotice::setInputs(const TerminalViewerCore::ViewerState &state,
                                       std::optional<DesktopOfflineReason> reason)
{
    m_reason = TerminalCanvasNotices::connectionNoticeReason(state, reason);
    // The banner gets its new reason before the notice is shown, so it does not appear with the
    // previous one. Without a reason the banner keeps its old text, unseen.
    if (m_reason)
        m_banner->setReason(*m_reason);
    setVisible(m_reason.has_value());
}

// ---- input recovery banner -------------------------------------------------------------------

TerminalInputRecoveryBanner::TerminalInputRecoveryBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"terminal-input-recovery-banner"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A plain QWidget subclass paints a style sheet background only with this attribute. Without
    // it the strip would have no black behind its text. The style sheet selects by object name, so
    // the two must stay equal.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(u"#terminal-input-recovery-banner { background: black; }"_s);
    auto *row = new QVBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    m_label = new QLabel(LanguageManager::localized("terminal.input.recovering"));
    m_label->setObjectName(u"terminal-input-recovery-text"_s);
    m_label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    m_label->setWordWrap(false);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = m_label->palette();
    // Takes the dark variant whatever the current scheme, because the background is always black.
    palette.setColor(QPalette::WindowText, BrivaneUI::DesignTokens::Palette::fgSecondary.dark);
    m_label->setPalette(palette);
    new BrivaneUI::DesktopReadingFontModifier(m_label, BrivaneUI::DesktopReadingFont::reading11());
    row->addWidget(m_label);
}

void TerminalInputRecoveryBanner::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The label holds finished text rather than a key, so it must be looked up again when the
    // language changes.
    if (event->type() == QEvent::LanguageChange)
        m_label->setText(LanguageManager::localized("terminal.input.recovering"));
}

// ---- pane-ended overlay ----------------------------------------------------------------------

PaneEndedOverlay::PaneEndedOverlay(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"pane-ended-overlay"_s);
    GlassObservation::follow(this);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(16, 16, 16, 16);
    m_card = new SurfaceEmptyState({});
    m_card->setObjectName(u"pane-ended-card"_s);
    // Must come last: refresh needs both the layout and the card. It also gives the card its
    // parent, by placing it in the first glass frame.
    refresh({}, false, 1);
}

void PaneEndedOverlay::refresh(std::function<void()> onRefresh, bool glassWallpaperActive,
                               double wallpaperTransparency)
{
    SurfaceEmptyState::Content content;
    content.icon = u"wifi.exclamationmark"_s;
    content.title = LanguageManager::localized("states.terminal.error.title");
    content.message = LanguageManager::localized("states.terminal.error.message");
    // Without a callback the content has no action title and no action. Because content starts
    // afresh on each call, a retry from an earlier call does not linger.
    if (onRefresh) {
        content.actionTitle = LanguageManager::localized("board.page.retry");
        content.action = std::move(onRefresh);
    }
    m_card->setContent(content);
    const double tint =
        TerminalCanvasNotices::paneEndedCardTintOpacity(glassWallpaperActive, wallpaperTransparency);
    // The frame test matters on the first call, where the tint is 0.9 and equals the member's
    // initial value; the tint alone would skip building the glass. Comparing doubles exactly works
    // because equal inputs give the same result.
    if (m_frame && tint == m_tintOpacity)
        return;
    // The card moves onto glass of the new tint.
    m_tintOpacity = tint;
    QWidget *old = m_frame;
    const QColor card = BrivaneUI::desktopSurface(BrivaneUI::DesktopSurfaceRole::card,
                                                  GlassObservation::isDark(this));
    auto *glass = new StableSteamGlass(card, tint, 12);
    glass->setObjectName(u"pane-ended-card-glass"_s);
    glass->setMaximumSize(kCardMaxWidth, kCardMaxHeight);
    // Gives 360 now, and follows the maximum if that is ever lowered below 360.
    glass->setMinimumWidth(std::min(360, kCardMaxWidth));
    auto *column = new QVBoxLayout(glass);
    column->setContentsMargins(0, 0, 0, 0);
    // Moves the card out of the old frame and into the new one. This must happen before the old
    // frame is deleted, or the card would be destroyed with it.
    column->addWidget(m_card);
    static_cast<QGridLayout *>(layout())->addWidget(glass, 0, 0, Qt::AlignCenter);
    m_frame = glass;
    // Qt hides a widget when its parent changes, so the card has to be shown again.
    m_card->show();
    delete old;
}

void PaneEndedOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor dim = BrivaneUI::desktopSurface(BrivaneUI::DesktopSurfaceRole::window,
                                           GlassObservation::isDark(this));
    dim.setAlphaF(0.55f);
    // Children paint after their parent, so the dimming covers what lies beneath the overlay but
    // not the card.
    painter.fillRect(rect(), dim);
}

} // namespace VaskelDesktop

#include "moc_TerminalCanvasNotices.cpp"
