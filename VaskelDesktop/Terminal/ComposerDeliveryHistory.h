#pragma once

#include "Terminal/ComposerDelivery.h"

#include <QList>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

/// The composer's delivery records, kept across restarts under `kKey` as a JSON array. Records
/// are read one by one: a record that does not read is dropped (and logged), the others stay.
/// Settled records beyond the newest 20 go; open ones go past 7 days or beyond the newest 200,
/// so a history never grows without end. Main thread only.
class ComposerDeliveryHistory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<VaskelDesktop::ComposerDelivery> messages READ messages NOTIFY messagesChanged)

public:
    static constexpr QLatin1StringView kKey{"vaskel.composer-deliveries.v1"};
    static constexpr int kSettledKept = 20;
    static constexpr int kOpenKept = 200;
    static constexpr std::chrono::hours kOpenMaxAge{24 * 7};

    /// The wall clock, in ms since 1970.
    using Clock = std::function<qint64()>;

    /// Loads the stored list; writes nothing.
    explicit ComposerDeliveryHistory(std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                                     Clock clock = {}, QObject *parent = nullptr);
    /// The process-wide history on the isolation context's preferences, made on first use.
    static ComposerDeliveryHistory &shared();

    /// Oldest first.
    const QList<ComposerDelivery> &messages() const { return m_messages; }
    /// The record of `id`, if kept.
    std::optional<ComposerDelivery> find(const QUuid &id) const;
    /// Inserts `delivery`, or replaces the open record of its id in place; a settled record
    /// and an equal one are left alone (nothing is published or written).
    void record(ComposerDelivery delivery);

signals:
    void messagesChanged();

private:
    void prune();
    void save();

    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    Clock m_clock;
    QList<ComposerDelivery> m_messages;
};

} // namespace VaskelDesktop
