/*
 * Decodes UTF-8 one scalar at a time with next_scalar, and the trim, strip, repair and validity
 * checks are built on it, so all of them split invalid input at the same points. Valid bytes are
 * copied through unchanged; only the lossy path re-encodes anything, and then only U+FFFD.
 */
#include "common/unicode.h"

namespace nuvra::unicode {

bool is_white_space(char32_t c) {
  // Below 0x21 the only White_Space code points are the space and the controls 0x09 through 0x0D.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Callers keep i below s.size(), because s[i] is read before any bounds check.
char32_t next_scalar(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) { ++i; return b0; }
  int len = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3; cp = b0 & 0x0F;
    // Narrowed ranges for the second byte reject sequences that would otherwise decode. E0 needs
    // A0..BF, which rules out overlong forms. ED stops at 9F, which rules out surrogates. F0 needs
    // 90..BF, and F4 stops at 8F, so nothing above U+10FFFF decodes. The loop resets the range to
    // 80..BF after the second byte.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4; cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else { ++i; return 0xFFFD; }
  size_t j = i + 1;
  for (int k = 1; k < len; ++k, ++j) {
    if (j >= s.size()) { i = j; return 0xFFFD; }
    const auto b = static_cast<unsigned char>(s[j]);
    // The offending byte is not consumed. For "\xE2\x82A", i stops at the 'A', and the next call
    // decodes it.
    if (b < lo || b > hi) { i = j; return 0xFFFD; }
    lo = 0x80; hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  i = j;
  return cp;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) { out += static_cast<char>(c); }
  else if (c < 0x800) { out += static_cast<char>(0xC0 | (c >> 6)); out += static_cast<char>(0x80 | (c & 0x3F)); }
  else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view trim_white_space(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t j = start;
    if (!is_white_space(next_scalar(s, j))) break;
    start = j;
  }
  size_t end = start;
  size_t i = start;
  while (i < s.size()) {
    const char32_t c = next_scalar(s, i);
    // end only moves past non-White_Space scalars, so trailing White_Space is left out. An input
    // that is all White_Space gives an empty view at start.
    if (!is_white_space(c)) end = i;
  }
  return s.substr(start, end - start);
}

std::string strip_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t at = i;
    const char32_t c = next_scalar(s, i);
    if (!is_white_space(c)) out.append(s.substr(at, i - at));
  }
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t at = i;
    const char32_t c = next_scalar(bytes, i);
    // An input that itself holds the three bytes of U+FFFD is copied, not counted as an error. An
    // invalid run of up to three bytes becomes a single U+FFFD.
    if (c == 0xFFFD && !(i - at == 3 && bytes.compare(at, 3, "\xEF\xBF\xBD") == 0)) {
      append_utf8(out, 0xFFFD);
    } else {
      out.append(bytes.substr(at, i - at));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t at = i;
    if (next_scalar(s, i) == 0xFFFD && !(i - at == 3 && s.compare(at, 3, "\xEF\xBF\xBD") == 0)) return false;
  }
  return true;
}

}  // namespace nuvra::unicode
