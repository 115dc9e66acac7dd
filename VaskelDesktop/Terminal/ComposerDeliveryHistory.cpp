/*
 * Keeps delivery records in memory and mirrors them into the preferences as one JSON array.
 * Construction reads, deduplicates and prunes the stored list. Afterwards record() is the one way
 * in: it inserts or replaces, prunes, announces the change and rewrites the whole list. Position
 * in the list stands for age, and prune() relies on that order.
 */
#include "Terminal/ComposerDeliveryHistory.h"

#include <DesktopIsolationCore/Defaults.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>

namespace VaskelDesktop {

namespace {

Q_LOGGING_CATEGORY(lcDeliveries, "vaskel.composer.deliveries")

} // namespace

ComposerDeliveryHistory::ComposerDeliveryHistory(
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults, Clock clock, QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults)), m_clock(std::move(clock))
{
    // An empty clock, as shared() passes, means the system time. It must be set before prune()
    // runs below.
    if (!m_clock)
        m_clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    const QVariant stored = m_defaults->value(QString(kKey));
    if (!stored.isValid())
        return;
    const QJsonDocument document = QJsonDocument::fromJson(stored.toByteArray());
    // Text that fails to parse gives a null document, which is not an array either, so both cases
    // end here.
    if (!document.isArray()) {
        qCWarning(lcDeliveries) << "the stored delivery history is not a list; starting empty";
        return;
    }
    QSet<QUuid> seen;
    const QJsonArray records = document.array();
    for (qsizetype index = 0; index < records.size(); ++index) {
        std::optional<ComposerDelivery> delivery = ComposerDelivery::fromJson(records.at(index));
        if (!delivery) {
            qCWarning(lcDeliveries)
                << "dropped stored delivery record" << index << "that does not read";
            continue;
        }
        // The first record of an id wins. Later ones are dropped, so that find() and record() can
        // count on unique ids.
        if (seen.contains(delivery->id))
            continue;
        seen.insert(delivery->id);
        m_messages.append(std::move(*delivery));
    }
    // Trims the list in memory only; the stored copy keeps its old records until the next save().
    prune();
}

ComposerDeliveryHistory &ComposerDeliveryHistory::shared()
{
    static auto *history = new ComposerDeliveryHistory(
        DesktopIsolationCore::DesktopIsolation::defaults(), {}, QCoreApplication::instance());
    return *history;
}

std::optional<ComposerDelivery> ComposerDeliveryHistory::find(const QUuid &id) const
{
    for (const ComposerDelivery &delivery : m_messages) {
        if (delivery.id == id)
            return delivery;
    }
    return std::nullopt;
}

void ComposerDeliveryHistory::record(ComposerDelivery delivery)
{
    const auto found = std::find_if(m_messages.begin(), m_messages.end(),
                                    [&](const ComposerDelivery &d) { return d.id == delivery.id; });
    if (found != m_messages.end()) {
        // A settled fate is final, so a late reply can't reopen it.
        if (MessageDelivery::isSettled(found->disposition) || *found == delivery)
            return;
        // Keeps the first recording time, so that updates to an open record do not extend its 7
        // days.
        delivery.recordedAtMs = found->recordedAtMs;
        *found = std::move(delivery);
    } else {
        if (!delivery.recordedAtMs)
            delivery.recordedAtMs = m_clock();
        m_messages.append(std::move(delivery));
    }
    // Prunes before the signal, so listeners see the list that save() then writes.
    prune();
    emit messagesChanged();
    save();
}

// Walks from newest to oldest, so the limits hit the oldest first. With 25 settled records the
// first 20 met stay and the other 5 go. Settled and open records are counted apart, and an open
// one that is too old takes up no place among the 200.
void ComposerDeliveryHistory::prune()
{
    const qint64 oldest =
        m_clock() - std::chrono::duration_cast<std::chrono::milliseconds>(kOpenMaxAge).count();
    int settled = 0;
    int open = 0;
    QList<ComposerDelivery> kept;
    for (auto it = m_messages.crbegin(); it != m_messages.crend(); ++it) {
        if (MessageDelivery::isSettled(it->disposition)) {
            if (++settled > kSettledKept)
                continue;
        } else {
            // A record stored without its time counts as recorded now.
            if (it->recordedAtMs && *it->recordedAtMs < oldest)
                continue;
            if (++open > kOpenKept)
                continue;
        }
        // Prepending while walking backwards restores the oldest-first order.
        kept.prepend(*it);
    }
    m_messages = std::move(kept);
}

void ComposerDeliveryHistory::save()
{
    QJsonArray records;
    for (const ComposerDelivery &delivery : std::as_const(m_messages))
        records.append(delivery.toJson());
    m_defaults->setValue(QString(kKey), QJsonDocument(records).toJson(QJsonDocument::Compact));
    m_defaults->sync();
}

} // namespace VaskelDesktop

#include "moc_ComposerDeliveryHistory.cpp"
