#pragma once

#include "MainWindow/DesktopOfflineReason.h"

#include <TerminalViewerCore/ViewerState.h>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace VaskelDesktop {

class DesktopOfflineState;
class StableSteamGlass;
class SurfaceEmptyState;

/// The rules of the notices the terminal canvas puts over or in place of the live terminal.
/// Pure.
namespace TerminalCanvasNotices {

/// What the connection notice names: `reason` when given, else the daemon while it is not
/// running, else nothing.
std::optional<DesktopOfflineReason> connectionNoticeReason(
    const TerminalViewerCore::ViewerState &state, std::optional<DesktopOfflineReason> reason);
/// The pane-ended card's tint: over a glass wallpaper 0.38 + 0.24 × (1 − t), t the
/// transparency within 0…1 (1 when not finite); otherwise 0.9.
double paneEndedCardTintOpacity(bool glassWallpaperActive, double wallpaperTransparency);
/// The transparency the canvas hands the pane-ended overlay: 1 − min(o, 1) of the stored
/// surface opacity o; 1 when o is negative or not finite.
double paneEndedTransparency(double storedSurfaceOpacity);
/// The transparency of the canvas cards' glass over a wallpaper: 1 − the stored surface
/// opacity within 0…1 (0 when not finite).
double viewerEmptyStateTransparency(double storedSurfaceOpacity);

} // namespace TerminalCanvasNotices

/// The canvas's offline banner: why the viewer cannot reach its panes, with a retry; nothing
/// (hidden) when there is no reason to name. Main thread.
class CanvasConnectionNotice : public QWidget
{
    Q_OBJECT

public:
    explicit CanvasConnectionNotice(std::function<void()> retry, QWidget *parent = nullptr);

    void setInputs(const TerminalViewerCore::ViewerState &state,
                   std::optional<DesktopOfflineReason> reason);
    /// The reason shown; none while hidden.
    std::optional<DesktopOfflineReason> reason() const { return m_reason; }
    DesktopOfflineState *banner() const { return m_banner; }

private:
    std::function<void()> m_retry;
    std::optional<DesktopOfflineReason> m_reason;
    DesktopOfflineState *m_banner = nullptr;
};

/// One line over the full width telling that the terminal's input is recovering, light text on
/// black. Clicks pass through to the terminal beneath. Main thread.
class TerminalInputRecoveryBanner : public QWidget
{
    Q_OBJECT

public:
    explicit TerminalInputRecoveryBanner(QWidget *parent = nullptr);

    QLabel *label() const { return m_label; }

protected:
    void changeEvent(QEvent *event) override;

private:
    QLabel *m_label = nullptr;
};

/// The card of a canvas state on its surface: over a glass wallpaper a wallpaper-adaptive
/// card at the surface transparency, otherwise the steam glass; nothing while the card is
/// hidden. Main thread.
class ViewerEmptyStateSurface : public QWidget
{
    Q_OBJECT

public:
    explicit ViewerEmptyStateSurface(SurfaceEmptyState *card, QWidget *parent = nullptr);

    /// Reads the wallpaper and the stored surface opacity again.
    void refresh(bool glassWallpaperActive, double storedSurfaceOpacity);
    bool onWallpaper() const { return m_onWallpaper; }
    double transparency() const { return m_transparency; }
    /// Where the card's surface is drawn.
    QRect cardRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SurfaceEmptyState *m_card = nullptr;
    bool m_onWallpaper = false;
    double m_transparency = 1;
};

/// A dimming layer over the whole canvas with the terminal-error card, which offers a retry
/// when one is given. The card's glass follows the wallpaper and the surface transparency
/// read when `refresh` runs. Main thread.
class PaneEndedOverlay : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCardMaxWidth = 420;
    static constexpr int kCardMaxHeight = 280;

    explicit PaneEndedOverlay(QWidget *parent = nullptr);

    /// Sets the retry (none: no button) and reads the wallpaper and transparency again.
    void refresh(std::function<void()> onRefresh, bool glassWallpaperActive,
                 double wallpaperTransparency);
    double cardTintOpacity() const { return m_tintOpacity; }
    SurfaceEmptyState *card() const { return m_card; }
    QWidget *cardFrame() const { return m_frame; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_tintOpacity = 0.9;
    QWidget *m_frame = nullptr; ///< the card's glass, at most 420 by 280, centred
    SurfaceEmptyState *m_card = nullptr;
};

} // namespace VaskelDesktop
