#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace nuvra::updater {

// Far above any release of this program: a package longer than this is
// refused while it downloads, and the installer lets every package unpack
// to at least this much.
inline constexpr uint64_t kMaxReleaseBytes = 256ull << 20;

// A newer release that a check found.
struct Release {
  std::string version;    // normalised: no leading "v"
  std::string url;        // download URL of the chosen entry
  std::string signature;  // Base64 of the signature file
  std::optional<std::chrono::seconds> download_timeout;
};

}  // namespace nuvra::updater
