#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace nuvra::updater {

// A newer release that a check found.
struct Release {
  std::string version;    // normalised: no leading "v"
  std::string url;        // download URL of the chosen entry
  std::string signature;  // Base64 of the signature file
  std::optional<std::chrono::seconds> download_timeout;
};

}  // namespace nuvra::updater
