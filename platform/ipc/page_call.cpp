#include "platform/ipc/page_call.hpp"

#include "platform/base/fatal.hpp"

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// Keeps the number texts of the top-level members that the reader holds as floating point.
class FloatTextRecorder final : public nlohmann::json_sax<Json> {
  public:
    explicit FloatTextRecorder(std::map<std::string, std::string, std::less<>>& out) : out_(out) {}

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t& text) override {
        if (depth_ == 1 && top_is_object_) out_[key_] = text;
        return true;
    }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(true); }
    bool key(string_t& name) override {
        if (depth_ == 1) {
            // A repeated key replaces the earlier member, as the reader does.
            out_.erase(name);
            key_ = name;
        }
        return true;
    }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(false); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    bool enter(bool object) {
        if (depth_ == 0) top_is_object_ = object;
        ++depth_;
        return true;
    }
    bool leave() {
        --depth_;
        return true;
    }

    std::map<std::string, std::string, std::less<>>& out_;
    std::size_t depth_ = 0;
    bool top_is_object_ = false;
    std::string key_;
};

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

std::string missing_key(std::string_view command, std::string_view key) {
    std::string reason = "command ";
    reason.append(command).append(" missing required key ").append(key);
    return invalid_args(command, key, reason);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
    std::string reason = "command ";
    reason.append(command)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the IPC call used a bytes payload");
    return invalid_args(command, key, reason);
}

// A number text without fraction or exponent is an integer the reader could not hold exactly.
bool is_integer_text(std::string_view text) {
    return text.find_first_of(".eE") == std::string_view::npos;
}

// What was found, in the form the descriptions use: integer `-1`, string "30", null.
std::string describe(const Json& value, const std::string* float_text) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: {
            const std::string text = float_text ? *float_text : value.dump();
            return (float_text && is_integer_text(text) ? "integer `" : "floating point `") + text +
                   "`";
        }
        case Json::value_t::string:
            return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            break;
    }
    return "unknown value";
}

std::string invalid_type(std::string_view command, std::string_view key, const Json& value,
                         const std::string* float_text, std::string_view expected) {
    std::string reason = "invalid type: " + describe(value, float_text) + ", expected ";
    reason.append(expected);
    return invalid_args(command, key, reason);
}

std::string invalid_value(std::string_view command, std::string_view key, const Json& value,
                          const std::string* float_text, std::string_view expected) {
    std::string reason = "invalid value: " + describe(value, float_text) + ", expected ";
    reason.append(expected);
    return invalid_args(command, key, reason);
}

// Whether the text nests arrays and objects deeper than `limit`, counted in one pass without
// reading it as JSON; brackets inside strings do not count. For JSON text the count is exact;
// any other text the reader refuses anyway.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// The reader's description of a fault without its "[json.exception.<kind>.<id>] " tag, cut
// short: it quotes the page's text as far as the reader got in the faulty token.
std::string reader_reason(const Json::exception& e) {
    std::string_view text = e.what();
    if (text.starts_with('[')) {
        if (const auto end = text.find("] "); end != std::string_view::npos) {
            text.remove_prefix(end + 2);
        }
    }
    constexpr std::size_t kMaxReason = 200;
    if (text.size() <= kMaxReason) return std::string(text);
    std::size_t cut = kMaxReason;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "\u2026";
}

std::unique_ptr<AnswerChannel> take_answer(PageCall& call) {
    auto channel = std::exchange(call.answer, nullptr);
    if (!channel) fatal("page call `" + call.command + "` answered more than once");
    return channel;
}

}  // namespace

Result<PageArgs> PageArgs::parse(std::string_view json_text, std::string_view command) {
    constexpr std::string_view key = "args";
    // Counted before reading: the reader itself keeps to the heap, but a value it made would be
    // copied and written out by recursion.
    if (nests_deeper_than(json_text, kMaxArgsDepth)) {
        return fail(invalid_args(
            command, key, "nested deeper than " + std::to_string(kMaxArgsDepth) + " levels"));
    }
    PageArgs args;
    try {
        args.body_ = Json::parse(json_text);
    } catch (const Json::exception& e) {  // a syntax error, or a number out of range (1e400)
        return fail(invalid_args(command, key, reader_reason(e)));
    }
    // The number texts are read in a second pass, which only a top-level floating-point member
    // needs: most calls carry none and are read once.
    const Json& body = std::get<Json>(args.body_);
    const bool has_float =
        body.is_object() &&
        std::any_of(body.begin(), body.end(), [](const Json& v) { return v.is_number_float(); });
    if (has_float) {
        FloatTextRecorder recorder(args.float_texts_);
        static_cast<void>(Json::sax_parse(json_text, &recorder));
    }
    return args;
}

PageArgs PageArgs::from_json(Json value) {
    PageArgs args;
    args.body_ = std::move(value);
    return args;
}

PageArgs PageArgs::from_bytes(std::vector<std::uint8_t> bytes) {
    PageArgs args;
    args.body_ = std::move(bytes);
    return args;
}

const Json* PageArgs::member(std::string_view key) const {
    const auto* value = std::get_if<Json>(&body_);
    if (!value || !value->is_object()) return nullptr;
    auto it = value->find(key);
    return it == value->end() ? nullptr : &*it;
}

const std::string* PageArgs::float_text(std::string_view key) const {
    auto it = float_texts_.find(key);
    return it == float_texts_.end() ? nullptr : &it->second;
}

void AnswerChannel::resolve_json_text(std::string json_text) {
    Json value;
    try {
        value = Json::parse(std::move(json_text));
    } catch (const Json::exception& e) {
        fatal(std::string("an answer written as JSON text is not JSON: ") + e.what());
    }
    resolve(std::move(value));
}

void resolve(PageCall& call, Json value) { take_answer(call)->resolve(std::move(value)); }

void resolve_json_text(PageCall& call, std::string json_text) {
    take_answer(call)->resolve_json_text(std::move(json_text));
}

void reject(PageCall& call, Json value) { take_answer(call)->reject(std::move(value)); }

std::string command_not_found_text(std::string_view command) {
    std::string text = "Command ";
    text.append(command).append(" not found");
    return text;
}

Result<std::string> decode_text(const PageArgs& args, std::string_view command,
                                std::string_view key) {
    if (args.is_bytes()) return fail(bytes_payload(command, key));
    const Json* value = args.member(key);
    if (!value) return fail(missing_key(command, key));
    if (!value->is_string()) {
        return fail(invalid_type(command, key, *value, args.float_text(key), "a string"));
    }
    return value->get<std::string>();
}

Result<std::optional<std::string>> decode_optional_text(const PageArgs& args,
                                                        std::string_view command,
                                                        std::string_view key) {
    if (args.is_bytes()) return fail(bytes_payload(command, key));
    const Json* value = args.member(key);
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) {
        return fail(invalid_type(command, key, *value, args.float_text(key), "a string or null"));
    }
    return std::optional<std::string>(value->get<std::string>());
}

Result<std::uint64_t> decode_u64(const PageArgs& args, std::string_view command,
                                 std::string_view key) {
    constexpr std::string_view expected = "u64";
    if (args.is_bytes()) return fail(bytes_payload(command, key));
    const Json* value = args.member(key);
    if (!value) return fail(missing_key(command, key));
    const std::string* text = args.float_text(key);
    switch (value->type()) {
        case Json::value_t::number_unsigned:
            return value->get<std::uint64_t>();
        case Json::value_t::number_integer: {
            const auto number = value->get<std::int64_t>();
            if (number < 0) return fail(invalid_value(command, key, *value, text, expected));
            return static_cast<std::uint64_t>(number);
        }
        case Json::value_t::number_float:
            // An integer text beyond what the reader holds exactly is out of range, not a fraction.
            if (text && is_integer_text(*text)) {
                return fail(invalid_value(command, key, *value, text, expected));
            }
            return fail(invalid_type(command, key, *value, text, expected));
        default:
            return fail(invalid_type(command, key, *value, text, expected));
    }
}

}  // namespace platform
