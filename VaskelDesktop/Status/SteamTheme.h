#pragma once

#include <BrivaneUI/DesktopSurfaceRole.h>

#include <BrivaneUI/DesktopReadingFont.h>

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

class QObject;
class QPalette;
class QWidget;

namespace VaskelDesktop {

/// The two appearances a colour adapts to.
enum class Appearance { Light, Dark };

/// The appearance a palette draws in: dark when its window colour is darker than mid-grey.
Appearance appearanceOf(const QPalette &palette);

/// `dark` under the dark appearance; `light` under the light one and when there is none.
QColor dynamicAppearanceColor(std::optional<Appearance> appearance, const QColor &dark,
                              const QColor &light);

/// A colour resolved against a palette each time it is drawn, so it follows the appearance
/// without any code in the view. Copies share the provider; the provider is pure.
class AdaptiveColor
{
public:
    using Provider = std::function<QColor(const QPalette &)>;

    explicit AdaptiveColor(Provider provider);
    /// A colour that is `light` or `dark` by the palette's appearance.
    AdaptiveColor(const QColor &light, const QColor &dark);

    QColor resolved(const QPalette &palette) const;
    /// Against the widget's palette (a window with its own palette included), else the
    /// application's.
    QColor resolved(const QWidget *widget) const;

private:
    Provider m_provider;
};

/// A system font of a point size, with the system's default weight unless one is given.
struct SystemFontToken
{
    double size = 13;
    std::optional<QFont::Weight> weight;

    QFont font() const;

    bool operator==(const SystemFontToken &) const = default;
};

/// A timing curve and how long it runs.
struct AnimationToken
{
    QEasingCurve curve;
    std::chrono::milliseconds duration{0};
};

/// The console's shared colours, curve and fonts. Each is built once, on first use from any
/// thread, and lives as long as the process.
namespace SteamTheme {

const AdaptiveColor &black();
/// The surface colours of the window, card and elevated roles.
const AdaptiveColor &windowSurface();
/// Light "#AAB7CC"; dark the dark surface table's window colour.
const AdaptiveColor &windowSurfaceCool();
const AdaptiveColor &cardSurface();
const AdaptiveColor &elevatedSurface();
/// Running agents: the palette's light value, the system green when dark.
const AdaptiveColor &running();
const AdaptiveColor &statusWarn();
const AdaptiveColor &statusErr();
const AdaptiveColor &inkOk();
const AdaptiveColor &inkWarn();
const AdaptiveColor &inkErr();
const AdaptiveColor &inkInfo();
const AdaptiveColor &fgPrimary();
const AdaptiveColor &fgSecondary();
const AdaptiveColor &fgMuted();
const AdaptiveColor &invertedFill();
const AdaptiveColor &elevatedOrSunken();
const AdaptiveColor &sunken();
const AdaptiveColor &scrim();
const AdaptiveColor &borderSoft();
const AdaptiveColor &borderStrong();
const AdaptiveColor &glassHairline();
/// The palette's placeholder text colour, which follows the palette by itself.
const AdaptiveColor &secondaryLabel();
const AdaptiveColor &wash1();
const AdaptiveColor &wash2();
const AdaptiveColor &wash3();
const AdaptiveColor &sheen1();
const AdaptiveColor &sheen2();

/// Progress and accent inks: the palette's accent pairs, made on every use.
AdaptiveColor progressAccent();
AdaptiveColor progressAccentStrong();
/// Content on accent fills: the dark inverse ink when dark, the light elevated colour when
/// light (the accent's dark member is the lighter one).
AdaptiveColor accentForeground();
/// Ink that contrasts with the appearance: light when dark, dark when light; built once.
const AdaptiveColor &contrastInk();
/// `contrastInk` at 0.74.
const AdaptiveColor &contrastInkSecondary();
/// The palette's glass hairline pair; built once.
const AdaptiveColor &adaptiveHairline();
/// The light elevated colour in every appearance, at 1, 0.82 and 0.66.
const QColor &brightInk();
const QColor &brightInkSecondary();
const QColor &brightInkTertiary();

/// Ease-in-out over 0.18 s.
const AnimationToken &ease();

const SystemFontToken &display36();
const SystemFontToken &display26();
const SystemFontToken &display20();
const SystemFontToken &title20();
const SystemFontToken &title15();
const SystemFontToken &title14();
const SystemFontToken &label12();

const BrivaneUI::DesktopReadingFont &reading13();
const BrivaneUI::DesktopReadingFont &reading13Medium();
const BrivaneUI::DesktopReadingFont &reading12();
const BrivaneUI::DesktopReadingFont &reading11();
const BrivaneUI::DesktopReadingFont &reading11Semibold();
const BrivaneUI::DesktopReadingFont &reading10();
const BrivaneUI::DesktopReadingFont &reading9Bold();
const BrivaneUI::DesktopReadingFont &readingMono11();

/// The adaptive colour of a surface role: the light and the dark table's entry, "#000000" for
/// a role a table lacks.
AdaptiveColor desktopSurface(BrivaneUI::DesktopSurfaceRole role);

/// A colour text "#RRGGBB" (the "#" optional) as an opaque sRGB colour; a pair of digits that
/// does not parse counts as 0.
QColor colorFromHex(const QString &text);

} // namespace SteamTheme

/// Whether surfaces below `object` animate: the value set on the nearest object up the parent
/// chain, true where none is set.
bool surfaceAnimationsEnabled(const QObject *object);
/// Sets the value for `object` and everything below it that does not set its own; a change is
/// announced through `SurfaceAnimations::shared()`.
void setSurfaceAnimationsEnabled(QObject *object, bool enabled);

/// Announces changes of the surface-animations value, so views below the changed object can
/// start or stop their animations. Main thread.
class SurfaceAnimations : public QObject
{
    Q_OBJECT

public:
    static SurfaceAnimations &shared();

signals:
    /// The value set on `object` changed.
    void changed(QObject *object);
};

} // namespace VaskelDesktop
