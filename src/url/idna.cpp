// Domain to ASCII: UTS #46 ToASCII with CheckHyphens=false, CheckBidi=true,
// CheckJoiners=true, UseSTD3ASCIIRules=false, Transitional_Processing=false,
// VerifyDnsLength=beStrict.
//
// libidn2 does the mapping, normalization and validity checks of a label, but
// it also applies IDNA2008 rules that UTS #46 with these options does not:
// hyphen positions, label and domain length, and the IDNA2008 DISALLOWED
// class, which takes in symbols and punctuation that UTS #46 keeps valid.
// So labels go to it one at a time and ASCII labels never do (they are valid
// as they stand under these options). A label that libidn2 refuses for one of
// those rules alone is mapped in chunks and encoded here; without deviation
// characters (whose mapping differs) its chunks go through libidn2's
// transitional mode, which maps and checks UTS #46 status but skips the
// IDNA2008 classes. That route skips libidn2's bidi check, so it is never
// taken in a domain with right-to-left characters.
#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "common/unicode.h"
#include "url/url.h"

namespace nuvra::url {
namespace {

constexpr char32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72, kInitialN = 128;

char32_t adapt(char32_t delta, char32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  char32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char digit_char(char32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// RFC 3492 encoding of a label (without the "xn--" prefix).
std::optional<std::string> punycode_encode(const std::u32string& input) {
  std::string out;
  for (char32_t c : input)
    if (c < 0x80) out += static_cast<char>(c);
  const size_t basic = out.size();
  size_t handled = basic;
  if (basic) out += '-';
  char32_t n = kInitialN, delta = 0, bias = kInitialBias;
  while (handled < input.size()) {
    char32_t m = 0x10FFFF + 1;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    if ((m - n) > (0xFFFFFFFF - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * static_cast<char32_t>(handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c == n) {
        char32_t q = delta;
        for (char32_t k = kBase;; k += kBase) {
          char32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
          if (q < t) break;
          out += digit_char(t + (q - t) % (kBase - t));
          q = (q - t) / (kBase - t);
        }
        out += digit_char(q);
        bias = adapt(delta, static_cast<char32_t>(handled + 1), handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string out;
  size_t b = input.rfind('-');
  if (b == std::string_view::npos) b = 0;
  for (size_t j = 0; j < b; ++j) {
    if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
    out += static_cast<char32_t>(input[j]);
  }
  char32_t n = kInitialN, i = 0, bias = kInitialBias;
  for (size_t in = b > 0 ? b + 1 : 0; in < input.size();) {
    char32_t oldi = i, w = 1;
    for (char32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      char c = input[in++];
      char32_t digit;
      if (c >= '0' && c <= '9') digit = c - '0' + 26;
      else if (c >= 'a' && c <= 'z') digit = c - 'a';
      else if (c >= 'A' && c <= 'Z') digit = c - 'A';
      else return std::nullopt;
      if (digit > (0xFFFFFFFF - i) / w) return std::nullopt;
      i += digit * w;
      char32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (digit < t) break;
      if (w > 0xFFFFFFFF / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    char32_t len = static_cast<char32_t>(out.size() + 1);
    bias = adapt(i - oldi, len, oldi == 0);
    if (i / len > 0x10FFFF - n) return std::nullopt;
    n += i / len;
    i %= len;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, n);
    ++i;
  }
  return out;
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

void ascii_lower(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

bool starts_with_xn(std::string_view s) {
  return s.size() >= 4 && (s[0] == 'x' || s[0] == 'X') && (s[1] == 'n' || s[1] == 'N') && s[2] == '-' && s[3] == '-';
}

struct Idn2Result {
  int rc;
  std::string out;
};

Idn2Result idn2(std::string_view label, int flags) {
  std::string z(label);
  char* out = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(z.c_str()), reinterpret_cast<uint8_t**>(&out), flags);
  Idn2Result r{rc, rc == IDN2_OK && out ? std::string(out) : std::string()};
  idn2_free(out);
  return r;
}

std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) unicode::append_utf8(out, c);
  return out;
}

// The Unicode form of a label that libidn2 mapped and encoded.
std::optional<std::string> to_unicode(const std::string& ascii) {
  if (!starts_with_xn(ascii)) return ascii;
  auto decoded = punycode_decode(std::string_view(ascii).substr(4));
  if (!decoded) return std::nullopt;
  return utf8(*decoded);
}

// The refusals that come from IDNA2008 rules these options leave out.
bool idna2008_only(int rc) {
  return rc == IDN2_DISALLOWED || rc == IDN2_HYPHEN_STARTEND || rc == IDN2_2HYPHEN || rc == IDN2_TOO_BIG_LABEL ||
         rc == IDN2_PUNYCODE_BIG_OUTPUT;
}

// Characters that transitional and nontransitional processing map differently.
bool has_deviation(std::string_view label) {
  for (size_t i = 0; i < label.size();) {
    char32_t c = unicode::next_scalar(label, i);
    if (c == 0xDF || c == 0x3C2 || c == 0x200C || c == 0x200D || c == 0x1E9E) return true;
  }
  return false;
}

bool is_rtl(char32_t c) {
  return (c >= 0x590 && c <= 0x8FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// Maps a label in chunks, each an ASCII character with the non-ASCII run that
// follows it (a hyphen alone), and encodes the result. Chunks end before ASCII
// characters, which never compose with what precedes them, so normalizing
// chunk by chunk equals normalizing the label; a leading combining mark is
// still seen by libidn2 in the first chunk.
std::optional<std::string> chunked_label(std::string_view label) {
  const int flags = has_deviation(label) ? IDN2_NONTRANSITIONAL : IDN2_TRANSITIONAL;
  std::string mapped;
  for (size_t i = 0; i < label.size();) {
    size_t end = i + 1;
    if (label[i] != '-') {
      while (end < label.size() && static_cast<unsigned char>(label[end]) >= 0x80) ++end;
    }
    std::string_view chunk = label.substr(i, end - i);
    if (is_ascii(chunk)) {
      std::string lower(chunk);
      ascii_lower(lower);
      mapped += lower;
    } else {
      Idn2Result r = idn2(chunk, flags);
      if (r.rc != IDN2_OK) return std::nullopt;
      auto u = to_unicode(r.out);
      if (!u) return std::nullopt;
      mapped += *u;
    }
    i = end;
  }
  if (starts_with_xn(mapped)) return std::nullopt;
  if (is_ascii(mapped)) return mapped;
  std::u32string cps;
  for (size_t i = 0; i < mapped.size();) cps += unicode::next_scalar(mapped, i);
  auto enc = punycode_encode(cps);
  if (!enc) return std::nullopt;
  return "xn--" + *enc;
}

std::optional<std::string> map_label(std::string_view label, bool rtl_domain) {
  Idn2Result r = idn2(label, IDN2_NONTRANSITIONAL);
  if (r.rc == IDN2_OK) return std::move(r.out);
  if (!rtl_domain && idna2008_only(r.rc)) return chunked_label(label);
  return std::nullopt;
}

// One label to ASCII; nullopt when it is not valid.
std::optional<std::string> label_to_ascii(std::string_view label, bool rtl_domain) {
  if (!is_ascii(label)) return map_label(label, rtl_domain);
  std::string lower(label);
  ascii_lower(lower);
  if (!starts_with_xn(lower)) return lower;
  // An A-label must decode to a non-ASCII label that is valid as it stands.
  auto decoded = punycode_decode(std::string_view(lower).substr(4));
  if (!decoded || decoded->empty()) return std::nullopt;
  bool any_non_ascii = false;
  for (char32_t c : *decoded) any_non_ascii = any_non_ascii || c >= 0x80;
  if (!any_non_ascii) return std::nullopt;
  std::string u = utf8(*decoded);
  if (starts_with_xn(u)) return std::nullopt;
  auto again = map_label(u, rtl_domain);
  if (!again || *again != lower) return std::nullopt;
  return lower;
}

// UTS #46 maps these full stops to ".", which separates labels.
std::string normalize_dots(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (size_t i = 0; i < domain.size();) {
    size_t start = i;
    char32_t c = unicode::next_scalar(domain, i);
    if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) out += '.';
    else out.append(domain.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  if (is_ascii(domain)) {
    // ASCII labels are valid as they stand under these options, even when
    // they look like A-labels.
    result.assign(domain);
    ascii_lower(result);
  } else {
    std::string dotted = normalize_dots(domain);
    std::string_view d = dotted;
    bool rtl_domain = false;
    for (size_t i = 0; i < d.size() && !rtl_domain;) rtl_domain = is_rtl(unicode::next_scalar(d, i));
    for (size_t start = 0;;) {
      size_t dot = d.find('.', start);
      std::string_view label = d.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      if (!label.empty()) {
        auto a = label_to_ascii(label, rtl_domain);
        if (!a) return std::nullopt;
        result += *a;
      }
      if (dot == std::string_view::npos) break;
      result += '.';
      start = dot + 1;
    }
  }
  if (result.empty()) return std::nullopt;
  if (be_strict) {
    std::string_view r = result;
    if (r.back() == '.') r.remove_suffix(1);
    if (r.empty() || r.size() > 253) return std::nullopt;
    for (size_t start = 0;;) {
      size_t dot = r.find('.', start);
      size_t len = (dot == std::string_view::npos ? r.size() : dot) - start;
      if (len == 0 || len > 63) return std::nullopt;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  return result;
}

}  // namespace nuvra::url
