#pragma once

#include <BrivaneCore/JsonFields.h>

#include <QJsonValue>
#include <QString>

#include <optional>

namespace VaskelDesktop {

/// One of the daemon's permission records, "automation.json" or "accessibility.json".
struct GrantStateFile
{
    bool granted = false;
    /// When the daemon last checked, in milliseconds since 1970-01-01 UTC.
    double ts = 0;

    /// Both keys are required; unknown keys are ignored.
    static BrivaneCore::Decoded<GrantStateFile> fromJson(const QJsonValue &value);

    /// Whether the check at `ts` is younger than `kFreshFor` at `nowMs`; a time stamp in the
    /// future counts as fresh.
    bool isFresh(double nowMs) const;

    /// How long a grant record is believed, in milliseconds.
    static constexpr double kFreshFor = 90000;

    bool operator==(const GrantStateFile &) const = default;
};

/// The daemon's phone-presence record, "ios-presence.json".
struct IosPresenceFile
{
    bool connected = false;
    /// Time stamp of the observation, in milliseconds since 1970-01-01 UTC; not interpreted.
    double ts = 0;
    /// The daemon's presence generation; not interpreted.
    QString generation;
    /// Whether the daemon has observed the phone link, so that `connected` means something.
    bool observed = false;

    /// All four keys are required; unknown keys are ignored.
    static BrivaneCore::Decoded<IosPresenceFile> fromJson(const QJsonValue &value);

    bool operator==(const IosPresenceFile &) const = default;
};

/// What the files in "<home>/daemon/" tell: each value is absent when the files do not tell.
struct DaemonPermissionFiles
{
    std::optional<bool> automationGranted;
    std::optional<bool> accessibilityGranted;
    std::optional<bool> iosConnected;

    bool operator==(const DaemonPermissionFiles &) const = default;
};

/// Reads the denial, grant and presence files under "<home>/daemon/" at `nowMs` (milliseconds
/// since 1970). A readable denial file, whatever its content, makes Automation false; when the
/// daemon did not answer, nothing else is read. A missing, unreadable or undecodable file, a
/// stale grant record or an unobserved presence record leaves its value absent, and never
/// stops the other files from being read. Blocks on the file reads.
DaemonPermissionFiles readPermissionFiles(const QString &home, bool daemonAnswered, double nowMs);
/// As above, at the current time.
DaemonPermissionFiles readPermissionFiles(const QString &home, bool daemonAnswered);

/// A daemon permission as the poller publishes it.
enum class DaemonGrant { Granted, Denied, Unknown, NotApplicable };

/// Whether the platform has the daemon permissions at all; it has not on Linux, where the
/// daemon's files always say "granted".
#ifdef Q_OS_MACOS
inline constexpr bool kPlatformHasDaemonGrants = true;
#else
inline constexpr bool kPlatformHasDaemonGrants = false;
#endif

/// The published state of a permission read as `read`: `NotApplicable` on a platform without
/// the permissions, whatever the files say; else granted, denied or unknown.
DaemonGrant publishedGrant(std::optional<bool> read,
                           bool platformHasGrants = kPlatformHasDaemonGrants);

} // namespace VaskelDesktop
