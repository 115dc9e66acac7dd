#pragma once

#include <QMap>
#include <QString>

#include <map>
#include <optional>
#include <utility>

namespace VaskelDesktop {

/// The columns and rows the last real measurement gave for a viewport and font size, so a
/// session opened again at that size need not wait for the page to measure. At most
/// `kMaxEntries`, the least recently stored or found dropped first. Nothing is persisted.
/// Main thread only.
class MacTerminalGeometryCache
{
public:
    struct Key
    {
        qint64 widthPt = 0;
        qint64 heightPt = 0;
        /// The font size in tenths of a point.
        qint64 fontPtDeci = 0;

        /// Each value rounded to the nearest integer, halves away from zero (the font size
        /// times ten); none unless all three are finite and above 0.
        static std::optional<Key> make(double width, double height, double fontSize);
        auto operator<=>(const Key &) const = default;
    };
    struct Entry
    {
        qint64 cols = 0;
        qint64 rows = 0;
        /// The use counter at its last store or hit.
        quint64 seq = 0;
    };

    static constexpr qsizetype kMaxEntries = 16;

    /// The process-wide cache, made on first use.
    static MacTerminalGeometryCache &shared();

    /// The cached columns and rows (stamping the entry as used), or none.
    std::optional<std::pair<qint64, qint64>> geometry(double width, double height, double fontSize);
    /// Stores a measured geometry; nothing unless both counts are above 0 and a key can be made.
    void record(qint64 cols, qint64 rows, double width, double height, double fontSize);

    const std::map<Key, Entry> &entries() const { return m_entries; }
    quint64 seq() const { return m_seq; }

private:
    std::map<Key, Entry> m_entries;
    quint64 m_seq = 0;
};

/// Whether the terminal's instant-switch shortcuts (this cache among them) are on for
/// `environment`: "VASKEL_INSTANT_SWITCH_OPT", trimmed and lower-cased, turns them off when it is
/// "0", "false", "off" or "no"; anything else, empty or unset leaves them on.
bool isInstantSwitchOptimizationEnabled(const QMap<QString, QString> &environment);

} // namespace VaskelDesktop
