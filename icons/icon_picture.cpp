#include "icons/icon_picture.hpp"

#include <array>
#include <fstream>
#include <map>

namespace icons {

namespace {

bool parse_hex_byte(const std::string& text, std::size_t at, std::uint8_t& out) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + 2; ++i) {
        const char c = text[i];
        value <<= 4;
        if (c >= '0' && c <= '9') {
            value |= static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            value |= static_cast<unsigned>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            value |= static_cast<unsigned>(c - 'a' + 10);
        } else {
            return false;
        }
    }
    out = static_cast<std::uint8_t>(value);
    return true;
}

}  // namespace

platform::Result<Picture> read_picture(const std::string& path) {
    std::ifstream in(path);
    if (!in) return platform::fail("cannot read " + path);
    std::map<char, std::array<std::uint8_t, 4>> palette;
    std::vector<std::string> rows;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.size() == 10 && line[1] == '=') {
            std::array<std::uint8_t, 4> colour{};
            for (std::size_t i = 0; i < 4; ++i) {
                if (!parse_hex_byte(line, 2 + 2 * i, colour[i])) {
                    return platform::fail(path + ":" + std::to_string(number) + ": bad colour");
                }
            }
            palette[line[0]] = colour;
            continue;
        }
        rows.push_back(line);
    }
    if (rows.empty()) return platform::fail(path + ": no pixel rows");
    Picture picture;
    picture.width = static_cast<std::uint32_t>(rows.front().size());
    picture.height = static_cast<std::uint32_t>(rows.size());
    for (const auto& row : rows) {
        if (row.size() != picture.width) return platform::fail(path + ": rows differ in width");
        for (const char c : row) {
            const auto it = palette.find(c);
            if (it == palette.end()) {
                return platform::fail(path + ": character '" + std::string(1, c) +
                                      "' has no colour");
            }
            picture.rgba.insert(picture.rgba.end(), it->second.begin(), it->second.end());
        }
    }
    return picture;
}

}  // namespace icons
