/*
 * Implements a generic JSON value held in a variant, with typed readers and conversion to and from
 * Qt's JSON types. The readers use get_if, so asking for the wrong case gives an empty result
 * instead of an exception. Both conversions recurse through arrays and objects, and the first
 * element that fails stops the walk and carries its error up to the outermost caller.
 */
#include "JSONValue.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

namespace ControlPlaneCore {

std::optional<QString> JSONValue::stringValue() const
{
    if (const auto *text = std::get_if<QString>(&m_value))
        return *text;
    return std::nullopt;
}

std::optional<double> JSONValue::numberValue() const
{
    if (const auto *number = std::get_if<double>(&m_value))
        return *number;
    return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const
{
    if (const auto *flag = std::get_if<bool>(&m_value))
        return *flag;
    return std::nullopt;
}

std::optional<JSONValue> JSONValue::operator[](const QString &key) const
{
    const Object *object = objectValue();
    if (!object)
        return std::nullopt;
    const auto found = object->find(key);
    if (found == object->end())
        return std::nullopt;
    // The member is copied with everything below it, so the result outlives this value and
    // changing it leaves the object alone. A member that holds null comes back as a present null
    // value, unlike a missing key.
    return found->second;
}

bool JSONValue::operator==(const JSONValue &other) const
{
    // variant's == compares doubles with ==, so NaN != NaN and 0 == -0, as wanted.
    return m_value == other.m_value;
}

std::expected<QJsonValue, EncodingError> JSONValue::toJson() const
{
    // std::visit needs a matching call for every alternative of the variant, so a new case there
    // needs an overload here.
    struct Encoder
    {
        std::expected<QJsonValue, EncodingError> operator()(Null) const
        {
            return QJsonValue(QJsonValue::Null);
        }
        std::expected<QJsonValue, EncodingError> operator()(const QString &text) const
        {
            return QJsonValue(text);
        }
        std::expected<QJsonValue, EncodingError> operator()(double number) const
        {
            // JSON has no form for these numbers, and Qt would write them as null without
            // reporting anything.
            if (!std::isfinite(number))
                return std::unexpected(EncodingError{
                    u"Unable to encode %1 directly in JSON."_s.arg(number)});
            return QJsonValue(number);
        }
        std::expected<QJsonValue, EncodingError> operator()(bool flag) const
        {
            return QJsonValue(flag);
        }
        std::expected<QJsonValue, EncodingError> operator()(const Array &array) const
        {
            QJsonArray encoded;
            for (const JSONValue &element : array) {
                // For [1, [2, NaN]] the inner array's call returns the error, this loop passes it
                // on unchanged, and the 1 already encoded is discarded.
                auto value = element.toJson();
                if (!value)
                    return value;
                encoded.append(*value);
            }
            return QJsonValue(encoded);
        }
        std::expected<QJsonValue, EncodingError> operator()(const Object &object) const
        {
            QJsonObject encoded;
            for (const auto &[key, member] : object) {
                auto value = member.toJson();
                if (!value)
                    return value;
                encoded.insert(key, *value);
            }
            return QJsonValue(encoded);
        }
    };
    return std::visit(Encoder{}, m_value);
}

BrivaneCore::Decoded<JSONValue> JSONValue::fromJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return JSONValue();
    case QJsonValue::Bool:
        return JSONValue(value.toBool());
    case QJsonValue::Double:
        // Integers are exact only up to 2^53: 9007199254740993 becomes 9007199254740992.
        return JSONValue(value.toDouble());
    case QJsonValue::String:
        return JSONValue(value.toString());
    case QJsonValue::Array: {
        Array array;
        for (const QJsonValue &element : value.toArray()) {
            auto decoded = fromJson(element);
            if (!decoded)
                return decoded;
            array.push_back(std::move(*decoded));
        }
        return JSONValue(std::move(array));
    }
    case QJsonValue::Object: {
        Object object;
        // Kept in a named constant so that begin() and end() belong to the same object; each
        // toObject() call returns a separate one.
        const QJsonObject members = value.toObject();
        for (auto it = members.begin(); it != members.end(); ++it) {
            auto decoded = fromJson(it.value());
            if (!decoded)
                return decoded;
            object.emplace(it.key(), std::move(*decoded));
        }
        return JSONValue(std::move(object));
    }
    // Qt returns this type for a lookup that finds nothing, such as a missing object key.
    case QJsonValue::Undefined:
        break;
    }
    return std::unexpected(BrivaneCore::DecodeError{u"unsupported JSON value"_s});
}

} // namespace ControlPlaneCore
