#pragma once

#include <QtGlobal>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace cc::testsupport {

// A small HTTP/1.1 server on 127.0.0.1 (a free port) with canned answers per path, run on
// the thread's Qt event loop. Each connection carries one request and is closed after the
// answer. Paths without an answer get 404.
class LocalHttpServer {
public:
    struct Response {
        enum class Mode {
            answer, // status line, headers and body
            neverAnswer, // reads the request and keeps the connection open, silent
            hangUp, // closes the connection without a word
            trickle, // headers at once, then one body byte per `trickleInterval`, forever
            flood, // headers without a length, then body bytes as fast as the peer takes them, forever
        };
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        Mode mode = Mode::answer;
        std::chrono::milliseconds trickleInterval{50};
        // Without it the body ends where the server closes the connection.
        bool sendContentLength = true;
    };
    struct Request {
        std::string method;
        std::string target; // path and query as sent
        std::map<std::string, std::string> headers; // names lower-cased
    };

    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    void route(const std::string& path, Response response);
    quint16 port() const;
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path) const;
    const std::vector<Request>& requests() const { return requests_; }
    // How many connections have closed (by either side) so far.
    std::size_t closedConnections() const { return closedConnections_; }
    // The body bytes the flood answers have handed to the system so far.
    qint64 floodBytesSent() const { return floodBytesSent_; }

private:
    struct Connection;
    void accept();
    void handle(Connection& connection);
    void answer(Connection& connection, const Response& response);

    std::unique_ptr<QTcpServer> server_;
    std::map<std::string, Response> routes_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<Request> requests_;
    qint64 floodBytesSent_ = 0;
    std::size_t closedConnections_ = 0;
};

// The reason phrase for a status code ("Not Found").
std::string reasonPhrase(int status);

} // namespace cc::testsupport
