/*
 * Turns JSON values into the wording of error texts, and reads primitive values from checked
 * Values, throwing ReadError on any mismatch. describe builds a found value's text from float_text
 * and quote_text. The invalid_*, missing_field and unknown_variant helpers compose a message and
 * pass it to fail, which throws, so none of them returns. Each reader checks the value's kind
 * first and its range second: the wrong kind reports an invalid type, and a value of the right
 * kind but out of range reports an invalid value.
 */
#include "json/read.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/unicode.h"

namespace nuvra::json {

namespace {

// Shortest round-trip digits of d (no sign), and the decimal exponent of the
// first digit: value = 0.DIGITS * 10^point.
void shortest_digits(double d, std::string& digits, int& point) {
  char buf[64];
  // Tries 1 to 17 significant digits and stops at the first that reads back as exactly d; 17
  // always suffice for a double, so buf is set either way. For 0.1, one digit already gives
  // "1e-01", which reads back.
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*e", prec - 1, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  // buf: D.DDDDe[+-]XX
  digits.clear();
  const char* p = buf;
  // The mantissa's digits without its '.'; p stops on the 'e', so atoi reads the signed exponent
  // after it.
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits += *p;
  const int exp = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Scientific form puts one digit before the point, so point is one more than the exponent: 100
  // gives "1e+02", digits "1" once the zeros are dropped, point 3.
  point = exp + 1;
}

struct ScalarRange {
  char32_t lo, hi;
};

// Non-printable scalars and combining marks (Grapheme_Extend), which the
// page reader's quoting writes escaped so that they stay visible.
constexpr ScalarRange kHiddenInQuotes[] = {
#include "json/debug_escape_table.inc"
};

bool hidden_in_quotes(char32_t c) {
  const auto* end = std::end(kHiddenInQuotes);
  // The table must be sorted by lo without overlaps. upper_bound finds the first range starting
  // above c, so the range before it is the only one that can hold c.
  const auto* it = std::upper_bound(std::begin(kHiddenInQuotes), end, c,
                                    [](char32_t v, const ScalarRange& r) { return v < r.lo; });
  return it != std::begin(kHiddenInQuotes) && c <= (it - 1)->hi;
}

}  // namespace

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string out = std::signbit(d) ? "-" : "";
  if (d == 0) return out + "0.0";
  std::string digits;
  int point = 0;
  shortest_digits(std::fabs(d), digits, point);
  const int length = static_cast<int>(digits.size());
  const int kk = point;  // position of the decimal point
  // k counts the zeros needed after the digits: 6 gives digits "6", point 1, k 0, so "6.0"; 12.5
  // gives "125", point 2, k -1, and takes the next branch as "12.5".
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Points from 0 down to -4 are written with leading zeros: 0.001 has digits "1", point -2,
    // giving "0." + "00" + "1".
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    // Anything else is scientific with exponent point - 1: 1.5e-7 has digits "15", point -6,
    // giving "1.5e-7"; 1e300 has point 301, past 16, giving "1e300".
    out += digits.substr(0, 1);
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const char32_t c = unicode::next_scalar(s, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F || (c > 0x7F && hidden_in_quotes(c))) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          unicode::append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::kNull: return "null";
    case Kind::kBoolean: return v.boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::kNumber: {
      const Number n = v.number();
      if (n.type == Number::Type::kUnsigned) return "integer `" + std::to_string(n.u) + "`";
      if (n.type == Number::Type::kInteger) return "integer `" + std::to_string(n.i) + "`";
      return "floating point `" + float_text(n.d) + "`";
    }
    case Kind::kString: return "string " + quote_text(v.string());
    case Kind::kArray: return "sequence";
    case Kind::kObject:
    default: return "map";
  }
}

void fail(const std::string& message) { throw ReadError(message); }

void invalid_type(const Value& found, std::string_view expected) {
  fail("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

void invalid_value(std::string_view found_description, std::string_view expected) {
  fail("invalid value: " + std::string(found_description) + ", expected " + std::string(expected));
}

void invalid_length(size_t len, std::string_view expected) {
  fail("invalid length " + std::to_string(len) + ", expected " + std::string(expected));
}

void missing_field(std::string_view key) { fail("missing field `" + std::string(key) + "`"); }

// One variant gives "`a`", two give "`a` or `b`", and three or more give "one of `a`, `b`, `c`".
std::string one_of(std::initializer_list<std::string_view> variants) {
  std::string out;
  const size_t n = variants.size();
  if (n == 0) return "there are no variants";
  size_t i = 0;
  if (n > 2) out = "one of ";
  for (auto v : variants) {
    if (i > 0) out += (n == 2) ? " or " : ", ";
    out += '`';
    out += v;
    out += '`';
    ++i;
  }
  return out;
}

void unknown_variant(std::string_view found, std::initializer_list<std::string_view> variants) {
  fail("unknown variant `" + std::string(found) + "`, expected " + one_of(variants));
}

bool read_bool(const Value& v) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.boolean();
}

std::string read_string(const Value& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.string();
}

Text read_text(const Value& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  if (const auto plain = v.unescaped_string()) return Text::view_of(*plain);
  return Text(v.string());
}

uint64_t read_u64(const Value& v, uint64_t max, std::string_view type_name) {
  if (!v.is_number()) invalid_type(v, type_name);
  const Number n = v.number();
  if (n.type == Number::Type::kUnsigned) {
    if (n.u > max) invalid_value("integer `" + std::to_string(n.u) + "`", type_name);
    return n.u;
  }
  if (n.type == Number::Type::kInteger) {
    // Negative, or "-0".
    if (n.i < 0 || static_cast<uint64_t>(n.i) > max) invalid_value("integer `" + std::to_string(n.i) + "`", type_name);
    return static_cast<uint64_t>(n.i);
  }
  invalid_type(v, type_name);
}

int64_t read_i64(const Value& v) {
  if (!v.is_number()) invalid_type(v, "i64");
  const Number n = v.number();
  if (n.type == Number::Type::kUnsigned) {
    if (n.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      invalid_value("integer `" + std::to_string(n.u) + "`", "i64");
    return static_cast<int64_t>(n.u);
  }
  if (n.type == Number::Type::kInteger) return n.i;
  invalid_type(v, "i64");
}

// The hot path of large jobs: one pass over the elements, and plain digits
// taken as they stand (the grammar was checked: no leading zeros).
std::vector<uint8_t> read_bytes(const Value& v) {
  if (!v.is_array()) invalid_type(v, "a sequence");
  const std::string_view text = v.text();
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), ',')) + 1);  // at least the elements
  for (const Value e : v) {
    const std::string_view t = e.text();
    unsigned n = 0;
    size_t i = 0;
    // Up to three leading digits are taken directly. When they are the whole element and at most
    // 255, the byte is used. Any other element ("256", "1000", "-1", "2.0") goes through read_u8,
    // which gives its value or its exact error.
    for (; i < t.size() && i < 3 && t[i] >= '0' && t[i] <= '9'; ++i) n = n * 10 + static_cast<unsigned>(t[i] - '0');
    out.push_back(i == t.size() && n <= 255 ? static_cast<uint8_t>(n) : read_u8(e));
  }
  return out;
}

}  // namespace nuvra::json
