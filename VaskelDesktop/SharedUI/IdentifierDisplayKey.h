#pragma once

#include <BrivaneCore/IdentifierDisplay.h>

class QWidget;

/// The identifier shortener handed down a widget tree: a page that lists identifiers sets one
/// built from the texts it shows, so the short forms inside it stay apart. Main thread.
namespace VaskelDesktop::IdentifierDisplayKey {

/// The shortener used where no widget up the tree sets one: built once, from no texts.
const BrivaneCore::IdentifierDisplay &defaultValue();

/// Sets the shortener of `subtree` and everything inside it, and refreshes the compact
/// identifier views already there.
void setValue(QWidget *subtree, const BrivaneCore::IdentifierDisplay &display);

/// The shortener set on `widget` or its nearest ancestor; `defaultValue()` when none is.
BrivaneCore::IdentifierDisplay value(const QWidget *widget);

} // namespace VaskelDesktop::IdentifierDisplayKey
