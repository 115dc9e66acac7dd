#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <concepts>
#include <expected>
#include <map>
#include <optional>
#include <utility>

namespace BrivaneCore {

/// Why a wire record did not decode; `description` names the key and the fault.
struct DecodeError
{
    QString description;

    bool operator==(const DecodeError &) const = default;
};

template <typename T> using Decoded = std::expected<T, DecodeError>;

/// A record type read from one JSON value: `static Decoded<T> fromJson(const QJsonValue &)`.
template <typename T>
concept JsonDecodable = requires(const QJsonValue &value) {
    { T::fromJson(value) } -> std::same_as<Decoded<T>>;
};

/// A record type written as one JSON object: `QJsonObject toJson() const`.
template <typename T>
concept JsonEncodable = requires(const T &record) {
    { record.toJson() } -> std::same_as<QJsonObject>;
};

/// Reads the members of one JSON object by the wire rules every record shares: a required key
/// that is missing, null or of another JSON type fails the record; an optional key that is
/// missing or null is absent, and of another JSON type fails the record; unknown keys are
/// ignored. The first failure is kept and every later read returns a default, so a decoder
/// reads all its fields and ends with `finish`. Integers are JSON numbers that are whole and
/// fit a signed 64-bit integer.
class JsonReader
{
public:
    /// A reader of `value`, failed at once when it is not an object. `record` names the record
    /// in error texts.
    JsonReader(const QJsonValue &value, QLatin1StringView record);

    bool failed() const { return m_error.has_value(); }
    const std::optional<DecodeError> &error() const { return m_error; }
    const QJsonObject &object() const { return m_object; }

    /// Marks the record failed with `description` (kept only when it is the first failure).
    void fail(const QString &description);

    QString requiredString(QLatin1StringView key);
    std::optional<QString> optionalString(QLatin1StringView key);
    bool requiredBool(QLatin1StringView key);
    std::optional<bool> optionalBool(QLatin1StringView key);
    double requiredDouble(QLatin1StringView key);
    std::optional<double> optionalDouble(QLatin1StringView key);
    qint64 requiredInt64(QLatin1StringView key);
    std::optional<qint64> optionalInt64(QLatin1StringView key);
    QList<QString> requiredStringList(QLatin1StringView key);
    std::optional<QList<QString>> optionalStringList(QLatin1StringView key);

    /// A nested record decoded by `T::fromJson`; its failure fails this record.
    template <JsonDecodable T> T required(QLatin1StringView key)
    {
        return decodeWith<T>(key, requiredValue(key), &T::fromJson).value_or(T{});
    }
    template <JsonDecodable T> std::optional<T> optional(QLatin1StringView key)
    {
        const auto value = optionalValue(key);
        if (!value)
            return std::nullopt;
        return decodeWith<T>(key, *value, &T::fromJson);
    }
    /// A list whose elements are records; a null element fails like any wrong element.
    template <JsonDecodable T> QList<T> requiredList(QLatin1StringView key)
    {
        return listOf<T>(key, requiredValue(key)).value_or(QList<T>{});
    }
    template <JsonDecodable T> std::optional<QList<T>> optionalList(QLatin1StringView key)
    {
        const auto value = optionalValue(key);
        if (!value)
            return std::nullopt;
        return listOf<T>(key, *value);
    }

    /// An object whose members are records, keyed by member name; one member that does not
    /// decode fails this record.
    template <JsonDecodable T> std::map<QString, T> requiredMap(QLatin1StringView key)
    {
        return recordMapOf<T>(key, requiredValue(key)).value_or(std::map<QString, T>{});
    }
    template <JsonDecodable T>
    std::optional<std::map<QString, T>> optionalMap(QLatin1StringView key)
    {
        const auto value = optionalValue(key);
        if (!value)
            return std::nullopt;
        return recordMapOf<T>(key, *value);
    }
    /// An object whose members are all strings.
    std::optional<std::map<QString, QString>> optionalStringMap(QLatin1StringView key);

    /// `value` when nothing failed, else the first failure.
    template <typename T> Decoded<T> finish(T value) const
    {
        if (m_error)
            return std::unexpected(*m_error);
        return value;
    }

    /// The value under a required key; Undefined (and the record failed) when missing or null.
    QJsonValue requiredValue(QLatin1StringView key);
    /// The value under an optional key; absent when missing or null.
    std::optional<QJsonValue> optionalValue(QLatin1StringView key) const;

private:
    template <typename T, typename Decoder>
    std::optional<T> decodeWith(QLatin1StringView key, const QJsonValue &value, Decoder decoder)
    {
        if (failed() || value.isUndefined())
            return std::nullopt;
        Decoded<T> decoded = decoder(value);
        if (!decoded) {
            fail(nestedError(key, decoded.error()));
            return std::nullopt;
        }
        return std::move(*decoded);
    }

    template <typename T>
    std::optional<QList<T>> listOf(QLatin1StringView key, const QJsonValue &value)
    {
        if (failed() || value.isUndefined())
            return std::nullopt;
        if (!value.isArray()) {
            fail(wrongType(key, QLatin1StringView("an array")));
            return std::nullopt;
        }
        const QJsonArray array = value.toArray();
        QList<T> items;
        items.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            Decoded<T> item = T::fromJson(array.at(i));
            if (!item) {
                fail(elementError(key, i, item.error()));
                return std::nullopt;
            }
            items.append(std::move(*item));
        }
        return items;
    }

    /// The members of the object `value` as a map; `member` reads one member's value (failing
    /// this record itself when it cannot) and gives absent when it failed.
    template <typename T, typename Member>
    std::optional<std::map<QString, T>> mapOf(QLatin1StringView key, const QJsonValue &value,
                                              Member member)
    {
        if (failed() || value.isUndefined())
            return std::nullopt;
        if (!value.isObject()) {
            fail(wrongType(key, QLatin1StringView("an object")));
            return std::nullopt;
        }
        const QJsonObject object = value.toObject();
        std::map<QString, T> map;
        for (auto it = object.begin(); it != object.end(); ++it) {
            std::optional<T> item = member(it.key(), it.value());
            if (!item)
                return std::nullopt;
            map.emplace(it.key(), std::move(*item));
        }
        return map;
    }

    template <typename T>
    std::optional<std::map<QString, T>> recordMapOf(QLatin1StringView key, const QJsonValue &value)
    {
        return mapOf<T>(key, value, [&](const QString &name, const QJsonValue &member) {
            Decoded<T> item = T::fromJson(member);
            if (!item) {
                fail(memberError(key, name, item.error()));
                return std::optional<T>();
            }
            return std::optional<T>(std::move(*item));
        });
    }

    QString wrongType(QLatin1StringView key, QLatin1StringView expected) const;
    QString nestedError(QLatin1StringView key, const DecodeError &inner) const;
    QString elementError(QLatin1StringView key, qsizetype index, const DecodeError &inner) const;
    QString memberError(QLatin1StringView key, const QString &name, const DecodeError &inner) const;

    QJsonObject m_object;
    QLatin1StringView m_record;
    std::optional<DecodeError> m_error;
};

/// The integer a JSON number holds: absent unless it is whole and fits a signed 64-bit integer.
std::optional<qint64> jsonInteger(const QJsonValue &value);

/// Writers for records: an absent optional writes no key (never null).
void putOptional(QJsonObject &object, QLatin1StringView key, const std::optional<QString> &value);
void putOptional(QJsonObject &object, QLatin1StringView key, const std::optional<bool> &value);
void putOptional(QJsonObject &object, QLatin1StringView key, const std::optional<double> &value);
void putOptional(QJsonObject &object, QLatin1StringView key, const std::optional<qint64> &value);
void putOptional(QJsonObject &object, QLatin1StringView key,
                 const std::optional<QList<QString>> &values);
template <JsonEncodable T>
void putOptional(QJsonObject &object, QLatin1StringView key, const std::optional<T> &record)
{
    if (record)
        object.insert(key, record->toJson());
}
QJsonArray toJsonArray(const QList<QString> &values);
template <JsonEncodable T> QJsonArray toJsonArray(const QList<T> &records)
{
    QJsonArray array;
    for (const T &record : records)
        array.append(record.toJson());
    return array;
}

} // namespace BrivaneCore
