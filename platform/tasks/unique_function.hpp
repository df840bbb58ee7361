#pragma once
// A callable that may own move-only values (a page call and its answer channel), for work that
// is handed on and run once later: the completion of an exchange, the end of a command.

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

template <class Signature>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
  public:
    UniqueFunction() = default;
    template <class F>
    requires std::invocable < std::decay_t<F>
    &, Args... > &&(!std::same_as<std::decay_t<F>, UniqueFunction>)
                     UniqueFunction(F&& fn)  // NOLINT: implicit, so a lambda is passed directly
        : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(fn))) {}

    R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }
    explicit operator bool() const noexcept { return impl_ != nullptr; }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual R call(Args&&... args) = 0;
    };
    template <class F>
    struct Impl final : Base {
        explicit Impl(F f) : fn(std::move(f)) {}
        R call(Args&&... args) override { return fn(std::forward<Args>(args)...); }
        F fn;
    };
    std::unique_ptr<Base> impl_;
};

}  // namespace platform
