#include "RelayTerminals.h"

#include "DaemonLog.h"

#include <QJsonValue>
#include <QPointer>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

/// The attach arguments from the console's attach query: numbers arrive as text.
QJsonObject attachArguments(const QJsonObject &query, const QString &paneId)
{
    QJsonObject args{{"paneId"_L1, paneId}};
    for (const auto name : {"cols"_L1, "rows"_L1, "historyLimit"_L1}) {
        if (!query.contains(name))
            continue;
        bool valid = false;
        const qint64 value = query.value(name).toString().toLongLong(&valid);
        args.insert(name, valid ? QJsonValue(value) : query.value(name));
    }
    if (query.value("mode"_L1).isString())
        args.insert("mode"_L1, query.value("mode"_L1));
    // The open and its trace, as a console on this machine sends them.
    if (query.contains("open"_L1))
        args.insert("open"_L1, query.value("open"_L1).toString() == u"1"_s);
    for (const auto name : {"force"_L1, "ownerViewActivity"_L1}) {
        if (query.contains(name))
            args.insert(name, query.value(name).toString() == u"1"_s);
    }
    for (const auto name : {"priorAttachmentEpoch"_L1, "clientInstanceId"_L1, "tmuxEpoch"_L1}) {
        if (query.value(name).isString())
            args.insert(name, query.value(name));
    }
    if (query.value("inboxManagerBinding"_L1).isString())
        args.insert("inboxManager"_L1, query.value("inboxManagerBinding"_L1));
    QJsonObject openLatency;
    for (const auto name : {"openId"_L1, "parentOpenId"_L1, "clientTapAtUtc"_L1,
                            "clientBuild"_L1, "clientPlatform"_L1}) {
        if (query.value(name).isString())
            openLatency.insert(name, query.value(name));
    }
    if (query.value("openReason"_L1).isString())
        openLatency.insert("reason"_L1, query.value("openReason"_L1));
    bool tapValid = false;
    const double tap = query.value("tapAtMonotonicMs"_L1).toString().toDouble(&tapValid);
    if (tapValid)
        openLatency.insert("clientTapAtMonotonicMs"_L1, tap);
    if (!openLatency.isEmpty())
        args.insert("openLatency"_L1, openLatency);
    return args;
}

QJsonObject errorBody(const QString &code, const QString &message)
{
    return {{"error"_L1, code}, {"message"_L1, message}};
}

} // namespace

RelayTerminals::RelayTerminals(const CommandRegistry &registry, SendText sendText,
                               SendBinary sendBinary, SealingKeys sealingKeys, QObject *parent)
    : QObject(parent), m_registry(registry), m_sendText(std::move(sendText)),
      m_sendBinary(std::move(sendBinary)), m_sealingKeys(std::move(sealingKeys))
{}

RelayTerminals::~RelayTerminals()
{
    closeAll();
}

QByteArray RelayTerminals::linkFrame(quint32 stream, const QByteArray &frame)
{
    QByteArray message(4, Qt::Uninitialized);
    qToBigEndian(stream, message.data());
    return message + frame;
}

void RelayTerminals::open(const QJsonObject &message)
{
    const QJsonValue id = message.value("stream"_L1);
    if (!id.isDouble() || id.toInteger() < 0 || id.toInteger() > 0xffffffffLL)
        return;
    const auto stream = quint32(id.toInteger());
    const auto refuse = [&](int status, const QJsonObject &body) {
        m_sendText({{"type"_L1, "terminal-refused"_L1},
                    {"stream"_L1, qint64(stream)},
                    {"status"_L1, status},
                    {"body"_L1, body}});
    };
    const StreamHandler *attach = m_registry.stream(u"terminal-attach"_s);
    if (!attach || !m_registry.oneShot(u"terminal-input"_s))
        return refuse(501, errorBody(u"not_supported"_s, u"terminal streams are not served"_s));
    if (m_streams.contains(stream))
        return refuse(409, errorBody(u"stream_in_use"_s, u"the stream is already open"_s));

    std::shared_ptr<BrivaneCore::TerminalE2eeStream> seal;
    const QJsonObject query = message.value("query"_L1).toObject();
    if (query.value("e2ee"_L1).toString() == u"1"_s) {
        const std::optional<SealingKey> key = m_sealingKeys ? m_sealingKeys() : std::nullopt;
        if (!key)
            return refuse(503, errorBody(u"e2ee_unavailable"_s,
                                         u"the daemon has no workspace key yet"_s));
        const QString kid = query.value("kid"_L1).toString();
        if (!kid.isEmpty() && kid != key->kid)
            return refuse(409, errorBody(u"e2ee_key_mismatch"_s, u"unknown key id "_s + kid));
        auto made = BrivaneCore::TerminalE2eeStream::create(
            key->workspaceKey, key->userId, key->daemonId,
            message.value("sessionId"_L1).toString(), key->kid,
            BrivaneCore::E2eeTerminalRole::Daemon);
        if (!made)
            return refuse(409, errorBody(u"e2ee_refused"_s, made.error().description()));
        seal = std::move(*made);
    }

    const QPointer<RelayTerminals> self(this);
    const QString replyId = u"relay-"_s + QString::number(stream);
    auto reply = std::make_shared<StreamReply>(replyId, [self, stream](const QJsonObject &line) {
        if (self)
            self->streamLine(stream, line);
    });
    // The attach registers its session under the reply's id, as for a local client.
    m_streams[stream] = Stream{reply, u"local-"_s + replyId};
    m_streams[stream].seal = std::move(seal);
    connect(reply.get(), &StreamReply::closed, this, [this, stream] {
        // Let go of the reply from the event loop, not from inside its own signal.
        QMetaObject::invokeMethod(this, [this, stream] { m_streams.erase(stream); },
                                  Qt::QueuedConnection);
    });
    (*attach)(reply, attachArguments(query, message.value("paneId"_L1).toString()));
}

void RelayTerminals::streamLine(quint32 stream, const QJsonObject &line)
{
    const auto found = m_streams.find(stream);
    if (found == m_streams.end() || found->second.silent)
        return;
    Stream &state = found->second;
    if (!line.value("ok"_L1).toBool()) {
        const QString error = line.value("error"_L1).toString();
        if (!state.opened) {
            m_sendText({{"type"_L1, "terminal-refused"_L1},
                        {"stream"_L1, qint64(stream)},
                        {"status"_L1, 400},
                        {"body"_L1, errorBody(u"attach_failed"_s, error)}});
        } else {
            m_sendText({{"type"_L1, "terminal-closed"_L1},
                        {"stream"_L1, qint64(stream)},
                        {"code"_L1, 1011},
                        {"reason"_L1, error.left(120)}});
        }
        state.silent = true;
        return;
    }
    if (line.value("done"_L1).toBool()) {
        m_sendText({{"type"_L1, "terminal-closed"_L1},
                    {"stream"_L1, qint64(stream)},
                    {"code"_L1, 1000},
                    {"reason"_L1, QString()}});
        state.silent = true;
        return;
    }
    QByteArray frame = QByteArray::fromBase64(
        line.value("event"_L1).toObject().value("data"_L1).toString().toLatin1());
    if (frame.isEmpty())
        return;
    if (state.seal) {
        auto sealed = state.seal->encryptFrame(frame);
        if (!sealed) {
            // Never sent in clear: the stream ends instead.
            qCWarning(lcDaemon).noquote() << "relay terminal frame not sealed:"
                                          << sealed.error().description();
            m_sendText({{"type"_L1, "terminal-closed"_L1},
                        {"stream"_L1, qint64(stream)},
                        {"code"_L1, 1011},
                        {"reason"_L1, "e2ee_failed"_L1}});
            detach(stream);
            return;
        }
        frame = std::move(*sealed);
    }
    if (!state.opened) {
        state.opened = true;
        m_sendText({{"type"_L1, "terminal-opened"_L1}, {"stream"_L1, qint64(stream)}});
    }
    m_sendBinary(linkFrame(stream, frame));
}

void RelayTerminals::close(const QJsonObject &message)
{
    const QJsonValue id = message.value("stream"_L1);
    if (id.isDouble())
        detach(quint32(id.toInteger()));
}

void RelayTerminals::detach(quint32 stream)
{
    const auto found = m_streams.find(stream);
    if (found == m_streams.end())
        return;
    found->second.silent = true;
    // Closing the reply ends the attachment and lets tmux's control client go.
    const std::shared_ptr<StreamReply> reply = found->second.reply;
    reply->cancel();
}

void RelayTerminals::input(const QByteArray &message)
{
    if (message.size() < 5)
        return;
    const quint32 stream = qFromBigEndian<quint32>(message.constData());
    const auto found = m_streams.find(stream);
    if (found == m_streams.end() || found->second.silent)
        return;
    QByteArray frame = message.sliced(4);
    if (found->second.seal) {
        // Only frames that open reach the pane: plain or tampered ones are dropped.
        auto opened = found->second.seal->decryptFrame(frame);
        if (!opened) {
            qCInfo(lcDaemon).noquote() << "relay terminal frame refused:"
                                       << opened.error().description();
            return;
        }
        frame = std::move(*opened);
    }
    found->second.pending.append(frame);
    if (!found->second.typing)
        typePending(stream);
}

QCoro::Task<> RelayTerminals::typePending(quint32 stream)
{
    QPointer self(this);
    m_streams[stream].typing = true;
    while (self) {
        const auto found = m_streams.find(stream);
        if (found == m_streams.end())
            co_return;
        if (found->second.pending.isEmpty() || found->second.silent) {
            found->second.typing = false;
            co_return;
        }
        const QByteArray frame = found->second.pending.takeFirst();
        const QJsonObject args{{"sessionId"_L1, found->second.sessionId},
                               {"data"_L1, QString::fromLatin1(frame.toBase64())}};
        const OneShotHandler *handler = m_registry.oneShot(u"terminal-input"_s);
        if (!handler)
            co_return;
        const CommandOutcome outcome = co_await (*handler)(args);
        if (!outcome.succeeded())
            qCInfo(lcDaemon).noquote() << "relay terminal input refused:" << outcome.error;
    }
}

void RelayTerminals::closeAll()
{
    std::map<quint32, Stream> streams;
    streams.swap(m_streams);
    for (auto &[stream, state] : streams) {
        state.silent = true;
        state.reply->cancel();
    }
}

} // namespace Daemon

#include "moc_RelayTerminals.cpp"
