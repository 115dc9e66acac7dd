#pragma once

#include <QtGlobal>

namespace BrivaneCore {

/// What a data-backed surface shows about its connection.
enum class SurfaceConnection : quint8 {
    Content, ///< data to show
    Cached,  ///< data to show, with an error beside it
    Loading,
    Empty,
    Offline,
    Error,
};

namespace SurfaceConnections {

/// Picks the state to show. Data always shows (Cached when there is also an error), then
/// being offline, then an error, then loading; with none of these the surface is Empty.
[[nodiscard]] SurfaceConnection resolve(bool hasData, bool isOffline, bool isLoading,
                                        bool hasError);

} // namespace SurfaceConnections

} // namespace BrivaneCore
