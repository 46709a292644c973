// Build-time generator of the embedded frontend store.
//
//   nuvra_embed <frontend-dir> <out.cpp> <function-name>
//
// Writes a C++ source defining `const nuvra::assets::Tables& <function-name>()`
// with every regular file under <frontend-dir>: one raw brotli stream
// (quality 11) per distinct file content, the CSP hash of every `.js` file and
// of every non-empty inline script of every `.html` page, and a perfect-hash
// slot table over the keys. Prints the stored size against the files' size.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "assets/tables.h"

namespace fs = std::filesystem;
using nuvra::assets::key_hash;

namespace {

struct File {
  std::string key;
  std::string bytes;
  size_t stream = 0;
};

struct StreamOut {
  std::string compressed;
  std::vector<std::string> page_hashes;  // the page's inline scripts (HTML only)
  size_t hashes_begin = 0;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string compress(const std::string& in, std::string_view key) {
  BrotliEncoderMode mode = BROTLI_MODE_TEXT;
  if (key.ends_with(".woff2") || key.ends_with(".woff") || key.ends_with(".ttf") ||
      key.ends_with(".otf")) {
    mode = BROTLI_MODE_FONT;
  } else if (in.find('\0') != std::string::npos) {
    mode = BROTLI_MODE_GENERIC;
  }
  // A window no larger than the file keeps the decoder's ring buffer small.
  int lgwin = BROTLI_MIN_WINDOW_BITS;
  while (lgwin < BROTLI_MAX_WINDOW_BITS && (size_t{1} << lgwin) - 16 < in.size()) ++lgwin;
  size_t out_size = BrotliEncoderMaxCompressedSize(in.size());
  if (out_size == 0) out_size = in.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, lgwin, mode, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli failed on " + std::string(key));
  }
  out.resize(out_size);
  return out;
}

std::string csp_hash(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ci(std::string_view s, size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (lower(s[at + i]) != word[i]) return false;
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Reads a tag's attributes from `j` (just past its name) to its closing ">",
// honouring quotes; returns the position of the ">" (or the text's size).
size_t tag_end(std::string_view html, size_t j, bool& has_src) {
  while (j < html.size() && html[j] != '>') {
    if (is_space(html[j]) || html[j] == '/') {
      ++j;
      continue;
    }
    const size_t name_begin = j;
    while (j < html.size() && !is_space(html[j]) && html[j] != '=' && html[j] != '>' &&
           html[j] != '/')
      ++j;
    std::string name;
    for (size_t k = name_begin; k < j; ++k) name += lower(html[k]);
    if (name == "src") has_src = true;
    while (j < html.size() && is_space(html[j])) ++j;
    if (j < html.size() && html[j] == '=') {
      ++j;
      while (j < html.size() && is_space(html[j])) ++j;
      if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
        const size_t close = html.find(html[j], j + 1);
        j = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (j < html.size() && !is_space(html[j]) && html[j] != '>') ++j;
      }
    }
  }
  return j;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where the comment opened by "<!--" at `open` ends, as the HTML tokenizer
// ends it: "<!-->" and "<!--->" close at once; otherwise the first "-->" or
// "--!>" closes it (extra dashes before the ">" included). npos: it runs to
// the end of the text.
size_t comment_end(std::string_view html, size_t open) {
  const size_t body = open + 4;
  if (html.compare(body, 1, ">") == 0) return body + 1;
  if (html.compare(body, 2, "->") == 0) return body + 2;
  for (size_t at = html.find("--", body); at != std::string_view::npos; at = html.find("--", at + 1)) {
    if (html.compare(at + 2, 1, ">") == 0) return at + 3;
    if (html.compare(at + 2, 2, "!>") == 0) return at + 4;
  }
  return std::string_view::npos;
}

// Texts of the inline script elements of a page, in document order. A small
// tokenizer: comments are skipped, every tag's attributes are read with their
// quoting, and a script's text runs to the first "</script" (as an HTML parser
// ends it).
std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.compare(i, 4, "<!--") == 0) {
      i = comment_end(html, i);
      if (i == std::string_view::npos) break;
      continue;
    }
    size_t name_end = i + 1;
    while (name_end < html.size() && is_alpha(html[name_end])) ++name_end;
    if (name_end == i + 1) {
      ++i;
      continue;
    }
    std::string name;
    for (size_t k = i + 1; k < name_end; ++k) name += lower(html[k]);
    bool has_src = false;
    const size_t end = tag_end(html, name_end, has_src);
    if (end >= html.size()) break;
    i = end + 1;
    if (name != "script") continue;
    size_t text_end = i;
    while (text_end < html.size() && !starts_with_ci(html, text_end, "</script")) ++text_end;
    const std::string_view text = html.substr(i, text_end - i);
    if (!has_src && !text.empty()) out.push_back(text);
    i = text_end;
  }
  return out;
}

// A C++ string literal; octal escapes always take three digits, so no escape
// can run into the next character.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  size_t column = 0;
  for (unsigned char c : bytes) {
    if (column >= 96) {
      out += "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      ++column;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
      column += 4;
    }
  }
  return out + "\"";
}

struct Slots {
  std::vector<int16_t> slots;
  uint64_t seed = 0;
};

Slots perfect_hash(const std::vector<File>& files) {
  if (files.empty()) return {};
  size_t size = 1;
  while (size < 2 * files.size()) size *= 2;
  for (;; size *= 2) {
    for (uint64_t seed = 0; seed < 200000; ++seed) {
      std::vector<int16_t> slots(size, -1);
      bool ok = true;
      for (size_t i = 0; i < files.size() && ok; ++i) {
        auto& s = slots[key_hash(files[i].key, seed) & (size - 1)];
        if (s >= 0) ok = false;
        else s = static_cast<int16_t>(i);
      }
      if (ok) return {std::move(slots), seed};
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: nuvra_embed <frontend-dir> <out.cpp> <function-name>\n";
    return 2;
  }
  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    const fs::path root = argv[1];
    std::vector<File> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      File f;
      f.key = "/" + e.path().lexically_relative(root).generic_string();
      f.bytes = read_all(e.path());
      files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.key < b.key; });
    if (files.size() > 32767) throw std::runtime_error("too many files");

    std::vector<StreamOut> streams;
    std::map<std::string_view, size_t> by_content;
    std::vector<std::string> global_hashes;
    size_t raw_total = 0, stored_total = 0;
    for (auto& f : files) {
      raw_total += f.bytes.size();
      if (f.key.ends_with(".js")) global_hashes.push_back(csp_hash(f.bytes));
      auto [it, fresh] = by_content.emplace(f.bytes, streams.size());
      f.stream = it->second;
      if (fresh) {
        streams.push_back({compress(f.bytes, f.key), {}, 0});
        stored_total += streams.back().compressed.size();
      }
    }
    // Identical pages share one list, whichever of their keys asks for it.
    std::vector<std::string> page_pool;
    std::vector<bool> listed(streams.size(), false);
    for (const auto& f : files) {
      if (!f.key.ends_with(".html") || listed[f.stream]) continue;
      listed[f.stream] = true;
      auto& s = streams[f.stream];
      for (auto text : inline_scripts(f.bytes)) s.page_hashes.push_back(csp_hash(text));
      s.hashes_begin = page_pool.size();
      page_pool.insert(page_pool.end(), s.page_hashes.begin(), s.page_hashes.end());
    }
    const Slots slots = perfect_hash(files);

    std::ostringstream o;
    o << "// Generated by tools/embed from " << root.generic_string() << "; do not edit.\n"
      << "#include \"assets/tables.h\"\n\nnamespace nuvra::assets {\nnamespace {\n\n";
    for (size_t i = 0; i < streams.size(); ++i)
      o << "constexpr char kStream" << i << "[] =\n    " << literal(streams[i].compressed)
        << ";\n";
    o << "\nconstexpr Stream kStreams[] = {\n";
    for (size_t i = 0; i < streams.size(); ++i)
      o << "    {kStream" << i << ", " << streams[i].compressed.size() << "},\n";
    if (streams.empty()) o << "    {nullptr, 0},\n";
    o << "};\n\nconstexpr FileEntry kFiles[] = {\n";
    for (const auto& f : files) {
      const auto& s = streams[f.stream];
      const bool page = f.key.ends_with(".html");
      o << "    {" << literal(f.key) << ", " << f.stream << ", " << f.bytes.size() << ", "
        << (page ? s.hashes_begin : 0) << ", " << (page ? s.page_hashes.size() : 0) << "},\n";
    }
    if (files.empty()) o << "    {\"\", 0, 0, 0, 0},\n";
    o << "};\n\nconstexpr HashEntry kGlobalHashes[] = {\n";
    for (const auto& h : global_hashes) o << "    {HashKind::kScript, " << literal(h) << "},\n";
    if (global_hashes.empty()) o << "    {HashKind::kScript, \"\"},\n";
    o << "};\n\nconstexpr HashEntry kPageHashes[] = {\n";
    for (const auto& h : page_pool) o << "    {HashKind::kScript, " << literal(h) << "},\n";
    if (page_pool.empty()) o << "    {HashKind::kScript, \"\"},\n";
    o << "};\n\nconstexpr std::int16_t kSlots[] = {";
    for (size_t i = 0; i < slots.slots.size(); ++i) o << (i % 16 ? " " : "\n    ") << slots.slots[i] << ",";
    if (slots.slots.empty()) o << "-1";
    o << "\n};\n\n}  // namespace\n\n"
      << "const Tables& " << argv[3] << "() {\n"
      << "  static constexpr Tables kTables{\n"
      << "      std::span(kFiles, " << files.size() << "),\n"
      << "      std::span(kStreams, " << streams.size() << "),\n"
      << "      std::span(kGlobalHashes, " << global_hashes.size() << "),\n"
      << "      std::span(kPageHashes, " << page_pool.size() << "),\n"
      << "      std::span(kSlots, " << slots.slots.size() << "),\n"
      << "      " << slots.seed << "ULL};\n"
      << "  return kTables;\n}\n\n}  // namespace nuvra::assets\n";

    const std::string out_path = argv[2];
    {
      std::ofstream out(out_path + ".tmp", std::ios::binary);
      out << o.str();
      if (!out) throw std::runtime_error("cannot write " + out_path);
    }
    fs::rename(out_path + ".tmp", out_path);
    std::cout << "embedded " << root.generic_string() << ": " << files.size() << " files in "
              << streams.size() << " streams, " << stored_total << " stored bytes for "
              << raw_total << " bytes of files\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "nuvra_embed: " << e.what() << "\n";
    return 1;
  }
}
