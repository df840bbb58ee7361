#pragma once
// A reader of Steam's text key-value format (.vdf): "key" "value" pairs and "key" { ... }
// objects, quoted or bare strings, // comments.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agent {

struct VdfPair {
    std::string key;
    std::string value;              // a string value; empty for an object
    std::vector<VdfPair> children;  // an object's pairs, in file order
    bool is_object = false;
};

// The top-level pairs; none when the text is malformed (an unclosed string or object, a key
// without a value, a stray "}") or nests objects deeper than max_depth.
std::optional<std::vector<VdfPair>> parse_vdf(std::string_view text, int max_depth = 16);

}  // namespace agent
