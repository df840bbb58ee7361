/*
 * Decodes named members of a page call's arguments into typed values, and builds each failure as a
 * rejection text through invalid_arg_text. Absence and null are treated alike, because every
 * decoder reads through optional_member. The remaining helpers answer a call from a Result, or
 * turn JSON into script literals.
 */
#include "platform/plugins/common/args.hpp"

namespace platform::plugins {

std::string invalid_arg_text(std::string_view command, std::string_view key,
                             std::string_view reason) {
    return invalid_args_text(command, key, reason);
}

namespace {

// Used when a required key is absent or null. The reason reads "command <command> missing required
// key <key>" inside the common text.
Unexpected<std::string> missing(std::string_view command, std::string_view key) {
    std::string reason = "command ";
    reason.append(command).append(" missing required key ").append(key);
    return fail(invalid_arg_text(command, key, reason));
}

}  // namespace

Result<void> require_object(const PageArgs& args, std::string_view command) {
    if (args.is_object()) return {};
    return fail(invalid_arg_text(command, "args", "expected an object"));
}

const Json* optional_member(const PageArgs& args, std::string_view key) {
    const Json* value = args.member(key);
    // Null counts as absent. So {"key": null} gets the same answer as leaving the key out: the
    // fallback in decode_bool_or, and a missing-key failure in the other decoders.
    if (value == nullptr || value->is_null()) return nullptr;
    return value;
}

Result<bool> decode_bool_or(const PageArgs& args, std::string_view command, std::string_view key,
                            bool fallback) {
    const Json* value = optional_member(args, key);
    if (value == nullptr) return fallback;
    if (!value->is_boolean()) {
        return fail(invalid_arg_text(command, key, "expected a boolean"));
    }
    return value->get<bool>();
}

Result<std::int64_t> decode_i64(const PageArgs& args, std::string_view command,
                                std::string_view key) {
    const Json* value = optional_member(args, key);
    if (value == nullptr) return missing(command, key);
    if (value->is_number_integer()) {
        // An integer above INT64_MAX is held unsigned by the JSON library and would wrap if read
        // as int64. It is refused instead, so 2^63 fails while 2^63 - 1 passes. A fraction such as
        // 1.5 falls through to "expected a whole number".
        if (value->is_number_unsigned() &&
            value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return fail(invalid_arg_text(command, key, "integer out of range"));
        }
        return value->get<std::int64_t>();
    }
    return fail(invalid_arg_text(command, key, "expected a whole number"));
}

Result<std::vector<std::string>> decode_text_list(const PageArgs& args, std::string_view command,
                                                  std::string_view key) {
    const Json* value = optional_member(args, key);
    if (value == nullptr) return missing(command, key);
    if (!value->is_array()) return fail(invalid_arg_text(command, key, "expected an array"));
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const auto& item : *value) {
        // A single non-text item fails the whole list; no partial list is returned.
        if (!item.is_string()) {
            return fail(invalid_arg_text(command, key, "expected an array of strings"));
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

void reject_text(PageCall& call, std::string_view text) { reject(call, Json(std::string(text))); }

void settle(PageCall& call, Result<Json> answer) {
    // A failure rejects with its own text as the value.
    if (!answer) return reject_text(call, answer.error());
    resolve(call, std::move(*answer));
}

std::string js_string(std::string_view text) { return js_literal(Json(std::string(text))); }

std::string js_literal(const Json& value) {
    // An indent of -1 gives compact output. Invalid UTF-8 in the value is replaced instead of
    // throwing.
    std::string json = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        out += json[i];
        // A backslash is inserted between "<" and "/", so "</b>" becomes "<\/b>". JavaScript reads
        // this as the same string, but "</script" can no longer close an enclosing HTML script
        // element.
        if (json[i] == '<' && i + 1 < json.size() && json[i + 1] == '/') out += "\\";
    }
    return out;
}

}  // namespace platform::plugins
