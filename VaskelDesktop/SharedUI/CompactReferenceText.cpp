/*
 * Adds only word wrapping to the base label, which does the shortening, refreshing and copying.
 */
#include "SharedUI/CompactReferenceText.h"

namespace VaskelDesktop {

CompactReferenceText::CompactReferenceText(
    const QString &value, const std::optional<BrivaneCore::IdentifierDisplay> &scope,
    QWidget *parent)
    : CompactIdentifierLabel(value, scope, parent)
{
    setWordWrap(true);
}

} // namespace VaskelDesktop

#include "moc_CompactReferenceText.cpp"
