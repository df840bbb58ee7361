#include "platform/base/os_error.hpp"
#include "platform/base/utf8.hpp"
#include "src/commands/common/paths.hpp"
#include "src/commands/file_watcher/file_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace agent {

namespace {

struct Description {
    std::uint64_t size = 0;
    std::uint64_t modified_epoch = 0;
};

// Describes the named entries [first, last) into out; a link is described as itself.
void describe(int dir_fd, const std::string& names, const std::vector<std::size_t>& starts,
              std::size_t first, std::size_t last, Description* out) {
    for (std::size_t i = first; i < last; ++i) {
        struct stat st {};
        if (::fstatat(dir_fd, names.c_str() + starts[i], &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        out[i].size = static_cast<std::uint64_t>(st.st_size);
        out[i].modified_epoch =
            st.st_mtim.tv_sec >= 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
    }
}

// One stat per entry is most of a big folder's listing, and the system answers them in
// parallel: past a few hundred entries, a few threads share them.
void describe_all(int dir_fd, const std::string& names, const std::vector<std::size_t>& starts,
                  std::vector<Description>& out) {
    constexpr std::size_t kEntriesPerThread = 512;
    constexpr std::size_t kMostThreads = 4;
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t threads = std::clamp(starts.size() / kEntriesPerThread, std::size_t{1},
                                           std::min(cores, kMostThreads));
    const auto bound = [&](std::size_t k) { return starts.size() * k / threads; };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);  // growing it with threads running could not unwind
    for (std::size_t k = 1; k < threads; ++k) {
        try {
            helpers.emplace_back(describe, dir_fd, std::cref(names), std::cref(starts), bound(k),
                                 bound(k + 1), out.data());
        } catch (const std::system_error&) {
            describe(dir_fd, names, starts, bound(k), bound(k + 1), out.data());  // no thread
        }
    }
    describe(dir_fd, names, starts, 0, bound(1), out.data());
    for (auto& helper : helpers) helper.join();
}

// Calls visit(name, size, modified_epoch) for each .ibt entry of the folder itself, in the
// order the system yields them. A failed read ends the listing like its end does. The names
// are read first and described after: the two passes cost the system less than one that
// alternates between reading the folder and describing its entries.
template <class Visit>
Result<void> for_each_ibt_entry(const std::string& path, Visit&& visit) {
    if (!path_exists(path)) return fail("Path does not exist");
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return fail(platform::last_os_error_text());
    std::string names;  // each name followed by its NUL
    std::vector<std::size_t> starts;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !has_ibt_extension(name)) continue;
        starts.push_back(names.size());
        names.append(name) += '\0';
    }
    std::vector<Description> described(starts.size());
    describe_all(::dirfd(dir), names, starts, described);
    ::closedir(dir);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        visit(std::string_view(names.c_str() + starts[i]), described[i].size,
              described[i].modified_epoch);
    }
    return {};
}

// Appends valid UTF-8 text as the inside of a JSON string, escaped as the JSON library's
// writer does: the two-character escapes where JSON has them, other control characters as
// \u00xx, everything else as it is.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xf];
                break;
        }
    }
    out.append(text.substr(plain));
}

bool is_ascii(std::string_view text) noexcept {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

void append_number(std::string& out, std::uint64_t number) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
}

}  // namespace

Result<std::string> list_ibt_files_json(const std::string& path) {
    // The folder's part of every path, escaped once. It ends in "/", so replacing its invalid
    // UTF-8 apart from the name's gives the same text as replacing it in the joined path.
    std::string prefix;
    append_escaped(prefix, path_text(join_path(path, "")));
    std::string out = "[";
    // Room for the whole answer at once, from the folder's own size (about 20 to 40 bytes an
    // entry): growing a text of megabytes step by step costs more than the rest of the work.
    struct stat folder {};
    if (::stat(path.c_str(), &folder) == 0 && folder.st_size > 0) {
        out.reserve(static_cast<std::size_t>(std::min<off_t>(folder.st_size * 8, off_t{1} << 26)));
    }
    auto listed = for_each_ibt_entry(
        path, [&](std::string_view name, std::uint64_t size, std::uint64_t modified_epoch) {
            if (out.size() > 1) out += ',';
            out += R"({"path":")";
            out += prefix;
            const bool valid = is_ascii(name) || platform::is_valid_utf8(name);
            if (valid) {
                append_escaped(out, name);
            } else {
                append_escaped(out, platform::utf8_lossy(name));
            }
            out += R"(","name":")";
            if (valid) {
                append_escaped(out, name);
            } else {
                out += "session.ibt";
            }
            out += R"(","size":)";
            append_number(out, size);
            out += R"(,"modified_epoch":)";
            append_number(out, modified_epoch);
            out += '}';
        });
    if (!listed) return fail(std::move(listed).error());
    out += ']';
    return out;
}

}  // namespace agent
