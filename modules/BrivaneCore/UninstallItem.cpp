#include "UninstallItem.h"

using namespace Qt::StringLiterals;

namespace BrivaneCore {

QJsonObject UninstallItem::toJson() const
{
    QJsonObject object{
        {u"key"_s, key}, {u"target"_s, target}, {u"locator"_s, locator}, {u"title"_s, title}};
    putOptional(object, QLatin1StringView("reason"), reason);
    return object;
}

Decoded<UninstallItem> UninstallItem::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, QLatin1StringView("UninstallItem"));
    UninstallItem item;
    item.key = reader.requiredString(QLatin1StringView("key"));
    item.target = reader.requiredString(QLatin1StringView("target"));
    item.locator = reader.requiredString(QLatin1StringView("locator"));
    item.title = reader.requiredString(QLatin1StringView("title"));
    item.reason = reader.optionalString(QLatin1StringView("reason"));
    return reader.finish(std::move(item));
}

} // namespace BrivaneCore
