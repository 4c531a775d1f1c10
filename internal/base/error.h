// Errors are values: a plain sentence for the user, a kind callers can test,
// and an optional wrapped cause that tests see through.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace brindlex {

enum class ErrKind {
  None,
  AlreadyRunning,
  NotExist,
  Exist,
  Closed,
  Unsupported,
  CrossDevice,
  Permission,
  Invalid,
  NoEmbeddedPreview,
  Timeout,
  Canceled,
  // A copy whose content is not the original's.
  Mismatch,
  // An outside service that asks us to come back later.
  Busy,
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string msg, ErrKind kind = ErrKind::None) : msg_(std::move(msg)), kind_(kind) {}
  // An error whose text is msg and which wraps cause (the Parts' %w).
  Error(std::string msg, Error cause)
      : msg_(std::move(msg)), cause_(std::make_shared<Error>(std::move(cause))) {}

  const std::string& message() const { return msg_; }
  const char* what() const { return msg_.c_str(); }
  ErrKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }

  // Whether this error or anything it wraps has the kind.
  bool is(ErrKind k) const {
    for (const Error* e = this; e; e = e->cause_.get())
      if (e->kind_ == k) return true;
    return false;
  }
  Error withKind(ErrKind k) const {
    Error e = *this;
    e.kind_ = k;
    return e;
  }

 private:
  std::string msg_;
  ErrKind kind_ = ErrKind::None;
  std::shared_ptr<Error> cause_;
};

// Wraps cause under a formatted message (the Parts' %w): the caller places
// cause.message() among the arguments where the text shows it.
template <typename... Args>
Error wrapf(Error cause, fmt::format_string<Args...> f, Args&&... args) {
  std::string msg = fmt::format(f, std::forward<Args>(args)...);
  return Error(std::move(msg), std::move(cause));
}

template <typename... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// An error for an operating-system failure number, with kinds mapped.
Error errnoError(int err);
// A path error: "op path: cause", keeping cause inside (and its kind).
Error pathError(std::string_view op, std::string_view path, Error cause);
// errnoError wrapped in a path error.
Error pathErrno(std::string_view op, std::string_view path, int err);

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T v) : v_(std::move(v)) {}
  Result(Error e) : v_(std::move(e)) {}
  template <typename U, typename = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Error> &&
                                                    !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& u) : v_(T(std::forward<U>(u))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }
  T valueOr(T d) const { return ok() ? value() : d; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *e_; }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;
inline Status okStatus() { return {}; }

}  // namespace brindlex

// Returns the error of a Result-valued expression from the enclosing function.
#define BD_TRY(expr)                        \
  do {                                      \
    auto bd_try_r_ = (expr);                \
    if (!bd_try_r_.ok()) return bd_try_r_.error(); \
  } while (0)
