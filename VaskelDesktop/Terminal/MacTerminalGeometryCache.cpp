#include "Terminal/MacTerminalGeometryCache.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

std::optional<MacTerminalGeometryCache::Key>
MacTerminalGeometryCache::Key::make(double width, double height, double fontSize)
{
    for (const double value : {width, height, fontSize}) {
        if (!std::isfinite(value) || value <= 0)
            return std::nullopt;
    }
    // std::round rounds halves away from zero.
    return Key{qint64(std::round(width)), qint64(std::round(height)),
               qint64(std::round(fontSize * 10))};
}

MacTerminalGeometryCache &MacTerminalGeometryCache::shared()
{
    static MacTerminalGeometryCache cache;
    return cache;
}

std::optional<std::pair<qint64, qint64>>
MacTerminalGeometryCache::geometry(double width, double height, double fontSize)
{
    const std::optional<Key> key = Key::make(width, height, fontSize);
    if (!key)
        return std::nullopt;
    const auto found = m_entries.find(*key);
    if (found == m_entries.end())
        return std::nullopt;
    found->second.seq = ++m_seq;
    return std::pair{found->second.cols, found->second.rows};
}

void MacTerminalGeometryCache::record(qint64 cols, qint64 rows, double width, double height,
                                      double fontSize)
{
    if (cols <= 0 || rows <= 0)
        return;
    const std::optional<Key> key = Key::make(width, height, fontSize);
    if (!key)
        return;
    m_entries.insert_or_assign(*key, Entry{cols, rows, ++m_seq});
    if (qsizetype(m_entries.size()) <= kMaxEntries)
        return;
    const auto oldest = std::ranges::min_element(
        m_entries, {}, [](const auto &item) { return item.second.seq; });
    m_entries.erase(oldest);
}

bool isInstantSwitchOptimizationEnabled(const QMap<QString, QString> &environment)
{
    const auto found = environment.constFind(u"VASKEL_INSTANT_SWITCH_OPT"_s);
    if (found == environment.constEnd())
        return true;
    const QString value = found.value().trimmed().toLower();
    return value != u"0"_s && value != u"false"_s && value != u"off"_s && value != u"no"_s;
}

} // namespace VaskelDesktop
