// The routes a remote daemon answers itself, forwarded over its link.
#include "RelayService.h"

#include "DaemonForwarding.h"

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

struct ForwardedRoute
{
    QByteArray method;
    QString path;
    ForwardedBody body;
};

const ForwardedRoute kForwarded[] = {
    {"GET", u"/api/panes"_s, ForwardedBody::None},
    {"GET", u"/api/pane-list"_s, ForwardedBody::None},
    {"GET", u"/api/pane/snapshot"_s, ForwardedBody::None},
    {"POST", u"/api/send"_s, ForwardedBody::Json},
    {"POST", u"/api/send-key"_s, ForwardedBody::Json},
    {"POST", u"/api/pane/input-state"_s, ForwardedBody::Json},
    {"POST", u"/api/upload-image"_s, ForwardedBody::Multipart},
    {"POST", u"/api/upload-file"_s, ForwardedBody::Multipart},
    {"GET", u"/api/tmux-source"_s, ForwardedBody::None},
    {"POST", u"/api/tmux-source"_s, ForwardedBody::Json},
};

/// Sends one request to the daemon it names and hands back the daemon's reply.
void forward(RelayService &relay, const ForwardedRoute &forwarded, const HttpRequest &request,
             const Caller &caller, const ReplySink &sink)
{
    const auto parts = readDaemonRequest(relay, forwarded.body, request, caller);
    if (!parts)
        return sink.send(parts.error());
    forwardToDaemon(relay, forwarded.method, forwarded.path, *parts,
                    forwarded.body != ForwardedBody::None, sink);
}

} // namespace

void RelayService::registerPaneRoutes()
{
    for (const ForwardedRoute &forwarded : kForwarded) {
        route(forwarded.method, forwarded.path, Access::ApprovedDevice,
              [this, forwarded](const HttpRequest &request, const Caller &caller,
                                const ReplySink &sink) {
                  forward(*this, forwarded, request, caller, sink);
              });
    }
}

} // namespace DevRelay
