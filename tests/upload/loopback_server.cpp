#include "tests/upload/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>
#include <stdexcept>

namespace upload_test {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

int bound_socket(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("bind");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// The size of the request whose first bytes are `received` (head, then as many body bytes as
// its Content-Length says), once its head has arrived.
std::optional<size_t> request_size(const std::string& received) {
    const auto head_end = received.find("\r\n\r\n");
    if (head_end == std::string::npos) return std::nullopt;
    const std::string length =
        parse_request(received.substr(0, head_end + 4)).field("content-length");
    return head_end + 4 + (length.empty() ? 0 : std::stoull(length));
}

}  // namespace

// One accepted connection, plain or over TLS.
struct LoopbackServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;

    ~Connection() {
        if (ssl) SSL_free(ssl);
    }
    ssize_t receive(char* buffer, size_t size) {
        if (!ssl) return ::recv(fd, buffer, size, 0);
        const int n = SSL_read(ssl, buffer, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
        return n > 0 ? n : -1;
    }
    ssize_t send(const char* data, size_t size) {
        if (!ssl) return ::send(fd, data, size, MSG_NOSIGNAL);
        const int n = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
        return n > 0 ? n : -1;
    }
};

bool RecordedRequest::has(const std::string& name) const {
    return std::any_of(fields.begin(), fields.end(),
                       [&](const auto& f) { return f.first == name; });
}

std::string RecordedRequest::field(const std::string& name) const {
    for (const auto& [key, value] : fields) {
        if (key == name) return value;
    }
    return {};
}

RecordedRequest parse_request(const std::string& raw) {
    RecordedRequest r;
    r.raw = raw;
    const auto head_end = raw.find("\r\n\r\n");
    const std::string head = raw.substr(0, head_end);
    r.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
    size_t pos = head.find("\r\n");
    r.request_line = head.substr(0, pos);
    while (pos != std::string::npos) {
        const size_t start = pos + 2;
        pos = head.find("\r\n", start);
        const std::string line = head.substr(start, pos == std::string::npos ? pos : pos - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.fields.emplace_back(lower(line.substr(0, colon)), value);
    }
    return r;
}

Listener::Listener(int backlog) {
    fd_ = bound_socket(port_);
    if (::listen(fd_, backlog) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("listen");
    }
}

Listener::~Listener() {
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void Listener::wake() const {
    const char byte = 0;
    static_cast<void>(::write(wake_[1], &byte, 1));
}

std::string Listener::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

LoopbackServer::LoopbackServer() {
    thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
    listener_.wake();
    thread_.join();
}

void LoopbackServer::push_reply(std::string raw_response) {
    std::lock_guard lock(mutex_);
    replies_.push_back({false, false, std::move(raw_response)});
}

void LoopbackServer::push_reset() {
    std::lock_guard lock(mutex_);
    replies_.push_back({true, false, {}});
}

void LoopbackServer::push_greeting(std::string raw) {
    std::lock_guard lock(mutex_);
    replies_.push_back({false, true, std::move(raw)});
}

void LoopbackServer::use_tls(const std::string& cert_file, const std::string& key_file) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("tls");
    }
    std::lock_guard lock(mutex_);
    tls_ = std::shared_ptr<void>(ctx, [](void* c) { SSL_CTX_free(static_cast<SSL_CTX*>(c)); });
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::run() {
    for (;;) {
        pollfd fds[2] = {{listener_.fd(), POLLIN, 0}, {listener_.wake_fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) serve(fd);
    }
}

void LoopbackServer::serve(int fd) {
    Connection c;
    c.fd = fd;
    std::shared_ptr<void> tls;
    {
        std::unique_lock lock(mutex_);
        if (!replies_.empty() && replies_.front().greeting) {
            const std::string raw = std::move(replies_.front().raw);
            replies_.pop_front();
            lock.unlock();
            answer(c, raw);
            return;
        }
        tls = tls_;
    }
    char first = 0;
    if (tls && ::recv(fd, &first, 1, MSG_PEEK) == 1 && first == 0x16) {  // a TLS handshake
        c.ssl = SSL_new(static_cast<SSL_CTX*>(tls.get()));
        SSL_set_fd(c.ssl, fd);
        if (SSL_accept(c.ssl) != 1) {
            ::close(fd);
            return;
        }
    }
    std::string raw;
    char buffer[65536];
    size_t need = std::string::npos;  // total bytes of this request, once the head is known
    while (need == std::string::npos || raw.size() < need) {
        const ssize_t n = c.receive(buffer, sizeof buffer);
        if (n <= 0) break;
        raw.append(buffer, static_cast<size_t>(n));
        if (need == std::string::npos) need = request_size(raw).value_or(std::string::npos);
    }
    Reply reply{false, false, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(parse_request(raw));
        requests_.back().tls = c.ssl != nullptr;
        if (!replies_.empty()) {
            reply = std::move(replies_.front());
            replies_.pop_front();
        }
    }
    if (reply.reset) {
        const linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd);
    } else {
        answer(c, reply.raw);
    }
}

void LoopbackServer::answer(Connection& c, const std::string& raw) {
    char buffer[65536];
    size_t sent = 0;
    while (sent < raw.size()) {
        const ssize_t n = c.send(raw.data() + sent, raw.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    if (c.ssl) SSL_shutdown(c.ssl);
    ::shutdown(c.fd, SHUT_WR);
    // Wait for the client to close, so it sees the whole answer before the connection ends.
    pollfd p{c.fd, POLLIN, 0};
    while (::poll(&p, 1, 2000) > 0 && ::recv(c.fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(c.fd);
}

SilentServer::SilentServer() {
    thread_ = std::thread([this] { run(); });
}

SilentServer::~SilentServer() {
    listener_.wake();
    thread_.join();
}

bool SilentServer::wait_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return whole_requests_ >= count; });
}

void SilentServer::run() {
    struct Connection {
        int fd;
        std::string received;  // until the request is whole; later bytes are dropped
        bool whole = false;
    };
    std::vector<Connection> connections;
    char buffer[65536];
    for (;;) {
        std::vector<pollfd> fds{{listener_.wake_fd(), POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
        for (const auto& c : connections) fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents != 0) break;
        if (fds[1].revents != 0) {
            const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) connections.push_back({fd, {}, false});
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            auto it = std::find_if(connections.begin(), connections.end(),
                                   [&](const Connection& c) { return c.fd == fds[i].fd; });
            const ssize_t n = ::recv(it->fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(it->fd);
                connections.erase(it);
                continue;
            }
            if (it->whole) continue;
            it->received.append(buffer, static_cast<size_t>(n));
            const auto need = request_size(it->received);
            if (!need || it->received.size() < *need) continue;
            it->whole = true;
            it->received.clear();
            std::lock_guard lock(mutex_);
            ++whole_requests_;
            arrived_.notify_all();
        }
    }
    for (const auto& c : connections) ::close(c.fd);
}

std::uint16_t closed_port() {
    std::uint16_t port = 0;
    ::close(bound_socket(port));
    return port;
}

}  // namespace upload_test
