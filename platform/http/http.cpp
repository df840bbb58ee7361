#include "platform/http/http.hpp"

#include "platform/encoding/encoding.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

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
    std::function<bool(const Response&)> wants_body;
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
    ex.response.body.append(data, size * count);
    return size * count;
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

// One request and its response head (and its body when wanted). False when no complete
// response head arrived.
bool perform(CURL* curl, const std::string& method, const url::Url& url,
             const std::vector<Header>& headers, const EncodedForm* body,
             const std::function<bool(const Response&)>& wants_body, Response& out) {
    curl_easy_reset(curl);
    Exchange ex;
    ex.curl = curl;
    ex.wants_body = wants_body;
    ex.response.url = url;

    const std::string target = url::serialize_url(url, /*exclude_fragment=*/true);
    SList list;
    for (const auto& h : headers) list.add(curl_header_line(h));
    // Fields curl would add by itself.
    list.add("Expect:");
    list.add("Proxy-Connection:");

    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Zero would mean curl's built-in 300 s; the longest value it takes is the closest to none.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long{INT_MAX});
    // The URL is already normalised; curl must send it as it is.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.list);
    SList proxy_list;  // for the CONNECT of an "https" URL through a proxy
    proxy_list.add("Proxy-Connection:");
    curl_easy_setopt(curl, CURLOPT_PROXYHEADER, proxy_list.list);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
    apply_upper_case_http_proxy(curl, url);
    if (body) {
        ex.segments = &body->segments();
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body->length()));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(curl, CURLOPT_READDATA, &ex);
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 2L << 20);
    } else if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const CURLcode rc = curl_easy_perform(curl);
    if (!ex.head_complete) return false;
    ex.response.body_complete = ex.reading_body && rc == CURLE_OK;
    out = std::move(ex.response);
    return true;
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
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK && sodium_init() >= 0;
    });
    if (!ready) return fail("the HTTP library could not be initialised");
    CURL* curl = curl_easy_init();
    if (!curl) return fail("the HTTP library could not make a handle");
    return Client(curl);
}

Result<Response> send(Client& client, Request request) {
    if (request.fault) return fail(*request.fault);
    url::Url url = *request.url;
    if (!is_http_scheme(url)) return fail("builder error for url (" + url_text(url) + ")");

    auto* curl = static_cast<CURL*>(client.handle());
    std::string method = request.method;
    std::vector<Header> headers = request.headers;
    headers.push_back({"Accept", "*/*"});
    std::optional<EncodedForm> body;
    if (request.form) body.emplace(*request.form);

    int followed = 0;
    const auto wants_body = [](const Response& r) {
        return (r.status < 200 || r.status > 299) && !redirect_target(r);
    };
    for (;;) {
        Response response;
        if (!perform(curl, method, url, headers, body ? &*body : nullptr, wants_body, response)) {
            return fail("error sending request for url (" + url_text(url) + ")");
        }
        auto next = redirect_target(response);
        if (!next) return response;
        if (followed == max_redirects) {
            return fail("error following redirect for url (" + url_text(url) + ")");
        }
        if (!is_http_scheme(*next) || !next->host) {
            return fail("builder error for url (" + url_text(*next) + ")");
        }
        ++followed;
        // 301, 302 and 303 all continue as a GET without a body.
        method = "GET";
        body.reset();
        for (const char* name :
             {"Content-Type", "Content-Length", "Content-Encoding", "Transfer-Encoding"}) {
            remove_header(headers, name);
        }
        if (!same_authority(url, *next)) {
            for (const char* name : {"Authorization", "Cookie", "cookie2", "Proxy-Authorization",
                                     "WWW-Authenticate"}) {
                remove_header(headers, name);
            }
        }
        remove_header(headers, "Referer");
        if (!(url.scheme == "https" && next->scheme == "http")) {
            url::Url referer = url;
            strip_credentials(referer);
            headers.push_back({"Referer", url::serialize_url(referer, /*exclude_fragment=*/true)});
        }
        url = std::move(*next);
    }
}

Result<std::string> read_text(const Response& response) {
    if (!response.body_complete) return fail("the response body broke off");
    const Header* type = find_header(response.headers, "Content-Type");
    return encoding::decode_body(
        response.body, type ? std::optional<std::string_view>(type->value) : std::nullopt);
}

}  // namespace platform::http
