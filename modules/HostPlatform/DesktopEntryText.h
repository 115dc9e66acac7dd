#pragma once

#include <QString>

/// The pieces of a freedesktop desktop entry's text that callers fill with their own values.
namespace HostPlatform::DesktopEntryText {

/// Whether `text` holds a character below U+0020 or DEL, which no entry value may carry.
bool hasControlCharacter(const QString &text);
/// A string value: the backslash is its only escape left once control characters are refused.
QString escapedValue(const QString &value);
/// One argument of an Exec key, quoted when it holds a reserved character.
QString execArgument(const QString &argument);

} // namespace HostPlatform::DesktopEntryText
