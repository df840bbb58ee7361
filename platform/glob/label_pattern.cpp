#include "platform/glob/label_pattern.hpp"

#include <cstddef>
#include <optional>

#include "platform/base/utf8.hpp"

namespace platform {
namespace {

// Decodes valid UTF-8 (checked by the caller) into code points.
bool in_set(const LabelPattern::Token& set, char32_t c) {
    bool found = false;
    for (const auto& r : set.ranges) {
        if (r.first <= c && c <= r.last) {
            found = true;
            break;
        }
    }
    return found != set.negated;
}

bool matches_one(const LabelPattern::Token& t, char32_t c) {
    switch (t.kind) {
        case LabelPattern::Token::literal:
            return t.ch == c;
        case LabelPattern::Token::any_one:
            return true;
        case LabelPattern::Token::set:
            return in_set(t, c);
        case LabelPattern::Token::any_run:
            break;
    }
    return false;
}

LabelPattern::Token make(LabelPattern::Token::Kind kind, char32_t ch = 0) {
    LabelPattern::Token t;
    t.kind = kind;
    t.ch = ch;
    return t;
}

}  // namespace

Result<LabelPattern> compile_label_pattern(std::string_view text) {
    if (!is_valid_utf8(text)) return fail("label pattern is not valid UTF-8");
    const std::u32string cps = to_code_points(text);
    LabelPattern pattern;
    pattern.text_ = std::string(text);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        using Token = LabelPattern::Token;
        const char32_t c = cps[i];
        if (c == U'*') {
            // A run of stars means the same as one.
            if (pattern.tokens_.empty() || pattern.tokens_.back().kind != Token::any_run) {
                pattern.tokens_.push_back(make(Token::any_run));
            }
        } else if (c == U'?') {
            pattern.tokens_.push_back(make(Token::any_one));
        } else if (c == U'[') {
            // "[" set "]": a "]" or "-" right after the opening (or "!") is a member; "a-z" a
            // range.
            Token set = make(Token::set);
            std::size_t j = i + 1;
            if (j < cps.size() && cps[j] == U'!') {
                set.negated = true;
                ++j;
            }
            bool closed = false;
            for (bool first = true; j < cps.size(); first = false) {
                if (cps[j] == U']' && !first) {
                    closed = true;
                    break;
                }
                char32_t lo = cps[j];
                char32_t hi = lo;
                if (j + 2 < cps.size() && cps[j + 1] == U'-' && cps[j + 2] != U']') {
                    hi = cps[j + 2];
                    j += 3;
                } else {
                    j += 1;
                }
                if (hi < lo) return fail("label pattern has an invalid range in a character set");
                set.ranges.push_back({lo, hi});
            }
            if (!closed) return fail("label pattern has an unclosed character set");
            pattern.tokens_.push_back(std::move(set));
            i = j;
        } else {
            pattern.tokens_.push_back(make(Token::literal, c));
        }
    }
    return pattern;
}

bool matches(const LabelPattern& pattern, std::string_view label) {
    if (!is_valid_utf8(label)) return false;
    const std::u32string s = to_code_points(label);
    const auto& tokens = pattern.tokens_;
    // Linear-backtracking wildcard match: only the latest star is ever retried, which is enough
    // because a star matches any run.
    std::size_t t = 0, i = 0;
    std::optional<std::size_t> star_token;
    std::size_t star_input = 0;
    while (i < s.size()) {
        if (t < tokens.size() && tokens[t].kind == LabelPattern::Token::any_run) {
            star_token = t++;
            star_input = i;
        } else if (t < tokens.size() && matches_one(tokens[t], s[i])) {
            ++t;
            ++i;
        } else if (star_token) {
            t = *star_token + 1;
            i = ++star_input;
        } else {
            return false;
        }
    }
    while (t < tokens.size() && tokens[t].kind == LabelPattern::Token::any_run) ++t;
    return t == tokens.size();
}

}  // namespace platform
