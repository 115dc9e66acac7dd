#pragma once

#include <BrivaneUI/DesktopReadingFontModifier.h>
#include <BrivaneUI/StatusChip.h>

#include <optional>

namespace VaskelDesktop {

/// The application's small state badge: a label tinted by a tone on a capsule that follows the
/// tone, the appearance, the glass preference, an active wallpaper and reduced transparency.
/// The label is shown as given (already translated). Main thread.
class MacStatusChip : public BrivaneUI::StatusChip
{
    Q_OBJECT

public:
    enum class Tone { ok, warn, info, error, neutral };
    Q_ENUM(Tone)

    /// Where the chip is drawn.
    struct Surroundings
    {
        bool dark = false;
        bool wallpaperActive = false;
        bool reduceTransparency = false;
        bool glassEnabled = false;
    };

    static QColor tint(Tone tone, bool dark);
    /// Glass unless transparency is reduced or neither glass nor a wallpaper is on.
    static bool solidSurface(const Surroundings &surroundings);
    /// The shared chip's whole configuration for `tone` in `surroundings`.
    static BrivaneUI::StatusChipStyle chipStyle(Tone tone, const Surroundings &surroundings,
                                                bool compressible,
                                                std::optional<qreal> minWidth);

    /// `helpText` is the tooltip when given, even when empty; else the label is.
    MacStatusChip(const QString &label, Tone tone, bool compressible = false,
                  const std::optional<QString> &helpText = std::nullopt,
                  std::optional<qreal> minWidth = std::nullopt, QWidget *parent = nullptr);

    Tone tone() const { return m_tone; }
    /// What the widget tree and the preferences say right now.
    Surroundings surroundings() const;

protected:
    void prepareStyle() override;

private:
    Tone m_tone;
    bool m_compressible;
    std::optional<qreal> m_minWidth;
};

} // namespace VaskelDesktop
