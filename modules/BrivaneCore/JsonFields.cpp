#include "JsonFields.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace BrivaneCore {

namespace {

// 2^63 as a double: the first whole number that no longer fits a signed 64-bit integer.
constexpr double kInt64Bound = 9223372036854775808.0;

} // namespace

std::optional<qint64> jsonInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Qt keeps numbers written without a fraction as exact integers; ask for that first so
    // values past 2^53 are not rounded through a double.
    constexpr qint64 kSentinel = std::numeric_limits<qint64>::min();
    const qint64 exact = value.toInteger(kSentinel);
    const double number = value.toDouble();
    if (exact != kSentinel)
        return exact;
    if (!std::isfinite(number) || number != std::trunc(number) || number < -kInt64Bound ||
        number >= kInt64Bound)
        return std::nullopt;
    return static_cast<qint64>(number);
}

JsonReader::JsonReader(const QJsonValue &value, QLatin1StringView record)
    : m_record(record)
{
    if (value.isObject())
        m_object = value.toObject();
    else
        fail(u"%1 is not a JSON object"_s.arg(record));
}

void JsonReader::fail(const QString &description)
{
    if (!m_error)
        m_error = DecodeError{description};
}

QString JsonReader::wrongType(QLatin1StringView key, QLatin1StringView expected) const
{
    return u"%1.%2 is not %3"_s.arg(m_record, key, expected);
}

QString JsonReader::nestedError(QLatin1StringView key, const DecodeError &inner) const
{
    return u"%1.%2: %3"_s.arg(m_record, key, inner.description);
}

QString JsonReader::elementError(QLatin1StringView key, qsizetype index,
                                 const DecodeError &inner) const
{
    return u"%1.%2[%3]: %4"_s.arg(m_record, key).arg(index).arg(inner.description);
}

QString JsonReader::memberError(QLatin1StringView key, const QString &name,
                                const DecodeError &inner) const
{
    return u"%1.%2[\"%3\"]: %4"_s.arg(m_record, key, name, inner.description);
}

QJsonValue JsonReader::requiredValue(QLatin1StringView key)
{
    if (failed())
        return QJsonValue(QJsonValue::Undefined);
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined()) {
        fail(u"%1.%2 is missing"_s.arg(m_record, key));
        return value;
    }
    if (value.isNull()) {
        fail(u"%1.%2 is null"_s.arg(m_record, key));
        return QJsonValue(QJsonValue::Undefined);
    }
    return value;
}

std::optional<QJsonValue> JsonReader::optionalValue(QLatin1StringView key) const
{
    if (failed())
        return std::nullopt;
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

QString JsonReader::requiredString(QLatin1StringView key)
{
    const QJsonValue value = requiredValue(key);
    if (value.isUndefined())
        return {};
    if (!value.isString()) {
        fail(wrongType(key, QLatin1StringView("a string")));
        return {};
    }
    return value.toString();
}

std::optional<QString> JsonReader::optionalString(QLatin1StringView key)
{
    const auto value = optionalValue(key);
    if (!value)
        return std::nullopt;
    if (!value->isString()) {
        fail(wrongType(key, QLatin1StringView("a string")));
        return std::nullopt;
    }
    return value->toString();
}

bool JsonReader::requiredBool(QLatin1StringView key)
{
    const QJsonValue value = requiredValue(key);
    if (value.isUndefined())
        return false;
    if (!value.isBool()) {
        fail(wrongType(key, QLatin1StringView("a boolean")));
        return false;
    }
    return value.toBool();
}

std::optional<bool> JsonReader::optionalBool(QLatin1StringView key)
{
    const auto value = optionalValue(key);
    if (!value)
        return std::nullopt;
    if (!value->isBool()) {
        fail(wrongType(key, QLatin1StringView("a boolean")));
        return std::nullopt;
    }
    return value->toBool();
}

double JsonReader::requiredDouble(QLatin1StringView key)
{
    const QJsonValue value = requiredValue(key);
    if (value.isUndefined())
        return 0;
    if (!value.isDouble()) {
        fail(wrongType(key, QLatin1StringView("a number")));
        return 0;
    }
    return value.toDouble();
}

std::optional<double> JsonReader::optionalDouble(QLatin1StringView key)
{
    const auto value = optionalValue(key);
    if (!value)
        return std::nullopt;
    if (!value->isDouble()) {
        fail(wrongType(key, QLatin1StringView("a number")));
        return std::nullopt;
    }
    return value->toDouble();
}

qint64 JsonReader::requiredInt64(QLatin1StringView key)
{
    const QJsonValue value = requiredValue(key);
    if (value.isUndefined())
        return 0;
    const auto integer = jsonInteger(value);
    if (!integer) {
        fail(wrongType(key, QLatin1StringView("an integer")));
        return 0;
    }
    return *integer;
}

std::optional<qint64> JsonReader::optionalInt64(QLatin1StringView key)
{
    const auto value = optionalValue(key);
    if (!value)
        return std::nullopt;
    const auto integer = jsonInteger(*value);
    if (!integer)
        fail(wrongType(key, QLatin1StringView("an integer")));
    return integer;
}

namespace {

std::optional<QList<QString>> stringsOf(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QList<QString> strings;
    strings.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isString())
            return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

} // namespace

QList<QString> JsonReader::requiredStringList(QLatin1StringView key)
{
    const QJsonValue value = requiredValue(key);
    if (value.isUndefined())
        return {};
    auto strings = stringsOf(value);
    if (!strings) {
        fail(wrongType(key, QLatin1StringView("an array of strings")));
        return {};
    }
    return *strings;
}

std::optional<QList<QString>> JsonReader::optionalStringList(QLatin1StringView key)
{
    const auto value = optionalValue(key);
    if (!value)
        return std::nullopt;
    auto strings = stringsOf(*value);
    if (!strings)
        fail(wrongType(key, QLatin1StringView("an array of strings")));
    return strings;
}

std::optional<std::map<QString, QString>> JsonReader::optionalStringMap(QLatin1StringView key)
{
    const auto value = optionalValue(key);
    if (!value)
        return std::nullopt;
    return mapOf<QString>(key, *value, [&](const QString &name, const QJsonValue &member) {
        if (!member.isString()) {
            fail(u"%1.%2[\"%3\"] is not a string"_s.arg(m_record, key, name));
            return std::optional<QString>();
        }
        return std::optional<QString>(member.toString());
    });
}

void putOptional(QJsonObject &object, QLatin1StringView key, const std::optional<QString> &value)
{
    if (value)
        object.insert(key, *value);
}

void putOptional(QJsonObject &object, QLatin1StringView key, const std::optional<bool> &value)
{
    if (value)
        object.insert(key, *value);
}

void putOptional(QJsonObject &object, QLatin1StringView key, const std::optional<double> &value)
{
    if (value)
        object.insert(key, *value);
}

void putOptional(QJsonObject &object, QLatin1StringView key, const std::optional<qint64> &value)
{
    if (value)
        object.insert(key, *value);
}

void putOptional(QJsonObject &object, QLatin1StringView key,
                 const std::optional<QList<QString>> &values)
{
    if (values)
        object.insert(key, toJsonArray(*values));
}

QJsonArray toJsonArray(const QList<QString> &values)
{
    QJsonArray array;
    for (const QString &value : values)
        array.append(value);
    return array;
}

} // namespace BrivaneCore
