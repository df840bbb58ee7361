#pragma once
// HTTP/1.1 client over libcurl for one upload: a POST with a multipart/form-data body,
// redirects followed by our own loop, failure texts that name the URL, and response bodies
// decoded as text by their declared charset.
//
// Settings, fixed for every client: HTTP/1.1 only, no time limits, TLS verified against the
// system's CA store, the proxy environment variables (NO_PROXY included), "Accept: */*" and
// no User-Agent, Accept-Encoding or "Expect: 100-continue", no cookie store, at most 10
// redirects, a body always sent with Content-Length.

#include "platform/base/result.hpp"
#include "platform/tasks/unique_function.hpp"
#include "platform/url/url.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

// An owned byte buffer whose bytes start uninitialised. A large one is mapped in huge pages
// and populated up front: faulting a file-sized buffer in page by page costs more than
// reading the file into it.
class Bytes {
  public:
    Bytes() = default;
    explicit Bytes(std::size_t size);
    Bytes(Bytes&& other) noexcept;
    Bytes& operator=(Bytes&& other) noexcept;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes();

    char* data() noexcept { return data_; }
    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::string_view view() const noexcept { return {data_, size_}; }
    // Keeps only the first `size` bytes (size must not exceed the current size).
    void truncate(std::size_t size) noexcept;
    // Keeps the first min(size, size()) bytes; bytes past them start uninitialised. Growing
    // moves the bytes to a new buffer.
    void resize(std::size_t size);

  private:
    void release() noexcept;
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;  // bytes mapped with mmap; 0 when allocated with new[]
};

Bytes bytes_from(std::string_view text);

// ---- multipart/form-data (RFC 7578) ----

struct FormPart {
    Bytes body;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
};

struct MultipartForm {
    std::string boundary;
    std::vector<std::pair<std::string, FormPart>> parts;
};

// Four 64-bit random numbers as 16 lower-case hex digits each, joined by "-" (67 characters).
std::string new_boundary();
MultipartForm new_form();
// The part takes the buffer over; nothing is copied.
FormPart part_from_bytes(Bytes bytes);
void set_file_name(FormPart& part, std::string file_name);
void add_part(MultipartForm& form, std::string name, FormPart part);

// A name or file name inside the double quotes of a Content-Disposition line: backslash and
// double quote are backslash-escaped; CR and LF become %0D and %0A, so a name can never end
// the header line or start another part.
std::string escape_disposition_value(std::string_view value);

// The body as a sequence of byte ranges: the framing texts it owns and views of the parts'
// buffers. It borrows the form, which must outlive it.
class EncodedForm {
  public:
    explicit EncodedForm(const MultipartForm& form);
    const std::vector<std::string_view>& segments() const noexcept { return segments_; }
    std::uint64_t length() const noexcept { return length_; }
    std::string to_string() const;  // the whole body in one string, for tests

  private:
    std::vector<std::unique_ptr<std::string>> texts_;
    std::vector<std::string_view> segments_;
    std::uint64_t length_ = 0;
};

// ---- requests ----

struct Header {
    std::string name;
    std::string value;
};

// A header value is valid unless it holds a byte below 32 other than tab, or 127.
bool is_valid_header_value(std::string_view value) noexcept;

// A request under construction. The first fault met while building it is recorded and
// reported only by send().
struct Request {
    std::string method;
    std::optional<url::Url> url;  // without user name and password
    std::vector<Header> headers;
    std::optional<MultipartForm> form;
    std::optional<std::string> fault;
};

// Parses `url_text` as an absolute URL; its user name and password become the Authorization
// field (Basic) and leave the URL.
Request post(std::string_view url_text);
void add_header(Request& request, std::string_view name, std::string_view value);
// Makes the form the body; Content-Type and Content-Length follow from it.
void attach_form(Request& request, MultipartForm form);

// The most of a response body that is read: the body of a failure is a text for the user.
inline constexpr std::size_t kMaxResponseBodyBytes = std::size_t{1} << 20;

struct Response {
    std::uint16_t status = 0;
    url::Url url;                 // the URL that gave this response
    std::vector<Header> headers;  // the final response's fields, in arrival order
    std::string body;
    bool body_complete = false;
    bool body_too_long = false;  // longer than kMaxResponseBodyBytes: the exchange ended there
};

// One client per upload; it lives as long as the call and keeps no cookies.
class Client {
  public:
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Client(Client&& other) noexcept;
    Client& operator=(Client&& other) noexcept;
    ~Client();

    void* handle() const noexcept { return handle_; }

  private:
    friend Result<Client> make_client();
    explicit Client(void* handle) noexcept : handle_(handle) {}
    void* handle_ = nullptr;
};

// Fails only when libcurl cannot make a handle, which means the program is broken.
Result<Client> make_client();

// Receives the outcome of one send: the final response (its body read when it is no success
// and no redirect), or a failure text.
using Completion = UniqueFunction<void(Result<Response>)>;

// Runs exchanges side by side on one I/O thread, so that a request waiting on a silent server
// holds no other thread. Completions run on that thread, each contained like a task (a fatal
// error ends only that completion); they must not block.
class Engine {
  public:
    Engine();
    // Stops at once, as stop() does.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Sends the request with the client, which the exchange takes over, follows redirects and
    // calls `done` once with the outcome: at once, on the calling thread, when the request fails
    // before anything is sent. Fails with "builder error", "builder error for url (…)",
    // "error sending request for url (…)" or "error following redirect for url (…)". There is
    // no time limit.
    void send(Client client, Request request, Completion done);

    // Ends the I/O thread without waiting for the exchanges in flight: they are dropped and
    // their completions released uncalled, as are those of later sends. It joins the I/O
    // thread, so a completion must not call it.
    void stop() noexcept;

  private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

// The process's engine: started on first use, stopped when the process exits, never destroyed
// (a send from a thread still running at exit finds it stopped, not gone).
Engine& shared_engine();

// The fields of the request that follows a redirect from `from` to `to`, made from those of
// the request that got it: the body's fields go, Referer names `from` (not from https to
// http), and the secrets (Authorization, Cookie and the like) stay only while the scheme, host
// and port all stay the same.
std::vector<Header> redirect_headers(std::vector<Header> headers, const url::Url& from,
                                     const url::Url& to);

// The whole body decoded as text; fails when the body broke off or was too long to read.
Result<std::string> read_text(const Response& response);

// "404 Not Found"; "599 <unknown status code>" for a code outside the fixed table.
std::string status_text(std::uint16_t code);

// The first field of that name (ASCII case-insensitive), if any.
const Header* find_header(const std::vector<Header>& headers, std::string_view name) noexcept;

}  // namespace platform::http
