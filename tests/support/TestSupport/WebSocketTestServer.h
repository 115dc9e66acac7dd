#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace TestSupport {

/// A loopback WebSocket server on its own I/O thread, for clients that read the upgrade
/// reply: it can answer the upgrade with extra headers or refuse it with a status and body,
/// which Qt's servers cannot. It records every connection's request and binary messages and
/// sends what the test tells it to. Given a certificate it serves "wss" instead of "ws". Every
/// accessor is safe from the test's thread.
class WebSocketTestServer
{
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    /// How the next upgrades are answered: 101 with `headers`, or any other status with
    /// `body` and no upgrade.
    struct Reply
    {
        int status = 101;
        Headers headers;
        QByteArray body;
    };

    /// The PEM certificate chain and private key a "wss" server presents.
    struct Identity
    {
        QByteArray certificatePem;
        QByteArray privateKeyPem;
    };

    WebSocketTestServer() : m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0})
    {
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }

    explicit WebSocketTestServer(const Identity &identity)
        : m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0})
    {
        m_tls.emplace(boost::asio::ssl::context::tls_server);
        m_tls->use_certificate_chain(boost::asio::buffer(identity.certificatePem.constData(),
                                                         size_t(identity.certificatePem.size())));
        m_tls->use_private_key(boost::asio::buffer(identity.privateKeyPem.constData(),
                                                   size_t(identity.privateKeyPem.size())),
                               boost::asio::ssl::context::pem);
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }

    ~WebSocketTestServer()
    {
        m_io.stop();
        m_thread.join();
    }

    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                        .arg(m_tls ? QStringLiteral("wss") : QStringLiteral("ws"))
                        .arg(port())
                        .arg(pathAndQuery));
    }
    quint16 port() const { return m_acceptor.local_endpoint().port(); }

    void setReply(Reply reply)
    {
        std::lock_guard guard(m_lock);
        m_reply = std::move(reply);
    }

    /// Connections accepted so far, refused upgrades included. Accessors of a connection that
    /// has not come yet see an empty record.
    int connectionCount() const
    {
        std::lock_guard guard(m_lock);
        return int(m_records.size());
    }
    QString target(int connection) const
    {
        std::lock_guard guard(m_lock);
        return recordAt(connection).target;
    }
    QByteArray requestHeader(int connection, const QByteArray &name) const
    {
        std::lock_guard guard(m_lock);
        for (const auto &[key, value] : recordAt(connection).headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
    QList<QByteArray> received(int connection) const
    {
        std::lock_guard guard(m_lock);
        return recordAt(connection).messages;
    }
    /// The close code and reason the client sent, once its close frame came.
    std::optional<std::pair<int, QByteArray>> closeOf(int connection) const
    {
        std::lock_guard guard(m_lock);
        return recordAt(connection).close;
    }
    /// The connection has ended, however it ended.
    bool isGone(int connection) const
    {
        std::lock_guard guard(m_lock);
        return recordAt(connection).gone;
    }

    /// Sends one binary message on an upgraded connection, once its upgrade is answered.
    void send(int connection, const QByteArray &message)
    {
        boost::asio::post(m_io, [this, connection, message] {
            if (auto session = sessionAt(connection))
                session->write(message);
        });
    }
    /// Ends the connection without a closing handshake.
    void drop(int connection)
    {
        boost::asio::post(m_io, [this, connection] {
            if (auto session = sessionAt(connection))
                session->drop();
        });
    }

private:
    struct Record
    {
        QString target;
        Headers headers;
        QList<QByteArray> messages;
        std::optional<std::pair<int, QByteArray>> close;
        bool gone = false;
    };

    struct SessionBase
    {
        virtual ~SessionBase() = default;
        virtual void start() = 0;
        virtual void write(const QByteArray &message) = 0;
        virtual void drop() = 0;
    };

    /// One connection over `Stream`: a TCP stream, or a TLS stream over one.
    template <typename Stream>
    struct Session final : SessionBase, std::enable_shared_from_this<Session<Stream>>
    {
        static constexpr bool kTls = !std::is_same_v<Stream, boost::beast::tcp_stream>;

        template <typename... Args>
        Session(WebSocketTestServer &server, int index, Args &&...args)
            : server(server), ws(std::forward<Args>(args)...), index(index)
        {}

        void start() override
        {
            if constexpr (kTls) {
                ws.next_layer().async_handshake(
                    boost::asio::ssl::stream_base::server,
                    [self = this->shared_from_this()](boost::beast::error_code ec) {
                        if (ec)
                            return self->server.finish(self->index);
                        self->readRequest();
                    });
            } else {
                readRequest();
            }
        }

        void drop() override
        {
            boost::beast::error_code ignored;
            boost::beast::get_lowest_layer(ws).socket().close(ignored);
        }

        void readRequest()
        {
            boost::beast::http::async_read(
                ws.next_layer(), buffer, request,
                [self = this->shared_from_this()](boost::beast::error_code ec, size_t) {
                    if (ec)
                        return self->server.finish(self->index);
                    self->answer();
                });
        }

        void answer()
        {
            Reply reply;
            {
                std::lock_guard guard(server.m_lock);
                Record &record = server.m_records[index];
                record.target = QString::fromStdString(std::string(request.target()));
                for (const auto &field : request)
                    record.headers.append(
                        {QByteArray(field.name_string().data(), field.name_string().size()),
                         QByteArray(field.value().data(), field.value().size())});
                reply = server.m_reply;
            }
            if (reply.status != 101)
                return refuse(reply);
            ws.set_option(boost::beast::websocket::stream_base::decorator(
                [headers = reply.headers](boost::beast::websocket::response_type &response) {
                    for (const auto &[name, value] : headers)
                        response.set(boost::beast::string_view(name.constData(), name.size()),
                                     boost::beast::string_view(value.constData(), value.size()));
                }));
            ws.binary(true);
            ws.async_accept(request, [self = this->shared_from_this()](boost::beast::error_code ec) {
                if (ec)
                    return self->server.finish(self->index);
                self->upgraded = true;
                if (!self->outgoing.empty())
                    self->writeNext();
                self->read();
            });
        }

        void refuse(const Reply &reply)
        {
            auto response =
                std::make_shared<boost::beast::http::response<boost::beast::http::string_body>>(
                    boost::beast::http::status(reply.status), 11);
            response->body() = reply.body.toStdString();
            response->prepare_payload();
            response->keep_alive(false);
            boost::beast::http::async_write(
                ws.next_layer(), *response,
                [self = this->shared_from_this(), response](boost::beast::error_code, size_t) {
                    boost::beast::error_code ignored;
                    boost::beast::get_lowest_layer(self->ws).socket().shutdown(
                        boost::asio::ip::tcp::socket::shutdown_both, ignored);
                    self->server.finish(self->index);
                });
        }

        void read()
        {
            ws.async_read(frames, [self = this->shared_from_this()](boost::beast::error_code ec,
                                                                    size_t) {
                if (ec) {
                    if (ec == boost::beast::websocket::error::closed) {
                        std::lock_guard guard(self->server.m_lock);
                        self->server.m_records[self->index].close =
                            std::pair(int(self->ws.reason().code),
                                      QByteArray(self->ws.reason().reason.data(),
                                                 qsizetype(self->ws.reason().reason.size())));
                    }
                    return self->server.finish(self->index);
                }
                const auto data = self->frames.data();
                QByteArray message(static_cast<const char *>(data.data()), qsizetype(data.size()));
                self->frames.consume(data.size());
                {
                    std::lock_guard guard(self->server.m_lock);
                    self->server.m_records[self->index].messages.append(message);
                }
                self->read();
            });
        }

        /// Messages sent before the upgrade finished wait for it: a write the stream starts
        /// while it still answers the upgrade goes out as a client's frame, masked.
        void write(const QByteArray &message) override
        {
            outgoing.push_back(message);
            if (upgraded && outgoing.size() == 1)
                writeNext();
        }

        void writeNext()
        {
            const QByteArray &message = outgoing.front();
            ws.async_write(boost::asio::buffer(message.constData(), size_t(message.size())),
                           [self = this->shared_from_this()](boost::beast::error_code ec,
                                                             size_t) {
                               self->outgoing.pop_front();
                               if (!ec && !self->outgoing.empty())
                                   self->writeNext();
                           });
        }

        WebSocketTestServer &server;
        boost::beast::websocket::stream<Stream> ws;
        int index;
        boost::beast::flat_buffer buffer;
        boost::beast::flat_buffer frames;
        boost::beast::http::request<boost::beast::http::string_body> request;
        std::deque<QByteArray> outgoing;
        bool upgraded = false;
    };

    void accept()
    {
        m_acceptor.async_accept(
            [this](boost::beast::error_code ec, boost::asio::ip::tcp::socket socket) {
                if (ec)
                    return;
                int index;
                {
                    std::lock_guard guard(m_lock);
                    index = int(m_records.size());
                    m_records.append(Record());
                }
                std::shared_ptr<SessionBase> session;
                if (m_tls)
                    session = std::make_shared<
                        Session<boost::beast::ssl_stream<boost::beast::tcp_stream>>>(
                        *this, index, std::move(socket), *m_tls);
                else
                    session = std::make_shared<Session<boost::beast::tcp_stream>>(
                        *this, index, std::move(socket));
                m_sessions.push_back(session);
                session->start();
                accept();
            });
    }

    /// The connection's record; an empty one for a connection that has not come yet.
    const Record &recordAt(int connection) const
    {
        static const Record none;
        return connection >= 0 && connection < m_records.size() ? m_records[connection] : none;
    }

    std::shared_ptr<SessionBase> sessionAt(int connection)
    {
        return connection < int(m_sessions.size()) ? m_sessions[connection] : nullptr;
    }

    void finish(int index)
    {
        std::lock_guard guard(m_lock);
        m_records[index].gone = true;
    }

    boost::asio::io_context m_io;
    std::optional<boost::asio::ssl::context> m_tls;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::vector<std::shared_ptr<SessionBase>> m_sessions;
    mutable std::mutex m_lock;
    Reply m_reply;
    QList<Record> m_records;
};

} // namespace TestSupport
