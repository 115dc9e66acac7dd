#pragma once

#include <BrivaneCore/JsonFields.h>

#include <QJsonValue>
#include <QString>

#include <concepts>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace ControlPlaneCore {

/// A JSON encoder refused a value (a NaN or infinite number).
struct EncodingError
{
    QString description;

    bool operator==(const EncodingError &) const = default;
};

/// Any JSON value: the value type of every request argument and of reply members whose shape
/// the daemon does not fix. Every number is a double; there is no integer case.
class JSONValue
{
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<QString, JSONValue>;
    struct Null
    {
        bool operator==(const Null &) const = default;
    };

    /// null
    JSONValue() = default;
    JSONValue(Null) {}
    JSONValue(const QString &text) : m_value(text) {}
    JSONValue(const char *text) : m_value(QString::fromUtf8(text)) {}
    JSONValue(const char16_t *text) : m_value(QString::fromUtf16(text)) {}
    JSONValue(QLatin1StringView text) : m_value(QString(text)) {}
    JSONValue(bool flag) : m_value(flag) {}
    JSONValue(double number) : m_value(number) {}
    /// Integers become doubles.
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    JSONValue(I number) : m_value(static_cast<double>(number))
    {
    }
    JSONValue(Array array) : m_value(std::move(array)) {}
    JSONValue(Object object) : m_value(std::move(object)) {}

    bool isNull() const { return std::holds_alternative<Null>(m_value); }
    /// Each reader gives its payload only for its own case; none converts between cases.
    std::optional<QString> stringValue() const;
    std::optional<double> numberValue() const;
    std::optional<bool> boolValue() const;
    const Array *arrayValue() const { return std::get_if<Array>(&m_value); }
    const Object *objectValue() const { return std::get_if<Object>(&m_value); }

    /// The member `key` of an object; absent for a missing key or any other case.
    std::optional<JSONValue> operator[](const QString &key) const;

    /// Same case and equal payloads; numbers by IEEE comparison (NaN equals nothing).
    bool operator==(const JSONValue &other) const;

    /// One JSON value; fails only for a NaN or infinite number anywhere inside.
    std::expected<QJsonValue, EncodingError> toJson() const;
    /// Reads null, a boolean, a number, a string, an array or an object; anything else (an
    /// undefined value) fails with "unsupported JSON value".
    static BrivaneCore::Decoded<JSONValue> fromJson(const QJsonValue &value);

private:
    std::variant<Null, QString, double, bool, Array, Object> m_value;
};

/// The arguments of one request: argument name to value.
using JSONObject = JSONValue::Object;

} // namespace ControlPlaneCore
