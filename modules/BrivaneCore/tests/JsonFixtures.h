#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace BrivaneCore::Testing {

/// The JSON object `json` spells. A fixture that is not one ends the test run.
inline QJsonObject parseObject(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("bad fixture: %s", json.constData());
    return document.object();
}

/// The JSON value `json` spells, of any type ("null", "5", "[1]", …). A fixture that is not
/// one ends the test run.
inline QJsonValue parseValue(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]", &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        qFatal("bad fixture: %s", json.constData());
    return document.array().at(0);
}

/// `object` with every member of the object `patch` set over its own.
inline QJsonObject patched(QJsonObject object, const QByteArray &patch)
{
    const QJsonObject changes = parseObject(patch);
    for (auto it = changes.begin(); it != changes.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

/// `root` with the member at `path` ("batch/liveFrames/0/sequence") set to `value`, or removed
/// when `value` is undefined. An empty path replaces the root itself.
inline QJsonValue edited(const QJsonValue &root, QStringList path, const QJsonValue &value)
{
    if (path.isEmpty())
        return value;
    const QString head = path.takeFirst();
    if (root.isArray()) {
        QJsonArray array = root.toArray();
        const qsizetype index = head.toLongLong();
        array.replace(index, edited(array.at(index), path, value));
        return array;
    }
    QJsonObject object = root.toObject();
    const QJsonValue member = edited(object.value(head), path, value);
    if (member.isUndefined())
        object.remove(head);
    else
        object.insert(head, member);
    return object;
}

/// Values for `edited`: the member taken out, or set to null.
inline const QJsonValue kRemoved(QJsonValue::Undefined);
inline const QJsonValue kNull(QJsonValue::Null);

} // namespace BrivaneCore::Testing
