#pragma once
// Layout of the constant tables that tools/embed generates from a frontend
// directory. Shared by the generator and the program so both hash keys the
// same way.
#include <cstdint>
#include <span>
#include <string_view>

namespace nuvra::assets {

enum class HashKind : std::uint8_t { kScript, kStyle };

// One CSP source: "'sha256-<base64>'".
struct HashEntry {
  HashKind kind;
  std::string_view text;
};

// One raw brotli stream; identical files share one.
struct Stream {
  const char* data;
  std::uint32_t size;
};

struct FileEntry {
  std::string_view key;       // "/index.html"; byte-exact
  std::uint32_t stream;       // index into Tables::streams
  std::uint32_t size;         // decompressed size
  std::uint32_t hashes_begin; // the page's own hashes in Tables::page_hashes
  std::uint32_t hashes_count;
};

// Seeded FNV-1a with a final avalanche; the generator searches a seed that
// gives every key a slot of its own.
constexpr std::uint64_t key_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

struct Tables {
  std::span<const FileEntry> files;
  std::span<const Stream> streams;
  std::span<const HashEntry> global_hashes;
  std::span<const HashEntry> page_hashes;
  std::span<const std::int16_t> slots;  // power-of-two size; -1 = empty
  std::uint64_t seed;

  // One hash and one key comparison.
  constexpr const FileEntry* find(std::string_view key) const {
    if (slots.empty()) return nullptr;
    const auto slot = slots[key_hash(key, seed) & (slots.size() - 1)];
    if (slot < 0) return nullptr;
    const FileEntry& e = files[static_cast<std::size_t>(slot)];
    return e.key == key ? &e : nullptr;
  }
};

}  // namespace nuvra::assets
