#include "src/commands/file_watcher/known_files.hpp"

#include <functional>

namespace agent {
namespace {

// Yields the components of a path: an absolute path starts with the component "/".
class Components {
  public:
    explicit Components(std::string_view path) : rest_(path) {}

    bool next(std::string_view& component) noexcept {
        if (!started_) {
            started_ = true;
            if (!rest_.empty() && rest_.front() == '/') {
                component = "/";
                return true;
            }
        }
        for (;;) {
            while (!rest_.empty() && rest_.front() == '/') rest_.remove_prefix(1);
            if (rest_.empty()) return false;
            const auto end = rest_.find('/');
            component = rest_.substr(0, end);
            rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end);
            if (component != ".") return true;
        }
    }

  private:
    std::string_view rest_;
    bool started_ = false;
};

}  // namespace

std::size_t PathComponentsHash::operator()(std::string_view path) const noexcept {
    std::size_t seed = 0;
    Components components(path);
    for (std::string_view c; components.next(c);) {
        seed ^=
            std::hash<std::string_view>{}(c) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}

bool PathComponentsEqual::operator()(std::string_view a, std::string_view b) const noexcept {
    if (a == b) return true;
    Components left(a);
    Components right(b);
    for (;;) {
        std::string_view l;
        std::string_view r;
        const bool has_left = left.next(l);
        const bool has_right = right.next(r);
        if (has_left != has_right) return false;
        if (!has_left) return true;
        if (l != r) return false;
    }
}

}  // namespace agent
