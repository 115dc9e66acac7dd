#pragma once

#include "RelayService.h"

namespace DevRelay {

/// How many requests of each kind the relay took, and how many presence streams are open, for
/// tests that follow what a console asks. Counted only while the admin route is switched on;
/// read and reset through it on the plain listener, for a loopback peer. Main thread.
struct RequestCountRoutes
{
    /// What a request is counted under: "<method> <path>", then "?" and the names of its query
    /// items, sorted and joined by "&" when it has any ("GET /api/pane-status?access_contract&all").
    static QString key(const HttpRequest &request);
    /// Counts `request` when counting is on; the admin route's own requests are not counted.
    static void count(RelayService &relay, const HttpRequest &request);
    /// GET: {"requests": {key: count}, "openPresenceStreams": n}.
    static void read(RelayService &relay, const HttpRequest &request, const Caller &caller,
                     const ReplySink &sink);
    /// DELETE: forgets every count.
    static void reset(RelayService &relay, const HttpRequest &request, const Caller &caller,
                      const ReplySink &sink);
};

} // namespace DevRelay
