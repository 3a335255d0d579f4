#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTcpServer>

#include <functional>

// A tiny HTTP/1.1 server on 127.0.0.1 (a free port) for tests: the program's
// service addresses point at it, so nothing ever leaves the machine. Each
// request gets the reply the test set; every request is recorded. Creating
// one turns proxies off for the process.
class LoopbackHttpServer {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray content_type = "application/json; charset=utf-8";
        bool stall = false; // accept and read, but never answer
    };
    struct Request {
        QByteArray method;
        QByteArray target; // as sent: path and query, percent-encoding kept
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();

    bool listening() const { return m_server.isListening(); }
    // "http://127.0.0.1:<port>", no trailing slash.
    QString base_url() const;

    // The same reply for every request, or one computed per request.
    void set_reply(const Reply &reply);
    void set_handler(std::function<Reply(const Request &)> handler);

    const QList<Request> &requests() const { return m_requests; }

private:
    void serve(class QTcpSocket *socket);

    QTcpServer m_server;
    std::function<Reply(const Request &)> m_handler;
    QList<Request> m_requests;
};
