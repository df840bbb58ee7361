#pragma once
// Path helpers shared by the command units. Paths are native byte strings.

#include <optional>
#include <string>
#include <string_view>

namespace agent {

// A path exists when its metadata can be read (links are followed); any error counts as missing.
bool path_exists(const std::string& path) noexcept;

// The last component, as Path semantics have it: trailing separators and "." components are
// skipped; no name for "", "/" or a path ending in "..".
std::optional<std::string_view> file_name(std::string_view path) noexcept;

// True when the file name's part after its last dot is exactly "ibt". A name without a dot,
// or whose only dot is its first character, has no extension.
bool has_ibt_extension(std::string_view path) noexcept;

// The file name as UTF-8, or "session.ibt" when there is none or it is not valid UTF-8.
std::string file_name_or_fallback(std::string_view path);

// A path as the page sees it: UTF-8, invalid sequences replaced by U+FFFD.
std::string path_text(std::string_view path);

// Appends one component, with "/" unless the path is empty or already ends in "/".
std::string join_path(std::string_view base, std::string_view component);

}  // namespace agent
