#pragma once
// Semantic versions (SemVer 2.0.0): the running version and the versions of
// releases the updater compares it with.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace nuvra {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers ("rc", "1")
  std::vector<std::string> build;  // build metadata, ignored by precedence

  // The standard text form: "0.3.4", "1.0.0-rc.1+abc".
  std::string to_string() const;
};

// Strict: three numeric parts without leading zeros, non-empty identifiers
// of [0-9A-Za-z-], numeric pre-release identifiers without leading zeros.
Result<SemVer> parse_semver(std::string_view text);

// Precedence: build metadata is ignored; a pre-release ranks below its release.
std::strong_ordering compare(const SemVer& a, const SemVer& b);
inline bool operator<(const SemVer& a, const SemVer& b) { return compare(a, b) < 0; }

// Precedence, then build metadata (compared like pre-release identifiers) as
// a last tie-break, so that the order is total.
std::strong_ordering compare_total(const SemVer& a, const SemVer& b);

}  // namespace nuvra
