// The constructor string parser: a URL-like pattern string into an init record.

#include "platform/urlpattern/url_pattern.hpp"

#include <initializer_list>

#include "platform/base/utf8.hpp"

#include "platform/urlpattern/url_pattern_internal.hpp"

namespace platform {

using namespace url_pattern_internal;

namespace {

// One state for each URL component the string can fill, plus init (before any protocol is found),
// authority (after "//", before it is known whether user info is present) and done.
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

// Walks the tokens once, with component_start_ marking the first token of the component being
// read; when a delimiter is found, change_state copies the input text from that token up to the
// current one into the field of the state being left. Some states rewind to component_start_ and
// rescan the same tokens under a better-informed state.
class ConstructorStringParser {
  public:
    ConstructorStringParser(std::u32string input, std::vector<Token> tokens)
        : input_(std::move(input)), tokens_(std::move(tokens)) {}

    // increment_ is reset to 1 on each pass; change_state and rewind set it to 0, so an index they
    // have just placed is not advanced again at the bottom of the loop.
    Result<UrlPatternInit> parse() {
        while (index_ < tokens_.size()) {
            increment_ = 1;
            if (tokens_[index_].type == TokenType::end) {
                // No ':' was seen, so the string has no protocol: rescan from the start and pick
                // the first component from its leading token, e.g. "?q=1" goes to search (skipping
                // the "?"), "/a" to pathname (keeping the "/").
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
                // Reaching the end inside authority means no '@', '/', '?' or '#' followed, so the
                // whole rest is a hostname; the hostname state rescans it and stores it at the
                // next end token.
                if (state_ == State::authority) {
                    rewind_and_set_state(State::hostname);
                    index_ += increment_;
                    continue;
                }
                change_state(State::done, 0);
                break;
            }
            // Delimiters inside "{...}" are not component boundaries, so open tokens are counted
            // and tokens are skipped until the matching close.
            if (tokens_[index_].type == TokenType::open) {
                ++group_depth_;
                index_ += increment_;
                continue;
            }
            // A close token lowers the depth and still reaches the state switch, where is_char
            // never matches it because its type is not a character type.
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
                    // The first ':' outside a group marks a protocol; rewinding makes the protocol
                    // state rescan from the start and end on this same ':'.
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
                    // '@' before any '/', '?' or '#' shows user info is present; either way the
                    // rescan restarts at the component start so the username or hostname covers
                    // the whole text.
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
                    // Brackets are counted so the colons of an IPv6 literal do not start the port:
                    // "[::1]:8080" gives hostname "[::1]" and port "8080".
                    if (is_char(index_, U'[')) {
                        ++ipv6_depth_;
                    } else if (is_char(index_, U']')) {
                        --ipv6_depth_;
                    } else if (is_char(index_, U':') && ipv6_depth_ == 0) {
                        change_state(State::port, 1);
                    } else if (is_char(index_, U'/')) {
                        // Skip is 0 because the '/' belongs to the pathname.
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
    // init, authority and done have no field, so leaving them stores nothing.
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
        // skip moves past delimiter tokens so the next component starts after them; increment_ is
        // zeroed so the loop does not also step past the first token of that component.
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

    // Lookahead such as index_ + 2 may run past the vector; it then reads the last token instead
    // of leaving the vector.
    const Token& safe_token(std::size_t i) const {
        return i < tokens_.size() ? tokens_[i] : tokens_.back();
    }

    // Only single-code-point tokens of the three character types count, so a name or regexp token
    // whose text is ":" is never taken as a delimiter.
    bool is_char(std::size_t i, char32_t value) const {
        const Token& t = safe_token(i);
        if (t.value.size() != 1 || t.value[0] != value) return false;
        return t.type == TokenType::ch || t.type == TokenType::escaped_char ||
               t.type == TokenType::invalid_char;
    }

    bool is_hash_prefix() const { return is_char(index_, U'#'); }

    // A token of another type whose text is "?" also starts the search, unless it follows a name,
    // regexp, close or asterisk token, where it acts as a modifier: in "/:id?" the "?" makes id
    // optional instead of starting a search.
    bool is_search_prefix() const {
        if (is_char(index_, U'?')) return true;
        if (tokens_[index_].value != U"?") return false;
        if (index_ == 0) return true;
        const TokenType previous = safe_token(index_ - 1).type;
        return !(previous == TokenType::name || previous == TokenType::regexp ||
                 previous == TokenType::close || previous == TokenType::asterisk);
    }

    // Token indexes are code point offsets into input_; safe_token is used for the start because a
    // skip can place component_start_ past the last token.
    std::string make_component_string() const {
        const std::size_t start = safe_token(component_start_).index;
        const std::size_t end = tokens_[index_].index;
        return to_utf8(std::u32string_view(input_).substr(start, end - start));
    }

    // Once set, protocol_special_ stays true for the rest of the parse and selects "/" as the
    // default pathname.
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

}  // namespace

// Tokenizing uses the lenient policy; any tokenizer error is returned before parsing starts.
Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
    std::u32string cps = to_code_points(input);
    auto tokens = tokenize(cps, Policy::lenient);
    if (!tokens) return fail(tokens.error());
    return ConstructorStringParser(std::move(cps), std::move(*tokens)).parse();
}

}  // namespace platform
