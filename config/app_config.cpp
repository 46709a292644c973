/*
 * Supplies the build-time configuration: package information parsed once from the version
 * constant, the settings of window main, the updater public key and the JSON settings for each
 * plugin. Nothing here reads files or the environment.
 */
#include "config/app_config.h"

#include <cstdlib>
#include <cstdio>

#include "nuvra/build_settings.h"

namespace nuvra::config {

const PackageInfo& package_info() {
  // An immediately invoked lambda builds the value once, on the first call. A version that fails
  // to parse prints the parser's error and aborts, so callers never see a partial PackageInfo.
  static const PackageInfo info = [] {
    auto version = parse_semver(kVersion);
    if (!version) {
      // A constant of the build; it cannot fail in a correct build.
      std::fprintf(stderr, "%s\n", version.error().c_str());
      std::abort();
    }
    return PackageInfo{kProductName, std::move(version).value(), "Nuvra",
                       "POS terminal with ESC/POS thermal printing", "nuvra-pos-terminal"};
  }();
  return info;
}

platform::WindowSettings main_window() {
  platform::WindowSettings w;
  w.label = kMainWindow;
  // A relative start page with external false. Every field not set below keeps the WindowSettings
  // default.
  w.url = "index.html";
  w.external = false;
  w.title = std::string(kProductName);
  w.width = 1024;
  w.height = 768;
  w.min_width = 800;
  w.min_height = 600;
  w.resizable = true;
  w.focused = true;
  w.visible = true;
  return w;
}

std::string_view updater_pubkey() { return build::kUpdaterPubkey; }

std::optional<nlohmann::ordered_json> plugin_settings(std::string_view plugin) {
  // Only the shell and updater names have entries. Any other name, the empty one included, gives
  // nullopt.
  if (plugin == kShellPlugin) return nlohmann::ordered_json{{"open", true}};
  // The updater settings carry the same Base64 key that updater_pubkey returns, plus a passive
  // install mode under windows.
  if (plugin == kUpdaterPlugin)
    return nlohmann::ordered_json{{"pubkey", std::string(updater_pubkey())},
                                  {"windows", {{"installMode", "passive"}}}};
  return std::nullopt;
}

}  // namespace nuvra::config
