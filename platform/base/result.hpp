#pragma once
// A value or an error, for failures that are part of normal operation (std::expected is C++23).

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// The common case: a plain, human-readable error text.
inline Unexpected<std::string> fail(std::string text) { return {std::move(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
  public:
    using value_type = T;
    using error_type = E;

    template <class U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result>)
        Result(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT
    template <class G>
    requires std::is_constructible_v<E, G&&> Result(Unexpected<G> failure)  // NOLINT
        : state_(std::in_place_index<1>, std::move(failure.error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return check_value(), std::get<0>(state_); }
    const T& value() const& { return check_value(), std::get<0>(state_); }
    T&& value() && { return check_value(), std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return check_error(), std::get<1>(state_); }
    const E& error() const& { return check_error(), std::get<1>(state_); }
    E&& error() && { return check_error(), std::get<1>(std::move(state_)); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
    }

  private:
    void check_value() const { assert(has_value()); }
    void check_error() const { assert(!has_value()); }
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class G>
    requires std::is_constructible_v<E, G&&> Result(Unexpected<G> failure)
        : error_(std::move(failure.error)), failed_(true) {}  // NOLINT

    bool has_value() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const { assert(has_value()); }
    const E& error() const& { return assert(failed_), error_; }
    E&& error() && { return assert(failed_), std::move(error_); }

  private:
    E error_{};
    bool failed_ = false;
};

}  // namespace platform
