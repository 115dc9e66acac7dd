/*
 * Remembers sends by id and pane, so that a repeat can be answered instead of typed again, and
 * turns pane deliveries into replies. A send is looked up with repeated(), opened with begin() and
 * closed with finish(); the last two rewrite the whole journal. An entry without a result is a
 * send in progress, and the same gap in the journal is how load() recognises one that was
 * interrupted. Entries stay in order of arrival, which pruning relies on.
 */
#include "SendLedger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>

#include <algorithm>

using namespace Qt::StringLiterals;
using ControlPlaneCore::SendResult;

namespace Daemon {

namespace {

Q_LOGGING_CATEGORY(lcSends, "vaskel.daemon.sends")

const QString kPaneReceived = u"pane_received"_s;

// `ok` is true although the outcome is unknown; the receipt and the stage carry the doubt.
SendResult uncertainResult(const QString &reason)
{
    return SendResult{.ok = true,
                      .receipt = u"write-uncertain"_s,
                      .writeStage = u"uncertain"_s,
                      .reason = reason};
}

} // namespace

SendLedger::SendLedger(QString journalPath, Clock clock)
    : m_journalPath(std::move(journalPath)), m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    load();
}

void SendLedger::load()
{
    if (m_journalPath.isEmpty())
        return;
    QFile file(m_journalPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Content that is not a JSON array reads as an empty one, so the ledger then starts empty.
    const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue &value : entries) {
        const QJsonObject object = value.toObject();
        Entry entry{object.value("id"_L1).toString(), object.value("paneId"_L1).toString(),
                    std::nullopt, std::nullopt, object.value("recordedAtMs"_L1).toInteger()};
        if (entry.id.isEmpty() || entry.paneId.isEmpty())
            continue;
        if (object.value("writeStartedAtMs"_L1).isDouble())
            entry.writeStartedAtMs = object.value("writeStartedAtMs"_L1).toInteger();
        if (const auto result = SendResult::fromJson(object.value("result"_L1)))
            entry.result = *result;
        else
            // Still being typed when the daemon ended: nobody knows how much went in.
            entry.result = uncertainResult(u"the daemon ended while this send was typed"_s);
        m_entries.push_back(std::move(entry));
    }
    // Only memory is trimmed here; the file catches up at the next begin() or finish().
    prune();
}

void SendLedger::prune()
{
    // begin() appends, so the front is the oldest entry and the loop can stop at the first one
    // that stays. With 501 entries one goes, whatever its age; below that, only those recorded
    // more than 604,800,000 ms ago.
    const qint64 oldest = m_clock() - kMaxAgeMs;
    while (!m_entries.empty() &&
           (m_entries.size() > kRemembered || m_entries.front().recordedAtMs < oldest))
        m_entries.pop_front();
}

void SendLedger::save() const
{
    if (m_journalPath.isEmpty())
        return;
    QJsonArray entries;
    for (const Entry &entry : m_entries) {
        QJsonObject object{{"id"_L1, entry.id},
                           {"paneId"_L1, entry.paneId},
                           {"recordedAtMs"_L1, entry.recordedAtMs}};
        if (entry.writeStartedAtMs)
            object.insert("writeStartedAtMs"_L1, *entry.writeStartedAtMs);
        if (entry.result)
            object.insert("result"_L1, entry.result->toJson());
        entries.append(object);
    }
    QDir().mkpath(QFileInfo(m_journalPath).absolutePath());
    // QSaveFile replaces the journal only on commit, so a failed write leaves the earlier file
    // whole. The failure is just logged and the entries in memory keep working.
    QSaveFile file(m_journalPath);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(entries).toJson(QJsonDocument::Compact)) < 0 || !file.commit())
        qCWarning(lcSends) << "could not write the send journal" << m_journalPath;
}

QJsonObject SendLedger::queueStatus(const QString &id) const
{
    // One id can have entries for several panes; searching from the back picks the one begun last.
    const auto found = std::find_if(m_entries.crbegin(), m_entries.crend(),
                                    [&](const Entry &entry) { return entry.id == id; });
    if (found == m_entries.crend())
        return {};
    const bool refused = found->result && found->result->writeStage == u"refused"_s;
    // A send still in progress has no result and is shown as "delivered" with writeUncertain true.
    const bool uncertain = !found->result || found->result->writeStage == u"uncertain"_s;
    QJsonObject entry{{"id"_L1, found->id},
                      {"paneId"_L1, found->paneId},
                      {"status"_L1, refused ? u"cancelled"_s : u"delivered"_s},
                      {"writeUncertain"_L1, uncertain}};
    if (found->writeStartedAtMs)
        entry.insert("writeStartedAtMs"_L1, *found->writeStartedAtMs);
    return {{"entry"_L1, entry}};
}

SendResult sendResultOf(const PaneDelivery &delivery)
{
    SendResult result;
    if (!delivery.error.isEmpty())
        result.error = delivery.error;
    switch (delivery.stage) {
    case PaneDelivery::Stage::Refused:
        result.writeStage = u"refused"_s;
        result.receipt = u"refused"_s;
        return result;
    case PaneDelivery::Stage::Uncertain:
        result.writeStage = u"uncertain"_s;
        result.receipt = u"write-uncertain"_s;
        return result;
    case PaneDelivery::Stage::Received:
        break;
    }
    // The text arrived, but an error reported with it still makes `ok` false.
    result.writeStage = kPaneReceived;
    result.ok = delivery.error.isEmpty();
    if (delivery.submitSeen)
        result.receipt = *delivery.submitSeen ? u"submit-verified"_s : u"submit-unverified"_s;
    return result;
}

std::optional<SendResult> SendLedger::repeated(const QString &id, const QString &paneId) const
{
    const auto found = std::find_if(m_entries.cbegin(), m_entries.cend(), [&](const Entry &entry) {
        return entry.id == id && entry.paneId == paneId;
    });
    if (found == m_entries.cend())
        return std::nullopt;
    if (!found->result)
        return uncertainResult(u"a send with this id is still being delivered"_s);
    // A send refused before any byte is typed again.
    if (found->result->writeStage == u"refused"_s)
        return std::nullopt;
    const SendResult &first = *found->result;
    // A first send with "submit-verified", or with no receipt, becomes "already-delivered". One
    // with "submit-unverified" gets its first reply back unchanged, so the doubt about the submit
    // is not lost.
    const bool delivered = first.ok && first.writeStage == kPaneReceived &&
                           (!first.receipt || first.receipt == u"submit-verified"_s);
    if (!delivered)
        return first;
    return SendResult{.ok = true, .receipt = u"already-delivered"_s, .writeStage = kPaneReceived};
}

void SendLedger::begin(const QString &id, const QString &paneId)
{
    // Drops the earlier entry of a retried send, so each id and pane pair has one entry and the
    // retry moves to the back with a new time.
    std::erase_if(m_entries,
                  [&](const Entry &entry) { return entry.id == id && entry.paneId == paneId; });
    const qint64 now = m_clock();
    m_entries.push_back({id, paneId, std::nullopt, now, now});
    prune();
    // Saved while the result is still absent, so a restart during the send finds it as
    // interrupted.
    save();
}

void SendLedger::finish(const QString &id, const QString &paneId, const SendResult &result)
{
    // Matches only an open entry: a second finish() cannot overwrite a result, and a send pruned
    // meanwhile is ignored.
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &entry) {
        return entry.id == id && entry.paneId == paneId && !entry.result;
    });
    if (found == m_entries.end())
        return;
    found->result = result;
    // The refused entry itself stays, so queueStatus() can report it as "cancelled" while
    // repeated() treats its id as new.
    if (result.writeStage == u"refused"_s)
        found->writeStartedAtMs.reset();
    save();
}

} // namespace Daemon
