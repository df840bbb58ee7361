#pragma once
// Argument decoding the plugins share beyond platform/ipc's text and u64 readers. Failures are
// the full rejection text "invalid args `<key>` for command `<command>`: <reason>".

#include "platform/base/json.hpp"
#include "platform/base/result.hpp"
#include "platform/ipc/page_call.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::plugins {

// The name of the function every page script calls to reach the page bridge:
// <name>(command, args) returns a promise of the answer. The page bridge defines it.
inline constexpr std::string_view kPageInvoke = "window.__agentInvoke";

// For a command whose arguments are all optional: anything but a JSON object (text, a number,
// null, an array, raw bytes) is refused with "invalid args `args` for command `<command>`:
// expected an object".
Result<void> require_object(const PageArgs& args, std::string_view command);
// A missing member or null gives the fallback.
Result<bool> decode_bool_or(const PageArgs& args, std::string_view command, std::string_view key,
                            bool fallback);
// A JSON integer from -2^63 to 2^63 - 1.
Result<std::int64_t> decode_i64(const PageArgs& args, std::string_view command,
                                std::string_view key);
// A JSON array of texts.
Result<std::vector<std::string>> decode_text_list(const PageArgs& args, std::string_view command,
                                                  std::string_view key);
// The member as it is; none when absent or null.
const Json* optional_member(const PageArgs& args, std::string_view key);

std::string invalid_arg_text(std::string_view command, std::string_view key,
                             std::string_view reason);

// Rejects the call with a plain text.
void reject_text(PageCall& call, std::string_view text);
// Resolves the call with the value, or rejects it with the failure's text.
void settle(PageCall& call, Result<Json> answer);

// A JavaScript string literal of the text (JSON text is valid JavaScript), with "</" broken up
// so that the script can sit inside an HTML script element.
std::string js_string(std::string_view text);
// The same for any JSON value.
std::string js_literal(const Json& value);

}  // namespace platform::plugins
