// The host load and memory use each linked daemon reports, passed on to its account's
// presence streams.
#include "RelayService.h"

#include <QJsonDocument>

#include <cmath>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

/// A whole percentage from 0 to 100, or none.
std::optional<qint64> percent(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number != std::floor(number) || number < 0 || number > 100)
        return std::nullopt;
    return qint64(number);
}

} // namespace

void RelayService::publishHostUsage(qint64 daemonId, const QJsonObject &frame)
{
    const auto rows = m_db.query("SELECT user_id FROM daemons WHERE id = ?", {daemonId});
    if (!rows || rows->empty())
        return;
    const auto found = m_presenceStreams.find(rows->front().at(0).toLongLong());
    if (found == m_presenceStreams.end())
        return;
    // The daemon id is the relay's own: a daemon cannot speak for another.
    QJsonObject usage{{u"daemonId"_s, daemonId}};
    if (const auto cpu = percent(frame.value(u"hostCpuPct"_s)))
        usage.insert(u"hostCpuPct"_s, *cpu);
    if (const auto memory = percent(frame.value(u"hostMemPct"_s)))
        usage.insert(u"hostMemPct"_s, *memory);
    const QByteArray payload = QJsonDocument(usage).toJson(QJsonDocument::Compact);
    found->removeIf([](const std::shared_ptr<EventStream> &open) { return !open->isOpen(); });
    for (const std::shared_ptr<EventStream> &stream : std::as_const(*found))
        stream->send("state-snapshot", payload);
}

} // namespace DevRelay
