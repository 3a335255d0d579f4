/*
 * Answers HTTP requests on the loopback address with a reply chosen by a handler and keeps a list
 * of what was asked. A connection is read until its header block is complete; then the request is
 * recorded and, unless the reply stalls, answered and the connection closed. The work runs in Qt
 * signals, so an event loop must be running for a request to be served.
 */
#include "loopback_http_server.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}
} // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    // Sets the handler before listening, because calling an empty std::function throws.
    set_reply({});
    // Requests to this server must never take a detour through a proxy.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    m_server.close();
}

QString LoopbackHttpServer::base_url() const {
    return u"http://127.0.0.1:%1"_s.arg(m_server.serverPort());
}

void LoopbackHttpServer::set_reply(const Reply &reply) {
    m_handler = [reply](const Request &) { return reply; };
}

void LoopbackHttpServer::set_handler(std::function<Reply(const Request &)> handler) {
    m_handler = std::move(handler);
}

void LoopbackHttpServer::serve(QTcpSocket *socket) {
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // The header may arrive in several pieces; the buffer, shared with the lambda, keeps them
        // until the blank line is there.
        if (!buffer->contains("\r\n\r\n"))
            return;
        const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
        Request request{line.value(0), line.value(1)};
        m_requests.append(request);
        buffer->clear();
        const Reply reply = m_handler(request);
        // A stalled request is already recorded, and its connection stays open.
        if (reply.stall)
            return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                         reason(reply.status) + "\r\nContent-Type: " + reply.content_type +
                         "\r\nContent-Length: " + QByteArray::number(reply.body.size()) +
                         "\r\nConnection: close\r\n\r\n" + reply.body;
        socket->write(out);
        // disconnectFromHost still sends the bytes waiting to be written before it closes.
        socket->disconnectFromHost();
    });
}
