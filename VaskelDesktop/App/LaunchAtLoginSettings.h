#pragma once

#include "App/LaunchAtLoginPolicy.h"

#include <DesktopIsolationCore/Environment.h>

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

/// The launch-at-login setting: the login item's status, the last failure and whether an
/// operation runs, with the owner's choice and the location that last registered kept in the
/// preferences. Service calls run on background threads; everything here is main thread, and
/// the asynchronous operations end once the store is updated. A switch or refresh asked for
/// while an operation runs is dropped.
class LaunchAtLoginSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(VaskelDesktop::LaunchAtLoginPolicy::Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool isUpdating READ isUpdating NOTIFY isUpdatingChanged)

public:
    static constexpr auto kOwnerPreferenceKey = "launchAtLogin.ownerPreference";
    static constexpr auto kRecordedBundleURLKey = "launchAtLogin.recordedBundleURL";
    /// Turns the start-up rule off (and the single-instance guard) when exactly "1".
    static constexpr auto kSkipPolicyVariable = "VASKEL_SKIP_SINGLE_INSTANCE_GUARD";

    /// A store over `service` and `defaults` for the copy at `currentBundleURL`; the start-up
    /// rule runs only for a location starting with `installedLocationPrefix`. Starts the first
    /// status read at once. The application uses `shared()`; tests make their own.
    LaunchAtLoginSettings(std::shared_ptr<HostPlatform::LoginItemService> service,
                          std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                          QString currentBundleURL, QString installedLocationPrefix,
                          QObject *parent = nullptr);

    /// The process-wide store over this executable's login item and the isolation context's
    /// preferences, created on first use.
    static LaunchAtLoginSettings &shared();

    /// The file URL text of this executable, such as "file:///opt/nelvar/bin/vaskel-desktop".
    static QString runningCopyURL();
    /// The file URL text of the compiled-in install prefix, ending in "/".
    static QString installPrefixURL();

    LaunchAtLoginPolicy::Status status() const { return m_status; }
    std::optional<QString> lastError() const { return m_lastError; }
    bool isUpdating() const { return m_isUpdating; }
    QString currentBundleURL() const { return m_currentBundleURL; }

    /// The owner's explicit choice; none when never switched or not stored as a Boolean.
    std::optional<bool> ownerPreference() const;

    /// The owner's switch: stores the choice, registers or unregisters, and records (or, when
    /// switched off, forgets) the registered location on success.
    QCoro::Task<> setEnabled(bool enabled);
    /// Reads the status again; a result overtaken by a later operation is dropped.
    QCoro::Task<> refreshStatus();
    /// The start-up rule, at most once per process, for a copy in the install prefix only.
    QCoro::Task<> applyPolicyIfNeeded(DesktopIsolationCore::Environment environment);

signals:
    void statusChanged(VaskelDesktop::LaunchAtLoginPolicy::Status status);
    void lastErrorChanged();
    void isUpdatingChanged(bool isUpdating);

private:
    QCoro::Task<> readInitialStatus();
    QCoro::Task<LaunchAtLoginPolicy::Status> readStatus() const;
    void setStatus(LaunchAtLoginPolicy::Status status);
    void setLastError(const std::optional<QString> &error);
    void setIsUpdating(bool updating);

    LaunchAtLoginPolicy::Status m_status = LaunchAtLoginPolicy::Status::NotRegistered;
    std::optional<QString> m_lastError;
    bool m_isUpdating = false;
    std::shared_ptr<HostPlatform::LoginItemService> m_service;
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    QString m_currentBundleURL;
    QString m_installedLocationPrefix;
    bool m_hasAppliedPolicy = false;
    bool m_writingPreference = false;
    qint64 m_statusRevision = 0;
};

} // namespace VaskelDesktop
