// The fate of a composer message, asked of the daemon that journaled its send.
#include "RelayService.h"

#include "DaemonForwarding.h"

using namespace Qt::StringLiterals;

namespace DevRelay {

void RelayService::registerDeliveryRoutes()
{
    route("GET", u"/api/send-status"_s, Access::ApprovedDevice,
          [this](const HttpRequest &request, const Caller &caller, const ReplySink &sink) {
              const auto parts = readDaemonRequest(*this, ForwardedBody::None, request, caller);
              if (!parts)
                  return sink.send(parts.error());
              forwardToDaemon(*this, "GET", u"/api/send-status"_s, *parts, false, sink);
          });
}

} // namespace DevRelay
