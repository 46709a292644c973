/*
 * Serves the embedded frontend: a URL becomes a request path, which is tried under a few key forms
 * with "/index.html" as the fallback, and the file's brotli stream is decompressed. An .html file
 * served with a policy also has its nonce placeholders replaced by fresh nonces, and gets that
 * policy extended by those nonces and by the global and page hashes. The content type comes from
 * the body's leading bytes, or else from the path's extension.
 */
#include "assets/store.h"

#include <brotli/decode.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "assets/policy.h"
#include "common/unicode.h"

namespace nuvra::assets {

const Tables& frontend_tables();  // generated from frontend/

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes stay as written.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' needs two hex digits after it, so "%4" at the end or "%zz" is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The request path P: no query or fragment, no origin, one trailing "/" less,
// percent-decoded, the default document for an empty path.
std::string request_path(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const std::string_view origin = kLocalOrigin;
  std::string_view path;
  if (url.substr(0, origin.size()) == origin) path = url.substr(origin.size());
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string p = unicode::lossy_utf8(percent_decode(path));
  if (p.empty()) return "index.html";
  if (p.front() == '/') p.erase(0, 1);
  return p;
}

std::string joined(std::string_view p, std::string_view suffix) {
  std::string key;
  // Adds a leading '/' unless p already has one: "docs" with ".html" gives "/docs.html".
  if (p.empty() || p.front() != '/') key = "/";
  key.append(p);
  key.append(suffix);
  return key;
}

struct Signature {
  std::string_view magic;
  size_t offset;
  const char* type;
};

// File kinds recognised by their first bytes, ahead of the path's extension.
constexpr Signature kSignatures[] = {
    {"wOF2", 0, "application/font-woff"},
    {"wOFF", 0, "application/font-woff"},
    {std::string_view("\x00\x01\x00\x00\x00", 5), 0, "application/font-sfnt"},
    {"OTTO", 0, "application/font-sfnt"},
    {"\x89PNG\r\n\x1a\n", 0, "image/png"},
    {"\xff\xd8\xff", 0, "image/jpeg"},
    {"GIF87a", 0, "image/gif"},
    {"GIF89a", 0, "image/gif"},
    {"WEBP", 8, "image/webp"},
    {std::string_view("\x00\x00\x01\x00", 4), 0, "image/x-icon"},
    {std::string_view("\x00" "asm", 4), 0, "application/wasm"},
    {"%PDF-", 0, "application/pdf"},
};

std::string content_type(std::string_view body, std::string_view path) {
  // Signatures win over the extension. One at a nonzero offset also needs "RIFF" in the first four
  // bytes, and a body too short for offset plus magic skips the entry.
  for (const auto& s : kSignatures) {
    if (body.size() >= s.offset + s.magic.size() &&
        body.substr(s.offset, s.magic.size()) == s.magic &&
        (s.offset == 0 || body.substr(0, 4) == "RIFF"))
      return s.type;
  }
  // The extension comes from the requested path, not from the served key. An unlisted or missing
  // extension, as for the fallback document, is typed text/html.
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "txt") return "text/plain";
  return "text/html";
}

// Finds a placeholder token; framework pages are full of "_", so a skipping
// search beats memchr here.
struct Placeholder {
  explicit Placeholder(std::string_view t) : token(t), searcher(t.begin(), t.end()) {}
  std::string_view token;
  std::boyer_moore_horspool_searcher<std::string_view::const_iterator> searcher;
};

// Replaces each occurrence of the token by its own fresh nonce.
std::vector<std::string> place_nonces(std::string& text, const Placeholder& p) {
  std::vector<std::string> nonces;
  // The search resumes after each inserted nonce, so nonce text is never rescanned. The iterator
  // is rebuilt from the offset because replace may reallocate the string.
  auto at = text.cbegin();
  while ((at = std::search(at, text.cend(), p.searcher)) != text.cend()) {
    const auto offset = static_cast<size_t>(at - text.cbegin());
    nonces.push_back(fresh_nonce());
    text.replace(offset, p.token.size(), nonces.back());
    at = text.cbegin() + static_cast<std::ptrdiff_t>(offset + nonces.back().size());
  }
  return nonces;
}

// Pages are UTF-8 as built; only a page that is not gets the lossy pass.
void ensure_utf8(std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    std::uint64_t word;
    // Skips eight bytes at once while none of them has its top bit set; memcpy reads them at any
    // alignment.
    if (i + 8 <= text.size() &&
        (std::memcpy(&word, text.data() + i, 8), (word & 0x8080808080808080ULL) == 0)) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t at = i;
    // U+FFFD counts as an error only when the bytes were not a literal replacement character. The
    // first error reencodes the whole text and ends the scan. The loop relies on next_scalar
    // moving i past what it read.
    if (unicode::next_scalar(text, i) == 0xFFFD && text.compare(at, i - at, "\xEF\xBF\xBD") != 0) {
      text = unicode::lossy_utf8(text);
      return;
    }
  }
}

std::string decompress(const Tables& t, const FileEntry& e) {
  const Stream& s = t.streams[e.stream];
  // The buffer holds exactly the recorded size, so a stream that decodes to any other length fails
  // like a decoding error.
  std::string out(e.size, '\0');
  size_t size = out.size();
  if (BrotliDecoderDecompress(s.size, reinterpret_cast<const uint8_t*>(s.data), &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != e.size) {
    // The tables are built with the program; a bad stream is a broken build.
    throw std::logic_error("corrupt embedded stream for " + std::string(e.key));
  }
  return out;
}

}  // namespace

std::string fresh_nonce() {
  // sodium_init runs once, on the first call; if it failed, this call and every later one throws.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium failed to start");
  std::uint64_t n = 0;
  randombytes_buf(&n, sizeof n);
  return std::to_string(n);
}

const FrontendStore& FrontendStore::embedded() {
  static const FrontendStore store(frontend_tables());
  return store;
}

std::optional<std::string> FrontendStore::get(std::string_view key) const {
  const FileEntry* e = t_->find(key);
  if (!e) return std::nullopt;
  return decompress(*t_, *e);
}

// Returns the compressed bytes without decoding them; keys of identical files return views of one
// stream.
std::string_view FrontendStore::stored(std::string_view key) const {
  const FileEntry* e = t_->find(key);
  if (!e) return {};
  const Stream& s = t_->streams[e->stream];
  return {s.data, s.size};
}

std::vector<std::string_view> FrontendStore::keys() const {
  std::vector<std::string_view> out;
  out.reserve(t_->files.size());
  for (const auto& f : t_->files) out.push_back(f.key);
  return out;
}

std::vector<HashEntry> FrontendStore::hashes(std::string_view page_key) const {
  std::vector<HashEntry> out(t_->global_hashes.begin(), t_->global_hashes.end());
  if (const FileEntry* e = t_->find(page_key)) {
    const auto own = t_->page_hashes.subspan(e->hashes_begin, e->hashes_count);
    out.insert(out.end(), own.begin(), own.end());
  }
  return out;
}

std::optional<Response> FrontendStore::serve(std::string_view url,
                                             std::optional<std::string_view> policy) const {
  const std::string path = request_path(url);
  const FileEntry* e = nullptr;
  // For the path "docs", the keys tried are "/docs", "/docs.html" and "/docs/index.html". If none
  // exists, "/index.html" is served for any path.
  for (std::string_view suffix : {"", ".html", "/index.html"}) {
    if ((e = t_->find(joined(path, suffix)))) break;
  }
  if (!e) e = t_->find("/index.html");
  if (!e) return std::nullopt;

  Response r;
  r.key = std::string(e->key);
  r.body = decompress(*t_, *e);
  // Without a policy, or for a key that is not .html, the body keeps its placeholders and csp
  // stays empty. Each placeholder occurrence gets its own nonce.
  if (e->key.ends_with(".html") && policy) {
    ensure_utf8(r.body);
    static const Placeholder style_token(kStyleNoncePlaceholder);
    static const Placeholder script_token(kScriptNoncePlaceholder);
    const auto style = place_nonces(r.body, style_token);
    const auto script = place_nonces(r.body, script_token);
    r.csp = extend_policy(*policy, hashes(e->key), script, style);
  }
  r.content_type = content_type(r.body, path);
  return r;
}

std::optional<Response> serve(std::string_view url) {
  return FrontendStore::embedded().serve(url, kContentSecurityPolicy);
}

nlohmann::json describe_for_probe(std::string_view url) {
  const auto r = serve(url);
  if (!r) return nullptr;
  // Only text types carry a body, which is passed through lossy_utf8 first; bytes is the decoded
  // length either way.
  const bool text = r->content_type.starts_with("text/") || r->content_type == "application/json";
  return {{"key", r->key},
          {"type", r->content_type},
          {"csp", r->csp ? nlohmann::json(*r->csp) : nlohmann::json(nullptr)},
          {"body", text ? nlohmann::json(unicode::lossy_utf8(r->body)) : nlohmann::json(nullptr)},
          {"bytes", r->body.size()}};
}

}  // namespace nuvra::assets
