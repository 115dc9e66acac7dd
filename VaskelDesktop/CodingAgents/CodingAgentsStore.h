#pragma once

#include <ControlPlaneCore/AgentSettings.h>

#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace VaskelDesktop {

/// What the coding agents page knows that the creation forms consult: the agents found
/// installed and usable on this machine, and the agent whose setup guide is open. Main thread.
class CodingAgentsStore : public QObject
{
    Q_OBJECT

public:
    explicit CodingAgentsStore(QObject *parent = nullptr);

    /// The id of the agent whose setup guide is shown; while set the creation dialogs are
    /// disabled and the team form's submit does nothing.
    const std::optional<QString> &guide() const { return m_guide; }
    void setGuide(const std::optional<QString> &guide);
    /// The raw kinds found installed and usable.
    const QSet<QString> &usableIDs() const { return m_usableIDs; }
    void setUsableIDs(const QSet<QString> &ids);
    /// Takes the usable ids from the daemon's availability records (status "ready").
    void applyAvailability(const QList<ControlPlaneCore::AgentSettings::Availability> &records);

signals:
    void guideChanged();
    void usableIDsChanged();

private:
    std::optional<QString> m_guide;
    QSet<QString> m_usableIDs;
};

} // namespace VaskelDesktop
