#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace BrivaneUI::ProviderIconAsset {

/// The image asset of an agent kind or label: the input trimmed and lower-cased, matched exactly
/// against the known names; "ic_provider_agent" for anything else. Never fails.
QString name(const QString &kindOrLabel);

} // namespace BrivaneUI::ProviderIconAsset

namespace BrivaneUI {

/// A capsule badge around one content widget, tinted fill and a 1-point border inside its edge.
/// With a fixed height the content gets the tint as its text colour. Main thread.
class AgentBadgeCapsule : public QWidget
{
    Q_OBJECT

public:
    struct Height
    {
        enum class Kind { padded, fixed };
        Kind kind = Kind::padded;
        /// Vertical padding above and below (padded) or the exact height (fixed).
        double value = 0;

        static Height padded(double v) { return {Kind::padded, v}; }
        static Height fixed(double h) { return {Kind::fixed, h}; }
    };

    /// Takes `content` as its child.
    AgentBadgeCapsule(QColor tint, double inset, Height height, double fillOpacity,
                      double borderOpacity, bool compressible, QWidget *content,
                      QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_tint;
    double m_fillOpacity;
    double m_borderOpacity;
    QWidget *m_content;
};

} // namespace BrivaneUI
