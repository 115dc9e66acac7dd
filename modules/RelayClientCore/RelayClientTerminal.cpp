#include "RelayClient.h"

#include "DaemonTokenStore.h"
#include "E2eeSessionManager.h"
#include "TerminalFrameCipher.h"
#include "TerminalSocket.h"

#include <BrivaneCore/Endpoints.h>
#include <DesktopIsolationCore/DataHome.h>
#include <DesktopIsolationCore/Environment.h>

#include <QLoggingCategory>

namespace RelayClientCore {

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcRelayTerminal, "com.bremaldoun.vaskel-relay.terminal")

using QueryItems = QList<std::pair<QString, QString>>;

QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

void putDecimal(QueryItems &items, const QString &name, std::optional<qint64> value)
{
    if (value)
        items.append({name, QString::number(*value)});
}

/// The streams of one encrypted attach, made with the key known when it was set up. A session
/// the manager cannot seal (no account id yet, no such key) yields no stream, and the mirror
/// client then fails instead of going plaintext. Keeps the relay client, and so its session
/// manager, for as long as the mirror client holds the factory.
TerminalMirrorClient::StreamFactory streamFactory(std::shared_ptr<RelayClient> relay,
                                                  std::optional<qint64> userId, qint64 daemonId,
                                                  QString kid)
{
    return [relay = std::move(relay), userId, daemonId,
            kid = std::move(kid)](const QString &sessionId) -> std::shared_ptr<TerminalFrameCipher> {
        if (!userId) {
            qCWarning(lcRelayTerminal, "no end-to-end account id for the terminal session");
            return nullptr;
        }
        auto made = relay->e2eeManager().makeTerminalStreamSync(*userId, daemonId, sessionId, kid);
        if (!made || !*made)
            return nullptr;
        return TerminalFrameCipher::of(std::move((*made)->stream));
    };
}

} // namespace

QUrl RelayClient::terminalAttachURL(const QUrl &base, const TerminalAttach &attach, bool e2ee,
                                    const std::optional<QString> &kid)
{
    QUrl url = base;
    QString path = base.path(QUrl::FullyEncoded);
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + BrivaneCore::Endpoints::terminalAttach, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        url.setScheme(u"wss"_s);
    else if (scheme == u"http")
        url.setScheme(u"ws"_s);

    QueryItems items{{u"paneId"_s, attach.paneId}};
    if (attach.inboxManagerBinding)
        items.append({u"inboxManagerBinding"_s, *attach.inboxManagerBinding});
    if (attach.ownerViewActivity)
        items.append({u"ownerViewActivity"_s, u"1"_s});
    putDecimal(items, u"cols"_s, attach.cols);
    putDecimal(items, u"rows"_s, attach.rows);
    // A mirror watches without taking control; anything else not "owned" asks for control.
    items.append({u"mode"_s, attach.mode == u"owned" || attach.mode == u"mirror"
                                 ? attach.mode
                                 : u"takeover"_s});
    if (attach.open)
        items.append({u"open"_s, *attach.open ? u"1"_s : u"0"_s});
    if (attach.force)
        items.append({u"force"_s, u"1"_s});
    putDecimal(items, u"daemonId"_s, attach.daemonId);
    putDecimal(items, u"historyLimit"_s, attach.historyLimit);
    items.append(attach.openLatency);
    if (attach.priorAttachmentEpoch && !attach.priorAttachmentEpoch->isEmpty())
        items.append({u"priorAttachmentEpoch"_s, *attach.priorAttachmentEpoch});
    if (e2ee) {
        items.append({u"e2ee"_s, u"1"_s});
        if (kid && !kid->isEmpty())
            items.append({u"kid"_s, *kid});
    }

    // Escaped down to the unreserved characters, so "+", "&", "=" and "%" arrive as given.
    QStringList pairs;
    pairs.reserve(items.size());
    for (const auto &[name, value] : items)
        pairs.append(encoded(name) + u'=' + encoded(value));
    url.setQuery(pairs.join(u'&'), QUrl::StrictMode);
    return url;
}

std::optional<QString> RelayClient::terminalMirrorBearer(const std::optional<QString> &accountToken,
                                                         bool attachingToOwnDaemon,
                                                         const std::optional<QString> &daemonToken)
{
    // The daemon token speaks for this machine only; handing it over for another machine's
    // pane would let that attach ride on this machine's registration.
    if (attachingToOwnDaemon && daemonToken)
        return daemonToken;
    return accountToken;
}

std::shared_ptr<TerminalSocketSession> RelayClient::terminalMirrorSession()
{
    static const auto session = std::make_shared<TerminalSocketSession>();
    return session;
}

QCoro::Task<std::unique_ptr<TerminalMirrorClient>>
RelayClient::makeTerminalMirrorClient(TerminalAttach attach,
                                      std::weak_ptr<TerminalMirrorClient::Listener> listener)
{
    const auto self = shared_from_this();
    std::optional<QString> daemonToken;
    if (!attach.daemonId)
        daemonToken = co_await ownDaemonToken();
    co_return self->mirrorClientFor(attach, std::move(listener), daemonToken);
}

QCoro::Task<std::optional<QString>> RelayClient::ownDaemonToken()
{
    using namespace DesktopIsolationCore;
    return DaemonTokenStore::read(DataHome::resolve(processEnvironment(), platformHomeDirectory()));
}

std::unique_ptr<TerminalMirrorClient>
RelayClient::mirrorClientFor(const TerminalAttach &attach,
                             std::weak_ptr<TerminalMirrorClient::Listener> listener,
                             const std::optional<QString> &daemonToken)
{
    std::optional<E2eeKeyChoice> key;
    if (attach.daemonId)
        key = m_e2eeManager->activeKeySync(*attach.daemonId);
    const std::optional<QString> kid = key ? std::optional(key->kid) : std::nullopt;
    const QUrl url = terminalAttachURL(m_baseURL, attach, key.has_value(), kid);

    TerminalMirrorClient::Headers headers;
    if (const auto token = terminalMirrorBearer(bearer(), !attach.daemonId, daemonToken))
        headers.append({"Authorization"_ba, "Bearer " + token->toUtf8()});

    TerminalMirrorClient::StreamFactory factory;
    if (key)
        factory = streamFactory(shared_from_this(), cachedE2eeUserID(), *attach.daemonId, *kid);
    return std::make_unique<TerminalMirrorClient>(url, headers, terminalMirrorSession(),
                                                  Backoff::standard(), std::move(factory),
                                                  std::move(listener));
}

} // namespace RelayClientCore
