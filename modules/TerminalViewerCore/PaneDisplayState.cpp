/*
 * Converts pane states to text and back through one table, so the two directions agree as long as
 * the table follows the order of the enumeration.
 */
#include "PaneDisplayState.h"

#include <array>

namespace TerminalViewerCore {

namespace {

// Indexed by the enumeration's value.
constexpr std::array<QStringView, 6> kRawValues{
    u"idle", u"working", u"blocked", u"unavailable", u"unknown", u"exited",
};

} // namespace

QString rawValue(PaneDisplayState state)
{
    // Unchecked index: a new state needs its own table entry.
    return kRawValues[static_cast<std::size_t>(state)].toString();
}

std::optional<PaneDisplayState> paneDisplayStateFromRaw(const QString &raw)
{
    for (std::size_t i = 0; i < kRawValues.size(); ++i) {
        if (kRawValues[i] == raw)
            return static_cast<PaneDisplayState>(i);
    }
    return std::nullopt;
}

} // namespace TerminalViewerCore
