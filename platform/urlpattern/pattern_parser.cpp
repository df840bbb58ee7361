// The pattern parser: a pattern string's tokens into parts.

#include "platform/urlpattern/url_pattern.hpp"

#include <unordered_set>

#include "platform/base/utf8.hpp"

#include "platform/urlpattern/url_pattern_internal.hpp"

namespace platform {

using namespace url_pattern_internal;

namespace {

// Turns tokens into parts from left to right. Plain characters collect in pending_ and are flushed
// as one encoded fixed_text part whenever a group part must be appended after them, so parts stay
// in input order.
class PatternParser {
  public:
    PatternParser(std::vector<Token> tokens, const Options& options, EncodingCallback encode)
        : tokens_(std::move(tokens)),
          options_(options),
          encode_(encode),
          segment_wildcard_(segment_wildcard_regexp(options)) {}

    Result<std::vector<Part>> parse() {
        while (index_ < tokens_.size()) {
            // A character token that turns out not to precede a name, regexp or wildcard is not
            // given back; it is reused below as fixed text.
            const Token* char_token = try_consume(TokenType::ch);
            const Token* name_token = try_consume(TokenType::name);
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard) {
                std::string prefix = char_token ? to_utf8(char_token->value) : std::string();
                // Only a character equal to options_.prefix becomes the part's prefix; any other
                // leading character is ordinary text, e.g. in "-:id" the "-" goes to pending_
                // unless the prefix option is "-".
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
            // "{prefix name regexp suffix}modifier": the group must close with a close token, and
            // the modifier is read after the close.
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
            // Any other token ends the input: pending text is flushed and only the end token is
            // accepted, so a stray close token is reported with its position.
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

    // The returned pointer points into tokens_, which is never changed after construction, so it
    // stays valid for the whole parse.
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
    // An asterisk counts as a wildcard only when no name came before it, so in ":id*" the "*" is
    // taken later as the zero_or_more modifier.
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

    // With nothing pending, no part is added, so empty fixed_text parts never appear from this
    // path.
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
            // '?' makes the part optional and '*' zero_or_more; any other modifier character gives
            // one_or_more.
            const char32_t m = modifier_token->value.front();
            modifier = m == U'?'   ? Modifier::optional
                       : m == U'*' ? Modifier::zero_or_more
                                   : Modifier::one_or_more;
        }
        // A group with only text and no modifier is just text: "a{b}c" yields a single fixed_text
        // part "abc".
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::none) {
            pending_ += prefix;
            return {};
        }
        if (auto r = add_pending(); !r) return r;
        // A text-only group with a modifier becomes its own fixed_text part, e.g. "{abc}?" gives
        // "abc" marked optional; an empty "{}?" adds nothing.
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
        // An explicit regexp written exactly as either wildcard expression is recorded as that
        // wildcard type with an empty value, so it is handled the same as the wildcard form.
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
        // Every name, given or numbered, must be unique within the pattern; the duplicate is named
        // in the error.
        if (!names_.insert(name).second) return fail("duplicate group name \"" + name + "\"");
        auto encoded_prefix = encode_(prefix);
        if (!encoded_prefix) return fail(encoded_prefix.error());
        auto encoded_suffix = encode_(suffix);
        if (!encoded_suffix) return fail(encoded_suffix.error());
        parts_.push_back({type, std::move(regexp_value), modifier, std::move(name),
                          std::move(*encoded_prefix), std::move(*encoded_suffix)});
        return {};
    }

    std::vector<Token> tokens_;
    // Held by reference: the caller's options must outlive the parser, which parse_pattern_string
    // only keeps for one call.
    const Options& options_;
    EncodingCallback encode_;
    std::string segment_wildcard_;
    std::vector<Part> parts_;
    std::unordered_set<std::string> names_;
    std::string pending_;
    std::size_t index_ = 0;
    std::size_t next_numeric_name_ = 0;
};

}  // namespace

namespace url_pattern_internal {

// Pattern strings use the strict tokenizing policy, unlike the lenient policy used for constructor
// strings.
Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               EncodingCallback encode) {
    auto tokens = tokenize(to_code_points(input), Policy::strict);
    if (!tokens) return fail(tokens.error());
    return PatternParser(std::move(*tokens), options, encode).parse();
}

}  // namespace url_pattern_internal

}  // namespace platform
