#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace VaskelDesktop {

/// Whether crash reports are shared: the "shareCrashReports" choice of the data home's
/// diagnostics file, read when the object is created, and the start-up crash scan that runs
/// while the choice is on. Main thread for the object; the static functions run on any thread.
class CrashReportingSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)

public:
    /// Settings for the data home `home`. The application uses `shared()`.
    explicit CrashReportingSettings(QString home, QObject *parent = nullptr);

    /// The process-wide settings for the data home as resolved at first use.
    static CrashReportingSettings &shared();

    QString vaskelHome() const { return m_vaskelHome; }
    bool isEnabled() const { return m_isEnabled; }

    /// The stored choice under `home`; true unless the file says false. Never fails.
    static bool storedIsEnabled(const QString &home);

    /// Collects the crash reports of `processNames` newer than the date stored under
    /// `lastCheckKey` into the data home's "crashes" folder as records of `source`, then stores
    /// the current date under the key. The system keeps no crash reports where this platform
    /// could read them, so nothing is collected; the date is still kept. Swallows its errors.
    static void collectCrashReports(const QStringList &processNames, const QString &source,
                                    const QString &lastCheckKey);

    /// The process names whose crash reports count as the application's own.
    static QStringList appProcessNames();
    /// The daemon's process name.
    static QStringList daemonProcessNames();

signals:
    void isEnabledChanged(bool enabled);

private:
    QString m_vaskelHome;
    bool m_isEnabled;
};

} // namespace VaskelDesktop
