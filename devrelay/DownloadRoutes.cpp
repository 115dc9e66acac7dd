// The release downloads: GET /downloads/<file> serves <state dir>/downloads/<file>.
#include "RelayService.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

const QString kPrefix = u"/downloads/"_s;
constexpr int kLowestStatus = 100;
constexpr int kHighestStatus = 599;

/// One plain file name: no folder, no hidden or relative name.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.startsWith(u'.') && !name.contains(u'/') &&
           !name.contains(u'\\') && !name.contains(QChar(0));
}

void getDownload(RelayService &relay, const HttpRequest &request, const Caller &,
                 const ReplySink &sink)
{
    const QString name = request.path.mid(kPrefix.size());
    if (!isPlainName(name))
        return sink.send(errorReply(404, u"not_found"_s, u"No such download."_s));
    const QDir folder(QDir(relay.settings().stateDir).filePath(u"downloads"_s));
    // A test makes a file answer with an error status by writing "<file>.status".
    QFile statusFile(folder.filePath(name + u".status"_s));
    if (statusFile.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int status = QString::fromUtf8(statusFile.readAll()).trimmed().toInt(&ok);
        if (ok && status >= kLowestStatus && status <= kHighestStatus && status != 200)
            return sink.send(errorReply(status, u"unavailable"_s, u"Download unavailable."_s));
    }
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return sink.send(errorReply(404, u"not_found"_s, u"No such download."_s));
    HttpReply reply;
    reply.status = 200;
    reply.body = file.readAll();
    reply.contentType = name.endsWith(u".json"_s) ? "application/json" : "application/octet-stream";
    sink.send(std::move(reply));
}

} // namespace

void RelayService::registerDownloadRoutes()
{
    route("GET", u"/downloads/*"_s, Access::Public, bound(getDownload));
}

} // namespace DevRelay
