#include "platform/url/url.hpp"

namespace platform::url {

platform::Result<Url> parse_url(std::string_view, const Url*) {
    return platform::fail("unimplemented");
}
platform::Result<void> basic_url_parse(std::string_view, const Url*, Url&,
                                       std::optional<UrlState>) {
    return platform::fail("unimplemented");
}
std::string serialize_url(const Url&, bool) { return {}; }
std::string serialize_path(const Url&) { return {}; }
std::string href(const Url&) { return {}; }
std::string protocol(const Url&) { return {}; }
std::string username(const Url&) { return {}; }
std::string password(const Url&) { return {}; }
std::string host(const Url&) { return {}; }
std::string hostname(const Url&) { return {}; }
std::string port(const Url&) { return {}; }
std::string pathname(const Url&) { return {}; }
std::string search(const Url&) { return {}; }
std::string hash(const Url&) { return {}; }
std::string origin(const Url&) { return "null"; }
void set_username(Url&, std::string_view) {}
void set_password(Url&, std::string_view) {}
bool has_opaque_path(const Url& url) { return url.opaque_path.has_value(); }
bool includes_credentials(const Url&) { return false; }
bool cannot_have_username_password_port(const Url&) { return true; }
void shorten_path(Url&) {}
bool is_special_scheme(std::string_view) { return false; }
std::optional<std::uint16_t> default_port(std::string_view) { return std::nullopt; }
platform::Result<Host> parse_host(std::string_view, bool) {
    return platform::fail("unimplemented");
}
platform::Result<Host> parse_opaque_host(std::string_view) {
    return platform::fail("unimplemented");
}
std::string serialize_host(const Host&) { return {}; }
platform::Result<std::string> domain_to_ascii(std::string_view, bool) {
    return platform::fail("unimplemented");
}
bool ends_in_a_number(std::string_view) { return false; }
platform::Result<std::uint32_t> parse_ipv4(std::string_view) {
    return platform::fail("unimplemented");
}
platform::Result<Ipv6Address> parse_ipv6(std::string_view) {
    return platform::fail("unimplemented");
}
std::string serialize_ipv4(std::uint32_t) { return {}; }
std::string serialize_ipv6(const Ipv6Address&) { return {}; }
bool in_encode_set(std::uint32_t, EncodeSet) { return false; }
void percent_encode_append(std::string&, std::string_view, EncodeSet, bool) {}
std::string utf8_percent_encode(std::string_view, EncodeSet, bool) { return {}; }
std::string percent_decode(std::string_view) { return {}; }

}  // namespace platform::url
