#pragma once
// A loopback HTTP/1.1 server for the upload tests, written in C++ so that a test controls the
// raw bytes of every answer (resets, bodies that break off, redirects to itself). It listens
// on 127.0.0.1 on a port the kernel picks, handles one request per connection on its own
// thread, records each request's raw bytes (head, then as many body bytes as its
// Content-Length says) and answers with the next scripted reply, or "200 OK" without body.

#include "tests/support/temp_dir.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace upload_test {

struct RecordedRequest {
    bool tls = false;  // arrived over TLS
    std::string raw;
    std::string request_line;
    std::vector<std::pair<std::string, std::string>> fields;  // names in lower case
    std::string body;

    // The value of the only field of that (lower-case) name; "" and false when absent.
    bool has(const std::string& name) const;
    std::string field(const std::string& name) const;
};

RecordedRequest parse_request(const std::string& raw);

// A listening socket on 127.0.0.1, on a port the kernel picks, and a pipe whose read end
// becomes readable once wake() is called, to stop the thread that serves the socket.
class Listener {
  public:
    explicit Listener(int backlog);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int fd() const { return fd_; }
    int wake_fd() const { return wake_[0]; }
    void wake() const;
    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const;  // http://127.0.0.1:<port><path>

  private:
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
};

class LoopbackServer {
  public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    std::string url(const std::string& path) const { return listener_.url(path); }

    // The next connection is answered with these bytes, then closed.
    void push_reply(std::string raw_response);
    // The next connection's request is read, then the connection is reset before any answer.
    void push_reset();
    // The next connection is answered with these bytes before anything is read (for a client
    // that waits for the server first, as a TLS handshake does); nothing is recorded.
    void push_greeting(std::string raw);
    // From now on a connection that opens with a TLS handshake is served over TLS with this
    // certificate and key (PEM files), and any other as plain HTTP, on the same port.
    void use_tls(const std::string& cert_file, const std::string& key_file);

    std::vector<RecordedRequest> requests() const;

  private:
    struct Reply {
        bool reset = false;
        bool greeting = false;
        std::string raw;
    };
    struct Connection;
    void run();
    void serve(int fd);
    void answer(Connection& c, const std::string& raw);

    Listener listener_{16};
    mutable std::mutex mutex_;
    std::deque<Reply> replies_;
    std::vector<RecordedRequest> requests_;
    std::shared_ptr<void> tls_;  // the TLS context, once use_tls() gave one
    std::thread thread_;
};

// A server that has gone silent: it accepts every connection on 127.0.0.1 and reads what
// arrives, but never answers. Its destruction closes the connections, which ends the clients'
// wait with a broken connection.
class SilentServer {
  public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::string url(const std::string& path) const { return listener_.url(path); }
    // Waits until this many connections have delivered a whole request; false on timeout.
    bool wait_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    void run();

    Listener listener_{64};
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::size_t whole_requests_ = 0;
    std::thread thread_;
};

// A port on 127.0.0.1 that refuses connections: bound once, then closed.
std::uint16_t closed_port();

}  // namespace upload_test
