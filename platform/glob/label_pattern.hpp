#pragma once
// Shell-style wildcard patterns over window and web-view labels: "*" matches any run of
// characters (also none), "?" one character, "[abc]", "[a-z]" and "[!a-z]" one character of (or
// not of) a set. Matching is case-sensitive, over the whole label, by Unicode code points.
// "/" and a leading "." are ordinary characters.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace platform {

class LabelPattern {
  public:
    const std::string& text() const { return text_; }

    struct Range {
        char32_t first;
        char32_t last;
    };
    struct Token {
        enum Kind { literal, any_one, any_run, set } kind = literal;
        char32_t ch = 0;            // literal
        bool negated = false;       // set
        std::vector<Range> ranges;  // set
    };

  private:
    friend Result<LabelPattern> compile_label_pattern(std::string_view text);
    friend bool matches(const LabelPattern& pattern, std::string_view label);
    std::string text_;
    std::vector<Token> tokens_;
};

// Fails on text that is not valid UTF-8 and on an unclosed "[" set.
Result<LabelPattern> compile_label_pattern(std::string_view text);

bool matches(const LabelPattern& pattern, std::string_view label);

}  // namespace platform
