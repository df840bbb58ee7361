#pragma once
// The sections of URL Pattern as they call each other: tokens, parts, canonicalization and the
// compiled components. Private to platform/urlpattern.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/url/url.hpp"
#include "platform/urlpattern/url_pattern.hpp"

namespace platform::url_pattern_internal {

// --- Code points ---

std::string scalar_string(std::string_view text);
char32_t first_code_point(std::string_view utf8);
// IdentifierStart / IdentifierPart of ECMAScript.
bool is_valid_name_code_point(char32_t c, bool first);
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// --- Tokenizer ---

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

Result<std::vector<Token>> tokenize(const std::u32string& input, Policy policy);

// --- Parts ---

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

std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);
std::string segment_wildcard_regexp(const Options& options);
std::string_view modifier_string(Modifier m);

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               EncodingCallback encode);

// The component's regular expression (ECMAScript syntax, "^...$"); names receives the group
// names in order.
// empty_is_undefined receives, per group, whether an empty capture is reported as unmatched.
std::string generate_regexp(const std::vector<Part>& parts, const Options& options,
                            std::vector<std::string>& names, std::vector<bool>& empty_is_undefined);
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options);
// An ECMAScript expression (`v` flag, and `i` when ignore_case) in ICU's syntax, meaning the same;
// a failure where ECMAScript rejects the text or ICU could not mean the same.
Result<std::string> to_icu_syntax(std::string_view regexp, bool ignore_case);

// --- Canonicalization ---

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port_for(std::string_view value,
                                          std::optional<std::string_view> protocol);
Result<std::string> canonicalize_port(std::string_view value);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

constexpr std::array<std::string_view, 6> special_schemes = {"ftp",   "file", "http",
                                                             "https", "ws",   "wss"};

// --- Components ---

// How test() may decide a component without running the regular expression.
enum class Shortcut { none, any, exact };

class ComponentRegex;

struct Component {
    std::string pattern;
    std::shared_ptr<ComponentRegex> regex;
    std::vector<std::string> names;
    std::vector<bool> empty_is_undefined;  // per name
    bool has_regexp_groups = false;
    Shortcut shortcut = Shortcut::none;
    std::string exact;  // for Shortcut::exact
};

Result<Component> compile_component(std::string_view input, EncodingCallback encode,
                                    const Options& options);
// Runs the component's expression; fills result (input and groups) on a match.
bool regex_matches(const Component& c, const std::string& input, UrlPatternComponentResult* result);
bool component_test(const Component& c, const std::string& input);
bool protocol_matches_special_scheme(const Component& protocol);

}  // namespace platform::url_pattern_internal
