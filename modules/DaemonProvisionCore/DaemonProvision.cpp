#include "DaemonProvision.h"

#include <DesktopIsolationCore/Environment.h>

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace DaemonProvisionCore {

std::optional<QString> DaemonProvision::embeddedDaemonURL(std::optional<QString> resourcesFolder)
{
    if (!resourcesFolder)
        return std::nullopt;
    for (const QString &name : {u"nelvar"_s, u"brivane"_s}) {
        const QString candidate = DesktopIsolationCore::joinPath(*resourcesFolder, name);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    // A missing daemon shows only when it is started.
    return DesktopIsolationCore::joinPath(*resourcesFolder, u"vaskel"_s);
}

} // namespace DaemonProvisionCore
