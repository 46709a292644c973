#pragma once
// Strict readers for the argument records of the page interface.
//
// Pages speak to a shell whose argument decoding they were written against,
// so the error texts follow that reader's wording exactly:
//   missing field `{}` / invalid type: {}, expected {} / invalid value: ...
//   invalid length {}, expected {} / unknown variant `{}`, expected {}
// Readers throw ReadError; the dispatcher turns it into the page's rejection.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace nuvra::json {

using Json = nlohmann::json;

// How a found value is described: "null", "boolean `true`", "integer `5`",
// "floating point `6.0`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
// Float text as the shortest round-trip form ("6.0", "1e300", "1.5e-7").
std::string float_text(double d);
// A text quoted and escaped as in "string \"...\"".
std::string quote_text(std::string_view s);

[[noreturn]] void fail(const std::string& message);
[[noreturn]] void invalid_type(const Value& found, std::string_view expected);
[[noreturn]] void invalid_value(std::string_view found_description, std::string_view expected);
[[noreturn]] void invalid_length(size_t len, std::string_view expected);
[[noreturn]] void missing_field(std::string_view key);
// "unknown variant `x`, expected `a` or `b`" / "one of `a`, `b`, `c`".
[[noreturn]] void unknown_variant(std::string_view found, std::initializer_list<std::string_view> variants);
std::string one_of(std::initializer_list<std::string_view> variants);

// Primitive readers.
bool read_bool(const Value& v);                 // "a boolean"
std::string read_string(const Value& v);        // "a string"
uint64_t read_u64(const Value& v, uint64_t max, std::string_view type_name);  // "u8","u16","u32","u64"
int64_t read_i64(const Value& v);               // "i64"
inline uint8_t read_u8(const Value& v) { return static_cast<uint8_t>(read_u64(v, 255, "u8")); }
inline uint16_t read_u16(const Value& v) { return static_cast<uint16_t>(read_u64(v, 65535, "u16")); }
inline uint32_t read_u32(const Value& v) { return static_cast<uint32_t>(read_u64(v, 4294967295u, "u32")); }
inline uint64_t read_u64(const Value& v) { return read_u64(v, std::numeric_limits<uint64_t>::max(), "u64"); }

template <class F>
auto read_seq(const Value& v, F&& elem) -> std::vector<decltype(elem(v))> {
  if (!v.is_array()) invalid_type(v, "a sequence");
  std::vector<decltype(elem(v))> out;
  out.reserve(v.size());
  for (const Value e : v) out.push_back(elem(e));
  return out;
}

template <class F>
auto read_opt(const Value& v, F&& inner) -> std::optional<decltype(inner(v))> {
  if (v.is_null()) return std::nullopt;
  return inner(v);
}

std::vector<uint8_t> read_bytes(const Value& v);  // sequence of u8

// A string that can be tens of megabytes (a document's Base64). JSON.stringify
// writes such text without escapes, so it is kept as a view of the checked
// text it was read from, which must outlive it; a string with escapes is
// decoded into a copy of its own.
class Text {
 public:
  Text() = default;
  // Implicit, as for the std::string it stands for.
  Text(std::string s) : owned_(std::move(s)) {}  // NOLINT
  Text(const char* s) : owned_(s) {}             // NOLINT
  static Text view_of(std::string_view s) {
    Text t;
    t.view_ = s;
    return t;
  }
  std::string_view view() const { return owned_ ? std::string_view(*owned_) : view_; }
  operator std::string_view() const { return view(); }  // NOLINT
  size_t size() const { return view().size(); }
  bool is_view() const { return !owned_; }

 private:
  std::optional<std::string> owned_;
  std::string_view view_;
};
Text read_text(const Value& v);  // "a string"

// A record: members declared in order. Read from an object (keys visited in
// byte order, the last of duplicate keys counting, undeclared keys ignored,
// missing required members reported after every present member was read,
// the first in declaration order) or from an array by position (required
// members must be there; from the first defaulted member on, the tail may be
// left off; too many elements fail). `skip` leading array elements are not
// the record's (a tag read before it).
template <class T>
struct Member {
  const char* key;
  bool required;
  void (*read)(T&, const Value&);
};

enum class SeqOverflow {
  kFewerElementsInArray,  // "invalid length N, expected fewer elements in array"
  kElementsInSequence,    // "invalid length N, expected K elements in sequence"
};

template <class T, size_t N>
void read_record(const Value& v, T& out, const Member<T> (&members)[N], std::string_view name,
                 std::string_view seq_name, SeqOverflow overflow = SeqOverflow::kFewerElementsInArray,
                 size_t skip = 0) {
  if (v.is_object()) {
    bool seen[N] = {};
    for (const auto& [key, value] : v.members()) {
      for (size_t i = 0; i < N; ++i) {
        if (key == members[i].key) {
          members[i].read(out, value);
          seen[i] = true;
          break;
        }
      }
    }
    for (size_t i = 0; i < N; ++i)
      if (members[i].required && !seen[i]) missing_field(members[i].key);
    return;
  }
  if (v.is_array()) {
    const size_t len = v.size() - skip;
    auto it = v.begin();
    for (size_t k = 0; k < skip; ++k) ++it;
    size_t i = 0;
    for (; i < N; ++i, ++it) {
      if (i >= len) {
        if (members[i].required) invalid_length(i, seq_name);
        break;
      }
      members[i].read(out, *it);
    }
    if (len > N) {
      if (overflow == SeqOverflow::kFewerElementsInArray) invalid_length(len, "fewer elements in array");
      invalid_length(len, std::to_string(N) + (N == 1 ? " element in sequence" : " elements in sequence"));
    }
    return;
  }
  invalid_type(v, name);
}

}  // namespace nuvra::json
