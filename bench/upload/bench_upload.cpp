// Uploads one large file (1 GiB unless BENCH_UPLOAD_MIB says otherwise) to a loopback sink
// with upload_ibt_file and with two references, each in a child process, in turn: one that does
// the same work (reads the whole file into one buffer, then posts that buffer as the same
// multipart form with libcurl) and `curl -s -o /dev/null -F file=@FILE URL`, which streams from
// the file and so is the floor. Prints the median wall times, both ratios and each side's peak
// RSS. Goals: wall ratio against the same-work reference <= 1.05 and our peak RSS <= file size
// + 32 MiB.
#include "src/commands/upload/upload.hpp"
#include "tests/support/recording_app.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads each request's body to its Content-Length and discards it, then answers 200. It
// answers "Expect: 100-continue" at once so that curl does not wait for it.
class Sink {
  public:
    Sink() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 8) != 0) {
            std::perror("sink");
            std::exit(1);
        }
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Sink() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }

  private:
    void run() {
        for (;;) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            serve(c);
        }
    }
    static void serve(int c) {
        std::vector<char> buffer(1 << 20);
        std::string head;
        unsigned long long body = 0;
        for (;;) {
            const ssize_t n = ::recv(c, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            head.append(buffer.data(), static_cast<size_t>(n));
            const auto end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            std::string lower = head.substr(0, end);
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            const auto cl = lower.find("content-length:");
            const unsigned long long length =
                cl == std::string::npos ? 0 : std::stoull(lower.substr(cl + 15));
            if (lower.find("expect: 100-continue") != std::string::npos) {
                const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
                static_cast<void>(::send(c, cont, sizeof cont - 1, MSG_NOSIGNAL));
            }
            body = head.size() - end - 4;
            while (body < length) {
                const ssize_t m = ::recv(c, buffer.data(), buffer.size(), 0);
                if (m <= 0) break;
                body += static_cast<unsigned long long>(m);
            }
            break;
        }
        const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        static_cast<void>(::send(c, ok, sizeof ok - 1, MSG_NOSIGNAL));
        ::close(c);
    }
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

struct Run {
    double seconds = 0;
    long peak_rss_kib = 0;
    bool ok = false;
};

Run run_child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_rss_kib = usage.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int child_upload(const char* path, const char* url) {
    auto [app, events] = test_support::make_recording_app();
    std::promise<agent::Result<void>> outcome;
    agent::upload_ibt_file(app, path, url, std::nullopt,
                           [&outcome](agent::Result<void> r) { outcome.set_value(std::move(r)); });
    const auto result = outcome.get_future().get();
    if (!result) std::fprintf(stderr, "upload failed: %s\n", result.error().c_str());
    return result ? 0 : 1;
}

// The same work as the agent, written plainly against libcurl: the whole file read into one
// buffer that also holds the multipart framing of the one part "file" around it, posted from
// that buffer as it is (no copy, no read callback), with no "Expect: 100-continue". The buffer
// is mapped as the agent maps a large one (huge pages, populated before the read), so the two
// differ only in what happens around the same reading and sending.
int child_reference(const char* path, const char* url) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
    const char* slash = std::strrchr(path, '/');
    const std::string boundary = "bench-reference-boundary-5f3c2a";
    const std::string head = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                             (slash ? slash + 1 : path) + "\"\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    const size_t size = static_cast<size_t>(st.st_size);
    const size_t length = head.size() + size + tail.size();
    void* mapped =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return 1;
    static_cast<void>(::madvise(mapped, length, MADV_HUGEPAGE));
#ifdef MADV_POPULATE_WRITE
    static_cast<void>(::madvise(mapped, length, MADV_POPULATE_WRITE));
#endif
    char* body = static_cast<char*>(mapped);
    std::memcpy(body, head.data(), head.size());
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::read(fd, body + head.size() + done, size - done);
        if (n <= 0) return 1;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    std::memcpy(body + head.size() + size, tail.data(), tail.size());

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    headers = curl_slist_append(
        headers, ("Content-Type: multipart/form-data; boundary=" + boundary).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 2L << 20);  // as the agent sends
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t n, size_t items, void*) { return n * items; });
    long status = 0;
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    curl_global_cleanup();
    ::munmap(mapped, length);
    if (code != CURLE_OK) std::fprintf(stderr, "reference: %s\n", curl_easy_strerror(code));
    return code == CURLE_OK && status / 100 == 2 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child_upload(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--reference") == 0) {
        return child_reference(argv[2], argv[3]);
    }

    const char* mib_env = std::getenv("BENCH_UPLOAD_MIB");
    const unsigned long long mib = mib_env ? std::strtoull(mib_env, nullptr, 10) : 1024;
    const char* tmp = std::getenv("TMPDIR");
    // A telemetry file name: the upload reads no other.
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_upload_XXXXXX.ibt";
    const int fd = ::mkstemps(path.data(), 4);
    if (fd < 0) {
        std::perror("mkstemps");
        return 1;
    }
    {
        std::vector<char> block(1 << 20);
        std::mt19937_64 random(42);
        for (size_t i = 0; i < block.size(); i += 8) {
            const auto value = random();
            std::memcpy(block.data() + i, &value, 8);
        }
        for (unsigned long long i = 0; i < mib; ++i) {
            block[i % block.size()] ^= static_cast<char>(i);  // no two blocks alike
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                std::perror("write");
                return 1;
            }
        }
        ::close(fd);
    }

    Sink sink;
    const std::string self = "/proc/self/exe";
    char exe[4096] = {};
    const ssize_t n = ::readlink(self.c_str(), exe, sizeof exe - 1);
    if (n <= 0) return 1;
    const std::vector<std::string> ours{exe, "--child", path, sink.url()};
    const std::vector<std::string> same{exe, "--reference", path, sink.url()};
    const std::vector<std::string> theirs{"curl",          "-s",      "-o", "/dev/null", "-F",
                                          "file=@" + path, sink.url()};

    // One warm-up each fills the page cache, then measured runs in turn.
    run_child(ours);
    run_child(same);
    run_child(theirs);
    std::vector<double> our_times, same_times, curl_times;
    long our_rss = 0, same_rss = 0, curl_rss = 0;
    bool ok = true;
    for (int i = 0; i < 5; ++i) {
        const Run a = run_child(ours);
        const Run r = run_child(same);
        const Run b = run_child(theirs);
        ok = ok && a.ok && r.ok && b.ok;
        our_times.push_back(a.seconds);
        same_times.push_back(r.seconds);
        curl_times.push_back(b.seconds);
        our_rss = std::max(our_rss, a.peak_rss_kib);
        same_rss = std::max(same_rss, r.peak_rss_kib);
        curl_rss = std::max(curl_rss, b.peak_rss_kib);
    }
    ::unlink(path.c_str());
    if (!ok) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }

    const double ours_s = median(our_times), same_s = median(same_times),
                 curl_s = median(curl_times);
    const double file_mib = static_cast<double>(mib);
    const double rss_mib = static_cast<double>(our_rss) / 1024.0;
    std::printf("file: %.0f MiB\n", file_mib);
    std::printf("upload_ibt_file: %.3f s median (best %.3f), peak RSS %.1f MiB\n", ours_s,
                *std::min_element(our_times.begin(), our_times.end()), rss_mib);
    std::printf("same work:       %.3f s median (best %.3f), peak RSS %.1f MiB\n", same_s,
                *std::min_element(same_times.begin(), same_times.end()),
                static_cast<double>(same_rss) / 1024.0);
    std::printf("curl -F:         %.3f s median (best %.3f), peak RSS %.1f MiB\n", curl_s,
                *std::min_element(curl_times.begin(), curl_times.end()),
                static_cast<double>(curl_rss) / 1024.0);
    std::printf("wall ratio against the same work: %.3f (goal <= 1.05)\n", ours_s / same_s);
    std::printf("wall ratio against curl -F (streaming, the floor): %.3f\n", ours_s / curl_s);
    std::printf("peak RSS over file size: %.1f MiB (goal <= 32)\n", rss_mib - file_mib);
    return 0;
}
