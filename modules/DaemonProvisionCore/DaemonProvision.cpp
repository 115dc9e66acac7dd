/*
 * Locates the daemon shipped in the resources folder and reports the build channel, which is fixed
 * at compile time.
 */
#include "DaemonProvision.h"

#include <DesktopIsolationCore/Environment.h>

#include <QFileInfo>

#include <BuildIdentityValues.h>

using namespace Qt::StringLiterals;

namespace DaemonProvisionCore::DaemonProvision {

std::optional<QString> embeddedDaemonURL(std::optional<QString> resourcesFolder)
{
    if (!resourcesFolder)
        return std::nullopt;
    // The order is the preference: "nelvar" wins when both exist. `exists` follows symbolic links,
    // so a dangling link is passed over.
    for (const QString &name : {u"nelvar"_s, u"brivane"_s}) {
        const QString candidate = DesktopIsolationCore::joinPath(*resourcesFolder, name);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    // A missing daemon shows only when it is started.
    return DesktopIsolationCore::joinPath(*resourcesFolder, u"vaskel"_s);
}

QString buildChannel()
{
    return QStringLiteral(VASKEL_VALUE_BUILD_CHANNEL);
}

bool isDevelopmentBuild()
{
    return buildChannel() == u"dev"_s;
}

} // namespace DaemonProvisionCore::DaemonProvision
