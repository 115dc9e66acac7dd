#pragma once

#include "DaemonPaths.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <optional>

class QTimer;

namespace Daemon {

struct DaemonContext;

/// The daemon's identity file in the account's home: {"home", "pid", "startedAtMs"}.
inline constexpr auto kIdentityFileName = ".nelvar-daemon-identity.json";
/// The relay credential file in the daemon folder: one line "DAEMON_TOKEN=<token>".
inline constexpr auto kTokenFileName = ".env";
/// Grant and phone-presence files in the daemon folder, each one JSON object.
inline constexpr auto kAutomationFileName = "automation.json";
inline constexpr auto kAccessibilityFileName = "accessibility.json";
inline constexpr auto kAutomationDenialFileName = "automation-denial.json";
inline constexpr auto kPresenceFileName = "ios-presence.json";

/// What the files a starting daemon writes say about it.
struct DaemonFileFacts
{
    /// The account's home directory: where the identity file goes.
    QString accountHome;
    qint64 pid = 0;
    QDateTime startedAt;
    /// The relay credential from `DAEMON_TOKEN`; absent when none is configured.
    std::optional<QString> daemonToken;
    /// Names this run of the daemon in the presence file.
    QString generation;

    /// The facts of the daemon `context` describes; the account home is its `HOME`, else the
    /// platform's home directory.
    static DaemonFileFacts from(const DaemonContext &context);
};

/// Replaces `path` with `bytes` at once: written to a new file beside it with `permissions`
/// (e.g. 0600), synced, then renamed over it, so a reader sees the old or the new content
/// and never a link planted at `path`. The folder must exist. The error text names the path
/// only, never the content.
std::expected<void, QString> writeFileAtomically(const QString &path, const QByteArray &bytes,
                                                 unsigned permissions);

/// Creates `folder` (and missing parents) private to the user, and makes an existing one private
/// (0700); refuses a link, a file or a folder of another user with the reason.
std::optional<QString> makePrivateFolder(const QString &folder);

/// Writes everything a starting daemon publishes: the identity file, the grant and presence
/// files, the crew registry's schema and, when a token is configured, the token file. Each
/// file is tried even when an earlier one failed; the result lists what went wrong (no
/// token in any text). The daemon folder must already be private.
QStringList writeDaemonFiles(const DaemonPaths &paths, const DaemonFileFacts &facts);

/// The grant and presence files with the time stamp `now`: Automation and Accessibility are
/// always granted on this platform, so any denial file is removed; no phone is connected, as
/// the daemon observes without a relay. Lists what went wrong.
QStringList writeStatusFiles(const DaemonPaths &paths, const QString &generation,
                             const QDateTime &now);

/// Keeps the grant and presence files fresh while it lives: readers trust their time stamps
/// for 90 seconds, so they are rewritten every `kInterval`. Main thread.
class StatusFileRefresher : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kInterval{30};

    StatusFileRefresher(DaemonPaths paths, QString generation, QObject *parent = nullptr);

    /// Rewrites the files now; what went wrong is logged.
    void refresh();

private:
    DaemonPaths m_paths;
    QString m_generation;
    QTimer *m_timer = nullptr;
};

} // namespace Daemon
