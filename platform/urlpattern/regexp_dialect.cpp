// Component expressions are written in ECMAScript's syntax (with the `v` flag) and run by ICU.
// The two dialects differ: ICU knows escapes ECMAScript rejects (\A, \z, \Q, \e, \h, \X, ...),
// reads \d, \w, \s, \b and "." over Unicode where ECMAScript means ASCII or a fixed list, lets
// "$" match before a final line terminator, treats "{", "&&", "--", "[:" inside classes its own
// way, and folds case fully (so "ß" would match "ss"). This pass parses the ECMAScript text,
// refuses what ECMAScript refuses, and writes an expression whose every class is spelled out as
// code point ranges. Case-insensitive expressions are not given ICU's flag: each literal and class
// is closed over simple case folding here, as ECMAScript's Canonicalize does.

#include "platform/urlpattern/url_pattern.hpp"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/uset.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/utf8.hpp"

#include "platform/urlpattern/regexp_sets.hpp"
#include "platform/urlpattern/url_pattern_internal.hpp"

namespace platform {

using namespace url_pattern_internal;

namespace {

// A sentinel above every code point (at most 0x10FFFF), returned by peek and next once past the
// end of the input, so every parse loop can test for it.
constexpr char32_t kEnd = 0xFFFFFFFF;

// The characters that may follow "\" outside a class to stand for themselves.
bool is_syntax_character(char32_t c) {
    return c < 0x80 && std::string_view("^$\\.*+?()[]{}|/").find(static_cast<char>(c)) !=
                           std::string_view::npos;
}

bool is_hex(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects is_hex to be true; setting bit 0x20 lowercases letters, so both 'F' and 'f' give 15.
unsigned hex_digit(char32_t c) {
    if (c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Recursive-descent translator over the expression's code points, writing ICU syntax into out_ as
// it reads; pos_ is the only cursor, and every helper leaves it just past what it consumed.
class Translator {
  public:
    Translator(std::string_view source, bool ignore_case)
        : in_(to_code_points(source)), ignore_case_(ignore_case) {}

    // quantifiable tells whether the last thing written may take a quantifier, so "a**", "^*" or
    // "(?=a)*" are refused as in ECMAScript; the groups stack carries that answer for each group
    // until its ")".
    Result<std::string> run() {
        std::vector<bool> groups;  // per open group: whether it may be quantified
        bool quantifiable = false;
        while (peek() != kEnd) {
            const char32_t c = next();
            switch (c) {
                case '(': {
                    bool may_quantify = true;
                    // A bare "(" opens a capturing group.
                    if (peek() != '?') {
                        out_ += '(';
                    } else {
                        ++pos_;
                        const char32_t k = next();
                        if (k == ':') {
                            out_ += "(?:";
                        } else if (k == '=' || k == '!') {
                            out_ += "(?";
                            out_ += static_cast<char>(k);
                            may_quantify = false;
                        } else if (k == '<' && (peek() == '=' || peek() == '!')) {
                            out_ += "(?<";
                            out_ += static_cast<char>(next());
                            may_quantify = false;
                        } else if (k == '<') {
                            auto name = group_name();
                            if (!name) return fail(name.error());
                            out_ += "(?<" + *name + ">";
                        } else {
                            return error("unsupported group");
                        }
                    }
                    groups.push_back(may_quantify);
                    quantifiable = false;
                    break;
                }
                case ')':
                    if (groups.empty()) return error("unmatched \")\"");
                    out_ += ')';
                    quantifiable = groups.back();
                    groups.pop_back();
                    break;
                case '|':
                    out_ += '|';
                    quantifiable = false;
                    break;
                case '^':
                    out_ += '^';
                    quantifiable = false;
                    break;
                case '$':
                    // ICU's "$" also matches before a final line terminator.
                    out_ += "\\z";
                    quantifiable = false;
                    break;
                case '.': {
                    // "." is written as an explicit set over all code points except the four line
                    // terminators, so ICU's own reading of "." is never used.
                    icu::UnicodeSet dot(0, 0x10FFFF);
                    dot.remove(0x0A).remove(0x0D).remove(0x2028, 0x2029);
                    append_set(out_, dot);
                    quantifiable = true;
                    break;
                }
                case '*':
                case '+':
                case '?':
                // A "{" is accepted only as an interval quantifier: "x{2}" works, while a bare "{"
                // at the start is "nothing to repeat" and "x{a" is an invalid quantifier.
                case '{': {
                    if (!quantifiable) return error("nothing to repeat");
                    bool never = false;
                    if (c == '{') {
                        auto r = interval();
                        if (!r) return fail(r.error());
                        never = *r;
                    } else {
                        out_ += static_cast<char>(c);
                    }
                    // A trailing "?" makes the quantifier lazy.
                    if (peek() == '?') out_ += static_cast<char>(next());
                    // For a count that can never be met, "{0}" was written and an empty set
                    // follows; the empty set matches no character, so this branch can never match.
                    if (never) append_set(out_, icu::UnicodeSet());
                    quantifiable = false;
                    break;
                }
                case '}':
                case ']':
                    // Lone "}" and "]" are refused, as ECMAScript refuses them in its Unicode
                    // modes.
                    return error("lone \"" + std::string(1, static_cast<char>(c)) + "\"");
                case '[': {
                    auto set = char_class();
                    if (!set) return fail(set.error());
                    append_set(out_, *set);
                    quantifiable = true;
                    break;
                }
                case '\\': {
                    auto r = atom_escape();
                    if (!r) return fail(r.error());
                    quantifiable = *r;
                    break;
                }
                default:
                    literal(c);
                    quantifiable = true;
                    break;
            }
        }
        // Any group still open at the end is an error.
        if (!groups.empty()) return error("unterminated group");
        return std::move(out_);
    }

  private:
    char32_t peek(std::size_t ahead = 0) const {
        return pos_ + ahead < in_.size() ? in_[pos_ + ahead] : kEnd;
    }
    char32_t next() { return pos_ < in_.size() ? in_[pos_++] : kEnd; }

    Unexpected<std::string> error(const std::string& what) const {
        // The reported position is pos_, a code point offset into the expression.
        return fail("invalid regular expression: " + what + " at " + std::to_string(pos_));
    }

    // closeOver adds every case variant; removeAllStrings then drops the multi-character strings a
    // full fold can add, so a set only ever matches single code points and "ß" does not match
    // "ss".
    icu::UnicodeSet folded(icu::UnicodeSet set) const {
        if (ignore_case_) {
            set.closeOver(USET_CASE_INSENSITIVE);
            set.removeAllStrings();
        }
        return set;
    }

    // Under ignore case a code point with case variants becomes a set, e.g. 'a' becomes the set of
    // 'a' and 'A'; one without variants falls through and is written alone.
    void literal(char32_t c) {
        if (ignore_case_) {
            const icu::UnicodeSet set =
                folded(icu::UnicodeSet(static_cast<UChar32>(c), static_cast<UChar32>(c)));
            if (set.size() > 1) {
                append_set(out_, set);
                return;
            }
        }
        // ASCII letters and digits are written bare; every other code point goes through
        // append_code_point.
        if (c < 0x80 && ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))) {
            out_ += static_cast<char>(c);
        } else {
            append_code_point(out_, static_cast<UChar32>(c));
        }
    }

    // Reads up to '>': an ASCII letter first, then letters or digits; the end of input, '_' or any
    // other character is refused.
    Result<std::string> group_name() {
        std::string name;
        for (char32_t c = next(); c != '>'; c = next()) {
            const bool letter = c < 0x80 && (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
                                             (!name.empty() && c >= '0' && c <= '9'));
            if (!letter) return error("invalid group name");
            name += static_cast<char>(c);
        }
        if (name.empty()) return error("empty group name");
        return name;
    }

    // "{n}", "{n,}" or "{n,m}" after "{"; true when the count can never be met. ICU refuses
    // counts past 2^31 that ECMAScript takes: no input is that long, so a larger maximum is no
    // maximum and a larger minimum is never met.
    Result<bool> interval() {
        constexpr std::size_t kDigits = 9;  // below ICU's limit
        // Leading zeros are stripped but one digit is kept ("007" becomes "7", "000" becomes "0"),
        // so comparing lengths first and then text orders the numbers correctly: "{10,9}" is
        // refused because "10" is longer.
        auto number = [this]() -> std::optional<std::string> {
            std::string digits;
            while (peek() >= '0' && peek() <= '9') digits += static_cast<char>(next());
            if (digits.empty()) return std::nullopt;
            digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
            return digits;
        };
        const auto low = number();
        if (!low) return error("invalid quantifier");
        std::optional<std::string> high = low;
        if (peek() == ',') {
            ++pos_;
            high.reset();
            if (peek() != '}') {
                high = number();
                if (!high) return error("invalid quantifier");
                if (low->size() > high->size() || (low->size() == high->size() && *low > *high)) {
                    return error("quantifier range out of order");
                }
            }
        }
        if (next() != '}') return error("invalid quantifier");
        // A minimum of ten or more digits can never be met, so the caller appends an empty set.
        if (low->size() > kDigits) {
            out_ += "{0}";
            return true;
        }
        // A maximum this large is treated as no maximum: "{2,99999999999}" becomes "{2,}".
        if (high && high->size() > kDigits) high.reset();
        out_ += "{" + *low;
        // "{n}" keeps high equal to low and is written alone; "{n,}" has no high and writes
        // "{n,}"; "{3,3}" compares equal and becomes "{3}", which means the same.
        if (high != low) out_ += "," + high.value_or("");
        out_ += "}";
        return false;
    }

    // \d \D \s \S \w \W; nullopt for any other letter.
    std::optional<icu::UnicodeSet> class_escape(char32_t c) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet set;
        // Bit 0x20 lets the upper-case letters share the lower-case cases; the set is folded
        // before an upper-case letter complements it, so under ignore case \W also excludes every
        // case variant of a word character.
        switch (c | 0x20) {
            case 'd':
                set.add('0', '9');
                break;
            case 's':
                add_white_space(set, status);
                break;
            case 'w':
                add_word_characters(set);
                break;
            default:
                return std::nullopt;
        }
        set = folded(set);
        if (c == 'D' || c == 'S' || c == 'W') set.complement();
        return set;
    }

    // \p{...} / \P{...}, after the letter.
    Result<icu::UnicodeSet> property(bool negated) {
        // The name may hold ASCII letters, digits, '_' and '='; property_set_pattern gives no
        // pattern for names outside its table, and those are refused.
        if (next() != '{') return error("invalid property escape");
        std::string name;
        for (char32_t c = next(); c != '}'; c = next()) {
            const bool ok = c < 0x80 && (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
                                         (c >= '0' && c <= '9') || c == '_' || c == '=');
            if (!ok) return error("invalid property escape");
            name += static_cast<char>(c);
        }
        // ICU matches property names loosely; ECMAScript takes only the exact names and aliases.
        const auto set_pattern = property_set_pattern(name);
        if (!set_pattern) return error("invalid property \"" + name + "\"");
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet set(icu::UnicodeString::fromUTF8(*set_pattern), status);
        if (U_FAILURE(status)) return error("unknown property \"" + name + "\"");
        set = folded(set);
        if (negated) set.complement();
        return set;
    }

    // The code point of a CharacterEscape after "\" (f n r t v cX 0 xHH uHHHH u{H}), or nullopt
    // when the next letter starts none.
    std::optional<char32_t> character_escape() {
        // Only peeks at the first letter and consumes nothing unless an escape is recognized, so
        // on nullopt the caller can still report the escape as invalid.
        const char32_t c = peek();
        switch (c) {
            case 'f':
                ++pos_;
                return 0x0C;
            case 'n':
                ++pos_;
                return 0x0A;
            case 'r':
                ++pos_;
                return 0x0D;
            case 't':
                ++pos_;
                return 0x09;
            case 'v':
                ++pos_;
                return 0x0B;
            case 'c': {
                const char32_t l = peek(1);
                if (l < 0x80 && (l | 0x20) >= 'a' && (l | 0x20) <= 'z') {
                    pos_ += 2;
                    // Control escape: the letter's code modulo 32, e.g. "\cJ" gives 0x4A % 32 =
                    // 10, a line feed.
                    return l % 32;
                }
                return std::nullopt;
            }
            case '0':
                // "\0" followed by another digit would be an octal-style escape, which is not
                // accepted here.
                if (peek(1) >= '0' && peek(1) <= '9') return std::nullopt;
                ++pos_;
                return 0;
            case 'x':
                if (is_hex(peek(1)) && is_hex(peek(2))) {
                    pos_ += 3;
                    // pos_ has already moved past "xHH", so the two digits are at pos_ - 2 and
                    // pos_ - 1.
                    return hex_digit(in_[pos_ - 2]) * 16 + hex_digit(in_[pos_ - 1]);
                }
                return std::nullopt;
            case 'u':
                return unicode_escape();
            default:
                return std::nullopt;
        }
    }

    // Offsets are relative to pos_, which still points at the 'u'.
    std::optional<char32_t> unicode_escape() {
        auto four = [this](std::size_t at) -> std::optional<char32_t> {
            char32_t v = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                if (!is_hex(peek(at + k))) return std::nullopt;
                v = v * 16 + hex_digit(peek(at + k));
            }
            return v;
        };
        if (peek(1) == '{') {
            std::size_t k = 2;
            char32_t v = 0;
            while (is_hex(peek(k))) {
                v = v * 16 + hex_digit(peek(k));
                if (v > 0x10FFFF) return std::nullopt;
                ++k;
            }
            if (k == 2 || peek(k) != '}') return std::nullopt;
            pos_ += k + 1;
            return v;
        }
        const auto unit = four(1);
        if (!unit) return std::nullopt;
        pos_ += 5;
        if (*unit >= 0xD800 && *unit <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
            const auto trail = four(2);
            if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
                pos_ += 6;
                return 0x10000 + ((*unit - 0xD800) << 10) + (*trail - 0xDC00);
            }
        }
        return *unit;
    }

    // After "\" outside a class; returns whether the atom may be quantified.
    Result<bool> atom_escape() {
        const char32_t c = peek();
        // \b and \B are built from lookarounds over the explicit word set (folded under ignore
        // case), so ICU's Unicode word boundary is not used; they cannot be quantified.
        if (c == 'b' || c == 'B') {
            ++pos_;
            icu::UnicodeSet word;
            add_word_characters(word);
            std::string w;
            append_set(w, folded(word));
            out_ += c == 'b' ? "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))"
                             : "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
            return false;
        }
        if (auto set = class_escape(c)) {
            ++pos_;
            append_set(out_, *set);
            return true;
        }
        if (c == 'p' || c == 'P') {
            ++pos_;
            auto set = property(c == 'P');
            if (!set) return fail(set.error());
            append_set(out_, *set);
            return true;
        }
        // The reference is wrapped in "(?:...)" so a following escaped digit, which literal writes
        // bare, cannot extend its number: "\1\x30" stays reference 1 followed by "0".
        if (c >= '1' && c <= '9') {
            // Case folding is done here per literal and class rather than through ICU's flag, so a
            // back reference could not compare text without regard to case; it is refused.
            if (ignore_case_) return error("back reference under ignoreCase");
            std::string digits;
            while (peek() >= '0' && peek() <= '9') digits += static_cast<char>(next());
            out_ += "(?:\\" + digits + ")";
            return true;
        }
        if (c == 'k') {
            if (ignore_case_) return error("back reference under ignoreCase");
            ++pos_;
            if (next() != '<') return error("invalid named reference");
            auto name = group_name();
            if (!name) return fail(name.error());
            out_ += "\\k<" + *name + ">";
            return true;
        }
        if (is_syntax_character(c)) {
            ++pos_;
            literal(c);
            return true;
        }
        if (auto cp = character_escape()) {
            literal(*cp);
            return true;
        }
        // Any other letter after "\" is refused, as in ECMAScript's Unicode modes.
        return error("invalid escape");
    }

    // --- Classes (the `v` flag's ClassSetExpression) ---

    static bool is_class_syntax_character(char32_t c) {
        // These must be escaped to appear as characters inside a `v`-flag class.
        return c < 0x80 &&
               std::string_view("()[]{}/-\\|").find(static_cast<char>(c)) != std::string_view::npos;
    }
    // Doubled forms of these characters (such as "!!") are reserved inside a `v`-flag class.
    static bool is_double_punctuator_char(char32_t c) {
        return c < 0x80 && std::string_view("&!#$%*+,.:;<=>?@^`~").find(static_cast<char>(c)) !=
                               std::string_view::npos;
    }

    // After "[": the class up to and including its "]".
    Result<icu::UnicodeSet> char_class() {
        // Nested classes are parsed recursively; real ones nest a level or two.
        constexpr int kMaxClassDepth = 32;
        // Bounds the recursion, since each nested "[" calls char_class again.
        if (class_depth_ == kMaxClassDepth) return error("classes nested too deeply");
        ++class_depth_;
        auto set = class_body();
        --class_depth_;
        return set;
    }

    Result<icu::UnicodeSet> class_body() {
        // "[]" is the empty set and "[^]" its complement, every code point.
        const bool negated = peek() == '^';
        if (negated) ++pos_;
        icu::UnicodeSet set;
        if (peek() == ']') {
            ++pos_;
        } else {
            auto first = operand(true);
            if (!first) return fail(first.error());
            set = std::move(first->set);
            // Whether the first operand is followed by "&&" or "--" fixes the whole class as an
            // intersection, a subtraction or a union, so operators cannot be mixed; a range cannot
            // be the left operand of either operation.
            const bool intersection = peek() == '&' && peek(1) == '&';
            const bool subtraction = peek() == '-' && peek(1) == '-';
            if ((intersection || subtraction) && first->range)
                return error("invalid set operation");
            if (intersection || subtraction) {
                while (peek() != ']') {
                    // Each further operand needs the same doubled operator: "[\p{L}--[a-z]--x]" is
                    // accepted, but "[a&&b--c]" is refused.
                    if (!(peek() == (intersection ? '&' : '-') && peek(1) == peek())) {
                        return error("invalid set operation");
                    }
                    pos_ += 2;
                    auto other = operand(false);
                    if (!other) return fail(other.error());
                    if (intersection) {
                        set.retainAll(other->set);
                    } else {
                        set.removeAll(other->set);
                    }
                }
            } else {
                while (peek() != ']') {
                    if (peek() == kEnd) return error("unterminated class");
                    auto more = operand(true);
                    if (!more) return fail(more.error());
                    set.addAll(more->set);
                }
            }
            ++pos_;  // "]"
        }
        // Folding happens after the set operations and before negation, so "[^a]" under ignore
        // case also excludes 'A'.
        set = folded(set);
        if (negated) set.complement();
        return set;
    }

    struct Operand {
        icu::UnicodeSet set;
        // Set when the operand was written as a range "a-z", which set operations refuse as their
        // first operand.
        bool range = false;
    };

    // One ClassSetOperand, or (when allowed) a ClassSetRange.
    Result<Operand> operand(bool allow_range) {
        // Tries a nested class, a class escape, a property, and then a single character that may
        // start a range.
        const char32_t c = peek();
        if (c == kEnd) return error("unterminated class");
        if (c == '[') {
            ++pos_;
            auto nested = char_class();
            if (!nested) return fail(nested.error());
            return Operand{std::move(*nested), false};
        }
        if (c == '\\') {
            const char32_t e = peek(1);
            if (auto set = class_escape(e)) {
                pos_ += 2;
                return Operand{std::move(*set), false};
            }
            if (e == 'p' || e == 'P') {
                pos_ += 2;
                auto set = property(e == 'P');
                if (!set) return fail(set.error());
                return Operand{std::move(*set), false};
            }
        }
        auto low = class_character();
        if (!low) return fail(low.error());
        // A '-' followed by another '-' starts a subtraction, so it is not read as a range.
        if (allow_range && peek() == '-' && peek(1) != '-') {
            ++pos_;
            auto high = class_character();
            if (!high) return fail(high.error());
            if (*high < *low) return error("class range out of order");
            return Operand{icu::UnicodeSet(static_cast<UChar32>(*low), static_cast<UChar32>(*high)),
                           true};
        }
        return Operand{icu::UnicodeSet(static_cast<UChar32>(*low), static_cast<UChar32>(*low)),
                       false};
    }

    Result<char32_t> class_character() {
        const char32_t c = next();
        if (c == kEnd) return error("unterminated class");
        if (c == '\\') {
            const char32_t e = peek();
            // Inside a class "\b" is the backspace character, 0x08.
            if (e == 'b') {
                ++pos_;
                return 0x08;
            }
            // Syntax characters and the listed punctuators may be escaped to stand for themselves
            // inside a class.
            if (is_syntax_character(e) ||
                (e < 0x80 && std::string_view("&-!#%,:;<=>@`~").find(static_cast<char>(e)) !=
                                 std::string_view::npos)) {
                ++pos_;
                return e;
            }
            if (auto cp = character_escape()) return *cp;
            return error("invalid escape in class");
        }
        if (is_class_syntax_character(c)) return error("unescaped class syntax character");
        // A reserved punctuator followed by itself, such as "[!!]", is refused.
        if (is_double_punctuator_char(c) && peek() == c) return error("reserved double punctuator");
        return c;
    }

    std::u32string in_;
    bool ignore_case_;
    int class_depth_ = 0;
    // Index into in_ of the next code point to read.
    std::size_t pos_ = 0;
    std::string out_;
};

}  // namespace

namespace url_pattern_internal {

// Every call builds a new Translator, so no state carries over from one expression to the next.
Result<std::string> to_icu_syntax(std::string_view regexp, bool ignore_case) {
    return Translator(regexp, ignore_case).run();
}

}  // namespace url_pattern_internal

}  // namespace platform
