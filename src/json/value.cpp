/*
 * Checks a whole JSON text once, then reads it lazily. A Value is a view of the slice of text that
 * one value occupies, and its accessors walk that slice with helpers that skip bounds and grammar
 * checks, because the Checker already accepted the text. A Document runs the Checker before it
 * exposes any Value. It keeps the text alive through a shared owner, which the sub-documents made
 * by at() share too. Numbers, strings and members are decoded only when asked for.
 */
#include "json/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/unicode.h"

namespace nuvra::json {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at s[0] (lead byte >= 0x80), or 0.
size_t utf8_length(const unsigned char* s, const unsigned char* end) {
  const unsigned char c = s[0];
  size_t n;
  // The bounds on the second byte reject what the lead alone cannot: after E0 it must be at least
  // A0, and after F0 at least 90 (no overlong forms); after ED it may be at most 9F, and after F4
  // at most 8F, so nothing passes U+10FFFF. C0, C1, F5 and above, and continuation bytes used as
  // leads, all return 0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no UTF-16 surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - s) < n) return 0;
  if (s[1] < lo || s[1] > hi) return 0;
  for (size_t i = 2; i < n; ++i)
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  return n;
}

// The grammar check of a whole text, without recursion: the open arrays and
// objects are a bounded stack of their closing brackets.
class Checker {
 public:
  explicit Checker(std::string_view t) : t_(t) {}

  // The first value may leave containers open. Each pass of the loop then closes one container or
  // reads one more member or element, so nesting costs stack_ entries and not recursion. end
  // trails the last byte consumed, so the returned slice holds neither leading nor trailing
  // blanks.
  std::string_view run() {
    blanks();
    const size_t start = pos_;
    value();
    size_t end = pos_;
    for (;;) {
      blanks();
      if (depth_ == 0) break;
      const char close = stack_[depth_ - 1];
      if (at_end()) fail(close == '}' ? "EOF while parsing an object" : "EOF while parsing a list");
      if (t_[pos_] == ',') {
        ++pos_;
        blanks();
        if (close == '}') key();
        value();
      } else if (t_[pos_] == close) {
        ++pos_;
        --depth_;
      } else {
        fail(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
      }
      end = pos_;
    }
    // Only blanks may follow the root value: "1 2" fails here.
    if (!at_end()) fail("trailing characters");
    return t_.substr(start, end - start);
  }

 private:
  bool at_end() const { return pos_ >= t_.size(); }
  void blanks() {
    while (!at_end() && is_blank(t_[pos_])) ++pos_;
  }

  [[noreturn]] void fail(const char* reason) const {
    size_t line = 1, column = 0;
    const size_t upto = std::min(pos_ + 1, t_.size());
    for (size_t i = 0; i < upto; ++i) {
      if (t_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    throw ReadError(std::string(reason) + " at line " + std::to_string(line) + " column " + std::to_string(column));
  }

  // One value; arrays and objects are opened (down to their first scalar
  // or empty container) and left on the stack.
  void value() {
    for (;;) {
      if (at_end()) fail("EOF while parsing a value");
      const char c = t_[pos_];
      if (c == '{' || c == '[') {
        // The check comes before the push, so stack_ never holds more than kMaxDepth closers. An
        // empty container is consumed whole and pushes nothing.
        if (depth_ == kMaxDepth) fail("recursion limit exceeded");
        const char close = c == '{' ? '}' : ']';
        ++pos_;
        blanks();
        if (!at_end() && t_[pos_] == close) {
          ++pos_;
          return;
        }
        stack_[depth_++] = close;
        if (c == '{') key();
        // The loop goes on to read the container's first element, after the key for an object.
        continue;
      }
      if (c == '"') return string();
      if (c == '-' || is_digit(c)) return number();
      for (std::string_view word : {"null", "true", "false"}) {
        if (c == word[0]) {
          // The first byte picks the word, and the rest must match it entirely: "nul" or "tru"
          // fails as expected ident.
          if (t_.substr(pos_, word.size()) != word) fail("expected ident");
          pos_ += word.size();
          return;
        }
      }
      fail("expected value");
    }
  }

  // A member's key and colon; the value follows.
  void key() {
    if (at_end()) fail("EOF while parsing an object");
    if (t_[pos_] != '"') fail("key must be a string");
    string();
    blanks();
    if (at_end()) fail("EOF while parsing an object");
    if (t_[pos_] != ':') fail("expected `:`");
    ++pos_;
    blanks();
  }

  void string() {
    ++pos_;
    const auto* s = reinterpret_cast<const unsigned char*>(t_.data());
    const auto* end = s + t_.size();
    for (;;) {
      if (at_end()) fail("EOF while parsing a string");
      const unsigned char c = s[pos_];
      if (c == '"') {
        ++pos_;
        return;
      }
      if (c == '\\') {
        ++pos_;
        if (at_end()) fail("EOF while parsing a string");
        const char e = t_[pos_];
        if (e == 'u') {
          for (int i = 1; i <= 4; ++i)
            if (pos_ + i >= t_.size() || hex_digit(t_[pos_ + i]) < 0) fail("invalid escape");
          pos_ += 5;
        } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
          ++pos_;
        } else {
          fail("invalid escape");
        }
      } else if (c < 0x20) {
        fail("control character (\\u0000-\\u001F) found while parsing a string");
      } else if (c >= 0x80) {
        const size_t n = utf8_length(s + pos_, end);
        if (n == 0) fail("invalid unicode code point");
        pos_ += n;
      } else {
        ++pos_;
      }
    }
  }

  void number() {
    if (t_[pos_] == '-') ++pos_;
    if (at_end() || !is_digit(t_[pos_])) fail("invalid number");
    // A leading zero stands alone: in "01" the number ends after the 0, and the 1 is then refused
    // as trailing characters or as an unexpected byte in a container.
    if (t_[pos_] == '0') ++pos_;
    else digits();
    if (!at_end() && t_[pos_] == '.') {
      ++pos_;
      if (at_end() || !is_digit(t_[pos_])) fail("invalid number");
      digits();
    }
    if (!at_end() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
      if (at_end() || !is_digit(t_[pos_])) fail("invalid number");
      digits();
    }
  }
  void digits() {
    while (!at_end() && is_digit(t_[pos_])) ++pos_;
  }

  std::string_view t_;
  size_t pos_ = 0;
  size_t depth_ = 0;
  char stack_[kMaxDepth] = {};
};

// The helpers below walk text the Checker accepted.

const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// Bytes that end a run of plain bytes: in a string, its end or an escape;
// in a container, a string or a bracket.
// A number or word ends at any other byte.
struct ByteClasses {
  bool string_stop[256] = {};
  bool container_stop[256] = {};
  bool in_scalar[256] = {};
  // in_scalar holds the bytes of numbers and of the three words, so a scalar ends at a blank, a
  // comma or a bracket.
  constexpr ByteClasses() {
    string_stop[static_cast<unsigned char>('"')] = string_stop[static_cast<unsigned char>('\\')] = true;
    for (const char c : {'"', '[', ']', '{', '}'}) container_stop[static_cast<unsigned char>(c)] = true;
    for (const char c : std::string_view("0123456789+-.eEnulltruefalse")) in_scalar[static_cast<unsigned char>(c)] = true;
  }
};
constexpr ByteClasses kClasses;

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;
bool has_byte(uint64_t word, unsigned char b) {
  // XOR with b repeated in every byte zeroes exactly the bytes equal to b. Subtracting 1 from each
  // byte then leaves a high bit under ~x only where a byte was zero, so the result is nonzero when
  // any of the eight bytes is b.
  const uint64_t x = word ^ (kOnes * b);
  return ((x - kOnes) & ~x & kHighs) != 0;
}
uint64_t word_at(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Past the closing quote of the string opening at p; eight plain bytes at
// a time while `end` allows.
const char* skip_string(const char* p, const char* end) {
  ++p;
  for (;;) {
    // The word loop stops short of end. The byte loop after it has no bound and relies on the
    // closing quote that the Checker saw.
    while (end - p >= 8) {
      const uint64_t w = word_at(p);
      if (has_byte(w, '"') || has_byte(w, '\\')) break;
      p += 8;
    }
    while (!kClasses.string_stop[static_cast<unsigned char>(*p)]) ++p;
    if (*p == '"') return p + 1;
    p += 2;
  }
}

// Past the value starting at p; nothing of it lies at or after `end`.
const char* skip_value(const char* p, const char* end) {
  const char c = *p;
  if (c == '"') return skip_string(p, end);
  if (c == '[' || c == '{') {
    size_t depth = 0;
    for (;;) {
      while (end - p >= 8) {
        const uint64_t w = word_at(p);
        // '[' and ']' with bit 0x20 set are '{' and '}'.
        const uint64_t folded = w | (kOnes * 0x20);
        // Only '[' and '{' fold to '{', and only ']' and '}' fold to '}', so one test catches both
        // kinds of bracket without false stops.
        if (has_byte(w, '"') || has_byte(folded, '{') || has_byte(folded, '}')) break;
        p += 8;
      }
      while (!kClasses.container_stop[static_cast<unsigned char>(*p)]) ++p;
      const char x = *p;
      if (x == '"') {
        p = skip_string(p, end);
        continue;
      }
      // The first stop is the opening bracket itself, which raises depth to 1. The value ends
      // after the closer that brings depth back to 0. Brackets inside strings never count, because
      // strings are skipped whole.
      if (x == '[' || x == '{') ++depth;
      else if (--depth == 0) return p + 1;
      ++p;
    }
  }
  while (p < end && kClasses.in_scalar[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

void append_utf8(std::string& out, uint32_t c) { unicode::append_utf8(out, static_cast<char32_t>(c)); }

// The raw string text between the quotes, escapes resolved.
std::string decode_string(std::string_view raw) {
  // Text without a backslash is copied unchanged; otherwise the runs between escapes are appended
  // in bulk.
  if (raw.find('\\') == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c != '\\') {
      const size_t next = raw.find('\\', i);
      const size_t stop = next == std::string_view::npos ? raw.size() : next;
      out.append(raw.substr(i, stop - i));
      i = stop;
      continue;
    }
    const char e = raw[i + 1];
    i += 2;
    switch (e) {
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'u': break;
      default: out += e; continue;  // '"', '\\', '/'
    }
    auto hex4 = [&](size_t at) {
      uint32_t v = 0;
      for (size_t k = 0; k < 4; ++k) v = v * 16 + static_cast<uint32_t>(hex_digit(raw[at + k]));
      return v;
    };
    const uint32_t u = hex4(i);
    const std::string escape(raw.substr(i - 2, 6));
    i += 4;
    if (u >= 0xDC00 && u <= 0xDFFF) throw ReadError("lone surrogate `" + escape + "` in a string");
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 6 > raw.size() || raw[i] != '\\' || raw[i + 1] != 'u')
        throw ReadError("lone surrogate `" + escape + "` in a string");
      const uint32_t low = hex4(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) throw ReadError("lone surrogate `" + escape + "` in a string");
      i += 6;
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      continue;
    }
    append_utf8(out, u);
  }
  return out;
}

std::string_view string_body(std::string_view quoted) { return quoted.substr(1, quoted.size() - 2); }

// Calls f(key text with quotes, value) for each member in text order.
template <class F>
void each_member(std::string_view object, F&& f) {
  const char* end = object.data() + object.size();
  const char* p = skip_blanks(object.data() + 1);
  if (*p == '}') return;
  for (;;) {
    const char* key_end = skip_string(p, end);
    const std::string_view key(p, static_cast<size_t>(key_end - p));
    // This moves past the blanks after the key, the ':' and the blanks before the value; the
    // Checker made sure the colon is there.
    p = skip_blanks(skip_blanks(key_end) + 1);  // past ':'
    const char* value_end = skip_value(p, end);
    f(key, Value(std::string_view(p, static_cast<size_t>(value_end - p))));
    p = skip_blanks(value_end);
    if (*p != ',') return;
    p = skip_blanks(p + 1);
  }
}

// Whether the digits of a number the double range refused stand for a
// value too large (else too small, which reads as zero).
bool beyond_max(std::string_view t) {
  // magnitude is the decimal exponent that the digits alone give: the count of integer digits
  // after leading zeros, or minus the count of zeros right after the point when the integer part
  // is zero. "1e400" gives 1 + 400 > 0, too large; "0.0001e-400" gives -3 - 400, too small, so it
  // reads as zero.
  size_t i = t[0] == '-' ? 1 : 0;
  long long magnitude = 0;
  size_t lead = i;
  while (lead < t.size() && t[lead] == '0') ++lead;
  size_t int_end = lead;
  while (int_end < t.size() && is_digit(t[int_end])) ++int_end;
  if (int_end > lead) {
    magnitude = static_cast<long long>(int_end - lead);
  } else if (int_end < t.size() && t[int_end] == '.') {
    size_t z = int_end + 1;
    while (z < t.size() && t[z] == '0') ++z;
    magnitude = -static_cast<long long>(z - int_end - 1);
  }
  const size_t e = t.find_first_of("eE");
  if (e == std::string_view::npos) return magnitude > 0;
  size_t s = e + 1;
  const bool negative = t[s] == '-';
  if (t[s] == '+' || t[s] == '-') ++s;
  long long exponent = 0;
  const auto r = std::from_chars(t.data() + s, t.data() + t.size(), exponent);
  if (r.ec != std::errc()) return !negative;  // an exponent beyond any count of digits decides alone
  return magnitude + (negative ? -exponent : exponent) > 0;
}

}  // namespace

Kind Value::kind() const {
  // A checked value has no leading blank, so its first byte decides its kind; any byte other than
  // these five starts a number.
  switch (text_[0]) {
    case 'n': return Kind::kNull;
    case 't':
    case 'f': return Kind::kBoolean;
    case '"': return Kind::kString;
    case '[': return Kind::kArray;
    case '{': return Kind::kObject;
    default: return Kind::kNumber;
  }
}

// Decided by the digits alone (no errno, no locale).
Number Value::number() const {
  const char* b = text_.data();
  const char* e = b + text_.size();
  Number n;
  const char* digits = *b == '-' ? b + 1 : b;
  while (digits < e && is_digit(*digits)) ++digits;
  // Text of digits only, with an optional minus, is tried as an integer first. One beyond the
  // 64-bit range fails in from_chars and falls through to a double, so 18446744073709551616 reads
  // as a float; "-0" stays an integer 0.
  if (digits == e) {
    if (*b == '-') {
      const auto r = std::from_chars(b, e, n.i);
      if (r.ec == std::errc() && r.ptr == e) {
        n.type = Number::Type::kInteger;
        return n;
      }
    } else {
      const auto r = std::from_chars(b, e, n.u);
      if (r.ec == std::errc() && r.ptr == e) {
        n.type = Number::Type::kUnsigned;
        return n;
      }
    }
  }
  n.type = Number::Type::kFloat;
  const auto r = std::from_chars(b, e, n.d);
  // from_chars leaves n.d unchanged when the value is out of range, so the result is set here: an
  // error when it is too large, else a zero with the text's sign.
  if (r.ec == std::errc::result_out_of_range) {
    if (beyond_max(text_)) throw ReadError("number out of range `" + std::string(text_) + "`");
    n.d = *b == '-' ? -0.0 : 0.0;
  }
  return n;
}

std::string Value::string() const { return decode_string(string_body(text_)); }

std::optional<std::string_view> Value::unescaped_string() const {
  const std::string_view raw = string_body(text_);
  if (raw.find('\\') != std::string_view::npos) return std::nullopt;
  return raw;
}

Value::Iterator::Iterator(const char* at, const char* end)
    : at_(at), end_(end), size_(static_cast<size_t>(skip_value(at, end) - at)) {}

Value::Iterator& Value::Iterator::operator++() {
  const char* p = skip_blanks(at_ + size_);
  if (*p != ',') {
    at_ = nullptr;
    return *this;
  }
  p = skip_blanks(p + 1);
  size_ = static_cast<size_t>(skip_value(p, end_) - p);
  at_ = p;
  return *this;
}

Value::Iterator Value::begin() const {
  const char* p = skip_blanks(text_.data() + 1);
  // An empty array yields the default iterator at once, so a loop over it runs no body.
  if (*p == ']') return Iterator();
  return Iterator(p, text_.data() + text_.size());
}

size_t Value::size() const {
  // An object's size counts distinct keys, after duplicates are merged; an array's size is counted
  // by walking its elements.
  if (is_object()) return members().size();
  size_t n = 0;
  for (auto it = begin(); it != end(); ++it) ++n;
  return n;
}

std::vector<std::pair<std::string, Value>> Value::members() const {
  std::vector<std::pair<std::string, Value>> all;
  each_member(text_, [&](std::string_view key, Value v) { all.emplace_back(decode_string(string_body(key)), v); });
  // Keys compare by byte: {"b":1,"a":2,"b":3} yields a:2 then b:3.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of equal keys, now adjacent in text order, the last stays.
  std::vector<std::pair<std::string, Value>> out;
  out.reserve(all.size());
  for (size_t i = 0; i < all.size(); ++i)
    if (i + 1 == all.size() || all[i + 1].first != all[i].first) out.push_back(std::move(all[i]));
  return out;
}

std::optional<Value> Value::find(std::string_view key) const {
  std::optional<Value> found;
  each_member(text_, [&](std::string_view quoted, Value v) {
    const Value k(quoted);
    const auto plain = k.unescaped_string();
    // Every member is visited and a later match overwrites an earlier one, so duplicates resolve
    // as they do in members(). A key with escapes is decoded before it is compared.
    if (plain ? *plain == key : k.string() == key) found = v;
  });
  return found;
}

Document::Document() : root_("{}") {}

Document::Document(std::string text) {
  auto owned = std::make_shared<const std::string>(std::move(text));
  // The check runs before owner_ takes the text, so a failed check throws and the text is freed
  // with nothing half-built.
  check(*owned);
  owner_ = std::move(owned);
}

Document::Document(std::shared_ptr<const void> owner, std::string_view text) : owner_(std::move(owner)) {
  check(text);
}

Document Document::of(const nlohmann::json& v) {
  // The replace handler writes invalid UTF-8 in the json's strings as U+FFFD, so the dump passes
  // the Checker's UTF-8 rule; an indent of -1 gives compact text.
  return Document(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Document Document::at(const Value& v) const {
  Document d;
  d.owner_ = owner_;
  // The sub-document shares owner_, so the text behind v outlives this Document.
  d.root_ = v;
  return d;
}

void Document::check(std::string_view text) { root_ = Value(Checker(text).run()); }

nlohmann::json to_json(const Value& v) {
  switch (v.kind()) {
    case Kind::kNull: return nullptr;
    case Kind::kBoolean: return v.boolean();
    case Kind::kString: return v.string();
    case Kind::kNumber: {
      const Number n = v.number();
      if (n.type == Number::Type::kUnsigned) return n.u;
      if (n.type == Number::Type::kInteger) return n.i;
      return n.d;
    }
    case Kind::kArray: {
      nlohmann::json out = nlohmann::json::array();
      for (const Value e : v) out.push_back(to_json(e));
      return out;
    }
    case Kind::kObject:
    default: {
      nlohmann::json out = nlohmann::json::object();
      for (auto& [key, member] : v.members()) out[key] = to_json(member);
      return out;
    }
  }
}

}  // namespace nuvra::json
