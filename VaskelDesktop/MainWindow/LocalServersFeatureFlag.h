#pragma once

#include <QObject>

namespace VaskelDesktop {

/// Whether the local servers page exists: false at every launch, switched on remotely. While
/// false the router refuses "local-servers" and the "Go" menu leaves it out. Main thread only.
class LocalServersFeatureFlag : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    /// A flag that is off. The application uses `shared()`; tests make their own.
    explicit LocalServersFeatureFlag(QObject *parent = nullptr);

    /// The process-wide flag, created on first use.
    static LocalServersFeatureFlag &shared();

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

signals:
    void enabledChanged(bool enabled);

private:
    bool m_enabled = false;
};

} // namespace VaskelDesktop
