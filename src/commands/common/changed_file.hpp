#pragma once
// Reading a small file that the user may change at any time, and that a page may ask about on
// every call: the parse is kept with the file's state when it was read, so each use costs one
// stat and a change is still seen at the next use.

#include <sys/stat.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace agent {

namespace changed_file_detail {

// True when nothing about the file that a write or a replacement changes differs.
bool same_file_state(const struct stat& a, const struct stat& b) noexcept;

// The content of path as a regular file, with the state of the open file; none when it is
// missing, no regular file, larger than max_size or unreadable.
std::optional<std::pair<std::string, struct stat>> read_file_limited(const std::string& path,
                                                                     std::size_t max_size);

}  // namespace changed_file_detail

// One file's parse, re-read only when the file's state or the caller's context changed. Safe
// to use from several threads; the parse runs without the lock held.
template <class T>
class ChangedFile {
  public:
    explicit ChangedFile(std::size_t max_size = static_cast<std::size_t>(-1))
        : max_size_(max_size) {}

    // parse(std::string_view text) -> T. context names whatever else the parse depends on.
    // None when the file cannot be read as above.
    template <class Parse>
    std::optional<T> get(const std::string& path, const std::string& context, Parse&& parse) {
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0) return std::nullopt;
        {
            const std::scoped_lock held(lock_);
            if (last_ && last_->path == path && last_->context == context &&
                changed_file_detail::same_file_state(last_->info, now)) {
                return last_->value;
            }
        }
        auto read = changed_file_detail::read_file_limited(path, max_size_);
        if (!read) return std::nullopt;
        T value = parse(std::string_view(read->first));
        // Kept with the state seen on the open file: a change after it shows as another state.
        const std::scoped_lock held(lock_);
        last_ = Entry{path, context, read->second, value};
        return value;
    }

  private:
    struct Entry {
        std::string path;
        std::string context;
        struct stat info {};
        T value;
    };
    std::size_t max_size_;
    std::mutex lock_;
    std::optional<Entry> last_;
};

}  // namespace agent
