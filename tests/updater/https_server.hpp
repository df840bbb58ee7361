#pragma once
// Runs https_server.py on loopback with a certificate for 127.0.0.1 made for the test, so a
// test can trust it (its CA file) or leave it untrusted (the system's store).

#include <sys/types.h>
#include <cstdint>
#include <string>

namespace updater_test {

class HttpsServer {
  public:
    // Serves the files of `root`; the certificate and key are written into `work`.
    HttpsServer(const std::string& root, const std::string& work);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::string url(const std::string& path) const;  // https://127.0.0.1:<port><path>
    const std::string& ca_file() const { return cert_; }

  private:
    std::string cert_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace updater_test
