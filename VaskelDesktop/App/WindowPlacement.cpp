/*
 * Turns a window's geometry into a JSON string in the preferences and back into a geometry that
 * fits the screens present now. `saveFrame` records the frame with the identity and origin of its
 * display; `restoreFrame` decodes that record, lets `restoredFrame` choose a place and applies it.
 * The choice itself is plain rectangle arithmetic in `restoredFrame`, `fit` and
 * `bestVisibleFrame`, while contact with Qt's screens goes through the `Platform` functions.
 */
#include "App/WindowPlacement.h"

#include <DesktopIsolationCore/Defaults.h>

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr auto kFrameKey = "frame";
constexpr auto kDisplayIDKey = "displayID";
constexpr auto kDisplayOriginKey = "displayOrigin";

QJsonArray pair(double a, double b)
{
    return QJsonArray{a, b};
}

/// A pair of finite numbers.
std::optional<QPointF> readPair(const QJsonValue &value)
{
    const QJsonArray array = value.toArray();
    if (!value.isArray() || array.size() != 2 || !array[0].isDouble() || !array[1].isDouble())
        return std::nullopt;
    const double a = array[0].toDouble();
    const double b = array[1].toDouble();
    if (!std::isfinite(a) || !std::isfinite(b))
        return std::nullopt;
    return QPointF(a, b);
}

// `isEmpty()` also holds for a zero or negative side, so rectangles that do not meet measure 0
// here.
double area(const QRectF &rect)
{
    return rect.isEmpty() ? 0 : rect.width() * rect.height();
}

} // namespace

// A frame at (10, 20) sized 800 by 600 with no known display becomes
// {"frame":[[10,20],[800,600]]}. `decoded` reads the same layout, so the two must change together.
QString DesktopWindowPlacement::SavedFrame::encoded() const
{
    QJsonObject object{
        {QLatin1StringView(kFrameKey),
         QJsonArray{pair(frame.x(), frame.y()), pair(frame.width(), frame.height())}}};
    if (displayID)
        object.insert(QLatin1StringView(kDisplayIDKey), *displayID);
    if (displayOrigin)
        object.insert(QLatin1StringView(kDisplayOriginKey),
                      pair(displayOrigin->x(), displayOrigin->y()));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<DesktopWindowPlacement::SavedFrame>
DesktopWindowPlacement::SavedFrame::decoded(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // `toArray()` gives an empty array for a missing or non-array value, so the size check covers
    // those cases as well.
    const QJsonArray frame = object.value(QLatin1StringView(kFrameKey)).toArray();
    if (frame.size() != 2)
        return std::nullopt;
    const auto origin = readPair(frame[0]);
    const auto size = readPair(frame[1]);
    if (!origin || !size)
        return std::nullopt;

    SavedFrame saved{QRectF(*origin, QSizeF(size->x(), size->y())), std::nullopt, std::nullopt};
    const QJsonValue displayID = object.value(QLatin1StringView(kDisplayIDKey));
    // An absent display field is fine, but one that is present with the wrong type rejects the
    // whole record. JSON null counts as present, because only a missing key is undefined.
    if (!displayID.isUndefined()) {
        if (!displayID.isString())
            return std::nullopt;
        saved.displayID = displayID.toString();
    }
    const QJsonValue displayOrigin = object.value(QLatin1StringView(kDisplayOriginKey));
    if (!displayOrigin.isUndefined()) {
        saved.displayOrigin = readPair(displayOrigin);
        if (!saved.displayOrigin)
            return std::nullopt;
    }
    return saved;
}

DesktopWindowPlacement::DesktopWindowPlacement(
    Role role, std::shared_ptr<DesktopIsolationCore::Defaults> defaults, Platform platform)
    : m_role(role), m_defaults(std::move(defaults)), m_platform(std::move(platform))
{}

QString DesktopWindowPlacement::rawValue(Role role)
{
    switch (role) {
    case Role::Main:
        return u"mainWindowPlacement"_s;
    case Role::Terminal:
        return u"floatingTerminalPlacement"_s;
    }
    return {};
}

std::optional<DesktopWindowPlacement::Role> DesktopWindowPlacement::role(const QString &raw)
{
    // Searches by raw value, so a new role has to be added to this list as well as to `rawValue`,
    // or its text is never recognised.
    for (const Role candidate : {Role::Main, Role::Terminal}) {
        if (rawValue(candidate) == raw)
            return candidate;
    }
    return std::nullopt;
}

void DesktopWindowPlacement::saveFrame(const QWidget *window) const
{
    // Returning early leaves the last stored normal frame in place, so a window closed in full
    // screen still comes back at its earlier size.
    if (!window || window->isFullScreen() || window->isMinimized())
        return;
    // `geometry()` leaves out the window decorations, as `setGeometry` does in `restoreFrame`;
    // mixing in a decorated frame would shift the window on each save and restore.
    const QRectF frame = window->geometry();
    const std::optional<Screen> screen = m_platform.screenOf(window);
    if (!(frame.width() > 0 && frame.height() > 0))
        return;

    SavedFrame saved{frame, std::nullopt, std::nullopt};
    // Identity and origin are stored together, because `restoredFrame` needs both to follow a
    // display.
    if (screen && screen->display) {
        saved.displayID = screen->display->id;
        saved.displayOrigin = screen->display->visibleFrame.topLeft();
    }
    m_defaults->setValue(rawValue(m_role), saved.encoded());
}

bool DesktopWindowPlacement::restoreFrame(QWidget *window) const
{
    if (!window)
        return false;
    const QVariant stored = m_defaults->value(rawValue(m_role));
    // A missing value is an invalid variant and fails this check, as does a value of another type.
    if (stored.typeId() != QMetaType::QString)
        return false;
    const std::optional<SavedFrame> saved = SavedFrame::decoded(stored.toString());
    if (!saved)
        return false;

    // `toRect()` rounds the stored fractions to whole pixels, which the widget calls take.
    const QRect frame = restoredFrame(*saved, m_platform.screens()).toRect();
    if (m_platform.restoresPosition)
        window->setGeometry(frame);
    else
        window->resize(frame.size());
    return true;
}

// Tries three outcomes in order: follow the saved display, fit into the best visible frame, keep
// the saved frame. Suppose the display's origin was (1920, 0) with the window at (2000, 100), and
// the origin is now (0, 0). The shift is (-1920, 0), so the window goes to (80, 100) before
// fitting.
QRectF DesktopWindowPlacement::restoredFrame(const SavedFrame &saved, const QList<Screen> &screens)
{
    QList<Display> displays;
    QList<QRectF> visibleFrames;
    for (const Screen &screen : screens) {
        // A screen that cannot be told apart is left out of the identity match but still offers
        // its visible frame to the fallback.
        if (screen.display)
            displays << *screen.display;
        visibleFrames << screen.visibleFrame;
    }

    if (saved.displayOrigin && saved.displayID) {
        const auto match = std::find_if(displays.cbegin(), displays.cend(),
                                        [&](const Display &d) { return d.id == *saved.displayID; });
        if (match != displays.cend()) {
            // Keep the window's place relative to its display when the display was rearranged.
            const QPointF shift = match->visibleFrame.topLeft() - *saved.displayOrigin;
            return fit(saved.frame.translated(shift), match->visibleFrame);
        }
    }
    // No result means either that the frame already lies inside a screen or that no screen has an
    // area; in both cases the saved frame is returned as it is.
    if (const auto best = bestVisibleFrame(saved.frame, visibleFrames))
        return fit(saved.frame, *best);
    return saved.frame;
}

// Shrinks first, then clamps the position using the shrunk size. In a visible frame of 1920 by
// 1080 at (0, 0), a rectangle of 400 by 300 at (1800, -50) keeps its size; x becomes 1920 - 400 =
// 1520 and y becomes 0. The inner `std::max` makes the left and top edges win if the two limits
// ever cross.
QRectF DesktopWindowPlacement::fit(const QRectF &rect, const QRectF &visibleFrame)
{
    const double width = std::min(rect.width(), visibleFrame.width());
    const double height = std::min(rect.height(), visibleFrame.height());
    const double x = std::min(std::max(rect.left(), visibleFrame.left()),
                              std::max(visibleFrame.left(), visibleFrame.right() - width));
    const double y = std::min(std::max(rect.top(), visibleFrame.top()),
                              std::max(visibleFrame.top(), visibleFrame.bottom() - height));
    return QRectF(x, y, width, height);
}

std::optional<QRectF> DesktopWindowPlacement::bestVisibleFrame(const QRectF &rect,
                                                               const QList<QRectF> &visibleFrames)
{
    // Frames without area are dropped first, so `largest` below always has an element 0 to start
    // from.
    QList<QRectF> usable;
    std::copy_if(visibleFrames.cbegin(), visibleFrames.cend(), std::back_inserter(usable),
                 [](const QRectF &frame) { return frame.width() > 0 && frame.height() > 0; });
    if (usable.isEmpty())
        return std::nullopt;
    if (std::any_of(usable.cbegin(), usable.cend(),
                    [&rect](const QRectF &frame) { return frame.contains(rect); }))
        return std::nullopt;

    // The earliest frame wins among equals, so only a strictly larger one replaces it.
    const auto largest = [&usable](auto measure) {
        qsizetype best = 0;
        for (qsizetype i = 1; i < usable.size(); ++i) {
            if (measure(usable[i]) > measure(usable[best]))
                best = i;
        }
        return best;
    };
    // For a 400 by 300 rectangle at (1800, 0), a 1920 by 1080 frame at (0, 0) overlaps by 120 x
    // 300 = 36000 and a neighbour starting at x = 1920 by 280 x 300 = 84000, so the neighbour is
    // chosen. The largest frame is used only when nothing overlaps.
    const auto overlap = [&rect](const QRectF &frame) { return area(frame.intersected(rect)); };
    const qsizetype mostOverlapping = largest(overlap);
    if (overlap(usable[mostOverlapping]) > 0)
        return usable[mostOverlapping];
    return usable[largest(area)];
}

std::optional<DesktopWindowPlacement::Display>
DesktopWindowPlacement::display(const QScreen *screen)
{
    if (!screen)
        return std::nullopt;
    // The name is part of the identity, so a screen that reports another name counts as another
    // display. Empty parts keep their separator: name "A", model "B" and no serial number give
    // "A|B|".
    const QStringList fields{screen->name(), screen->model(), screen->serialNumber()};
    // Without this check all screens lacking these fields would share the identity "||" and be
    // taken for one another.
    if (std::all_of(fields.cbegin(), fields.cend(),
                    [](const QString &field) { return field.isEmpty(); }))
        return std::nullopt;
    return Display{fields.join(u'|'), screen->availableGeometry()};
}

// The screens are read anew on each call of the returned functions, whereas `restoresPosition` is
// settled here, so the application object must exist before this runs. The prefix test also
// matches platform names such as "wayland-egl".
DesktopWindowPlacement::Platform DesktopWindowPlacement::qtPlatform()
{
    const auto screenFacts = [](const QScreen *screen) {
        return Screen{display(screen), QRectF(screen->availableGeometry())};
    };
    Platform platform;
    platform.screens = [screenFacts] {
        QList<Screen> screens;
        for (const QScreen *screen : QGuiApplication::screens())
            screens << screenFacts(screen);
        return screens;
    };
    platform.screenOf = [screenFacts](const QWidget *window) -> std::optional<Screen> {
        const QScreen *screen = window->screen();
        if (!screen)
            return std::nullopt;
        return screenFacts(screen);
    };
    // Wayland clients cannot place their own windows.
    platform.restoresPosition = !QGuiApplication::platformName().startsWith(u"wayland"_s);
    return platform;
}

} // namespace VaskelDesktop
