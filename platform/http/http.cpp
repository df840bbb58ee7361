#include "platform/http/http.hpp"

#include "platform/base/fatal.hpp"
#include "platform/encoding/encoding.hpp"
#include "platform/tasks/task_runtime.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace platform::http {
namespace {

constexpr int max_redirects = 10;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

void remove_header(std::vector<Header>& headers, std::string_view name) {
    std::erase_if(headers, [&](const Header& h) { return iequals(h.name, name); });
}

std::string url_text(const url::Url& url) { return url::serialize_url(url); }

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool is_http_scheme(const url::Url& url) { return url.scheme == "http" || url.scheme == "https"; }

std::optional<std::uint16_t> port_or_default(const url::Url& url) {
    return url.port ? url.port : url::default_port(url.scheme);
}

bool same_authority(const url::Url& a, const url::Url& b) {
    return a.host == b.host && port_or_default(a) == port_or_default(b);
}

void strip_credentials(url::Url& url) {
    url.username.clear();
    url.password.clear();
}

// One exchange: the response as curl hands it over, and the position in the request body.
struct Exchange {
    CURL* curl = nullptr;
    bool (*wants_body)(const Response&) = nullptr;
    Response response;
    bool head_complete = false;
    bool reading_body = false;
    // Request body: byte ranges sent in order.
    const std::vector<std::string_view>* segments = nullptr;
    std::size_t segment = 0;
    std::size_t offset = 0;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const size_t total = size * count;
    if (ex.head_complete) return total;  // trailers
    std::string_view line(data, total);
    if (line.starts_with("HTTP/")) {
        ex.response.headers.clear();
        return total;
    }
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(ex.curl, CURLINFO_RESPONSE_CODE, &code);
        if (code < 200) {  // an interim 1xx head; the final one follows
            ex.response.headers.clear();
            return total;
        }
        ex.response.status = static_cast<std::uint16_t>(code);
        ex.head_complete = true;
        ex.reading_body = ex.wants_body(ex.response);
        // A body nobody reads is not waited for: ending the transfer here closes the connection.
        return ex.reading_body ? total : 0;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        ex.response.headers.push_back(
            {std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
    }
    return total;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    if (!ex.reading_body) return 0;
    const size_t total = size * count;
    if (total > kMaxResponseBodyBytes - ex.response.body.size()) {
        // Ends the transfer: the rest is never read.
        ex.response.body_too_long = true;
        ex.reading_body = false;
        return 0;
    }
    ex.response.body.append(data, total);
    return total;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const size_t room = size * count;
    size_t written = 0;
    while (written < room && ex.segment < ex.segments->size()) {
        const std::string_view seg = (*ex.segments)[ex.segment];
        const size_t n = std::min(room - written, seg.size() - ex.offset);
        std::memcpy(buffer + written, seg.data() + ex.offset, n);
        written += n;
        ex.offset += n;
        if (ex.offset == seg.size()) {
            ++ex.segment;
            ex.offset = 0;
        }
    }
    return written;
}

// The field as curl's list wants it. "Name;" sends a field with an empty value, which
// "Name:" would instead remove.
std::string curl_header_line(const Header& h) {
    if (trim_ows(h.value).empty()) return h.name + ";";
    return h.name + ": " + h.value;
}

struct SList {
    curl_slist* list = nullptr;
    SList() = default;
    SList(const SList&) = delete;
    SList& operator=(const SList&) = delete;
    SList& operator=(SList&& other) noexcept {
        std::swap(list, other.list);
        return *this;
    }
    ~SList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next) list = next;
    }
};

// An empty variable counts as unset, as curl counts it for the variables it reads itself.
const char* proxy_env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// curl does not read the upper-case HTTP_PROXY, which the client honours like http_proxy.
void apply_upper_case_http_proxy(CURL* curl, const url::Url& url) {
    if (url.scheme != "http" || proxy_env("http_proxy")) return;
    if (const char* proxy = proxy_env("HTTP_PROXY")) curl_easy_setopt(curl, CURLOPT_PROXY, proxy);
}

bool wants_body(const Response& r);

// One send: the redirect loop's state and the exchange in progress. The engine owns it while
// it is in flight; nothing in it moves, since curl holds pointers into it.
struct Transfer {
    Transfer(Client c, Request r, Completion d)
        : client(std::move(c)), request(std::move(r)), done(std::move(d)) {}
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    Client client;
    Request request;  // owns the form that `body` borrows
    Completion done;
    std::string method;
    url::Url url;
    std::vector<Header> headers;
    std::optional<EncodedForm> body;
    int followed = 0;
    std::optional<Result<Response>> outcome;
    // The exchange in progress and what curl reads while it runs.
    Exchange ex;
    SList list;
    SList proxy_list;
    std::string target;

    CURL* curl() const { return static_cast<CURL*>(client.handle()); }
};

// Sets the handle up for the transfer's next request (the method, URL, fields and body it
// holds now).
void configure(Transfer& t) {
    CURL* curl = t.curl();
    curl_easy_reset(curl);
    t.ex = Exchange{};
    t.ex.curl = curl;
    t.ex.wants_body = wants_body;
    t.ex.response.url = t.url;

    t.target = url::serialize_url(t.url, /*exclude_fragment=*/true);
    t.list = SList{};
    for (const auto& h : t.headers) t.list.add(curl_header_line(h));
    // Fields curl would add by itself.
    t.list.add("Expect:");
    t.list.add("Proxy-Connection:");

    curl_easy_setopt(curl, CURLOPT_URL, t.target.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Zero would mean curl's built-in 300 s; the longest value it takes is the closest to none.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long{INT_MAX});
    // The engine's handles share one connection cache; an upload's connections are its own.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    // A stop drops a transfer whatever it is doing; a name still being resolved must not make
    // the stop wait for the resolver.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    // The URL is already normalised; curl must send it as it is.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, t.list.list);
    t.proxy_list = SList{};  // for the CONNECT of an "https" URL through a proxy
    t.proxy_list.add("Proxy-Connection:");
    curl_easy_setopt(curl, CURLOPT_PROXYHEADER, t.proxy_list.list);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t.ex);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t.ex);
    apply_upper_case_http_proxy(curl, t.url);
    if (t.body) {
        t.ex.segments = &t.body->segments();
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(t.body->length()));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(curl, CURLOPT_READDATA, &t.ex);
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 2L << 20);
    } else if (t.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    }
}

std::optional<url::Url> redirect_target(const Response& response) {
    const auto s = response.status;
    if (s != 301 && s != 302 && s != 303)
        return std::nullopt;  // 307/308: the body cannot be replayed
    const Header* location = find_header(response.headers, "Location");
    if (!location) return std::nullopt;
    auto next = url::parse_url(location->value, &response.url);
    if (!next) return std::nullopt;  // an unusable Location leaves this response final
    strip_credentials(*next);
    return std::move(*next);
}

bool wants_body(const Response& r) {
    return (r.status < 200 || r.status > 299) && !redirect_target(r);
}

// Ends the exchange in progress: the outcome of the send, or none when the transfer was set up
// for the request that follows a redirect.
std::optional<Result<Response>> next_step(Transfer& t, CURLcode rc) {
    if (!t.ex.head_complete) return fail("error sending request for url (" + url_text(t.url) + ")");
    t.ex.response.body_complete = t.ex.reading_body && rc == CURLE_OK;
    auto next = redirect_target(t.ex.response);
    if (!next) return std::move(t.ex.response);
    if (t.followed == max_redirects) {
        return fail("error following redirect for url (" + url_text(t.url) + ")");
    }
    if (!is_http_scheme(*next) || !next->host) {
        return fail("builder error for url (" + url_text(*next) + ")");
    }
    ++t.followed;
    // 301, 302 and 303 all continue as a GET without a body.
    t.method = "GET";
    t.body.reset();
    t.headers = redirect_headers(std::move(t.headers), t.url, *next);
    t.url = std::move(*next);
    configure(t);
    return std::nullopt;
}

// True when the send has its outcome, which the transfer then holds.
bool advance(Transfer& t, CURLcode rc) {
    t.outcome = next_step(t, rc);
    return t.outcome.has_value();
}

// The failure of a request that cannot be sent at all, checked before anything goes out.
std::optional<std::string> unsendable(const Request& request) {
    if (request.fault) return *request.fault;
    if (!is_http_scheme(*request.url)) {
        return "builder error for url (" + url_text(*request.url) + ")";
    }
    return std::nullopt;
}

bool global_init() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK && sodium_init() >= 0;
    });
    return ready;
}

}  // namespace

bool is_valid_header_value(std::string_view value) noexcept {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 32 && b != '\t') || b == 127;
    });
}

const Header* find_header(const std::vector<Header>& headers, std::string_view name) noexcept {
    for (const auto& h : headers) {
        if (iequals(h.name, name)) return &h;
    }
    return nullptr;
}

Request post(std::string_view text) {
    Request request;
    request.method = "POST";
    auto parsed = url::parse_url(text);
    if (!parsed) {
        request.fault = "builder error";
        return request;
    }
    if (!parsed->host) {
        request.fault = "builder error for url (" + url_text(*parsed) + ")";
        return request;
    }
    if (!parsed->username.empty() || !parsed->password.empty()) {
        const std::string credentials =
            url::percent_decode(parsed->username) + ":" + url::percent_decode(parsed->password);
        request.headers.push_back({"Authorization", "Basic " + base64(credentials)});
        strip_credentials(*parsed);
    }
    request.url = std::move(*parsed);
    return request;
}

void add_header(Request& request, std::string_view name, std::string_view value) {
    if (request.fault) return;
    if (!is_valid_header_value(value)) {
        request.fault = "builder error";
        return;
    }
    request.headers.push_back({std::string(name), std::string(value)});
}

void attach_form(Request& request, MultipartForm form) {
    if (request.fault) return;
    remove_header(request.headers, "Content-Type");
    request.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + form.boundary});
    request.form = std::move(form);
}

Client::Client(Client&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Client& Client::operator=(Client&& other) noexcept {
    if (this != &other) {
        if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Client::~Client() {
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

Result<Client> make_client() {
    if (!global_init()) return fail("the HTTP library could not be initialised");
    CURL* curl = curl_easy_init();
    if (!curl) return fail("the HTTP library could not make a handle");
    return Client(curl);
}

std::vector<Header> redirect_headers(std::vector<Header> headers, const url::Url& from,
                                     const url::Url& to) {
    for (const char* name :
         {"Content-Type", "Content-Length", "Content-Encoding", "Transfer-Encoding"}) {
        remove_header(headers, name);
    }
    // A change of scheme counts too: secrets sent over https must not follow to plain http.
    if (from.scheme != to.scheme || !same_authority(from, to)) {
        for (const char* name :
             {"Authorization", "Cookie", "cookie2", "Proxy-Authorization", "WWW-Authenticate"}) {
            remove_header(headers, name);
        }
    }
    remove_header(headers, "Referer");
    if (!(from.scheme == "https" && to.scheme == "http")) {
        url::Url referer = from;
        strip_credentials(referer);
        headers.push_back({"Referer", url::serialize_url(referer, /*exclude_fragment=*/true)});
    }
    return headers;
}

// The I/O thread's state. `incoming` and `stopped` are shared with senders under `mutex`;
// `active` belongs to the I/O thread alone.
struct Engine::Loop {
    CURLM* multi = nullptr;
    std::mutex mutex;
    std::vector<std::unique_ptr<Transfer>> incoming;
    bool stopped = false;
    std::map<CURL*, std::unique_ptr<Transfer>> active;
    std::thread thread;

    void run();
    static void complete(std::unique_ptr<Transfer> transfer);
};

void Engine::Loop::run() {
    for (;;) {
        std::vector<std::unique_ptr<Transfer>> added;
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            added.swap(incoming);
        }
        for (auto& t : added) {
            CURL* curl = t->curl();
            curl_multi_add_handle(multi, curl);
            active.emplace(curl, std::move(t));
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* curl = msg->easy_handle;
            const CURLcode rc = msg->data.result;
            curl_multi_remove_handle(multi, curl);
            const auto it = active.find(curl);
            auto transfer = std::move(it->second);
            active.erase(it);
            if (advance(*transfer, rc)) {
                complete(std::move(transfer));
            } else {
                // The request after a redirect; a handle added now is due at once, so the
                // poll below returns for it.
                curl_multi_add_handle(multi, curl);
                active.emplace(curl, std::move(transfer));
            }
        }
        // The timeout only bounds the wait when curl asks for none; senders and stop() wake
        // the poll.
        curl_multi_poll(multi, nullptr, 0, 60'000, nullptr);
    }
}

void Engine::Loop::complete(std::unique_ptr<Transfer> transfer) {
    Task task = [transfer = std::move(transfer)]() mutable {
        Completion done = std::move(transfer->done);
        Result<Response> outcome = std::move(*transfer->outcome);
        transfer.reset();  // the client and the file's buffer go before the answer
        done(std::move(outcome));
    };
    run_contained(task);
}

Engine::Engine() : loop_(std::make_unique<Loop>()) {
    if (!global_init()) platform::fatal("the HTTP library could not be initialised");
    loop_->multi = curl_multi_init();
    if (!loop_->multi) platform::fatal("the HTTP library could not make a multi handle");
    loop_->thread = std::thread([loop = loop_.get()] { loop->run(); });
}

Engine::~Engine() {
    stop();
    curl_multi_cleanup(loop_->multi);
}

void Engine::stop() noexcept {
    std::vector<std::unique_ptr<Transfer>> dropped;
    {
        std::lock_guard lock(loop_->mutex);
        if (loop_->stopped) return;
        loop_->stopped = true;
        dropped.swap(loop_->incoming);
    }
    curl_multi_wakeup(loop_->multi);
    loop_->thread.join();
    for (auto& [curl, transfer] : loop_->active) {
        curl_multi_remove_handle(loop_->multi, curl);
        dropped.push_back(std::move(transfer));
    }
    loop_->active.clear();
    for (auto& transfer : dropped) {
        Task release = [t = std::move(transfer)] {};
        run_contained(release);
    }
}

void Engine::send(Client client, Request request, Completion done) {
    if (auto failure = unsendable(request)) {
        done(fail(std::move(*failure)));
        return;
    }
    auto t = std::make_unique<Transfer>(std::move(client), std::move(request), std::move(done));
    t->method = t->request.method;
    t->url = *t->request.url;
    t->headers = t->request.headers;
    t->headers.push_back({"Accept", "*/*"});
    if (t->request.form) t->body.emplace(*t->request.form);
    configure(*t);
    {
        std::lock_guard lock(loop_->mutex);
        if (!loop_->stopped) {
            loop_->incoming.push_back(std::move(t));
            t.reset();
        }
    }
    if (t) {
        Task release = [t = std::move(t)] {};
        run_contained(release);
        return;
    }
    curl_multi_wakeup(loop_->multi);
}

Engine& shared_engine() {
    // Made after the HTTP library's set-up, so this exit handler runs before the library's own.
    static Engine* const engine = [] {
        auto* made = new Engine();
        std::atexit([] { shared_engine().stop(); });
        return made;
    }();
    return *engine;
}

Result<std::string> read_text(const Response& response) {
    if (response.body_too_long) {
        return fail("the response body is longer than " +
                    std::to_string(kMaxResponseBodyBytes >> 20) + " MiB");
    }
    if (!response.body_complete) return fail("the response body broke off");
    const Header* type = find_header(response.headers, "Content-Type");
    return encoding::decode_body(
        response.body, type ? std::optional<std::string_view>(type->value) : std::nullopt);
}

}  // namespace platform::http
