#include "CrewOperations.h"

#include "JsonStateFile.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

/// The most receipts kept; the oldest go first.
constexpr qsizetype kMaxReceipts = 200;

bool isFinal(const QString &state)
{
    return state == u"ready"_s || state == u"failed"_s;
}

} // namespace

CrewOperations::CrewOperations(QString dataHome) : m_dataHome(std::move(dataHome)) {}

QString CrewOperations::filePath() const
{
    return m_dataHome + u"/daemon/create-operations.json"_s;
}

std::optional<QJsonObject> CrewOperations::receipt(const QString &operationId) const
{
    const QJsonObject receipts =
        JsonStateFile::read(filePath()).value_or(QJsonObject()).value("receipts"_L1).toObject();
    if (!receipts.contains(operationId))
        return std::nullopt;
    QJsonObject found = receipts.value(operationId).toObject();
    const QString state = found.value("state"_L1).toString();
    if (!isFinal(state) && !m_running.contains(operationId))
        return failed(operationId, state, u"the daemon stopped while the team was being created"_s,
                      true);
    return found;
}

std::optional<QString> CrewOperations::record(const QJsonObject &receipt)
{
    QJsonObject stored = JsonStateFile::read(filePath()).value_or(QJsonObject());
    QJsonObject receipts = stored.value("receipts"_L1).toObject();
    QJsonArray order = stored.value("order"_L1).toArray();
    const QString id = receipt.value("operationId"_L1).toString();
    if (!receipts.contains(id))
        order.append(id);
    receipts.insert(id, receipt);
    while (order.size() > kMaxReceipts) {
        receipts.remove(order.first().toString());
        order.removeFirst();
    }
    stored.insert("receipts"_L1, receipts);
    stored.insert("order"_L1, order);
    return JsonStateFile::write(filePath(), stored);
}

QJsonObject CrewOperations::make(const QString &operationId, const QString &state)
{
    return QJsonObject{{"operationId"_L1, operationId}, {"state"_L1, state}};
}

QJsonObject CrewOperations::failed(const QString &operationId, const QString &stage,
                                   const QString &error, bool retryable)
{
    QJsonObject receipt = make(operationId, u"failed"_s);
    receipt.insert("stage"_L1, stage);
    receipt.insert("error"_L1, error);
    receipt.insert("retryable"_L1, retryable);
    return receipt;
}

} // namespace Daemon
