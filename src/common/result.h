#pragma once
// Errors are values: a command answers its value or a Spanish text.
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace nuvra {

struct Err {
  std::string text;
};

inline Err err(std::string text) { return Err{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Err e) : v_(std::in_place_index<1>, std::move(e)) {}        // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Err> v_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

// The operating system's text for an errno value (either sign), the cause
// that error texts append after ": ".
std::string os_reason(int code);

// Program arguments, device paths and the resolver take C strings, which end
// at the first NUL: a name holding one would silently name something else.
// Such a name is refused with this cause.
inline constexpr std::string_view kNulInName = "el nombre lleva un carácter nulo";
inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace nuvra
