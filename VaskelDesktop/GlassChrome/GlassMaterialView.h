#pragma once

#include "GlassChrome/GlassPainting.h"

#include <QWidget>

#include <optional>

namespace VaskelDesktop {

/// The one material layer: a translucent tint, hidden at alpha 0 while the environment asks for a
/// static render, the material chosen by the appearance when none is given. Each property is
/// written only when it differs, so repeated updates leave it untouched. Takes no mouse events.
class GlassMaterialView : public QWidget
{
    Q_OBJECT

public:
    explicit GlassMaterialView(std::optional<GlassPainting::Material> material = std::nullopt,
                               QWidget *parent = nullptr);

    /// Applies the environment where the view sits (static render, appearance).
    void refresh();

    GlassPainting::Material effectiveMaterial() const { return m_effective; }
    bool effectHidden() const { return m_hidden; }
    double alpha() const { return m_alpha; }
    bool darkAppearance() const { return m_dark; }
    /// How many property writes `refresh` made so far.
    int writes() const { return m_writes; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    template<typename T>
    void write(T &field, const T &value);

    std::optional<GlassPainting::Material> m_material;
    GlassPainting::Material m_effective = GlassPainting::Material::headerView;
    bool m_hidden = false;
    double m_alpha = 1;
    bool m_dark = false;
    int m_writes = 0;
};

} // namespace VaskelDesktop
