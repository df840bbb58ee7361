// URL patterns: init processing, construction from the component patterns, and test / exec.
// Component regular expressions are compiled and run with ICU's regex engine.

#include "platform/urlpattern/url_pattern.hpp"

#include "platform/urlpattern/url_pattern_internal.hpp"

namespace platform {

using namespace url_pattern_internal;

namespace {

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
