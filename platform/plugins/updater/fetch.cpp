/*
 * Runs one bounded HTTPS GET per call through a fresh libcurl easy handle. make_easy configures
 * the handle and points its write callback at a Sink that lives on the caller's stack. on_body
 * fills the Sink's string or file descriptor while counting bytes against its limit, and perform
 * turns libcurl's code, the Sink's flags and the response status into one result. The cancel flag
 * in Transport is polled by the progress callback.
 */
#include "platform/plugins/updater/fetch.hpp"

#include "platform/base/fatal.hpp"
#include "platform/base/os_error.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace platform::updater {
namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// What a write callback learnt; libcurl only sees "stop".
struct Sink {
    // Exactly one of text and fd is used: text when it is non-null, fd otherwise.
    std::string* text = nullptr;
    int fd = -1;
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    const std::function<void(std::uint64_t)>* progress = nullptr;
    bool too_long = false;
    std::optional<std::string> write_error;
};

std::size_t on_body(char* data, std::size_t one, std::size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const std::size_t size = one * count;
    // received never exceeds limit, so the subtraction cannot wrap: with limit 100 and 90
    // received, a 20-byte chunk is refused because 20 > 10.
    if (size > sink.limit - sink.received) {
        sink.too_long = true;
        return 0;  // CURLE_WRITE_ERROR
    }
    if (sink.text) {
        sink.text->append(data, size);
    } else {
        std::size_t done = 0;
        while (done < size) {
            // A short write leaves the rest of the chunk for the next turn; only EINTR is retried
            // on error.
            const ssize_t put = ::write(sink.fd, data + done, size - done);
            if (put < 0) {
                if (errno == EINTR) continue;
                sink.write_error = last_os_error_text();
                return 0;
            }
            done += static_cast<std::size_t>(put);
        }
    }
    sink.received += size;
    if (sink.progress && *sink.progress) (*sink.progress)(sink.received);
    return size;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    // A null cancel pointer never stops the transfer; a non-zero return makes libcurl abort with
    // CURLE_ABORTED_BY_CALLBACK.
    return cancel && cancel->load() ? 1 : 0;
}

Easy make_easy(std::string_view url, const Transport& transport, Sink& sink) {
    static std::once_flag once;
    // libcurl's global setup runs once per process, before the first handle, and a failure goes to
    // fatal.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fatal("libcurl cannot start");
    });
    Easy easy(curl_easy_init());
    if (!easy) fatal("libcurl cannot make a handle");
    CURL* h = easy.get();
    const std::string url_text(url);
    curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
    // Plain http, file:, ftp and the rest never reach the network, not even through a redirect.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (transport.ca_file) {
        curl_easy_setopt(h, CURLOPT_CAINFO, transport.ca_file->c_str());
        // Clearing CAPATH leaves the given file as the only source of trust anchors.
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 60L);
    // A server that stops sending ends the transfer instead of holding the updater forever.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 120L);
    // A server that announces a length over the limit is refused before the body arrives; on_body
    // enforces the limit for bodies that announce none.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // Progress callbacks are off by default in libcurl; turning them on is what lets the cancel
    // flag be seen.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(transport.cancel));
    return easy;
}

Result<void> perform(CURL* h, std::string_view url, Sink& sink) {
    char message[CURL_ERROR_SIZE] = {};
    // The error buffer lives on this frame's stack, so it is detached again right after the
    // transfer.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
    const CURLcode code = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    const std::string where = " (" + std::string(url) + ")";
    // The Sink's verdicts come before libcurl's code, because a callback that returns 0 shows up
    // only as a generic write error.
    if (sink.too_long || code == CURLE_FILESIZE_EXCEEDED) {
        return fail("the update server sent more than the expected " + std::to_string(sink.limit) +
                    " bytes" + where);
    }
    if (sink.write_error) return fail("cannot write the update: " + *sink.write_error);
    if (code == CURLE_ABORTED_BY_CALLBACK) return fail("the update transfer was cancelled");
    if (code != CURLE_OK) {
        const std::string detail = message[0] ? message : curl_easy_strerror(code);
        return fail("update transfer failed" + where + ": " + detail);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Redirects have already been followed, so this is the final response's status; any other
    // status, even 204, fails.
    if (status != 200) {
        return fail("the update server answered with status " + std::to_string(status) + where);
    }
    return {};
}

}  // namespace

Result<std::string> fetch_text(std::string_view url, std::size_t max_bytes,
                               const Transport& transport) {
    std::string body;
    Sink sink;
    sink.text = &body;
    sink.limit = max_bytes;
    Easy easy = make_easy(url, transport, sink);
    if (auto done = perform(easy.get(), url, sink); !done) return fail(std::move(done).error());
    return body;
}

Result<void> download_to(std::string_view url, int fd, std::uint64_t size,
                         const Transport& transport,
                         const std::function<void(std::uint64_t)>& progress) {
    Sink sink;
    sink.fd = fd;
    sink.limit = size;
    sink.progress = &progress;
    Easy easy = make_easy(url, transport, sink);
    if (auto done = perform(easy.get(), url, sink); !done) return done;
    // A body that ends early still passes perform, so the count is checked here: 600 of 1000 bytes
    // fails.
    if (sink.received != size) {
        return fail("the update download broke off after " + std::to_string(sink.received) +
                    " of " + std::to_string(size) + " bytes (" + std::string(url) + ")");
    }
    return {};
}

}  // namespace platform::updater
