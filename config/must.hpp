#pragma once
// Fixed values of the context are parsed at start-up; one that does not parse means the build
// is broken, so it is a fatal error, never a condition the running agent handles.

#include "platform/base/fatal.hpp"
#include "platform/base/result.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace agent {

template <class T>
T must(platform::Result<T> result, std::string_view what) {
    if (!result) {
        platform::fatal("a fixed value of the application context failed to parse: " +
                        std::string(what) + ": " + result.error());
    }
    return std::move(result).value();
}

}  // namespace agent
