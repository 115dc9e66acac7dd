#pragma once

#include <QJsonObject>
#include <QString>

namespace DevRelay {

class RelayService;

/// A new lower-case UUID: the ids the relay issues for its own records.
QString newId();

/// Adds an unread platform notification to the account.
void addNotification(RelayService &relay, qint64 userId, const QString &kind, const QString &title,
                     const QString &body, const QJsonObject &payload = {});

} // namespace DevRelay
