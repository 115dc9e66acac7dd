#pragma once

#include "SharedUI/CompactIdentifierLabel.h"

namespace VaskelDesktop {

/// An identifier, or a text holding identifiers, in its short form: one line of the 11-point
/// monospaced reading font, at most `kMaximumWidth` wide, losing its middle when it does not
/// fit. A single click or the accessibility press action copies the full value.
class CompactIdentifierText : public CompactIdentifierLabel
{
    Q_OBJECT

public:
    static constexpr int kMaximumWidth = 200;

    explicit CompactIdentifierText(const QString &value,
                                   const std::optional<BrivaneCore::IdentifierDisplay> &scope = {},
                                   QWidget *parent = nullptr);

    /// The display text as drawn at the current width.
    QString visibleText() const;

    bool hasAccessibilityAction() const override { return true; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace VaskelDesktop
