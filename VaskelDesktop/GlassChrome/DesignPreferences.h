#pragma once

#include <QObject>
#include <QVariant>

#include <memory>

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

/// The design preferences of the instance's defaults store, observed: every write through this
/// object that changes a value emits `changed`, so every glass view restyles at once.
/// Main thread.
class DesignPreferences : public QObject
{
    Q_OBJECT

public:
    static constexpr auto kGlassEnabledKey = "appearanceGlassEnabled";
    static constexpr auto kSurfaceOpacityKey = "plimsor.macSurfaceOpacity";
    static constexpr auto kBackdropTransparencyKey = "plimsor.macTerminalBgTransparency";
    static constexpr auto kBlurRadiusKey = "plimsor.macWallpaperBlurRadius";
    static constexpr double kDefaultBackdropTransparency = 0.7;
    static constexpr double kDefaultBlurRadius = 24;

    /// On the instance's defaults store, created on first use.
    static DesignPreferences &shared();
    explicit DesignPreferences(std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                               QObject *parent = nullptr);

    /// "appearanceGlassEnabled"; false when absent or not a Boolean.
    bool glassEnabled() const;
    /// "plimsor.macSurfaceOpacity" normalised to 0…1 (0 when absent or not finite).
    double surfaceOpacity() const;
    /// The stored number under `key`, `fallback` when absent or not a number; not clamped.
    double storedNumber(const char *key, double fallback) const;
    QVariant value(const char *key) const;

    /// Writes `value` (an invalid one removes the key); emits `changed` when it differs.
    void setValue(const char *key, const QVariant &value);

signals:
    void changed(const QString &key);

private:
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
};

} // namespace VaskelDesktop
