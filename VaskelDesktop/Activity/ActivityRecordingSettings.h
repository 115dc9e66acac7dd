#pragma once

#include <QObject>

namespace VaskelDesktop {

/// Whether activity is recorded: the "recordActivity" choice of the data home's diagnostics
/// file, read when the object is created. Main thread only.
class ActivityRecordingSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)

public:
    /// Settings read from the stored choice. The application uses `shared()`.
    explicit ActivityRecordingSettings(QObject *parent = nullptr);

    /// The process-wide settings, created on first use.
    static ActivityRecordingSettings &shared();

    bool isEnabled() const { return m_isEnabled; }

    /// The stored choice under the data home as resolved now; true unless the file says false.
    static bool storedIsEnabled();

signals:
    void isEnabledChanged(bool enabled);

private:
    bool m_isEnabled;
};

} // namespace VaskelDesktop
