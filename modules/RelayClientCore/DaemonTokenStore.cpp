#include "DaemonTokenStore.h"

#include <BrivaneCore/TextTrim.h>

#include <QList>

using namespace Qt::StringLiterals;

namespace RelayClientCore::DaemonTokenStore {

std::optional<QString> parse(QStringView text)
{
    static constexpr QStringView kKey = u"DAEMON_TOKEN=";
    for (const QStringView line : text.split(u'\n')) {
        const QStringView trimmed = BrivaneCore::trimmedSpacesAndTabs(line);
        if (!trimmed.startsWith(kKey))
            continue;
        const QStringView value = BrivaneCore::trimmedSpacesAndTabs(trimmed.sliced(kKey.size()));
        if (value.isEmpty())
            return std::nullopt;
        return value.toString();
    }
    return std::nullopt;
}

} // namespace RelayClientCore::DaemonTokenStore
