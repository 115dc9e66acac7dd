#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace BrivaneCore {

/// Shortens the UUIDs inside texts (crew, worker and pane identifiers, bare or as "crew/…" and
/// "crew/worker-…" references) to the fewest leading digits that keep them apart from the other
/// identifiers it was built from. Immutable once built; any thread may use it.
class IdentifierDisplay
{
public:
    /// Digits kept when no other known identifier shares them.
    static constexpr int kShortWidth = 8;
    /// Where the search for a longer distinguishing prefix starts.
    static constexpr int kLongWidthStart = 12;
    /// Digits of a normalised identifier.
    static constexpr int kFullWidth = 32;

    /// A shortener without widths: every identifier shows its first eight digits.
    IdentifierDisplay() = default;
    /// Collects every identifier found in `texts` (duplicates once) and gives each a width.
    explicit IdentifierDisplay(const QStringList &texts);

    /// Normalised identifier (32 lower-case hexadecimal digits) → digits to show.
    const QHash<QString, int> &widths() const { return m_widths; }

    /// `value` with every identifier or reference replaced by its short form: "crew/<digits>…"
    /// for a match starting with "crew/", "#<digits>" otherwise (no second "#" after a "#").
    /// A text without identifiers comes back unchanged.
    QString text(const QString &value) const;

    friend bool operator==(const IdentifierDisplay &, const IdentifierDisplay &) = default;

private:
    QHash<QString, int> m_widths;
};

} // namespace BrivaneCore
