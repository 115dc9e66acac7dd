#include "DaemonTokenStore.h"

#include <QList>

using namespace Qt::StringLiterals;

namespace RelayClientCore::DaemonTokenStore {

namespace {

QStringView trimmedSpacesAndTabs(QStringView text)
{
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (!text.isEmpty() && blank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && blank(text.back()))
        text.chop(1);
    return text;
}

} // namespace

std::optional<QString> parse(QStringView text)
{
    static constexpr QStringView kKey = u"DAEMON_TOKEN=";
    for (const QStringView line : text.split(u'\n')) {
        const QStringView trimmed = trimmedSpacesAndTabs(line);
        if (!trimmed.startsWith(kKey))
            continue;
        const QStringView value = trimmedSpacesAndTabs(trimmed.sliced(kKey.size()));
        if (value.isEmpty())
            return std::nullopt;
        return value.toString();
    }
    return std::nullopt;
}

} // namespace RelayClientCore::DaemonTokenStore
