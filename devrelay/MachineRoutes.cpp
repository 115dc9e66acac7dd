// Reads and repairs of one Mac that its daemon answers: agent quotas, harness health and its
// repairs, and images under a pane's working tree.
#include "RelayService.h"

#include "DaemonForwarding.h"
#include "DaemonLinks.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

struct MachineRoute
{
    QByteArray method;
    QString path;
};

const MachineRoute kMachineRoutes[] = {
    {"GET", u"/api/agent-quotas"_s},    {"GET", u"/api/harness/audit"_s},
    {"GET", u"/api/harness/history"_s}, {"POST", u"/api/harness/reset"_s},
    {"POST", u"/api/harness/fix"_s},    {"POST", u"/api/harness/rollback"_s},
};

const QStringList kImageTypes{u"image/png"_s, u"image/jpeg"_s, u"image/gif"_s, u"image/webp"_s};

/// GET /api/image?path=…&daemonId=…: the daemon answers {"contentType","base64"}; the console
/// gets the image's bytes. Anything but an image is refused.
void getImage(RelayService &relay, const HttpRequest &request, const Caller &caller,
              const ReplySink &sink)
{
    if (request.query.queryItemValue(u"path"_s).isEmpty())
        return sink.send(invalidField(u"path"_s));
    const auto parts = readDaemonRequest(relay, ForwardedBody::None, request, caller);
    if (!parts)
        return sink.send(parts.error());
    const QJsonObject message{
        {u"method"_s, u"GET"_s}, {u"path"_s, u"/api/image"_s}, {u"query"_s, parts->query}};
    relay.links().forward(parts->daemonId, message, [sink](HttpReply reply) {
        if (reply.status != 200)
            return sink.send(std::move(reply));
        const QJsonObject image = QJsonDocument::fromJson(reply.body).object();
        const QString type = image.value(u"contentType"_s).toString();
        const auto bytes =
            QByteArray::fromBase64Encoding(image.value(u"base64"_s).toString().toLatin1(),
                                           QByteArray::AbortOnBase64DecodingErrors);
        if (!kImageTypes.contains(type) || !bytes)
            return sink.send(
                errorReply(502, u"bad_daemon_reply"_s, u"The daemon's answer is not an image."_s));
        HttpReply out;
        out.status = 200;
        out.body = *bytes;
        out.contentType = type.toLatin1();
        for (const auto &[name, value] : reply.headers)
            out.setHeader(name, value);
        sink.send(std::move(out));
    });
}

} // namespace

void RelayService::registerMachineRoutes()
{
    for (const MachineRoute &machine : kMachineRoutes) {
        route(machine.method, machine.path, Access::ApprovedDevice,
              [this, machine](const HttpRequest &request, const Caller &caller,
                              const ReplySink &sink) {
                  const auto parts = readDaemonRequest(*this, ForwardedBody::None, request, caller);
                  if (!parts)
                      return sink.send(parts.error());
                  forwardToDaemon(*this, machine.method, machine.path, *parts, false, sink);
              });
    }
    route("GET", u"/api/image"_s, Access::ApprovedDevice, bound(getImage));
}

} // namespace DevRelay
