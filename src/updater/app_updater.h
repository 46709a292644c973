#pragma once
// The application updater: asks the update server for a newer release,
// downloads and verifies it, and installs it in place of the running program.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/target_arch.h"
#include "updater/minisign.h"
#include "updater/release.h"
#include "common/semver.h"

namespace nuvra::updater {

inline constexpr const char* kTarget = "linux";
inline constexpr const char* kArch = build::kArch;
// Release packages are gzip tarballs of the installed program directory.
inline constexpr const char* kBundleType = "tarball";

struct UpdaterSettings {
  std::string pubkey;          // Base64 of the minisign public key file
  std::string current_version;  // the running version
  // Extra trust anchors (PEM file) for test builds; never set in the shipped program.
  std::string extra_ca_file;
};

// The updater plugin's settings (`pubkey`) with the running version; in test
// builds the fields an override sets take their place.
UpdaterSettings updater_settings(const nlohmann::json& plugin_settings, const std::string& running_version);

// Download errors come in three classes that the checks treat apart.
enum class DownloadErrorClass { kVerifier, kVersionMismatch, kOther };

struct DownloadError {
  DownloadErrorClass klass = DownloadErrorClass::kOther;
  std::string text;
};

class AppUpdater {
 public:
  // Fails when an endpoint is not https.
  static Result<AppUpdater> build(const UpdaterSettings& settings, std::vector<std::string> endpoints,
                                  std::chrono::milliseconds check_timeout);

  // nullopt: no newer release.
  Result<std::optional<Release>> check() const;
  // The verified package, or an error of one of three classes.
  std::variant<std::vector<uint8_t>, DownloadError> download(const Release& release) const;
  // Installs verified bytes in place of the running program.
  Status install(const Release& release, std::span<const uint8_t> bytes) const;
  Status download_and_install(const Release& release) const;

  // The endpoint with its placeholders filled (plain and percent-encoded forms).
  static std::string fill_placeholders(const std::string& endpoint, const std::string& current_version);
  // Decodes a manifest body and chooses this platform's entry; nullopt when
  // the release is not newer than `current`.
  static Result<std::optional<Release>> evaluate_manifest(std::string_view body, const SemVer& current);

 private:
  std::variant<std::vector<uint8_t>, DownloadError> fetch_and_verify(const Release& release) const;

  UpdaterSettings settings_;
  SemVer current_;
  std::vector<std::string> endpoints_;
  std::chrono::milliseconds check_timeout_{8000};
};

const char* reason_phrase(long status);

namespace testing {
// Test builds only: the non-empty fields of `settings` replace the plugin's
// and the running version.
void override_settings(std::optional<UpdaterSettings> settings);
}

}  // namespace nuvra::updater
