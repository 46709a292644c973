// Domain to ASCII: UTS #46 ToASCII with CheckHyphens=false, CheckBidi=true,
// CheckJoiners=true, UseSTD3ASCIIRules=false, Transitional_Processing=false,
// VerifyDnsLength=beStrict.
//
// libidn2 does the mapping, normalization and validity checks of a label, but
// it also applies IDNA2008 rules that UTS #46 with these options does not:
// hyphen positions, label and domain length, and A-labels that must decode.
// So labels go to it one at a time, ASCII labels never do (they are valid
// as they are under these options), and a label that libidn2 refuses only for
// its hyphens is mapped piece by piece and encoded here.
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

Idn2Result idn2(std::string_view label) {
  std::string z(label);
  char* out = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(z.c_str()), reinterpret_cast<uint8_t**>(&out),
                          IDN2_NONTRANSITIONAL);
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

// Maps and checks a label that libidn2 refused only for its hyphens: each
// hyphen-free piece is mapped on its own, then the whole label is encoded.
std::optional<std::string> hyphenated_label(std::string_view label) {
  std::string mapped;
  for (size_t start = 0;;) {
    size_t dash = label.find('-', start);
    std::string_view piece = label.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (!piece.empty()) {
      if (is_ascii(piece)) {
        std::string lower(piece);
        ascii_lower(lower);
        mapped += lower;
      } else {
        Idn2Result r = idn2(piece);
        if (r.rc != IDN2_OK) return std::nullopt;
        auto u = to_unicode(r.out);
        if (!u) return std::nullopt;
        mapped += *u;
      }
    }
    if (dash == std::string_view::npos) break;
    mapped += '-';
    start = dash + 1;
  }
  if (is_ascii(mapped)) return mapped;
  std::u32string cps;
  for (size_t i = 0; i < mapped.size();) cps += unicode::next_scalar(mapped, i);
  auto enc = punycode_encode(cps);
  if (!enc) return std::nullopt;
  return "xn--" + *enc;
}

// One label to ASCII; nullopt when it is not valid.
std::optional<std::string> label_to_ascii(std::string_view label) {
  if (is_ascii(label)) {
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
    Idn2Result r = idn2(u);
    std::optional<std::string> again;
    if (r.rc == IDN2_OK) again = r.out;
    else if (r.rc == IDN2_HYPHEN_STARTEND || r.rc == IDN2_2HYPHEN) again = hyphenated_label(u);
    if (!again || *again != lower) return std::nullopt;
    return lower;
  }
  Idn2Result r = idn2(label);
  if (r.rc == IDN2_OK) return std::move(r.out);
  if (r.rc == IDN2_HYPHEN_STARTEND || r.rc == IDN2_2HYPHEN) return hyphenated_label(label);
  return std::nullopt;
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
    for (size_t start = 0;;) {
      size_t dot = d.find('.', start);
      std::string_view label = d.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      if (!label.empty()) {
        auto a = label_to_ascii(label);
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
