#pragma once

#include "Terminal/MacRealTermState.h"

#include <BrivaneCore/TerminalProtocol.h>
#include <DaemonProvisionCore/SocketReadinessWait.h>

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace VaskelDesktop {

struct PasteboardContent;

/// The key by which a terminal surface, its exits and its takeover decisions are known. Exits
/// use the pane identity: no binding.
struct MacTerminalSurfaceIdentity
{
    QString paneId;
    std::optional<qint64> daemonId;
    std::optional<QString> inboxManagerBinding;

    bool operator==(const MacTerminalSurfaceIdentity &) const = default;
};

/// Shared between a surface and the coordinators of its web views; main thread.
struct MacTakeoverControlBridge
{
    /// Installed by the coordinator: takes the pane back for this device.
    std::function<void()> requestTakeover;
    std::function<void(const BrivaneCore::TerminalProtocol::ExitPayload &exit,
                       const MacTerminalSurfaceIdentity &identity)>
        onViewerExit;
    /// Another device took control; `elsewhere` when it happened while this viewer was away.
    /// The pane goes on streaming read-only.
    std::function<void(bool elsewhere, const std::optional<QDateTime> &cooldownUntil)> onDisplaced;
    std::function<void(const QString &mode)> onAuthoritativeMode;
};

/// The page's scroll report.
struct TerminalScrollState
{
    bool atBottom = true;
    qint64 linesAbove = 0;
    bool alternate = false;
    bool mouseReporting = false;

    bool operator==(const TerminalScrollState &) const = default;
};

/// What a surface asks of its live terminal view, rebuilt on every update; the coordinator
/// takes each group of fields when it is handed a new value.
struct MacRealTerminalWebView
{
    bool darkScheme = true;
    /// "plimsor.terminalColorPalette"; an unknown name is the automatic palette.
    QString terminalColorPaletteRaw = QStringLiteral("automatic");
    double terminalTransparency = 0.7;
    double terminalWallpaperOpacity = 0.476;
    QString paneId;
    /// Absent for a pane of this machine.
    std::optional<qint64> daemonId;
    std::optional<QString> expectedTmuxEpoch;
    std::optional<QString> inboxManagerBinding;
    double fontSize = 13;
    bool fixedFontSize = true;
    qint64 historyLimit = 2000;
    double scrollSensitivity = 1.0;
    bool isActive = true;
    bool permitsHiddenMirror = false;
    /// Asks for the takeover: input ownership, the pane sized to the view.
    bool expandWidth = false;
    std::shared_ptr<MacTakeoverControlBridge> takeoverBridge;
    bool takesOverOnMount = false;
    bool terminalMode = false;
    bool keyboardInputEnabled = true;
    bool appForeground = true;
    bool wallpaperActive = false;

    std::function<void(const MacRealTermState &state)> onState;
    std::function<void()> onFirstPaint;
    std::function<void(bool active)> onCopyModeEvent;
    std::function<void(const TerminalScrollState &state)> onScrollStateChange;
    std::function<void(bool veiled)> onAtomicRevealChange;
    std::function<void(bool refused)> onInputRefusedChange;
    /// Takes a paste of copied files or images from the clipboard; false leaves it to the
    /// terminal. Absent: the terminal pastes everything itself.
    std::function<bool(const PasteboardContent &content)> onLocalPaste;
    /// Makes sure this machine's daemon runs (the host's business); asked when the local
    /// attach fails with a stream error. Absent: no such check.
    std::function<QCoro::Task<DaemonProvisionCore::DaemonReadinessOutcome>()> ensureDaemonRunning;
};

} // namespace VaskelDesktop
