#pragma once
// Semantic Versioning 2.0.0 texts and their precedence.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra::updater {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers
  std::vector<std::string> build;  // build metadata identifiers

  static std::optional<Version> parse(std::string_view text);
  std::string to_string() const;

  // Precedence, with build metadata as the last tie-break so that the order
  // is total (equal precedence and equal build compare equal).
  std::strong_ordering operator<=>(const Version& o) const;
  bool operator==(const Version& o) const { return (*this <=> o) == 0; }
};

}  // namespace nuvra::updater
