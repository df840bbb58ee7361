// The tokenizer of pattern strings, and the code point helpers the other sections share.

#include "platform/urlpattern/url_pattern.hpp"

#include <unicode/uchar.h>

#include "platform/base/utf8.hpp"

#include "platform/urlpattern/url_pattern_internal.hpp"

namespace platform {

using namespace url_pattern_internal;

namespace {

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

}  // namespace

namespace url_pattern_internal {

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

}  // namespace url_pattern_internal

}  // namespace platform
