#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

namespace VaskelDesktop {

/// The process's performance monitor, as far as running animations go: a table of the
/// animations that run now, each entry {"id": name, "kind": kind} under its view's UUID.
/// Main thread.
class PerfMonitor : public QObject
{
    Q_OBJECT

public:
    using Entry = QHash<QString, QString>;

    static PerfMonitor &shared();

    QHash<QUuid, Entry> animations() const { return m_animations; }
    /// Inserts or replaces the entry under `id`.
    void setAnimation(const QUuid &id, const Entry &entry);
    /// Removes the entry under `id` when there is one.
    void removeAnimation(const QUuid &id);

signals:
    void animationsChanged();

private:
    QHash<QUuid, Entry> m_animations;
};

} // namespace VaskelDesktop
