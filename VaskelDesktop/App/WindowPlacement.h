#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QScreen;
class QWidget;

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

/// Saves a window's frame with the screen it was on and puts the window back on that screen (or
/// on the best remaining one) next time. Frames are in global coordinates. Main thread only.
class DesktopWindowPlacement
{
public:
    /// Whose placement; each role's raw value is its preferences key.
    enum class Role { Main, Terminal };

    /// A screen told apart from the others: `id` is made of its name, model and serial number.
    struct Display
    {
        QString id;
        QRectF visibleFrame; ///< the screen's available geometry
        friend bool operator==(const Display &, const Display &) = default;
    };

    /// One current screen: its display (none when it cannot be told apart) and visible frame.
    struct Screen
    {
        std::optional<Display> display;
        QRectF visibleFrame;
    };

    /// The stored record, JSON under the role's key: "frame" [[x, y], [width, height]],
    /// "displayID" and "displayOrigin" [x, y] (both left out when the screen was not known).
    struct SavedFrame
    {
        QRectF frame;
        std::optional<QString> displayID;
        std::optional<QPointF> displayOrigin;

        QString encoded() const;
        /// None when `text` is not such a record.
        static std::optional<SavedFrame> decoded(const QString &text);
        friend bool operator==(const SavedFrame &, const SavedFrame &) = default;
    };

    /// What placement reads of the window system; tests give fixed screens.
    struct Platform
    {
        /// The current screens in the system's order.
        std::function<QList<Screen>()> screens;
        /// The screen a window is on; none when it has none.
        std::function<std::optional<Screen>(const QWidget *window)> screenOf;
        /// False where the window system places windows itself (Wayland): only the size is
        /// restored there.
        bool restoresPosition = true;
    };

    /// A placement for `role` kept in `defaults`, on the running window system by default.
    DesktopWindowPlacement(Role role, std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                           Platform platform = qtPlatform());

    /// "mainWindowPlacement" or "floatingTerminalPlacement".
    static QString rawValue(Role role);
    /// The role whose raw value is `raw`; none for any other text.
    static std::optional<Role> role(const QString &raw);

    Role role() const { return m_role; }

    /// Stores the window's frame and screen. Nothing is stored for a full-screen or minimized
    /// window, or one without area.
    void saveFrame(const QWidget *window) const;
    /// Applies the saved placement to `window`; false (window untouched) when nothing usable is
    /// saved, and the caller then centres the window.
    bool restoreFrame(QWidget *window) const;

    /// Where `saved` goes among `screens`: kept relative to its display when that display is
    /// still there, else fitted into the best visible frame, else unchanged.
    static QRectF restoredFrame(const SavedFrame &saved, const QList<Screen> &screens);
    /// `rect` moved and shrunk to lie inside `visibleFrame`.
    static QRectF fit(const QRectF &rect, const QRectF &visibleFrame);
    /// The visible frame to fit `rect` into; none when it already lies inside one of them, or
    /// when none has an area.
    static std::optional<QRectF> bestVisibleFrame(const QRectF &rect,
                                                  const QList<QRectF> &visibleFrames);

    /// The display of a Qt screen; none when its name, model and serial number are all empty.
    static std::optional<Display> display(const QScreen *screen);
    /// Qt's screens; on Wayland positions are not restored.
    static Platform qtPlatform();

private:
    Role m_role;
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    Platform m_platform;
};

} // namespace VaskelDesktop
