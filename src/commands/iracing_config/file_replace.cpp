#include "src/commands/iracing_config/file_replace.hpp"

#include "platform/base/os_error.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>

namespace agent {
namespace {

using platform::fail;
using platform::last_os_error_text;

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes and reports the close's own failure, which may be a deferred write error.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

std::string parent_folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows links named by the last component until a non-link or a missing name.
platform::Result<std::string> resolve_links(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            return fail(last_os_error_text());
        }
        if (!S_ISLNK(st.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return fail(last_os_error_text());
        if (static_cast<size_t>(n) == target.size())
            return fail(platform::os_error_text(ENAMETOOLONG));
        target.resize(static_cast<size_t>(n));
        if (!target.starts_with('/')) target.insert(0, parent_folder(path) + "/");
        path = std::move(target);
    }
    return fail(platform::os_error_text(ELOOP));
}

platform::Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        if (n == 0) return fail("failed to write whole buffer");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// A fresh file in the folder, named after the file it will replace, readable by its owner only
// until it gets its final bits.
platform::Result<std::string> create_temporary(int folder, const std::string& name, Fd& out) {
    static constexpr std::string_view kChars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::array<unsigned char, 8> random{};
        if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
            return fail(last_os_error_text());
        }
        std::string temp = "." + name + ".tmp-";
        for (const unsigned char r : random) temp += kChars[r % kChars.size()];
        const int fd = ::openat(folder, temp.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            out.reset(fd);
            return temp;
        }
        if (errno != EEXIST) return fail(last_os_error_text());
    }
    return fail(platform::os_error_text(EEXIST));
}

}  // namespace

platform::Result<FileContent> read_whole_file(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return fail(last_os_error_text());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(last_os_error_text());
    FileContent file;
    file.mode = st.st_mode & 07777;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        if (n == 0) break;
        file.bytes.append(buffer.data(), static_cast<size_t>(n));
    }
    return file;
}

platform::Result<void> replace_file(const std::string& path, std::string_view content,
                                    std::optional<mode_t> mode) {
    auto target = resolve_links(path);
    if (!target) return fail(target.error());

    // Writability is settled before anything is written: a file the user may not write
    // stays as it is, even though the rename alone would replace it.
    std::optional<struct stat> existing;
    {
        Fd probe(::open(target->c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (probe.valid()) {
            struct stat st {};
            if (::fstat(probe.get(), &st) != 0) return fail(last_os_error_text());
            existing = st;
        } else if (errno != ENOENT) {
            return fail(last_os_error_text());
        }
    }

    Fd folder(::open(parent_folder(*target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return fail(last_os_error_text());
    const std::string name = base_name(*target);
    Fd file;
    auto temp = create_temporary(folder.get(), name, file);
    if (!temp) return fail(temp.error());

    const auto abandon = [&](std::string error) -> platform::Result<void> {
        file.reset();
        ::unlinkat(folder.get(), temp->c_str(), 0);
        return fail(std::move(error));
    };

    if (existing) {
        // Keeps the owner where the system allows it; a user can give no file away.
        struct stat own {};
        if (::fstat(file.get(), &own) == 0 &&
            (own.st_uid != existing->st_uid || own.st_gid != existing->st_gid)) {
            if (::fchown(file.get(), existing->st_uid, existing->st_gid) != 0) {
                // The new file stays the caller's own.
            }
        }
    }
    std::optional<mode_t> bits = mode;
    if (!bits && existing) bits = existing->st_mode & 07777;
    // Owner and bits are the final ones before any content is written, so no copy is ever
    // readable beyond what the file itself allows.
    if (bits && ::fchmod(file.get(), *bits) != 0) return abandon(last_os_error_text());
    if (auto written = write_all(file.get(), content); !written) return abandon(written.error());
    if (::fsync(file.get()) != 0) return abandon(last_os_error_text());
    if (!file.close()) return abandon(last_os_error_text());
    if (::renameat(folder.get(), temp->c_str(), folder.get(), name.c_str()) != 0) {
        return abandon(last_os_error_text());
    }
    // The new name is durable only once the folder is. A file system that cannot sync a
    // folder (EINVAL) has replaced the file all the same.
    if (::fsync(folder.get()) != 0 && errno != EINVAL) return fail(last_os_error_text());
    return {};
}

}  // namespace agent
