#include "Support/LocalHttpServer.h"

#include "Platform/Portable/TextCase.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <stdexcept>

namespace cc::testsupport {

struct LocalHttpServer::Connection {
    std::unique_ptr<QTcpSocket> socket;
    QByteArray received;
    bool handled = false;
    std::unique_ptr<QTimer> trickle;
};

namespace {

std::string trimmed(std::string text)
{
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

} // namespace

std::string reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

LocalHttpServer::LocalHttpServer() : server_(std::make_unique<QTcpServer>())
{
    if (!server_->listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("cannot listen on 127.0.0.1: " + server_->errorString().toStdString());
    }
    QObject::connect(server_.get(), &QTcpServer::newConnection, server_.get(), [this] { accept(); });
}

LocalHttpServer::~LocalHttpServer()
{
    for (auto& connection : connections_) {
        connection->trickle.reset();
        QObject::disconnect(connection->socket.get(), nullptr, nullptr, nullptr);
        connection->socket->abort();
    }
}

void LocalHttpServer::route(const std::string& path, Response response)
{
    routes_[path] = std::move(response);
}

quint16 LocalHttpServer::port() const
{
    return server_->serverPort();
}

std::string LocalHttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

void LocalHttpServer::accept()
{
    while (QTcpSocket* pending = server_->nextPendingConnection()) {
        pending->setParent(nullptr);
        auto connection = std::make_unique<Connection>();
        connection->socket.reset(pending);
        Connection* raw = connection.get();
        connections_.push_back(std::move(connection));
        QObject::connect(pending, &QTcpSocket::readyRead, server_.get(), [this, raw] { handle(*raw); });
        QObject::connect(pending, &QTcpSocket::disconnected, server_.get(), [this] { ++closedConnections_; });
    }
}

void LocalHttpServer::handle(Connection& connection)
{
    connection.received += connection.socket->readAll();
    const auto end = connection.received.indexOf("\r\n\r\n");
    if (connection.handled || end < 0) {
        return;
    }
    connection.handled = true;

    const std::string head = connection.received.left(end).toStdString();
    Request request;
    std::size_t lineStart = 0;
    bool first = true;
    while (lineStart <= head.size()) {
        auto lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string::npos) {
            lineEnd = head.size();
        }
        const std::string line = head.substr(lineStart, lineEnd - lineStart);
        if (first) {
            const auto space = line.find(' ');
            const auto secondSpace = line.find(' ', space + 1);
            request.method = line.substr(0, space);
            request.target = line.substr(space + 1, secondSpace - space - 1);
            first = false;
        } else if (const auto colon = line.find(':'); colon != std::string::npos) {
            request.headers[platform::asciiLowercase(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
        }
        lineStart = lineEnd + 2;
    }
    requests_.push_back(request);

    const auto path = request.target.substr(0, request.target.find('?'));
    const auto route = routes_.find(path);
    Response notFound;
    notFound.status = 404;
    notFound.body = "<html><body><h1>Not Found</h1></body></html>";
    answer(connection, route == routes_.end() ? notFound : route->second);
}

void LocalHttpServer::answer(Connection& connection, const Response& response)
{
    QTcpSocket* socket = connection.socket.get();
    switch (response.mode) {
    case Response::Mode::neverAnswer:
        return;
    case Response::Mode::hangUp:
        socket->abort();
        return;
    case Response::Mode::answer:
    case Response::Mode::trickle:
    case Response::Mode::flood:
        break;
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
    }
    if (response.mode == Response::Mode::trickle) {
        head += "Content-Length: 1000000000\r\nConnection: close\r\n\r\n";
        socket->write(head.data(), static_cast<qint64>(head.size()));
        connection.trickle = std::make_unique<QTimer>();
        connection.trickle->setInterval(response.trickleInterval);
        QObject::connect(connection.trickle.get(), &QTimer::timeout, socket, [socket] { socket->write("x", 1); });
        connection.trickle->start();
        return;
    }
    if (response.mode == Response::Mode::flood) {
        head += "Connection: close\r\n\r\n";
        socket->write(head.data(), static_cast<qint64>(head.size()));
        // Keeps a little queued, topped up as the system takes it.
        const auto topUp = [socket] {
            static const QByteArray chunk(256 * 1024, 'f');
            while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * chunk.size()) {
                socket->write(chunk);
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, topUp](qint64 written) {
            floodBytesSent_ += written;
            topUp();
        });
        topUp();
        return;
    }
    if (response.sendContentLength) {
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    socket->write(head.data(), static_cast<qint64>(head.size()));
    socket->write(response.body.data(), static_cast<qint64>(response.body.size()));
    socket->disconnectFromHost();
}

} // namespace cc::testsupport
