#pragma once
// The application configuration, fixed at build time: identity, the one
// configured window `main`, the plugin settings, the package information and
// the default window icon. Nothing here is read at run time.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/semver.h"
#include "nuvra/build_settings.h"
#include "platform/window_shell.h"

namespace nuvra::config {

inline constexpr std::string_view kProductName = "Nuvra Negocios Escritorio";
inline constexpr std::string_view kVersion = build::kVersion;
inline constexpr std::string_view kIdentifier = "com.nuvra.pos-terminal";

// The label of window `main`, the cashier's screen.
inline constexpr const char* kMainWindow = "main";
// The error of every command that needs window `main` and does not find it.
inline constexpr const char* kNoMainWindow = "La ventana principal no está abierta";

struct PackageInfo {
  std::string_view name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view build_package_name;
};

// Parsed once; the running version is package_info().version.to_string().
const PackageInfo& package_info();

// Window `main` as the shell creates it when the event loop is ready: the
// embedded start page, 1024 x 768, resizable down to 800 x 600, shown and
// focused; everything else the window shell's defaults.
platform::WindowSettings main_window();

// The plugin settings by plugin name, in their order (`shell`, then
// `updater`); nullopt for a plugin without an entry.
std::optional<nlohmann::ordered_json> plugin_settings(std::string_view plugin);
inline constexpr std::string_view kShellPlugin = "shell";
inline constexpr std::string_view kUpdaterPlugin = "updater";
inline constexpr std::array<std::string_view, 2> kConfiguredPlugins = {kShellPlugin, kUpdaterPlugin};

// Base64 (standard alphabet, no padding) of the minisign public key file
// that downloaded releases are verified against.
std::string_view updater_pubkey();

// 32 x 32 pixels, 8-bit RGBA, rows from the top: the logo mark, two blues on
// a white rounded square with transparent corners. Lives in the program image.
inline constexpr int kWindowIconSize = 32;
std::span<const uint8_t, 4096> default_window_icon();

}  // namespace nuvra::config
