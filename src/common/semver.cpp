/*
 * Parses, prints and orders semantic versions. parse_semver removes the build metadata after the
 * first '+' and the pre-release after the first '-', then reads the three numeric parts. compare
 * ranks versions by those numbers and the pre-release identifiers, and compare_total adds build
 * metadata as a final tie-break.
 */
#include "common/semver.h"

#include <charconv>

namespace nuvra {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part: digits, no leading zero unless it is "0", fits 64 bits.
bool parse_number(std::string_view s, uint64_t& out) {
  // from_chars reports a value above 2^64 − 1 as an error, so such a part is refused.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool split_identifiers(std::string_view s, bool numeric_strict, std::vector<std::string>& out) {
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty identifier, from a leading, trailing or doubled '.', fails the whole version, so
    // "1.0.0-" and "1.0.0-rc..1" are invalid.
    if (id.empty()) return false;
    for (char c : id)
      if (!is_ident_char(c)) return false;
    // Only pre-release identifiers reject leading zeros; build metadata such as "001" is accepted.
    if (numeric_strict && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}


// Identifier lists: numeric ones by value and below alphanumeric ones, the
// shorter list first when all shared identifiers are equal.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const std::string& x = a[i];
    const std::string& y = b[i];
    // Numeric identifiers rank below alphanumeric ones, so "1" < "alpha", and ["rc"] < ["rc", "1"]
    // through the final length comparison.
    const bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // Without leading zeros, a longer number is the larger one.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  return a.size() <=> b.size();
}

}  // namespace

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // The first identifier of each list takes its '-' or '+', and later ones take '.'.
  for (size_t i = 0; i < pre.size(); ++i) s += (i ? "." : "-") + pre[i];
  for (size_t i = 0; i < build.size(); ++i) s += (i ? "." : "+") + build[i];
  return s;
}

Result<SemVer> parse_semver(std::string_view text) {
  const auto invalid = [&] { return err("invalid semantic version `" + std::string(text) + "`"); };
  SemVer v;
  std::string_view core = text;
  // '+' is split off first because build metadata may itself contain '-'. For "1.0.0-rc.1+a-b",
  // build is ["a-b"], pre is ["rc", "1"] and core is "1.0.0".
  const size_t plus = core.find('+');
  if (plus != std::string_view::npos) {
    if (!split_identifiers(core.substr(plus + 1), false, v.build)) return invalid();
    core = core.substr(0, plus);
  }
  const size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    if (!split_identifiers(core.substr(dash + 1), true, v.pre)) return invalid();
    core = core.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return invalid();
    if (!parse_number(core.substr(0, dot), *parts[i])) return invalid();
    core = i < 2 ? core.substr(dot + 1) : std::string_view();
  }
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without a pre-release ranks above one with it: 1.0.0-rc.1 < 1.0.0.
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return compare_identifiers(a.pre, b.pre);
}

std::strong_ordering compare_total(const SemVer& a, const SemVer& b) {
  if (auto c = compare(a, b); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}

}  // namespace nuvra
