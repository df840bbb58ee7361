// Build-time tool: renders the icon picture (icons/icon.txt) as PNG files for the hicolor
// icon theme, one per size. Sizes that are whole multiples of the picture keep its hard pixel
// edges; other sizes average the covered area (in premultiplied alpha, so transparent pixels
// do not darken the edges).
//
//   make_png_icons <picture.txt> <out dir> <icon name> <size>...
// writes <out dir>/<size>x<size>/apps/<icon name>.png

#include "icons/icon_picture.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

using icons::Picture;

[[noreturn]] void die(const std::string& message) {
    std::cerr << "make_png_icons: " << message << "\n";
    std::exit(1);
}

// How much of source cell i (of `from` cells) lies under target cell j (of `to` cells).
double overlap(std::uint32_t i, std::uint32_t j, std::uint32_t from, std::uint32_t to) {
    const double lo = std::max(double(i) / from, double(j) / to);
    const double hi = std::min(double(i + 1) / from, double(j + 1) / to);
    return hi > lo ? (hi - lo) * from : 0.0;
}

Picture scale(const Picture& src, std::uint32_t size) {
    Picture out;
    out.width = out.height = size;
    out.rgba.resize(std::size_t{size} * size * 4);
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
            double sum[4] = {0, 0, 0, 0};
            double weight = 0;
            for (std::uint32_t sy = 0; sy < src.height; ++sy) {
                const double wy = overlap(sy, y, src.height, size);
                if (wy == 0) continue;
                for (std::uint32_t sx = 0; sx < src.width; ++sx) {
                    const double w = wy * overlap(sx, x, src.width, size);
                    if (w == 0) continue;
                    const std::uint8_t* px = &src.rgba[(std::size_t{sy} * src.width + sx) * 4];
                    const double a = px[3] / 255.0;
                    for (int c = 0; c < 3; ++c) sum[c] += w * px[c] * a;
                    sum[3] += w * a;
                    weight += w;
                }
            }
            std::uint8_t* dst = &out.rgba[(std::size_t{y} * size + x) * 4];
            const double alpha = sum[3] / weight;
            for (int c = 0; c < 3; ++c) {
                dst[c] = sum[3] > 0 ? static_cast<std::uint8_t>(std::lround(sum[c] / sum[3])) : 0;
            }
            dst[3] = static_cast<std::uint8_t>(std::lround(alpha * 255.0));
        }
    }
    return out;
}

void write_png(const Picture& p, const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) die("cannot write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) die("libpng cannot start");
    if (setjmp(png_jmpbuf(png))) die("libpng failed writing " + path.string());
    png_init_io(png, file);
    png_set_IHDR(png, info, p.width, p.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < p.height; ++y) {
        png_write_row(png, &p.rgba[std::size_t{y} * p.width * 4]);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0) die("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) die("usage: make_png_icons <picture.txt> <out dir> <icon name> <size>...");
    const auto read = icons::read_picture(argv[1]);
    if (!read) die(read.error());
    const Picture& picture = *read;
    const std::filesystem::path root = argv[2];
    const std::string name = argv[3];
    for (int i = 4; i < argc; ++i) {
        const long size = std::strtol(argv[i], nullptr, 10);
        if (size < 1 || size > 1024) die(std::string("bad size ") + argv[i]);
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        std::filesystem::create_directories(root / dir / "apps");
        write_png(scale(picture, static_cast<std::uint32_t>(size)),
                  root / dir / "apps" / (name + ".png"));
    }
    return 0;
}
