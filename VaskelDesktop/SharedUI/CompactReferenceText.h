#pragma once

#include "SharedUI/CompactIdentifierLabel.h"

namespace VaskelDesktop {

/// A reference text with its identifiers shortened, in the surrounding font, wrapping freely
/// with no width limit of its own. A single click copies the full value; assistive technology
/// sees a button without an action of its own.
class CompactReferenceText : public CompactIdentifierLabel
{
    Q_OBJECT

public:
    explicit CompactReferenceText(const QString &value,
                                  const std::optional<BrivaneCore::IdentifierDisplay> &scope = {},
                                  QWidget *parent = nullptr);

    bool hasAccessibilityAction() const override { return false; }
};

} // namespace VaskelDesktop
