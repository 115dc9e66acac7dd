#include "Setup/ManagedTmuxDescriptor.h"

#include <BrivaneCore/JsonObject.h>

#include <QJsonObject>
#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

std::optional<ManagedTmuxDescriptor> ManagedTmuxDescriptor::fromJson(const QByteArray &json)
{
    const auto parsed = BrivaneCore::parseJsonObject(json);
    if (!parsed)
        return std::nullopt;
    const QJsonObject &object = *parsed;
    const QJsonValue url = object.value(u"url"_s);
    const QJsonValue sha256 = object.value(u"sha256"_s);
    const QJsonValue size = object.value(u"sizeBytes"_s);
    if (!url.isString() || !sha256.isString() || !size.isDouble())
        return std::nullopt;
    // toInteger answers its fallback for a fraction or a number outside 64 bits; two different
    // fallbacks tell that apart from a real value.
    const qint64 value = size.toInteger(0);
    if (value != size.toInteger(1))
        return std::nullopt;
    return ManagedTmuxDescriptor{url.toString(), sha256.toString(), value};
}

} // namespace VaskelDesktop
