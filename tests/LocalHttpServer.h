// A tiny HTTP/1.1 server on 127.0.0.1 for tests of the download code: plain sockets, one thread,
// one connection at a time, an answer chosen by the test for each request. It listens on a free
// port, stops by itself when destroyed, and never waits longer than a few seconds on anything.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velk_test {

struct HttpRequest {
    std::string method;
    std::string target;   // as on the request line: a path, or a whole URL through a proxy
    std::string headers;  // the raw header lines
    std::string body;

    // The value of a header (name matched ignoring case), or "".
    std::string Header(const std::string& name) const {
        std::size_t start = 0;
        while (start < headers.size()) {
            std::size_t end = headers.find("\r\n", start);
            if (end == std::string::npos) end = headers.size();
            const std::string line = headers.substr(start, end - start);
            const std::size_t colon = line.find(':');
            if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
                std::size_t v = colon + 1;
                while (v < line.size() && line[v] == ' ') ++v;
                return line.substr(v);
            }
            start = end + 2;
        }
        return {};
    }
};

struct HttpResponse {
    int status = 200;
    std::string body;
    // Sends "Content-Length"; without it the body ends when the connection closes.
    bool sendLength = true;
    // Sends this many bytes of the body (a length still announces all of it), then holds the
    // connection open until the client goes or the server stops.
    std::size_t stallAfter = std::string::npos;
    // Sends this many bytes of the body (a length still announces all of it), then closes the
    // connection, as a server that went away does.
    std::size_t cutAfter = std::string::npos;
    // More header lines, each ending in "\r\n".
    std::string extraHeaders;
};

class LocalHttpServer {
  public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit LocalHttpServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0) {
            std::abort();
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LocalHttpServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<HttpRequest> Requests() {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }
    // Waits until the stalled answers begun so far have ended; true when the client hung up on
    // every one of them, false when the server's hold ran out on one (the client kept waiting).
    bool StallsEndedByTheClient() {
        std::unique_lock<std::mutex> guard(lock_);
        stallEnded_.wait(guard, [this] { return stallsEnded_ == stallsBegun_; });
        return stallsTimedOut_ == 0;
    }

  private:
    // Waits up to `ms` for the socket to become readable; false when stopping or timed out.
    bool WaitReadable(int fd, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }

    void Serve() {
        while (!stop_) {
            if (!WaitReadable(listener_, 100)) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            Handle(client);
            ::close(client);
        }
    }

    void Handle(int client) {
        std::string in;
        char buffer[4096];
        std::size_t headerEnd;
        while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos) {
            if (!WaitReadable(client, 3000)) return;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            in.append(buffer, static_cast<std::size_t>(n));
            // Not HTTP (a TLS hello, say): hang up at once.
            if (in[0] < 'A' || in[0] > 'Z') return;
        }
        HttpRequest request;
        const std::size_t lineEnd = in.find("\r\n");
        const std::string line = in.substr(0, lineEnd);
        const std::size_t s1 = line.find(' ');
        const std::size_t s2 = line.find(' ', s1 + 1);
        request.method = line.substr(0, s1);
        request.target = line.substr(s1 + 1, s2 - s1 - 1);
        request.headers = in.substr(lineEnd + 2, headerEnd - lineEnd - 2);
        const std::size_t length =
            std::strtoul(request.Header("Content-Length").c_str(), nullptr, 10);
        request.body = in.substr(headerEnd + 4);
        while (request.body.size() < length) {
            if (!WaitReadable(client, 3000)) return;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.body.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(request);
        }
        const HttpResponse response = handler_(request);
        std::string out = "HTTP/1.1 " + std::to_string(response.status) + " X\r\n";
        if (response.sendLength)
            out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        out += response.extraHeaders + "Connection: close\r\n\r\n";
        const std::size_t sent =
            std::min({response.stallAfter, response.cutAfter, response.body.size()});
        out += response.body.substr(0, sent);
        Send(client, out);
        if (response.stallAfter != std::string::npos) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                ++stallsBegun_;
            }
            // Hold on until the client closes (recv gives 0) or the server stops; at most 10 s.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            bool closedByClient = false;
            while (!stop_ && std::chrono::steady_clock::now() < end) {
                pollfd p{client, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0 && ::recv(client, buffer, sizeof buffer, 0) <= 0) {
                    closedByClient = true;
                    break;
                }
            }
            {
                std::lock_guard<std::mutex> guard(lock_);
                ++stallsEnded_;
                if (!closedByClient) ++stallsTimedOut_;
            }
            stallEnded_.notify_all();
        }
    }

    static void Send(int fd, const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<HttpRequest> requests_;
    std::condition_variable stallEnded_;
    int stallsBegun_ = 0;
    int stallsEnded_ = 0;
    int stallsTimedOut_ = 0;
    std::thread thread_;
};

}  // namespace velk_test
