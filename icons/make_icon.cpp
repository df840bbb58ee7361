// Build-time tool: reads the icon picture (icons/icon.txt) and writes both the .ico file and a
// C++ source with the same pixels as RGBA bytes, so the packaged icon and the window icon
// cannot drift apart.
//
//   make_icon <picture.txt> <out.ico> <out.cpp>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

[[noreturn]] void die(const std::string& message) {
    std::cerr << "make_icon: " << message << "\n";
    std::exit(1);
}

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

Picture read_picture(const std::string& path) {
    std::ifstream in(path);
    if (!in) die("cannot read " + path);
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
                    die(path + ":" + std::to_string(number) + ": bad colour");
                }
            }
            palette[line[0]] = colour;
            continue;
        }
        rows.push_back(line);
    }
    if (rows.empty()) die(path + ": no pixel rows");
    Picture picture;
    picture.width = static_cast<std::uint32_t>(rows.front().size());
    picture.height = static_cast<std::uint32_t>(rows.size());
    if (picture.width == 0 || picture.width > 256 || picture.height > 256) {
        die(path + ": an icon is 1 to 256 pixels wide and high");
    }
    for (const auto& row : rows) {
        if (row.size() != picture.width) die(path + ": rows differ in width");
        for (const char c : row) {
            const auto it = palette.find(c);
            if (it == palette.end())
                die(path + ": character '" + std::string(1, c) + "' has no colour");
            picture.rgba.insert(picture.rgba.end(), it->second.begin(), it->second.end());
        }
    }
    return picture;
}

void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One 32-bit image in the icon's bitmap form: BITMAPINFOHEADER (height doubled for the mask),
// BGRA rows bottom to top, then the 1-bit AND mask (set where the pixel is fully transparent).
std::string ico_bytes(const Picture& p) {
    const std::uint32_t mask_stride = ((p.width + 31) / 32) * 4;
    const std::uint32_t image_size = p.width * p.height * 4 + mask_stride * p.height;
    std::string out;
    put16(out, 0);  // reserved
    put16(out, 1);  // type: icon
    put16(out, 1);  // one image
    out.push_back(static_cast<char>(p.width == 256 ? 0 : p.width));
    out.push_back(static_cast<char>(p.height == 256 ? 0 : p.height));
    out.push_back(0);  // no palette
    out.push_back(0);  // reserved
    put16(out, 1);     // planes
    put16(out, 32);    // bits per pixel
    put32(out, 40 + image_size);
    put32(out, 6 + 16);  // offset of the image
    put32(out, 40);
    put32(out, p.width);
    put32(out, p.height * 2);
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);  // no compression
    put32(out, image_size);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (std::uint32_t row = p.height; row-- > 0;) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const std::uint8_t* px = &p.rgba[(row * p.width + x) * 4];
            out.push_back(static_cast<char>(px[2]));
            out.push_back(static_cast<char>(px[1]));
            out.push_back(static_cast<char>(px[0]));
            out.push_back(static_cast<char>(px[3]));
        }
    }
    for (std::uint32_t row = p.height; row-- > 0;) {
        std::string bits(mask_stride, '\0');
        for (std::uint32_t x = 0; x < p.width; ++x) {
            if (p.rgba[(row * p.width + x) * 4 + 3] == 0) {
                bits[x / 8] = static_cast<char>(bits[x / 8] | (0x80 >> (x % 8)));
            }
        }
        out += bits;
    }
    return out;
}

std::string cpp_source(const Picture& p, const std::string& picture_name) {
    std::ostringstream out;
    out << "// Generated by make_icon from " << picture_name << "; edit the picture instead.\n"
        << "#include \"config/window_icon.hpp\"\n\n"
        << "namespace agent {\n\n"
        << "static_assert(kWindowIconWidth == " << p.width
        << " && kWindowIconHeight == " << p.height << ");\n\n"
        << "const std::array<std::uint8_t, " << p.rgba.size() << "> kWindowIconRgba = {\n";
    for (std::size_t i = 0; i < p.rgba.size(); ++i) {
        if (i % 16 == 0) out << "   ";
        out << " " << static_cast<unsigned>(p.rgba[i]) << ",";
        if (i % 16 == 15) out << "\n";
    }
    out << "};\n\n}  // namespace agent\n";
    return out.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) die("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) die("usage: make_icon <picture.txt> <out.ico> <out.cpp>");
    const Picture picture = read_picture(argv[1]);
    std::string name = argv[1];
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos) {
        const auto parent = name.find_last_of('/', slash - 1);
        name = name.substr(parent == std::string::npos ? 0 : parent + 1);
    }
    write_file(argv[2], ico_bytes(picture));
    write_file(argv[3], cpp_source(picture, name));
    return 0;
}
