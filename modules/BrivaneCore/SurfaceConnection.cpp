#include "SurfaceConnection.h"

namespace BrivaneCore::SurfaceConnections {

SurfaceConnection resolve(bool hasData, bool isOffline, bool isLoading, bool hasError)
{
    if (hasData)
        return hasError ? SurfaceConnection::Cached : SurfaceConnection::Content;
    if (isOffline)
        return SurfaceConnection::Offline;
    if (hasError)
        return SurfaceConnection::Error;
    if (isLoading)
        return SurfaceConnection::Loading;
    return SurfaceConnection::Empty;
}

} // namespace BrivaneCore::SurfaceConnections
