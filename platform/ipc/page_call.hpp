#pragma once
// One call of a page to a named command as the page bridge hands it over, its answer channel,
// and the decoding of its arguments by key.

#include "platform/app/app_handle.hpp"
#include "platform/base/json.hpp"
#include "platform/base/result.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

// Where the answer of one page call goes; implemented by the page bridge. A channel destroyed
// without an answer belongs to a call that will never get one.
class AnswerChannel {
  public:
    virtual ~AnswerChannel() = default;
    virtual void resolve(Json value) = 0;
    // Resolves with a value already written as JSON text. By default the text is read back and
    // handed to resolve(); a channel that sends text can pass it on as it is.
    virtual void resolve_json_text(std::string json_text);
    virtual void reject(Json value) = 0;
};

// The deepest nesting of arrays and objects that page arguments may have; the top-level object
// is one level. Every walk over what a page sent (copies, answers, menu descriptions, event
// payloads) recurses once per level, so the bound keeps them all off the end of the stack.
inline constexpr std::size_t kMaxArgsDepth = 128;

// The most values (each number, string, true, false, null, array and object; a key is part of its
// member) that page arguments may hold. A value costs tens of bytes however short its text, so
// the bound keeps what a body costs once read to a few hundred megabytes.
inline constexpr std::size_t kMaxArgsValues = std::size_t{1} << 22;

// The arguments of one call: a JSON value whose members are read by key, or a raw-bytes payload.
class PageArgs {
  public:
    // The argument text as the page sent it to `command`, read in one pass. A text that is not
    // JSON, nests arrays and objects deeper than kMaxArgsDepth or holds more than
    // kMaxArgsValues values fails with the invalid-args text for the key
    // `args` (the name of the page's whole argument object). The number texts of the top-level
    // members are kept so that a rejection can name what the page wrote where the reader holds
    // a floating-point value (3e1, 18446744073709551616).
    static Result<PageArgs> parse(std::string_view json_text, std::string_view command);
    static PageArgs from_json(Json value);
    static PageArgs from_bytes(std::vector<std::uint8_t> bytes);

    bool is_bytes() const noexcept { return body_.index() == 1; }
    // Whether the arguments are a JSON object (the form every command's arguments take).
    bool is_object() const noexcept {
        const auto* value = std::get_if<Json>(&body_);
        return value && value->is_object();
    }
    // The member's value; none when it is absent or the arguments are not a JSON object.
    const Json* member(std::string_view key) const;
    // How the page wrote the member, when the reader holds it as a floating-point number.
    const std::string* float_text(std::string_view key) const;

  private:
    std::variant<Json, std::vector<std::uint8_t>> body_;
    std::map<std::string, std::string, std::less<>> float_texts_;
};

struct PageCall {
    std::string command;  // compared byte for byte
    PageArgs args;
    std::string webview_label;              // the web view that made the call
    AppHandle app;                          // the application that web view belongs to
    std::unique_ptr<AnswerChannel> answer;  // taken by the call's one answer
    std::string window_label = {};          // the window that holds the web view
    std::string page_url = {};              // the calling document's URL, from the request
    // The web view's top-level document that made the call, as the bridge numbers them: what
    // the call opens ends with that document.
    std::uint64_t document = 0;
};

// Each call is answered once: a second answer means the program is broken (fatal).
void resolve(PageCall& call, Json value);
void resolve_json_text(PageCall& call, std::string json_text);
void reject(PageCall& call, Json value);

// The framework's rejection of a name that no handler serves.
std::string command_not_found_text(std::string_view command);

// The rejection text of arguments that do not do: "invalid args `<key>` for command
// `<command>`: <reason>".
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);

// Argument decoding by key. Failures are the full rejection text
// "invalid args `<key>` for command `<command>`: <reason>".
Result<std::string> decode_text(const PageArgs& args, std::string_view command,
                                std::string_view key);
// A missing member or null gives none.
Result<std::optional<std::string>> decode_optional_text(const PageArgs& args,
                                                        std::string_view command,
                                                        std::string_view key);
// A JSON integer from 0 to 2^64 - 1; no fraction, no exponent, no string.
Result<std::uint64_t> decode_u64(const PageArgs& args, std::string_view command,
                                 std::string_view key);

}  // namespace platform
