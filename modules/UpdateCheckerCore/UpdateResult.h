#pragma once

#include <QString>
#include <QUrl>

namespace UpdateCheckerCore {

/// The outcome of one update check. Which fields mean something depends on `kind`.
struct UpdateResult
{
    enum class Kind {
        UpdateAvailable,  ///< `version`, `build`, `dmgURL` of the offered release
        UpToDate,         ///< `build`: the running application's own build
        Failed,           ///< `message`, shown to the user
        RetryableFailure, ///< `message`; the catalog was temporarily unavailable
        Checking,         ///< a check is in flight
        PendingRestart,   ///< an installed update waits for a restart
    };

    Kind kind = Kind::Checking;
    QString version;
    qint64 build = 0;
    QUrl dmgURL;
    QString message;

    static UpdateResult updateAvailable(const QString &version, qint64 build, const QUrl &dmgURL);
    static UpdateResult upToDate(qint64 build);
    static UpdateResult failed(const QString &message);
    static UpdateResult retryableFailure(const QString &message);
    static UpdateResult checking();
    static UpdateResult pendingRestart();

    friend bool operator==(const UpdateResult &, const UpdateResult &) = default;
};

} // namespace UpdateCheckerCore
