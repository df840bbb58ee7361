#include "platform/encoding/encoding.hpp"

#include "platform/base/utf8.hpp"

namespace platform::encoding {

std::optional<Encoding> encoding_for_label(std::string_view) { return std::nullopt; }
std::string_view encoding_name(Encoding) { return "UTF-8"; }
std::optional<Encoding> bom_sniff(std::string_view) { return std::nullopt; }
std::string decode(std::string_view bytes, Encoding) { return platform::utf8_lossy(bytes); }
std::string decode_without_bom_handling(std::string_view bytes, Encoding) {
    return platform::utf8_lossy(bytes);
}
std::optional<Encoding> encoding_from_content_type(std::string_view) { return std::nullopt; }
std::string decode_body(std::string_view bytes, std::optional<std::string_view>) {
    return platform::utf8_lossy(bytes);
}

}  // namespace platform::encoding
