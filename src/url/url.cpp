// WHATWG URL Standard: the basic URL parser (without state override, which
// only the setters need) and the URL serializer. The parser walks UTF-8 bytes:
// every state decision is made on ASCII, and percent-encoding a code point is
// the same as percent-encoding each of its UTF-8 bytes.
#include "url/url.h"

#include <array>
#include <charconv>
#include <cstring>

#include "common/unicode.h"
#include "url/internal.h"

namespace nuvra::url {
namespace {

using detail::EncodeSet;

// Sentinel for reading past the end; input bytes are widened through unsigned char to 0..255, so
// it never collides with a real byte.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// ASCII-only lowercasing; bytes of UTF-8 sequences pass through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// Value of a hex digit; `c` must satisfy is_hex.
int hex_value(int c) { return is_digit(c) ? c - '0' : lower(static_cast<char>(c)) - 'a' + 10; }

// Special schemes and their default ports (0: file, which has none).
struct Special {
  std::string_view scheme;
  uint16_t port;
};
// Looked up by exact match, which works because the parser lowercases schemes while reading them.
constexpr std::array<Special, 6> kSpecial{{{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", 0}}};

// Returns a pointer into the static table, valid for the program's lifetime; nullptr marks a
// non-special scheme.
const Special* special_of(std::string_view scheme) {
  for (const auto& s : kSpecial)
    if (s.scheme == scheme) return &s;
  return nullptr;
}

// "C:" or "C|".
bool is_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool is_normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
// A drive letter counts only when it is the whole string or is followed by a path, query or
// fragment delimiter: "C:/x" and "C:" qualify, "C:x" does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only a is lowercased, so b must be given in lowercase, as the "%2e" literals below are.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != b[i]) return false;
  return true;
}
bool is_single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

// The path is kept serialized: each segment preceded by "/".
void shorten_path(std::string& path, bool is_file) {
  if (path.empty()) return;
  // Removes the last segment by cutting at the final "/": "/a/b" becomes "/a" and "/a" becomes "".
  // For file URLs a path that is just a normalized drive letter such as "/C:" is kept.
  size_t last = path.rfind('/');
  if (is_file && last == 0 && is_normalized_drive_letter(std::string_view(path).substr(1))) return;
  path.erase(last);
}

// IPv4 number parser: nullopt on failure; values saturate above 2^32.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // A "0x" or "0X" prefix selects hex and any other leading zero selects octal, so "0x10", "020"
  // and "16" all yield 16; "0x" alone leaves an empty string and yields 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t v = 0;
  for (char c : s) {
    if (!is_hex(c)) return std::nullopt;
    const int d = hex_value(c);
    // Every digit is read through hex_value, so the radix is enforced here: "09" fails in octal
    // and "1a" fails in decimal.
    if (d >= radix) return std::nullopt;
    // Accumulation stops once v passes 2^40, keeping it far from uint64 overflow while still above
    // any value the IPv4 checks accept.
    if (v <= (uint64_t{1} << 40)) v = v * radix + d;
  }
  return v;
}

// Decides whether a domain must be read as IPv4: after one trailing dot is dropped, the last label
// is all digits or parses as an IPv4 number. "example.com" ends in "com", which fails in decimal,
// so it stays a domain; "foo.0x1f" and "1.2.3." go to parse_ipv4.
bool ends_in_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;  // the only part was empty
  }
  size_t dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

void append_decimal(std::string& out, uint64_t v) {
  // 24 bytes hold any uint64 in decimal (at most 20 digits), so to_chars cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

Result<std::string> parse_ipv4(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  uint64_t numbers[4];
  size_t count = 0;
  for (size_t start = 0;;) {
    size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Checked before the next part is parsed, so a fifth part fails.
    if (count == 4) return err("invalid IPv4 address");
    auto n = ipv4_number(part);
    if (!n) return err("invalid IPv4 address");
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return err("invalid IPv4 address");
  if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count)))) return err("invalid IPv4 address");
  uint64_t addr = numbers[count - 1];
  // Earlier numbers take the high bytes in order, each already checked to fit in one byte.
  for (size_t i = 0; i + 1 < count; ++i) addr += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    append_decimal(out, (addr >> shift) & 0xff);
    if (shift) out += '.';
  }
  return out;
}

Result<std::string> parse_ipv6(std::string_view s) {
  uint16_t a[8] = {};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = s.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(s[i]) : kEof; };
  const auto fail = err("invalid IPv6 address");
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    // A leading "::" starts the compression at piece 1.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return fail;
    if (at(p) == ':') {
      if (compress != -1) return fail;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits form one piece; a fifth leaves p on a hex digit, which the checks
    // below reject.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail;
      // An embedded IPv4 tail: rewind over the digits just read and reparse them as decimal. It
      // needs two free pieces, hence piece may be at most 6.
      p -= length;
      if (piece > 6) return fail;
      int seen = 0;
      while (at(p) != kEof) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return fail;
        }
        if (!is_digit(at(p))) return fail;
        while (is_digit(at(p))) {
          int d = at(p) - '0';
          if (v4 == -1) v4 = d;
          else if (v4 == 0) return fail;
          else v4 = v4 * 10 + d;
          if (v4 > 255) return fail;
          ++p;
        }
        a[piece] = static_cast<uint16_t>(a[piece] * 0x100 + v4);
        ++seen;
        // Each pair of decimal parts fills one 16-bit piece.
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return fail;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single trailing ":" fails.
      if (at(p) == kEof) return fail;
    } else if (at(p) != kEof) {
      return fail;
    }
    a[piece++] = static_cast<uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end of the array, leaving zeros in the gap. For
    // "::1", compress is 1 and a[1] holds 1; one swap moves it to a[7].
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }
  // Serialize: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  // Starting best_len at 1 means a lone zero piece is never compressed, and the strict comparison
  // keeps the first of equally long runs.
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // At index 0 the run needs both colons; elsewhere the previous piece already wrote one.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[4];
    int len = 0;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (a[i] >> shift) & 0xf;
      // Leading zero digits are skipped, while shift 0 always writes, so a zero piece prints "0".
      if (d || len || shift == 0) buf[len++] = kHex[d];
    }
    out.append(buf, len);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// Domains also reject every C0 control, "%" and DEL, on top of the host set.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7f; }

// Three paths: a bracketed IPv6 address, an opaque host for non-special schemes that is only
// checked and C0-encoded, and for special schemes a percent-decoded domain passed through
// domain_to_ascii, then checked and, if it ends in a number, parsed as IPv4.
Result<std::string> parse_host(std::string_view input, bool not_special) {
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']' || input.size() < 2) return err("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (not_special) {
    for (char c : input)
      if (forbidden_host(static_cast<unsigned char>(c))) return err("invalid domain character");
    std::string out;
    out.reserve(input.size());
    for (char c : input) detail::append_encoded(out, static_cast<unsigned char>(c), EncodeSet::kC0Control);
    return out;
  }
  std::optional<std::string> ascii;
  if (input.find('%') == std::string_view::npos) {
    ascii = domain_to_ascii(input, false);  // the input is valid UTF-8 already
  } else {
    std::string decoded = detail::percent_decode(input);
    // Percent-decoding can produce invalid UTF-8, which is replaced before the domain conversion.
    if (unicode::is_valid_utf8(decoded)) ascii = domain_to_ascii(decoded, false);
    else ascii = domain_to_ascii(unicode::lossy_utf8(decoded), false);
  }
  if (!ascii) return err("invalid international domain name");
  for (char c : *ascii)
    if (forbidden_domain(static_cast<unsigned char>(c))) return err("invalid domain character");
  // Runs on the converted ASCII form, so the IPv4 test sees what the host would otherwise become.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return std::move(*ascii);
}

enum class State {
  kSchemeStart, kScheme, kNoScheme, kSpecialRelativeOrAuthority, kPathOrAuthority, kRelative,
  kRelativeSlash, kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes, kAuthority, kHost,
  kPort, kFile, kFileSlash, kFileHost, kPathStart, kPath, kOpaquePath, kQuery, kFragment,
};

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

// Drops leading/trailing C0 controls and spaces, removes tabs and newlines,
// and replaces invalid UTF-8. Copies only when something must change.
std::string_view preprocess(std::string_view in, std::string& storage) {
  while (!in.empty() && is_c0_or_space(static_cast<unsigned char>(in.front()))) in.remove_prefix(1);
  while (!in.empty() && is_c0_or_space(static_cast<unsigned char>(in.back()))) in.remove_suffix(1);
  // Branch-free so that the compiler vectorizes it.
  unsigned tabs = 0, high = 0;
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    tabs |= static_cast<unsigned>(c == '\t') | static_cast<unsigned>(c == '\n') | static_cast<unsigned>(c == '\r');
    high |= c;
  }
  const bool has_tab = tabs != 0, ascii = high < 0x80;
  bool valid = ascii || unicode::is_valid_utf8(in);
  // When nothing changes, a view of the trimmed input is returned; otherwise the view points into
  // storage, which the caller must keep alive while using it.
  if (!has_tab && valid) return in;
  if (!valid) storage = unicode::lossy_utf8(in);
  else storage.assign(in);
  if (has_tab) std::erase_if(storage, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return storage;
}

// End of the run that starts at `from` and stops before a byte for which
// `stop` holds.
template <class Stop>
size_t span_end(std::string_view in, size_t from, Stop stop) {
  while (from < in.size() && !stop(in[from])) ++from;
  // Returns in.size() when no stop byte follows.
  return from;
}

}  // namespace

namespace detail {

bool in_set(unsigned char c, EncodeSet set) {
  // Bytes below 0x20 and above 0x7e, which include every byte of a multibyte UTF-8 sequence,
  // belong to every set. The larger sets extend smaller ones by recursion, so kFormUrlencoded
  // contains everything in kComponent, kUserinfo and kPath.
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::kPath:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' ||
             c == '{' || c == '}';
    case EncodeSet::kUserinfo:
      return in_set(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
    case EncodeSet::kComponent:
      return in_set(c, EncodeSet::kUserinfo) || (c >= '$' && c <= '&') || c == '+' || c == ',';
    case EncodeSet::kFormUrlencoded:
      return in_set(c, EncodeSet::kComponent) || c == '!' || (c >= '\'' && c <= ')') || c == '~';
  }
  return true;
}

namespace {
struct SetTable {
  // Indexed by the EncodeSet value, which relies on its eight enumerators being numbered 0 to 7 in
  // declaration order.
  std::array<std::array<bool, 256>, 8> bits{};
  SetTable() {
    for (int s = 0; s < 8; ++s)
      for (int c = 0; c < 256; ++c) bits[s][c] = in_set(static_cast<unsigned char>(c), static_cast<EncodeSet>(s));
  }
};
const SetTable kTable;
}  // namespace

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  // Bytes outside the set are copied; set members become "%" and two uppercase hex digits, so a
  // space becomes "%20".
  if (!kTable.bits[static_cast<int>(set)][c]) {
    out += static_cast<char>(c);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  char buf[3] = {'%', kHex[c >> 4], kHex[c & 0xf]};
  out.append(buf, 3);
}

void append_encoded(std::string& out, std::string_view s, EncodeSet set) {
  const auto& bits = kTable.bits[static_cast<int>(set)];
  size_t run = 0;
  // Unencoded bytes are copied in runs, run marking the first byte not yet written. For "a b" in
  // kPath, "a" is flushed at the space, "%20" follows, and "b" is flushed after the loop.
  for (size_t i = 0; i < s.size(); ++i) {
    if (!bits[static_cast<unsigned char>(s[i])]) continue;
    out.append(s.data() + run, i - run);
    append_encoded(out, static_cast<unsigned char>(s[i]), set);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" not followed by two hex digits is kept literally, so "%zz" and a trailing "%4" pass
    // through.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace detail

bool Url::is_special() const { return special_of(scheme) != nullptr; }

// Empty when the URL has no host.
std::string Url::hostname() const { return host.value_or(std::string()); }

std::string Url::href() const {
  std::string out;
  out.reserve(scheme.size() + username.size() + password.size() + (host ? host->size() : 0) + path.size() +
              (query ? query->size() + 1 : 0) + (fragment ? fragment->size() + 1 : 0) + 16);
  out += scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      append_decimal(out, *port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  // A blob URL takes the origin of the URL in its path, but only for http and https; anything
  // else, or a path that does not parse, gives "null".
  if (scheme == "blob") {
    auto inner = parse(path);
    if (inner.ok() && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  const Special* sp = special_of(scheme);
  // file and non-special schemes have an opaque origin, serialized "null".
  if (!sp || scheme == "file") return "null";
  std::string out = scheme;
  out += "://";
  out += hostname();
  if (port) {
    out += ':';
    append_decimal(out, *port);
  }
  return out;
}

Result<Url> parse(std::string_view raw_input, const Url* base) {
  std::string storage;
  // in may view into storage, which therefore outlives the whole loop.
  const std::string_view in = preprocess(raw_input, storage);
  const size_t n = in.size();

  Url url;
  State state = State::kSchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const Special* special = nullptr;  // of url.scheme
  auto is_special = [&] { return special != nullptr; };

  // Each state sees the byte at p or kEof. A state that wants the same byte read again in another
  // state does --p, relying on unsigned wraparound at 0; the loop ends only when a state handles
  // kEof at p == n without stepping back.
  for (size_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(in[p]) : kEof;
    // The code point after c.
    auto next = [&] { return p + 1 < n ? static_cast<unsigned char>(in[p + 1]) : kEof; };

    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer += lower(static_cast<char>(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          special = special_of(url.scheme);
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (is_special() && base && base->scheme == url.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (is_special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (next() == '/') {
            state = State::kPathOrAuthority;
            // The "/" after the colon is consumed here, so kPathOrAuthority looks at the character
            // after it.
            ++p;
          } else {
            url.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          buffer.clear();
          state = State::kNoScheme;
          // The loop's ++p brings p to 0, so the input is reread in kNoScheme: "a/b:c" hits "/"
          // before ":" and is parsed as relative.
          p = static_cast<size_t>(-1);  // start over
        }
        break;

      case State::kNoScheme:
        if (!base || (base->opaque_path && c != '#')) return err("relative URL without a base");
        // An opaque-path base only accepts a fragment-only reference: "#x" keeps the base's
        // scheme, path and query.
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          special = special_of(url.scheme);
          url.path = base->path;
          url.opaque_path = true;
          url.query = base->query;
          url.fragment.emplace();
          state = State::kFragment;
        } else if (base->scheme != "file") {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && next() == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        url.scheme = base->scheme;
        special = special_of(url.scheme);
        if (c == '/' || (is_special() && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url.path, url.scheme == "file");
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (is_special() && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          // A single "/" followed by a path keeps the base's credentials, host and port but none
          // of its path.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        // Skips "//" if present; otherwise the byte is reprocessed. Further slashes and
        // backslashes are dropped by the next state, so "http:/\h" still reads host h.
        if (c == '/' && next() == '/') {
          ++p;
        } else {
          --p;
        }
        state = State::kSpecialAuthorityIgnoreSlashes;
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first ":" across all "@" sections separates user from password; later
            // colons are encoded into the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            detail::append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                                   EncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (is_special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return err("empty host");
          // Rewinds to the start of the text after the last "@" (or of the authority), so kHost
          // reparses it byte by byte.
          p -= buffer.size() + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          const bool sp = is_special();
          // Reads the run up to the next possible terminator at once; p then points at its last
          // byte.
          size_t end = span_end(in, p, [sp](char b) { return b == '@' || b == '/' || b == '?' || b == '#' || (sp && b == '\\'); });
          buffer.append(in.substr(p, end - p));
          p = end - 1;
        }
        break;

      case State::kHost:
        // Inside brackets a ":" belongs to the IPv6 address, not to a port.
        if (const bool port_follows = c == ':' && !inside_brackets;
            port_follows || c == kEof || c == '/' || c == '?' || c == '#' || (is_special() && c == '\\')) {
          // Only a special URL needs a host before its path.
          if (buffer.empty() && (port_follows || is_special())) return err("empty host");
          auto host = parse_host(buffer, !is_special());
          if (!host.ok()) return err(host.error());
          url.host = std::move(host.value());
          buffer.clear();
          if (port_follows) {
            state = State::kPort;
          } else {
            state = State::kPathStart;
            --p;
          }
        } else if (c == '[' || c == ']') {
          // Tracks only the latest bracket, so a ":" after "]" starts a port again.
          inside_brackets = c == '[';
          buffer += static_cast<char>(c);
        } else {
          // c itself may be a ":" inside brackets; the run starts after it.
          const bool sp = is_special();
          size_t end = span_end(in, p + 1, [sp](char b) {
            return b == ':' || b == '[' || b == ']' || b == '/' || b == '?' || b == '#' || (sp && b == '\\');
          });
          buffer.append(in.substr(p, end - p));
          p = end - 1;
        }
        break;

      case State::kPort:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (is_special() && c == '\\')) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              // Checked per digit, so a long digit string errors before uint32 can overflow.
              if (port > 65535) return err("invalid port number");
            }
            if (special && special->port == port && url.scheme != "file") url.port.reset();
            else url.port = static_cast<uint16_t>(port);
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          return err("invalid port number");
        }
        break;

      case State::kFile:
        url.scheme = "file";
        special = special_of(url.scheme);
        // A file URL always has a host, empty unless replaced below.
        url.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            // A reference starting with a drive letter replaces the whole base path instead of
            // resolving against it.
            if (!starts_with_drive_letter(in.substr(p))) shorten_path(url.path, true);
            else url.path.clear();
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            // std::min guards p, which equals n at end of input.
            if (!starts_with_drive_letter(in.substr(std::min(p, n)))) {
              std::string_view bp = base->path;
              if (bp.size() >= 3 && bp[0] == '/') {
                std::string_view first = bp.substr(1, bp.find('/', 1) == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : bp.find('/', 1) - 1);
                if (is_normalized_drive_letter(first)) {
                  url.path += '/';
                  url.path += first;
                }
              }
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          // A two-character host such as "C:" or "C|" is a drive letter; buffer still holds it,
          // and kPath writes it as the first segment when it reprocesses the delimiter.
          if (is_drive_letter(buffer)) {
            state = State::kPath;  // the buffer is reused as the first path segment
          } else if (buffer.empty()) {
            url.host.emplace();
            state = State::kPathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host.ok()) return err(host.error());
            // localhost is normalized to the empty host.
            if (host.value() == "localhost") host.value().clear();
            url.host = std::move(host.value());
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPathStart:
        if (is_special()) {
          state = State::kPath;
          // For special URLs one leading slash or backslash is the path's own separator and is
          // consumed; any other byte is reprocessed as the start of the first segment.
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '/' || (is_special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (is_special() && c == '\\');
          // The segment in buffer is finished at each delimiter. ".." drops the previous segment
          // and "." adds nothing; at the end of the path both leave a trailing "/", so "/a/b/.."
          // ends as "/a/".
          if (is_double_dot(buffer)) {
            shorten_path(url.path, url.scheme == "file");
            if (!slash) url.path += '/';
          } else if (is_single_dot(buffer) && !slash) {
            url.path += '/';
          } else if (!is_single_dot(buffer)) {
            // The first segment of a file path is normalized from "C|" to "C:".
            if (url.scheme == "file" && url.path.empty() && is_drive_letter(buffer)) buffer[1] = ':';
            url.path += '/';
            url.path += buffer;
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          }
        } else {
          // The whole segment up to the next delimiter at once.
          const bool sp = is_special();
          size_t end = span_end(in, p, [sp](char b) { return b == '/' || b == '?' || b == '#' || (sp && b == '\\'); });
          // Encoded as it is read, so buffer holds the encoded segment; the dot checks therefore
          // also accept the "%2e" forms.
          detail::append_encoded(buffer, in.substr(p, end - p), EncodeSet::kPath);
          p = end - 1;
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c == ' ') {
          // A space is encoded only when "?" or "#" follows it; other spaces stay literal.
          if (next() == '?' || next() == '#') url.path += "%20";
          else url.path += ' ';
        } else if (c != kEof) {
          detail::append_encoded(url.path, static_cast<unsigned char>(c), EncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        // Encoding is per byte, so the query is encoded as it is read.
        if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          // The whole run up to "#" is encoded at once; special schemes also encode "'".
          size_t end = span_end(in, p, [](char b) { return b == '#'; });
          detail::append_encoded(*url.query, in.substr(p, end - p),
                                 is_special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
          p = end - 1;
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          // Everything after the first "#", including later "#" bytes, is fragment; p jumps to the
          // last byte so the next step reads kEof.
          detail::append_encoded(*url.fragment, in.substr(p), EncodeSet::kFragment);
          p = n - 1;
        }
        break;
    }
    if (p == n) break;  // the pointer rests on the end of input
  }
  return url;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  // Spaces become "+" and everything else follows the form-urlencoded set, so "a b&c" is written
  // "a+b%26c". Pairs are joined by "&" as name=value, and an empty list gives an empty string.
  auto encode = [&out](std::string_view s) {
    for (char c : s) {
      if (c == ' ') out += '+';
      else detail::append_encoded(out, static_cast<unsigned char>(c), EncodeSet::kFormUrlencoded);
    }
  };
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& [name, value] = pairs[i];
    if (i) out += '&';
    encode(name);
    out += '=';
    encode(value);
  }
  return out;
}

}  // namespace nuvra::url
