// URL Pattern: tokenizer, pattern parser, regular-expression and pattern-string generation,
// constructor string parser, canonicalization through the URL parser's state overrides, and
// matching. Component regular expressions are compiled and run with ICU's regex engine.

#include "platform/urlpattern/url_pattern.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/fatal.hpp"
#include "platform/base/utf8.hpp"

namespace platform {
namespace {

// --- Code points --------------------------------------------------------------------------

std::string scalar_string(std::string_view text) {
    return is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
}

char32_t first_code_point(std::string_view utf8) {
    const std::u32string cps = to_code_points(utf8.substr(0, 4));
    return cps.empty() ? 0 : cps.front();
}

// IdentifierStart / IdentifierPart of ECMAScript.
bool is_valid_name_code_point(char32_t c, bool first) {
    if (c == U'$' || c == U'_') return true;
    if (first) return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
    return c == 0x200C || c == 0x200D ||
           u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// --- Tokenizer ----------------------------------------------------------------------------

enum class TokenType {
    open,
    close,
    regexp,
    name,
    ch,
    escaped_char,
    other_modifier,
    asterisk,
    end,
    invalid_char
};

struct Token {
    TokenType type;
    std::size_t index;  // code point position in the input
    std::u32string value;
};

enum class Policy { strict, lenient };

struct Tokenizer {
    const std::u32string& input;
    Policy policy;
    std::vector<Token> tokens;
    std::size_t index = 0;
    std::size_t next = 0;
    char32_t code_point = 0;

    void get_next() { code_point = input[next++]; }
    void seek(std::size_t i) {
        next = i;
        get_next();
    }
    void add(TokenType type, std::size_t next_position, std::size_t value_position,
             std::size_t value_length) {
        tokens.push_back({type, index, input.substr(value_position, value_length)});
        index = next_position;
    }
    void add_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
        add(type, next_position, value_position, next_position - value_position);
    }
    void add_default(TokenType type) { add_default_length(type, next, index); }
    // False when the error ends tokenizing (strict policy).
    bool error(std::size_t next_position, std::size_t value_position) {
        if (policy == Policy::strict) return false;
        add_default_length(TokenType::invalid_char, next_position, value_position);
        return true;
    }
};

Result<std::vector<Token>> tokenize(const std::u32string& input, Policy policy) {
    Tokenizer t{input, policy, {}};
    t.tokens.reserve(input.size() + 1);
    const std::size_t length = input.size();
    auto failure = [&t] {
        return fail("invalid pattern syntax at position " + std::to_string(t.index));
    };
    while (t.index < length) {
        t.seek(t.index);
        const char32_t c = t.code_point;
        if (c == U'*') {
            t.add_default(TokenType::asterisk);
            continue;
        }
        if (c == U'+' || c == U'?') {
            t.add_default(TokenType::other_modifier);
            continue;
        }
        if (c == U'\\') {
            if (t.index == length - 1) {
                if (!t.error(t.next, t.index)) return failure();
                continue;
            }
            const std::size_t escaped_index = t.next;
            t.get_next();
            t.add_default_length(TokenType::escaped_char, t.next, escaped_index);
            continue;
        }
        if (c == U'{') {
            t.add_default(TokenType::open);
            continue;
        }
        if (c == U'}') {
            t.add_default(TokenType::close);
            continue;
        }
        if (c == U':') {
            std::size_t name_position = t.next;
            const std::size_t name_start = name_position;
            while (name_position < length) {
                t.seek(name_position);
                if (!is_valid_name_code_point(t.code_point, name_position == name_start)) break;
                name_position = t.next;
            }
            if (name_position <= name_start) {
                if (!t.error(name_start, t.index)) return failure();
                continue;
            }
            t.add_default_length(TokenType::name, name_position, name_start);
            continue;
        }
        if (c == U'(') {
            int depth = 1;
            std::size_t regexp_position = t.next;
            const std::size_t regexp_start = regexp_position;
            bool error = false;
            while (regexp_position < length) {
                t.seek(regexp_position);
                if (t.code_point > 0x7F ||
                    (regexp_position == regexp_start && t.code_point == U'?')) {
                    error = true;
                    break;
                }
                if (t.code_point == U'\\') {
                    if (regexp_position == length - 1) {
                        error = true;
                        break;
                    }
                    t.get_next();
                    if (t.code_point > 0x7F) {
                        error = true;
                        break;
                    }
                    regexp_position = t.next;
                    continue;
                }
                if (t.code_point == U')') {
                    if (--depth == 0) {
                        regexp_position = t.next;
                        break;
                    }
                } else if (t.code_point == U'(') {
                    ++depth;
                    if (regexp_position == length - 1) {
                        error = true;
                        break;
                    }
                    const std::size_t temporary_position = t.next;
                    t.get_next();
                    if (t.code_point != U'?') {
                        error = true;
                        break;
                    }
                    t.next = temporary_position;
                }
                regexp_position = t.next;
            }
            if (error || depth != 0 || regexp_position - regexp_start - 1 == 0) {
                if (!t.error(regexp_start, t.index)) return failure();
                continue;
            }
            t.add(TokenType::regexp, regexp_position, regexp_start,
                  regexp_position - regexp_start - 1);
            continue;
        }
        t.add_default(TokenType::ch);
    }
    t.add_default_length(TokenType::end, t.index, t.index);
    return std::move(t.tokens);
}

// --- Pattern parser -----------------------------------------------------------------------

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

struct Part {
    PartType type;
    std::string value;
    Modifier modifier;
    std::string name;
    std::string prefix;
    std::string suffix;
};

struct Options {
    std::string delimiter;  // one ASCII code point or empty
    std::string prefix;     // one ASCII code point or empty
    bool ignore_case = false;
};

const Options default_options{"", "", false};
const Options hostname_options{".", "", false};
const Options pathname_options{"/", "/", false};

using EncodingCallback = Result<std::string> (*)(std::string_view);

constexpr std::string_view full_wildcard_regexp = ".*";

std::string escape_regexp_string(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
        switch (c) {
            case '.':
            case '+':
            case '*':
            case '?':
            case '^':
            case '$':
            case '{':
            case '}':
            case '(':
            case ')':
            case '[':
            case ']':
            case '|':
            case '/':
            case '\\':
                out.push_back('\\');
                break;
            default:
                break;
        }
        out.push_back(c);
    }
    return out;
}

std::string escape_pattern_string(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
        switch (c) {
            case '+':
            case '*':
            case '?':
            case ':':
            case '{':
            case '}':
            case '(':
            case ')':
            case '\\':
                out.push_back('\\');
                break;
            default:
                break;
        }
        out.push_back(c);
    }
    return out;
}

std::string segment_wildcard_regexp(const Options& options) {
    return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

// ECMAScript and ICU differ on empty classes: "[^]" (any code point) and "[]" (nothing) are a
// syntax error or a different set in ICU, so they are spelled out. The rest of the generated
// and the written expressions means the same in both.
std::string to_icu_syntax(std::string_view regexp) {
    std::string out;
    out.reserve(regexp.size());
    int class_depth = 0;
    for (std::size_t i = 0; i < regexp.size(); ++i) {
        const char c = regexp[i];
        if (c == '\\' && i + 1 < regexp.size()) {
            out.append(regexp.substr(i, 2));
            ++i;
            continue;
        }
        if (c == '[' && class_depth == 0) {
            if (regexp.substr(i, 3) == "[^]") {
                out += "[\\s\\S]";
                i += 2;
                continue;
            }
            if (regexp.substr(i, 2) == "[]") {
                out += "[^\\s\\S]";
                i += 1;
                continue;
            }
        }
        if (c == '[') ++class_depth;
        if (c == ']' && class_depth > 0) --class_depth;
        out.push_back(c);
    }
    return out;
}

std::string_view modifier_string(Modifier m) {
    switch (m) {
        case Modifier::zero_or_more:
            return "*";
        case Modifier::optional:
            return "?";
        case Modifier::one_or_more:
            return "+";
        case Modifier::none:
            break;
    }
    return "";
}

class PatternParser {
  public:
    PatternParser(std::vector<Token> tokens, const Options& options, EncodingCallback encode)
        : tokens_(std::move(tokens)),
          options_(options),
          encode_(encode),
          segment_wildcard_(segment_wildcard_regexp(options)) {}

    Result<std::vector<Part>> parse() {
        while (index_ < tokens_.size()) {
            const Token* char_token = try_consume(TokenType::ch);
            const Token* name_token = try_consume(TokenType::name);
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard) {
                std::string prefix = char_token ? to_utf8(char_token->value) : std::string();
                if (!prefix.empty() && prefix != options_.prefix) {
                    pending_ += prefix;
                    prefix.clear();
                }
                if (auto r = add_pending(); !r) return fail(r.error());
                const Token* modifier = try_consume_modifier();
                if (auto r = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !r) {
                    return fail(r.error());
                }
                continue;
            }
            const Token* fixed = char_token ? char_token : try_consume(TokenType::escaped_char);
            if (fixed) {
                pending_ += to_utf8(fixed->value);
                continue;
            }
            if (try_consume(TokenType::open)) {
                std::string prefix = consume_text();
                name_token = try_consume(TokenType::name);
                regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
                std::string suffix = consume_text();
                if (!try_consume(TokenType::close)) return unexpected_token();
                const Token* modifier = try_consume_modifier();
                if (auto r = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier);
                    !r) {
                    return fail(r.error());
                }
                continue;
            }
            if (auto r = add_pending(); !r) return fail(r.error());
            if (!try_consume(TokenType::end)) return unexpected_token();
        }
        return std::move(parts_);
    }

  private:
    Unexpected<std::string> unexpected_token() const {
        const Token& t = tokens_[index_];
        return fail("unexpected " +
                    (t.type == TokenType::end ? std::string("end of pattern")
                                              : "\"" + to_utf8(t.value) + "\"") +
                    " at position " + std::to_string(t.index));
    }

    const Token* try_consume(TokenType type) {
        const Token& next = tokens_[index_];
        if (next.type != type) return nullptr;
        ++index_;
        return &next;
    }
    const Token* try_consume_modifier() {
        const Token* t = try_consume(TokenType::other_modifier);
        return t ? t : try_consume(TokenType::asterisk);
    }
    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* t = try_consume(TokenType::regexp);
        if (!name_token && !t) t = try_consume(TokenType::asterisk);
        return t;
    }
    std::string consume_text() {
        std::string result;
        for (;;) {
            const Token* t = try_consume(TokenType::ch);
            if (!t) t = try_consume(TokenType::escaped_char);
            if (!t) break;
            result += to_utf8(t->value);
        }
        return result;
    }

    Result<void> add_pending() {
        if (pending_.empty()) return {};
        auto encoded = encode_(pending_);
        if (!encoded) return fail(encoded.error());
        pending_.clear();
        parts_.push_back({PartType::fixed_text, std::move(*encoded), Modifier::none, "", "", ""});
        return {};
    }

    Result<void> add_part(const std::string& prefix, const Token* name_token,
                          const Token* regexp_or_wildcard, const std::string& suffix,
                          const Token* modifier_token) {
        Modifier modifier = Modifier::none;
        if (modifier_token) {
            const char32_t m = modifier_token->value.front();
            modifier = m == U'?'   ? Modifier::optional
                       : m == U'*' ? Modifier::zero_or_more
                                   : Modifier::one_or_more;
        }
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::none) {
            pending_ += prefix;
            return {};
        }
        if (auto r = add_pending(); !r) return r;
        if (!name_token && !regexp_or_wildcard) {
            if (prefix.empty()) return {};
            auto encoded = encode_(prefix);
            if (!encoded) return fail(encoded.error());
            parts_.push_back({PartType::fixed_text, std::move(*encoded), modifier, "", "", ""});
            return {};
        }
        std::string regexp_value;
        if (!regexp_or_wildcard) {
            regexp_value = segment_wildcard_;
        } else if (regexp_or_wildcard->type == TokenType::asterisk) {
            regexp_value = full_wildcard_regexp;
        } else {
            regexp_value = to_utf8(regexp_or_wildcard->value);
        }
        PartType type = PartType::regexp;
        if (regexp_value == segment_wildcard_) {
            type = PartType::segment_wildcard;
            regexp_value.clear();
        } else if (regexp_value == full_wildcard_regexp) {
            type = PartType::full_wildcard;
            regexp_value.clear();
        }
        std::string name;
        if (name_token) {
            name = to_utf8(name_token->value);
        } else if (regexp_or_wildcard) {
            name = std::to_string(next_numeric_name_++);
        }
        for (const Part& p : parts_) {
            if (p.name == name) return fail("duplicate group name \"" + name + "\"");
        }
        auto encoded_prefix = encode_(prefix);
        if (!encoded_prefix) return fail(encoded_prefix.error());
        auto encoded_suffix = encode_(suffix);
        if (!encoded_suffix) return fail(encoded_suffix.error());
        parts_.push_back({type, std::move(regexp_value), modifier, std::move(name),
                          std::move(*encoded_prefix), std::move(*encoded_suffix)});
        return {};
    }

    std::vector<Token> tokens_;
    const Options& options_;
    EncodingCallback encode_;
    std::string segment_wildcard_;
    std::vector<Part> parts_;
    std::string pending_;
    std::size_t index_ = 0;
    std::size_t next_numeric_name_ = 0;
};

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               EncodingCallback encode) {
    auto tokens = tokenize(to_code_points(input), Policy::strict);
    if (!tokens) return fail(tokens.error());
    return PatternParser(std::move(*tokens), options, encode).parse();
}

// --- Generation ---------------------------------------------------------------------------

std::string generate_regexp(const std::vector<Part>& parts, const Options& options,
                            std::vector<std::string>& names) {
    std::string r = "^";
    for (const Part& part : parts) {
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                r += escape_regexp_string(part.value);
            } else {
                r += "(?:" + escape_regexp_string(part.value) + ")";
                r += modifier_string(part.modifier);
            }
            continue;
        }
        names.push_back(part.name);
        std::string value = part.value;
        if (part.type == PartType::segment_wildcard) {
            value = segment_wildcard_regexp(options);
        } else if (part.type == PartType::full_wildcard) {
            value = full_wildcard_regexp;
        }
        const std::string prefix = escape_regexp_string(part.prefix);
        const std::string suffix = escape_regexp_string(part.suffix);
        if (part.prefix.empty() && part.suffix.empty()) {
            if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
                r += "(" + value + ")";
                r += modifier_string(part.modifier);
            } else {
                r += "((?:" + value + ")";
                r += modifier_string(part.modifier);
                r += ")";
            }
            continue;
        }
        if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
            r += "(?:" + prefix + "(" + value + ")" + suffix + ")";
            r += modifier_string(part.modifier);
            continue;
        }
        r += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" +
             suffix + ")";
        if (part.modifier == Modifier::zero_or_more) r += "?";
    }
    r += "$";
    return r;
}

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
        const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                result += escape_pattern_string(part.value);
                continue;
            }
            result += "{" + escape_pattern_string(part.value) + "}";
            result += modifier_string(part.modifier);
            continue;
        }
        const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
        bool needs_grouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
            part.modifier == Modifier::none && next && next->prefix.empty() &&
            next->suffix.empty()) {
            if (next->type == PartType::fixed_text) {
                needs_grouping = !next->value.empty() &&
                                 is_valid_name_code_point(first_code_point(next->value), false);
            } else {
                needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
            }
        }
        if (!needs_grouping && part.prefix.empty() && previous &&
            previous->type == PartType::fixed_text && !options.prefix.empty() &&
            !previous->value.empty() && previous->value.back() == options.prefix[0]) {
            needs_grouping = true;
        }
        if (needs_grouping) result += "{";
        result += escape_pattern_string(part.prefix);
        if (custom_name) result += ":" + part.name;
        if (part.type == PartType::regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::segment_wildcard && !custom_name) {
            result += "(" + segment_wildcard_regexp(options) + ")";
        } else if (part.type == PartType::full_wildcard) {
            if (!custom_name &&
                (!previous || previous->type == PartType::fixed_text ||
                 previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty())) {
                result += "*";
            } else {
                result += "(" + std::string(full_wildcard_regexp) + ")";
            }
        }
        if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(first_code_point(part.suffix), false)) {
            result += "\\";
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) result += "}";
        result += modifier_string(part.modifier);
    }
    return result;
}

// --- Canonicalization ---------------------------------------------------------------------

// "https://dummy.invalid/", as the URL parser gives it.
url::Url dummy_url() {
    url::Url u;
    u.scheme = "https";
    u.host = url::Host{url::Host::Kind::domain, "dummy.invalid", 0, {}};
    u.path = {""};
    return u;
}

Result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    // A well-formed scheme needs no parse: the parser would only lower-case it.
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    bool plain = alpha(value[0]);
    for (char c : value) {
        plain = plain && (alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.');
    }
    if (plain) {
        std::string lower(value);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lower;
    }
    auto parsed = url::parse_url(std::string(value) + "://dummy.invalid/");
    if (!parsed) return fail("invalid protocol \"" + std::string(value) + "\"");
    return std::move(parsed->scheme);
}

Result<std::string> canonicalize_username(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url u = dummy_url();
    url::set_username(u, value);
    return std::move(u.username);
}

Result<std::string> canonicalize_password(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url u = dummy_url();
    url::set_password(u, value);
    return std::move(u.password);
}

Result<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url u = dummy_url();
    if (!url::basic_url_parse(value, nullptr, u, url::UrlState::hostname)) {
        return fail("invalid hostname \"" + std::string(value) + "\"");
    }
    return u.host ? url::serialize_host(*u.host) : std::string();
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    for (char c : value) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') {
            return fail("invalid IPv6 hostname \"" + std::string(value) + "\"");
        }
        result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return result;
}

Result<std::string> canonicalize_port_for(std::string_view value,
                                          std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    url::Url u = dummy_url();
    if (protocol) u.scheme = std::string(*protocol);
    if (!url::basic_url_parse(value, nullptr, u, url::UrlState::port)) {
        return fail("invalid port \"" + std::string(value) + "\"");
    }
    return u.port ? std::to_string(*u.port) : std::string();
}

Result<std::string> canonicalize_port(std::string_view value) {
    return canonicalize_port_for(value, std::nullopt);
}

Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    const bool leading_slash = value.front() == '/';
    // The parser would prepend "/" to a part of a pathname; a fake "/-" keeps it from doing so
    // (and from collapsing a leading dot) and is removed again below.
    std::string modified = leading_slash ? std::string() : std::string("/-");
    modified += value;
    url::Url u = dummy_url();
    u.path.clear();
    if (!url::basic_url_parse(modified, nullptr, u, url::UrlState::path_start)) {
        return fail("invalid pathname \"" + std::string(value) + "\"");
    }
    std::string result = url::serialize_path(u);
    if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
    return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url u = dummy_url();
    u.path.clear();
    u.opaque_path = std::string();
    if (!url::basic_url_parse(value, nullptr, u, url::UrlState::opaque_path)) {
        return fail("invalid pathname \"" + std::string(value) + "\"");
    }
    return url::serialize_path(u);
}

Result<std::string> canonicalize_search(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url u = dummy_url();
    u.query = std::string();
    if (!url::basic_url_parse(value, nullptr, u, url::UrlState::query)) {
        return fail("invalid search \"" + std::string(value) + "\"");
    }
    return u.query.value_or(std::string());
}

Result<std::string> canonicalize_hash(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url u = dummy_url();
    u.fragment = std::string();
    if (!url::basic_url_parse(value, nullptr, u, url::UrlState::fragment)) {
        return fail("invalid hash \"" + std::string(value) + "\"");
    }
    return u.fragment.value_or(std::string());
}

constexpr std::array<std::string_view, 6> special_schemes = {"ftp",   "file", "http",
                                                             "https", "ws",   "wss"};

// --- Components ---------------------------------------------------------------------------

// How test() may decide a component without running the regular expression.
enum class Shortcut { none, any, exact };

// A component's regular expression. Components that test() decides by a shortcut compile it
// only when exec() first needs it: their expression is escaped text or ".*" and cannot fail.
class ComponentRegex {
  public:
    ComponentRegex(std::string source, uint32_t flags)
        : source_(std::move(source)), flags_(flags) {}

    const std::string& source() const { return source_; }

    Result<void> compile_now() {
        std::call_once(once_, [this] { status_ = compile(); });
        if (U_FAILURE(status_)) {
            return fail("invalid regular expression /" + source_ + "/: " + u_errorName(status_));
        }
        return {};
    }

    const icu::RegexPattern& get() {
        std::call_once(once_, [this] { status_ = compile(); });
        if (U_FAILURE(status_)) fatal("URL pattern regular expression /" + source_ + "/ failed");
        return *pattern_;
    }

  private:
    UErrorCode compile() {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where{};
        pattern_.reset(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(to_icu_syntax(source_)), flags_, where, status));
        return status;
    }

    std::string source_;
    uint32_t flags_;
    std::once_flag once_;
    UErrorCode status_ = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> pattern_;
};

// Equal expressions share one compiled form (the page permissions compile the same few texts
// hundreds of times at start-up). The table is bounded so that arbitrary patterns cannot grow it
// without limit; past the bound each component keeps its own.
std::shared_ptr<ComponentRegex> shared_regex(std::string source, uint32_t flags) {
    constexpr std::size_t max_entries = 256;
    static std::mutex mutex;
    static std::map<std::pair<std::string, uint32_t>, std::shared_ptr<ComponentRegex>> table;
    std::lock_guard lock(mutex);
    auto key = std::make_pair(source, flags);
    if (auto it = table.find(key); it != table.end()) return it->second;
    auto regex = std::make_shared<ComponentRegex>(std::move(source), flags);
    if (table.size() < max_entries) table.emplace(std::move(key), regex);
    return regex;
}

struct Component {
    std::string pattern;
    std::shared_ptr<ComponentRegex> regex;
    std::vector<std::string> names;
    bool has_regexp_groups = false;
    Shortcut shortcut = Shortcut::none;
    std::string exact;  // for Shortcut::exact
};

bool has_line_terminator(std::string_view s) {
    // "." excludes LF, CR, U+2028 and U+2029 (E2 80 A8 / E2 80 A9).
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' || s[i] == '\r') return true;
        if (s[i] == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
            (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
            return true;
        }
    }
    return false;
}

Result<Component> compile_component(std::string_view input, EncodingCallback encode,
                                    const Options& options) {
    auto parts = parse_pattern_string(input, options, encode);
    if (!parts) return fail(parts.error());
    Component c;
    c.regex = shared_regex(generate_regexp(*parts, options, c.names),
                           options.ignore_case ? UREGEX_CASE_INSENSITIVE : 0);
    c.pattern = generate_pattern_string(*parts, options);
    for (const Part& p : *parts) {
        if (p.type == PartType::regexp) c.has_regexp_groups = true;
    }
    if (parts->size() == 1 && (*parts)[0].type == PartType::full_wildcard &&
        (*parts)[0].modifier == Modifier::none && (*parts)[0].prefix.empty() &&
        (*parts)[0].suffix.empty()) {
        c.shortcut = Shortcut::any;
    } else if (!options.ignore_case &&
               (parts->empty() || (parts->size() == 1 && (*parts)[0].type == PartType::fixed_text &&
                                   (*parts)[0].modifier == Modifier::none))) {
        c.shortcut = Shortcut::exact;
        if (!parts->empty()) c.exact = (*parts)[0].value;
    }
    if (c.shortcut == Shortcut::none) {
        if (auto r = c.regex->compile_now(); !r) return fail(r.error());
    }
    return c;
}

bool regex_matches(const Component& c, const std::string& input,
                   UrlPatternComponentResult* result) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(input);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(c.regex->get().matcher(text, status));
    if (U_FAILURE(status)) fatal(std::string("regex matcher: ") + u_errorName(status));
    const bool matched = m->matches(status);
    // A stack or time limit hit in the engine counts as no match.
    if (U_FAILURE(status) || !matched) return false;
    if (result) {
        result->input = input;
        result->groups.clear();
        const int32_t count = m->groupCount();
        for (int32_t i = 1; i <= count && static_cast<std::size_t>(i) <= c.names.size(); ++i) {
            std::optional<std::string> value;
            if (m->start(i, status) >= 0 && U_SUCCESS(status)) {
                std::string utf8;
                m->group(i, status).toUTF8String(utf8);
                value = std::move(utf8);
            }
            result->groups.emplace_back(c.names[static_cast<std::size_t>(i - 1)], std::move(value));
        }
    }
    return true;
}

bool component_test(const Component& c, const std::string& input) {
    switch (c.shortcut) {
        case Shortcut::any:
            return !has_line_terminator(input);
        case Shortcut::exact:
            return input == c.exact;
        case Shortcut::none:
            break;
    }
    return regex_matches(c, input, nullptr);
}

bool protocol_matches_special_scheme(const Component& protocol) {
    for (std::string_view scheme : special_schemes) {
        if (protocol.shortcut != Shortcut::none) {
            if (component_test(protocol, std::string(scheme))) return true;
            continue;
        }
        if (regex_matches(protocol, std::string(scheme), nullptr)) return true;
    }
    return false;
}

// --- Constructor string parser ------------------------------------------------------------

enum class State {
    init,
    protocol,
    authority,
    username,
    password,
    hostname,
    port,
    pathname,
    search,
    hash,
    done
};

class ConstructorStringParser {
  public:
    ConstructorStringParser(std::u32string input, std::vector<Token> tokens)
        : input_(std::move(input)), tokens_(std::move(tokens)) {}

    Result<UrlPatternInit> parse() {
        while (index_ < tokens_.size()) {
            increment_ = 1;
            if (tokens_[index_].type == TokenType::end) {
                if (state_ == State::init) {
                    rewind();
                    if (is_hash_prefix()) {
                        change_state(State::hash, 1);
                    } else if (is_search_prefix()) {
                        change_state(State::search, 1);
                    } else {
                        change_state(State::pathname, 0);
                    }
                    index_ += increment_;
                    continue;
                }
                if (state_ == State::authority) {
                    rewind_and_set_state(State::hostname);
                    index_ += increment_;
                    continue;
                }
                change_state(State::done, 0);
                break;
            }
            if (tokens_[index_].type == TokenType::open) {
                ++group_depth_;
                index_ += increment_;
                continue;
            }
            if (group_depth_ > 0) {
                if (tokens_[index_].type == TokenType::close) {
                    --group_depth_;
                } else {
                    index_ += increment_;
                    continue;
                }
            }
            switch (state_) {
                case State::init:
                    if (is_char(index_, U':')) rewind_and_set_state(State::protocol);
                    break;
                case State::protocol:
                    if (is_char(index_, U':')) {
                        if (auto r = compute_protocol_matches_special_scheme(); !r) {
                            return fail(r.error());
                        }
                        State next = State::pathname;
                        std::size_t skip = 1;
                        if (is_char(index_ + 1, U'/') && is_char(index_ + 2, U'/')) {
                            next = State::authority;
                            skip = 3;
                        } else if (protocol_special_) {
                            next = State::authority;
                        }
                        change_state(next, skip);
                    }
                    break;
                case State::authority:
                    if (is_char(index_, U'@')) {
                        rewind_and_set_state(State::username);
                    } else if (is_char(index_, U'/') || is_search_prefix() || is_hash_prefix()) {
                        rewind_and_set_state(State::hostname);
                    }
                    break;
                case State::username:
                    if (is_char(index_, U':')) {
                        change_state(State::password, 1);
                    } else if (is_char(index_, U'@')) {
                        change_state(State::hostname, 1);
                    }
                    break;
                case State::password:
                    if (is_char(index_, U'@')) change_state(State::hostname, 1);
                    break;
                case State::hostname:
                    if (is_char(index_, U'[')) {
                        ++ipv6_depth_;
                    } else if (is_char(index_, U']')) {
                        --ipv6_depth_;
                    } else if (is_char(index_, U':') && ipv6_depth_ == 0) {
                        change_state(State::port, 1);
                    } else if (is_char(index_, U'/')) {
                        change_state(State::pathname, 0);
                    } else if (is_search_prefix()) {
                        change_state(State::search, 1);
                    } else if (is_hash_prefix()) {
                        change_state(State::hash, 1);
                    }
                    break;
                case State::port:
                    if (is_char(index_, U'/')) {
                        change_state(State::pathname, 0);
                    } else if (is_search_prefix()) {
                        change_state(State::search, 1);
                    } else if (is_hash_prefix()) {
                        change_state(State::hash, 1);
                    }
                    break;
                case State::pathname:
                    if (is_search_prefix()) {
                        change_state(State::search, 1);
                    } else if (is_hash_prefix()) {
                        change_state(State::hash, 1);
                    }
                    break;
                case State::search:
                    if (is_hash_prefix()) change_state(State::hash, 1);
                    break;
                case State::hash:
                case State::done:
                    break;
            }
            index_ += increment_;
        }
        // Without a port, a given hostname means the default port.
        if (result_.hostname && !result_.port) result_.port = std::string();
        return std::move(result_);
    }

  private:
    std::optional<std::string>* field(State s) {
        switch (s) {
            case State::protocol:
                return &result_.protocol;
            case State::username:
                return &result_.username;
            case State::password:
                return &result_.password;
            case State::hostname:
                return &result_.hostname;
            case State::port:
                return &result_.port;
            case State::pathname:
                return &result_.pathname;
            case State::search:
                return &result_.search;
            case State::hash:
                return &result_.hash;
            default:
                return nullptr;
        }
    }

    static bool in(State s, std::initializer_list<State> set) {
        for (State x : set) {
            if (x == s) return true;
        }
        return false;
    }

    void change_state(State new_state, std::size_t skip) {
        if (auto* f = field(state_)) *f = make_component_string();
        if (state_ != State::init && new_state != State::done) {
            using S = State;
            if (in(state_, {S::protocol, S::authority, S::username, S::password}) &&
                in(new_state, {S::port, S::pathname, S::search, S::hash}) && !result_.hostname) {
                result_.hostname = std::string();
            }
            if (in(state_,
                   {S::protocol, S::authority, S::username, S::password, S::hostname, S::port}) &&
                in(new_state, {S::search, S::hash}) && !result_.pathname) {
                result_.pathname = protocol_special_ ? "/" : "";
            }
            if (in(state_, {S::protocol, S::authority, S::username, S::password, S::hostname,
                            S::port, S::pathname}) &&
                new_state == S::hash && !result_.search) {
                result_.search = std::string();
            }
        }
        state_ = new_state;
        index_ += skip;
        component_start_ = index_;
        increment_ = 0;
    }

    void rewind() {
        index_ = component_start_;
        increment_ = 0;
    }
    void rewind_and_set_state(State s) {
        rewind();
        state_ = s;
    }

    const Token& safe_token(std::size_t i) const {
        return i < tokens_.size() ? tokens_[i] : tokens_.back();
    }

    bool is_char(std::size_t i, char32_t value) const {
        const Token& t = safe_token(i);
        if (t.value.size() != 1 || t.value[0] != value) return false;
        return t.type == TokenType::ch || t.type == TokenType::escaped_char ||
               t.type == TokenType::invalid_char;
    }

    bool is_hash_prefix() const { return is_char(index_, U'#'); }

    bool is_search_prefix() const {
        if (is_char(index_, U'?')) return true;
        if (tokens_[index_].value != U"?") return false;
        if (index_ == 0) return true;
        const TokenType previous = safe_token(index_ - 1).type;
        return !(previous == TokenType::name || previous == TokenType::regexp ||
                 previous == TokenType::close || previous == TokenType::asterisk);
    }

    std::string make_component_string() const {
        const std::size_t start = safe_token(component_start_).index;
        const std::size_t end = tokens_[index_].index;
        return to_utf8(std::u32string_view(input_).substr(start, end - start));
    }

    Result<void> compute_protocol_matches_special_scheme() {
        auto component =
            compile_component(make_component_string(), canonicalize_protocol, default_options);
        if (!component) return fail(component.error());
        if (protocol_matches_special_scheme(*component)) protocol_special_ = true;
        return {};
    }

    std::u32string input_;
    std::vector<Token> tokens_;
    UrlPatternInit result_;
    std::size_t component_start_ = 0;
    std::size_t index_ = 0;
    std::size_t increment_ = 1;
    std::size_t group_depth_ = 0;
    std::size_t ipv6_depth_ = 0;
    bool protocol_special_ = false;
    State state_ = State::init;
};

// --- URLPatternInit processing ------------------------------------------------------------

enum class InitType { pattern, url };

std::string process_base_url_string(std::string_view input, InitType type) {
    return type == InitType::pattern ? escape_pattern_string(input) : std::string(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (type == InitType::url) return false;
    if (input.size() < 2) return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

Result<std::string> process_pathname_for_init(std::string_view value, std::string_view protocol,
                                              InitType type) {
    if (type == InitType::pattern) return std::string(value);
    if (protocol.empty() || url::is_special_scheme(protocol)) return canonicalize_pathname(value);
    return canonicalize_opaque_pathname(value);
}

// Every member of `initial` that is set is the starting value of that member.
Result<UrlPatternInit> process_init(const UrlPatternInit& in, InitType type,
                                    UrlPatternInit result) {
    result.base_url.reset();
    const bool is_url = type == InitType::url;
    std::optional<url::Url> base;
    if (in.base_url) {
        auto parsed = url::parse_url(*in.base_url);
        if (!parsed) return fail("invalid base URL \"" + *in.base_url + "\"");
        base = std::move(*parsed);
        if (!in.protocol) result.protocol = process_base_url_string(base->scheme, type);
        if (is_url && !in.protocol && !in.hostname && !in.port && !in.username) {
            result.username = process_base_url_string(base->username, type);
        }
        if (is_url && !in.protocol && !in.hostname && !in.port && !in.username && !in.password) {
            result.password = process_base_url_string(base->password, type);
        }
        if (!in.protocol && !in.hostname) {
            const std::string host = base->host ? url::serialize_host(*base->host) : "";
            result.hostname = process_base_url_string(host, type);
        }
        if (!in.protocol && !in.hostname && !in.port) {
            result.port = base->port ? std::to_string(*base->port) : std::string();
        }
        if (!in.protocol && !in.hostname && !in.port && !in.pathname) {
            result.pathname = process_base_url_string(url::serialize_path(*base), type);
        }
        if (!in.protocol && !in.hostname && !in.port && !in.pathname && !in.search) {
            result.search = process_base_url_string(base->query.value_or(""), type);
        }
        if (!in.protocol && !in.hostname && !in.port && !in.pathname && !in.search && !in.hash) {
            result.hash = process_base_url_string(base->fragment.value_or(""), type);
        }
    }
    if (in.protocol) {
        std::string_view v = *in.protocol;
        if (!v.empty() && v.back() == ':') v.remove_suffix(1);
        if (is_url) {
            auto c = canonicalize_protocol(v);
            if (!c) return fail(c.error());
            result.protocol = std::move(*c);
        } else {
            result.protocol = std::string(v);
        }
    }
    auto process = [is_url](const std::string& v, EncodingCallback canon,
                            std::optional<std::string>& out) -> Result<void> {
        if (!is_url) {
            out = v;
            return {};
        }
        auto c = canon(v);
        if (!c) return fail(c.error());
        out = std::move(*c);
        return {};
    };
    if (in.username) {
        if (auto r = process(*in.username, canonicalize_username, result.username); !r)
            return fail(r.error());
    }
    if (in.password) {
        if (auto r = process(*in.password, canonicalize_password, result.password); !r)
            return fail(r.error());
    }
    if (in.hostname) {
        if (auto r = process(*in.hostname, canonicalize_hostname, result.hostname); !r)
            return fail(r.error());
    }
    const std::string protocol = result.protocol.value_or("");
    if (in.port) {
        if (is_url) {
            auto c = canonicalize_port_for(*in.port, protocol);
            if (!c) return fail(c.error());
            result.port = std::move(*c);
        } else {
            result.port = *in.port;
        }
    }
    if (in.pathname) {
        std::string pathname = *in.pathname;
        if (base && !url::has_opaque_path(*base) && !is_absolute_pathname(pathname, type)) {
            const std::string base_path = process_base_url_string(url::serialize_path(*base), type);
            const auto slash = base_path.rfind('/');
            if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
        }
        auto p = process_pathname_for_init(pathname, protocol, type);
        if (!p) return fail(p.error());
        result.pathname = std::move(*p);
    }
    if (in.search) {
        std::string_view v = *in.search;
        if (!v.empty() && v.front() == '?') v.remove_prefix(1);
        if (is_url) {
            auto c = canonicalize_search(v);
            if (!c) return fail(c.error());
            result.search = std::move(*c);
        } else {
            result.search = std::string(v);
        }
    }
    if (in.hash) {
        std::string_view v = *in.hash;
        if (!v.empty() && v.front() == '#') v.remove_prefix(1);
        if (is_url) {
            auto c = canonicalize_hash(v);
            if (!c) return fail(c.error());
            result.hash = std::move(*c);
        } else {
            result.hash = std::string(v);
        }
    }
    return result;
}

UrlPatternInit scalar_init(const UrlPatternInit& in) {
    UrlPatternInit out;
    auto conv = [](const std::optional<std::string>& s) -> std::optional<std::string> {
        if (!s) return std::nullopt;
        return scalar_string(*s);
    };
    out.protocol = conv(in.protocol);
    out.username = conv(in.username);
    out.password = conv(in.password);
    out.hostname = conv(in.hostname);
    out.port = conv(in.port);
    out.pathname = conv(in.pathname);
    out.search = conv(in.search);
    out.hash = conv(in.hash);
    out.base_url = conv(in.base_url);
    return out;
}

bool hostname_pattern_is_ipv6(std::string_view p) {
    if (p.size() < 2) return false;
    return p[0] == '[' || ((p[0] == '{' || p[0] == '\\') && p[1] == '[');
}

// The eight component inputs of a match, in component order.
using Inputs = std::array<std::string, 8>;

Inputs inputs_of(const url::Url& u) {
    return {u.scheme,
            u.username,
            u.password,
            u.host ? url::serialize_host(*u.host) : std::string(),
            u.port ? std::to_string(*u.port) : std::string(),
            url::serialize_path(u),
            u.query.value_or(std::string()),
            u.fragment.value_or(std::string())};
}

std::optional<Inputs> inputs_of(const UrlPatternInit& input) {
    UrlPatternInit empty;
    empty.protocol = empty.username = empty.password = empty.hostname = empty.port =
        empty.pathname = empty.search = empty.hash = std::string();
    auto r = process_init(scalar_init(input), InitType::url, std::move(empty));
    if (!r) return std::nullopt;
    return Inputs{*r->protocol, *r->username, *r->password, *r->hostname,
                  *r->port,     *r->pathname, *r->search,   *r->hash};
}

std::optional<url::Url> parse_input(std::string_view input, std::optional<std::string_view> base) {
    std::optional<url::Url> base_url;
    if (base) {
        auto b = url::parse_url(scalar_string(*base));
        if (!b) return std::nullopt;
        base_url = std::move(*b);
    }
    auto u = url::parse_url(scalar_string(input), base_url ? &*base_url : nullptr);
    if (!u) return std::nullopt;
    return std::move(*u);
}

}  // namespace

struct UrlPattern::Compiled {
    std::array<Component, 8> components;

    bool test(const Inputs& inputs) const {
        for (std::size_t i = 0; i < components.size(); ++i) {
            if (!component_test(components[i], inputs[i])) return false;
        }
        return true;
    }

    std::optional<UrlPatternResult> exec(const Inputs& inputs) const {
        UrlPatternResult r;
        UrlPatternComponentResult* out[8] = {&r.protocol, &r.username, &r.password, &r.hostname,
                                             &r.port,     &r.pathname, &r.search,   &r.hash};
        for (std::size_t i = 0; i < components.size(); ++i) {
            if (!regex_matches(components[i], inputs[i], out[i])) return std::nullopt;
        }
        return r;
    }
};

Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
    std::u32string cps = to_code_points(input);
    auto tokens = tokenize(cps, Policy::lenient);
    if (!tokens) return fail(tokens.error());
    return ConstructorStringParser(std::move(cps), std::move(*tokens)).parse();
}

Result<UrlPattern> UrlPattern::create(std::string_view constructor_string,
                                      std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
    auto init = parse_constructor_string(constructor_string);
    if (!init) return fail(init.error());
    if (!base_url && !init->protocol) {
        return fail("a relative URL pattern needs a base URL");
    }
    if (base_url) init->base_url = scalar_string(*base_url);
    return create(*init, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
    auto processed = process_init(scalar_init(init), InitType::pattern, UrlPatternInit{});
    if (!processed) return fail(processed.error());
    UrlPatternInit& p = *processed;
    for (auto* member : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                         &p.search, &p.hash}) {
        if (!*member) *member = "*";
    }
    if (url::is_special_scheme(*p.protocol)) {
        const auto port = url::default_port(*p.protocol);
        if (port && *p.port == std::to_string(*port)) p.port = std::string();
    }

    auto compiled = std::make_shared<Compiled>();
    auto& c = compiled->components;
    auto compile = [](const char* what, const std::string& input, EncodingCallback encode,
                      const Options& o, Component& out) -> Result<void> {
        auto r = compile_component(input, encode, o);
        if (!r)
            return fail(std::string("invalid ") + what + " pattern \"" + input +
                        "\": " + r.error());
        out = std::move(*r);
        return {};
    };
    Options with_case = default_options;
    with_case.ignore_case = options.ignore_case;
    Options path_with_case = pathname_options;
    path_with_case.ignore_case = options.ignore_case;

    if (auto r = compile("protocol", *p.protocol, canonicalize_protocol, default_options, c[0]); !r)
        return fail(r.error());
    if (auto r = compile("username", *p.username, canonicalize_username, default_options, c[1]); !r)
        return fail(r.error());
    if (auto r = compile("password", *p.password, canonicalize_password, default_options, c[2]); !r)
        return fail(r.error());
    const EncodingCallback host_canon =
        hostname_pattern_is_ipv6(*p.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname;
    if (auto r = compile("hostname", *p.hostname, host_canon, hostname_options, c[3]); !r)
        return fail(r.error());
    if (auto r = compile("port", *p.port, canonicalize_port, default_options, c[4]); !r)
        return fail(r.error());
    if (protocol_matches_special_scheme(c[0])) {
        if (auto r = compile("pathname", *p.pathname, canonicalize_pathname, path_with_case, c[5]);
            !r)
            return fail(r.error());
    } else {
        if (auto r =
                compile("pathname", *p.pathname, canonicalize_opaque_pathname, with_case, c[5]);
            !r)
            return fail(r.error());
    }
    if (auto r = compile("search", *p.search, canonicalize_search, with_case, c[6]); !r)
        return fail(r.error());
    if (auto r = compile("hash", *p.hash, canonicalize_hash, with_case, c[7]); !r)
        return fail(r.error());
    return UrlPattern(std::move(compiled));
}

const std::string& UrlPattern::protocol() const { return compiled_->components[0].pattern; }
const std::string& UrlPattern::username() const { return compiled_->components[1].pattern; }
const std::string& UrlPattern::password() const { return compiled_->components[2].pattern; }
const std::string& UrlPattern::hostname() const { return compiled_->components[3].pattern; }
const std::string& UrlPattern::port() const { return compiled_->components[4].pattern; }
const std::string& UrlPattern::pathname() const { return compiled_->components[5].pattern; }
const std::string& UrlPattern::search() const { return compiled_->components[6].pattern; }
const std::string& UrlPattern::hash() const { return compiled_->components[7].pattern; }

bool UrlPattern::has_regexp_groups() const {
    for (const Component& c : compiled_->components) {
        if (c.has_regexp_groups) return true;
    }
    return false;
}

bool UrlPattern::test(std::string_view url, std::optional<std::string_view> base_url) const {
    auto parsed = parse_input(url, base_url);
    return parsed && test(*parsed);
}

bool UrlPattern::test(const url::Url& url) const { return compiled_->test(inputs_of(url)); }

bool UrlPattern::test(const UrlPatternInit& input) const {
    auto inputs = inputs_of(input);
    return inputs && compiled_->test(*inputs);
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view url,
                                                 std::optional<std::string_view> base_url) const {
    auto parsed = parse_input(url, base_url);
    if (!parsed) return std::nullopt;
    return exec(*parsed);
}

std::optional<UrlPatternResult> UrlPattern::exec(const url::Url& url) const {
    return compiled_->exec(inputs_of(url));
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
    auto inputs = inputs_of(input);
    if (!inputs) return std::nullopt;
    return compiled_->exec(*inputs);
}

Result<UrlPattern> compile_remote_pattern(std::string_view text) {
    auto init = parse_constructor_string(text);
    if (!init) return fail(init.error());
    if (!init->protocol) return fail("a remote URL pattern must name a protocol");
    if (!init->search || init->search->empty()) init->search = "*";
    if (!init->hash || init->hash->empty()) init->hash = "*";
    if (!init->pathname || init->pathname->empty() || *init->pathname == "/") {
        init->pathname = "*";
    }
    return UrlPattern::create(*init);
}

}  // namespace platform
