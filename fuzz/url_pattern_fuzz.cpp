// Construction and matching of arbitrary pattern texts. The first byte picks how the rest is
// read; the rest is the pattern text, then (after a NUL) the input URL.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/urlpattern/url_pattern.hpp"

namespace {

void match_all(const platform::UrlPattern& p, const std::string& url) {
    // test() decides some components without the expression; exec() always runs it.
    if (p.test(url) != p.exec(url).has_value()) __builtin_trap();
    (void)p.test(url, std::string_view("https://h.test/a/b?c#d"));
    platform::UrlPatternInit input;
    input.pathname = url;
    input.search = url;
    (void)p.exec(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t nul = rest.find('\0');
    const std::string text(rest.substr(0, nul));
    const std::string url = nul == std::string_view::npos ? "https://h.test/" + text
                                                          : std::string(rest.substr(nul + 1));
    const platform::UrlPatternOptions options{.ignore_case = (mode & 0x80) != 0};
    switch (mode & 0x7) {
        case 0: {
            (void)platform::parse_constructor_string(text);
            if (auto p = platform::UrlPattern::create(text, std::nullopt, options)) {
                match_all(*p, url);
            }
            break;
        }
        case 1:
            if (auto p = platform::UrlPattern::create(text, std::string_view("https://h.test/x/"),
                                                      options)) {
                match_all(*p, url);
            }
            break;
        case 2:
            if (auto p = platform::compile_remote_pattern(text)) match_all(*p, url);
            break;
        default: {
            // One component given as pattern text, the others wildcards.
            platform::UrlPatternInit init;
            switch (mode & 0x7) {
                case 3:
                    init.pathname = text;
                    break;
                case 4:
                    init.hostname = text;
                    break;
                case 5:
                    init.port = text;
                    break;
                case 6:
                    init.search = text;
                    break;
                default:
                    init.protocol = text;
                    break;
            }
            if (auto p = platform::UrlPattern::create(init, options)) match_all(*p, url);
            break;
        }
    }
    return 0;
}
