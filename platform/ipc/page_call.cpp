#include "platform/ipc/page_call.hpp"

#include "platform/base/fatal.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace platform {

namespace {

// The reader's description of a fault without its "[json.exception.<kind>.<id>] " tag, cut
// short: it quotes the page's text as far as the reader got in the faulty token.
std::string reader_reason(const nlohmann::detail::exception& e) {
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

// The members of one object as they are read: keys can be moved, so the list grows without
// copying them, and it goes into the object's map once, at the object's end.
using MemberList = std::vector<std::pair<std::string, Json>>;

// The positions in a member list by the hash of their keys (open addressing), to find a
// repeated key in constant time. Positions stay valid while the list grows.
class KeyIndex {
  public:
    // The position of an earlier member with the key at `at`; none after recording `at`.
    std::optional<std::size_t> find_or_add(const MemberList& members, std::size_t at) {
        const std::size_t hash = std::hash<std::string_view>{}(members[at].first);
        if ((hashes_.size() + 1) * 2 > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            if (slots_[i] == 0) {
                slots_[i] = static_cast<std::uint32_t>(at + 1);
                hashes_.push_back(hash);
                return std::nullopt;
            }
            const std::size_t earlier = slots_[i] - 1;
            if (hashes_[earlier] == hash && members[earlier].first == members[at].first) {
                return earlier;
            }
        }
    }

  private:
    void grow() {
        std::vector<std::uint32_t> slots(std::max<std::size_t>(64, slots_.size() * 2), 0);
        const std::size_t mask = slots.size() - 1;
        for (std::size_t at = 0; at < hashes_.size(); ++at) {
            std::size_t i = hashes_[at] & mask;
            while (slots[i] != 0) i = (i + 1) & mask;
            slots[i] = static_cast<std::uint32_t>(at + 1);
        }
        slots_ = std::move(slots);
    }

    std::vector<std::uint32_t> slots_;  // position + 1; 0 is free
    std::vector<std::size_t> hashes_;   // the key's hash by position
};
static_assert(kMaxArgsValues < UINT32_MAX, "member positions are kept in 32 bits");

// Reads argument text into a value in one pass. An object's members keep the order the page
// wrote them in; a repeated key replaces the earlier member's value in the earlier place.
// Repeats are found by a scan in small objects and by a KeyIndex in large ones, so the whole
// read stays linear in the text. Also counts the values against kMaxArgsValues and keeps the
// number texts of the top-level members that the reader holds as floating point.
class ArgsReader final : public nlohmann::json_sax<Json> {
  public:
    ArgsReader(Json& root, std::map<std::string, std::string, std::less<>>& float_texts)
        : root_(root), float_texts_(float_texts) {}

    const std::string& error() const { return error_; }

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool value) override { return put(Json(value)); }
    bool number_integer(number_integer_t value) override {
        // The reader reads 0 as unsigned, so a signed zero was written "-0": held as floating
        // point, as the reader these arguments follow holds it.
        if (value == 0) return put(Json(-0.0), "-0");
        return put(Json(value));
    }
    bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t& text) override {
        return put(Json(value), text);
    }
    bool string(string_t& value) override { return put(Json(std::move(value))); }
    bool binary(binary_t& value) override { return put(Json(std::move(value))); }
    bool start_object(std::size_t) override { return open(Json::value_t::object); }
    bool start_array(std::size_t) override { return open(Json::value_t::array); }
    bool end_object() override;
    bool end_array() override {
        open_.pop_back();
        return true;
    }
    bool key(string_t& name) override;
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override;

  private:
    // Up to this many members a repeat is found by a scan, with no index to build.
    static constexpr std::size_t kScanMembers = 16;

    struct Open {
        Json* value;
        MemberList members = {};               // an object's, until its end
        std::unique_ptr<KeyIndex> index = {};  // beyond kScanMembers members
    };

    bool counted() {
        if (++values_ <= kMaxArgsValues) return true;
        error_ = "holds more than " + std::to_string(kMaxArgsValues) + " values";
        return false;
    }

    // Where the next value goes: the root, the end of the open array, or the member whose key
    // was just read.
    Json* place(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Open& parent = open_.back();
        if (parent.value->is_array()) {
            auto& items = parent.value->get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        Json& member = parent.members[member_].second;
        member = std::move(value);
        return &member;
    }

    bool put(Json value, std::string_view float_text = {}) {
        if (!counted()) return false;
        if (!float_text.empty() && open_.size() == 1 && open_.front().value->is_object()) {
            float_texts_[open_.front().members[member_].first] = float_text;
        }
        place(std::move(value));
        return true;
    }

    bool open(Json::value_t type) {
        if (!counted()) return false;
        Json* value = place(Json(type));
        open_.push_back({value});
        return true;
    }

    Json& root_;
    std::map<std::string, std::string, std::less<>>& float_texts_;
    std::vector<Open> open_;
    std::size_t member_ = 0;  // the member of the innermost open object being read
    std::size_t values_ = 0;
    std::string error_;
};

bool ArgsReader::key(string_t& name) {
    Open& top = open_.back();
    MemberList& members = top.members;
    // A repeated top-level key drops the earlier member's number text with its value.
    if (open_.size() == 1 && !float_texts_.empty()) {
        if (auto it = float_texts_.find(name); it != float_texts_.end()) float_texts_.erase(it);
    }
    // Added first, then looked up: the new member holds the key the index compares.
    members.emplace_back(std::move(name), Json());
    const std::size_t added = members.size() - 1;
    if (!top.index && members.size() > kScanMembers) {
        top.index = std::make_unique<KeyIndex>();
        for (std::size_t at = 0; at < added; ++at) {
            static_cast<void>(top.index->find_or_add(members, at));
        }
    }
    std::optional<std::size_t> earlier;
    if (top.index) {
        earlier = top.index->find_or_add(members, added);
    } else {
        for (std::size_t at = 0; at < added && !earlier; ++at) {
            if (members[at].first == members[added].first) earlier = at;
        }
    }
    if (earlier) members.pop_back();
    member_ = earlier.value_or(added);
    return true;
}

bool ArgsReader::parse_error(std::size_t, const std::string&,
                             const nlohmann::detail::exception& e) {
    error_ = reader_reason(e);
    return false;
}

bool ArgsReader::end_object() {
    Open& top = open_.back();
    // Appended as the list the map is: the map's own insertion would search it for each key.
    auto& list = static_cast<Json::object_t::Container&>(top.value->get_ref<Json::object_t&>());
    list.reserve(top.members.size());
    for (auto& [name, value] : top.members) list.emplace_back(std::move(name), std::move(value));
    open_.pop_back();
    return true;
}

std::string missing_key(std::string_view command, std::string_view key) {
    std::string reason = "command ";
    reason.append(command).append(" missing required key ").append(key);
    return invalid_args_text(command, key, reason);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
    std::string reason = "command ";
    reason.append(command)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the IPC call used a bytes payload");
    return invalid_args_text(command, key, reason);
}

// A number text without fraction or exponent is an integer the reader could not hold exactly;
// "-0" is not, being held as floating point by choice.
bool is_integer_text(std::string_view text) {
    return text.find_first_of(".eE") == std::string_view::npos && text != "-0";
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
    return invalid_args_text(command, key, reason);
}

std::string invalid_value(std::string_view command, std::string_view key, const Json& value,
                          const std::string* float_text, std::string_view expected) {
    std::string reason = "invalid value: " + describe(value, float_text) + ", expected ";
    reason.append(expected);
    return invalid_args_text(command, key, reason);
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

std::unique_ptr<AnswerChannel> take_answer(PageCall& call) {
    auto channel = std::exchange(call.answer, nullptr);
    if (!channel) fatal("page call `" + call.command + "` answered more than once");
    return channel;
}

}  // namespace

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

Result<PageArgs> PageArgs::parse(std::string_view json_text, std::string_view command) {
    constexpr std::string_view key = "args";
    // Counted before reading: the reader itself keeps to the heap, but a value it made would be
    // copied and written out by recursion.
    if (nests_deeper_than(json_text, kMaxArgsDepth)) {
        return fail(invalid_args_text(
            command, key, "nested deeper than " + std::to_string(kMaxArgsDepth) + " levels"));
    }
    PageArgs args;
    Json& body = args.body_.emplace<Json>();
    ArgsReader reader(body, args.float_texts_);
    if (!Json::sax_parse(json_text, &reader))
        return fail(invalid_args_text(command, key, reader.error()));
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
