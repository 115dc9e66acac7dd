/*
 * Holds the open guide and the usable agent ids, and signals only when a value really changes.
 */
#include "CodingAgents/CodingAgentsStore.h"

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

CodingAgentsStore::CodingAgentsStore(QObject *parent) : QObject(parent) {}

void CodingAgentsStore::setGuide(const std::optional<QString> &guide)
{
    if (m_guide == guide)
        return;
    m_guide = guide;
    emit guideChanged();
}

void CodingAgentsStore::setUsableIDs(const QSet<QString> &ids)
{
    if (m_usableIDs == ids)
        return;
    m_usableIDs = ids;
    emit usableIDsChanged();
}

void CodingAgentsStore::applyAvailability(
    const QList<ControlPlaneCore::AgentSettings::Availability> &records)
{
    // Builds the whole set anew, so an agent whose record is no longer "ready", or is absent,
    // drops out; an empty list clears it.
    QSet<QString> usable;
    for (const auto &record : records) {
        if (record.status == u"ready"_s)
            usable.insert(record.id);
    }
    setUsableIDs(usable);
}

} // namespace VaskelDesktop

#include "moc_CodingAgentsStore.cpp"
