#include "src/commands/common/steam.hpp"

#include "src/commands/common/changed_file.hpp"
#include "src/commands/common/paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace agent {
namespace {

constexpr std::string_view kPrefixDocuments =
    "steamapps/compatdata/266410/pfx/drive_c/users/steamuser/Documents";

// Far above any real libraryfolders.vdf (a few kilobytes per thousand games).
constexpr std::size_t kMaxVdfSize = std::size_t{8} << 20;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool is_number(std::string_view key) {
    return !key.empty() && std::ranges::all_of(key, [](char c) { return c >= '0' && c <= '9'; });
}

std::string real_or_same(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

struct Library {
    std::string path;
    std::string real;  // the path itself when it could not be resolved
};

// A root and the libraries its file lists, resolved when the file was read: a library that
// is not there then (an unmounted drive) is still tried by its own path.
struct RootLibraries {
    std::vector<Library> libraries;
};

// A root is its own first library: older files do not list it.
RootLibraries read_libraries(const std::string& root, std::string_view text) {
    RootLibraries read{{{root, real_or_same(root)}}};
    const auto file = parse_vdf(text);
    if (!file) return read;
    for (auto& path : listed_libraries(*file)) {
        std::string real = real_or_same(path);
        read.libraries.push_back({std::move(path), std::move(real)});
    }
    return read;
}

bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::vector<std::string> listed_libraries(std::span<const VdfPair> file) {
    std::vector<std::string> libraries;
    const auto top = std::ranges::find_if(file, [](const VdfPair& pair) {
        return pair.is_object && equals_ignoring_case(pair.key, "libraryfolders");
    });
    if (top == file.end()) return libraries;
    for (const auto& entry : top->children) {
        if (!is_number(entry.key)) continue;  // e.g. "contentstatsid" of the older form
        const std::string* path = nullptr;
        if (!entry.is_object) {
            path = &entry.value;
        } else {
            const auto found = std::ranges::find_if(entry.children, [](const VdfPair& pair) {
                return !pair.is_object && equals_ignoring_case(pair.key, "path");
            });
            if (found != entry.children.end()) path = &found->value;
        }
        if (path != nullptr && path->starts_with('/')) libraries.push_back(*path);
    }
    return libraries;
}

std::optional<std::string> steam_documents_folder(const std::string& home) {
    const std::array<std::string, 3> roots = {
        join_path(home, ".local/share/Steam"),
        join_path(home, ".steam/steam"),
        join_path(home, ".var/app/com.valvesoftware.Steam/.local/share/Steam"),
    };
    // One file per root; never destroyed: a task may still look up while the process exits.
    using File = ChangedFile<RootLibraries>;
    static auto* const files =
        new std::array<File, 3>{File(kMaxVdfSize), File(kMaxVdfSize), File(kMaxVdfSize)};

    // Real folders already tried: a library named by two roots, or a root that links to
    // another, costs one look.
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const std::string& root = roots[i];
        auto read =
            (*files)[i].get(join_path(root, "steamapps/libraryfolders.vdf"), "",
                            [&](std::string_view text) { return read_libraries(root, text); });
        // Without a file the root is still its own library, under its own name.
        if (!read) read = RootLibraries{{{root, root}}};
        for (auto& library : read->libraries) {
            if (std::ranges::find(seen, library.real) != seen.end()) continue;
            std::string documents = join_path(library.path, kPrefixDocuments);
            if (is_folder(documents)) return documents;
            seen.push_back(std::move(library.real));
        }
    }
    return std::nullopt;
}

}  // namespace agent
