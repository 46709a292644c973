/*
 * Checks the compiled-in identity, main window settings, plugin settings, updater public key and
 * default window icon against fixed values. The key is decoded from base64 into a minisign public
 * key file, and its key id is checked twice: by reading the file's bytes, and by running the
 * minisign tool against a release signed with another key. The icon checks read a 32 by 32 RGBA
 * buffer through pixel(). The minisign test needs the minisign tool and writes to /tmp.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/app_config.h"

using namespace nuvra::config;
namespace fs = std::filesystem;

namespace {

// A buffer as long as the input is enough, since base64 never decodes to more bytes than
// characters. Any error, including characters left after where the decoder stopped, returns
// "<invalid>" so comparisons fail with a readable value.
std::string decode_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Strict: standard alphabet, no padding, nothing left over.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != text.data() + text.size())
    return "<invalid>";
  out.resize(len);
  return out;
}

struct Pixel {
  int r, g, b, a;
  bool operator==(const Pixel&) const = default;
};

Pixel pixel(int x, int y) {
  auto icon = default_window_icon();
  // Rows of 32 pixels at 4 bytes each, so (9, 20) starts at byte (20 * 32 + 9) * 4 = 2596.
  const uint8_t* p = &icon[static_cast<size_t>((y * 32 + x) * 4)];
  return {p[0], p[1], p[2], p[3]};
}

std::string run(const std::string& command) {
  std::string out;
  // Error output is merged into the captured text so checks can see minisign's messages; the exit
  // status is ignored.
  if (FILE* f = popen((command + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    pclose(f);
  }
  return out;
}

}  // namespace

TEST(AppConfig, IdentityAndPackageInformation) {
  EXPECT_EQ(kProductName, "Nuvra Negocios Escritorio");
  EXPECT_EQ(kIdentifier, "com.nuvra.pos-terminal");
  const PackageInfo& p = package_info();
  EXPECT_EQ(p.name, kProductName);
  EXPECT_EQ(p.authors, "Nuvra");
  EXPECT_EQ(p.description, "POS terminal with ESC/POS thermal printing");
  EXPECT_EQ(p.build_package_name, "nuvra-pos-terminal");
  EXPECT_EQ(p.version.major, 0u);
  EXPECT_EQ(p.version.minor, 3u);
  EXPECT_EQ(p.version.patch, 4u);
  EXPECT_TRUE(p.version.pre.empty() && p.version.build.empty());
  EXPECT_EQ(p.version.to_string(), "0.3.4");
  EXPECT_EQ(p.version.to_string(), kVersion);
}

TEST(AppConfig, MainWindowSettings) {
  const auto w = main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_FALSE(w.external);
  EXPECT_EQ(w.title, "Nuvra Negocios Escritorio");
  EXPECT_EQ(w.title, kProductName);
  EXPECT_EQ(w.width, 1024);
  EXPECT_EQ(w.height, 768);
  EXPECT_EQ(w.min_width, 800);
  EXPECT_EQ(w.min_height, 600);
  // No position: the system places the window. Everything else as shipped.
  EXPECT_FALSE(w.x || w.y);
  EXPECT_TRUE(w.resizable && w.focused && w.visible && w.decorations);
  EXPECT_FALSE(w.fullscreen || w.always_on_top);
  EXPECT_TRUE(w.init_scripts.empty());
}

TEST(AppConfig, PluginSettings) {
  EXPECT_EQ(kConfiguredPlugins[0], "shell");
  EXPECT_EQ(kConfiguredPlugins[1], "updater");
  EXPECT_EQ(plugin_settings("shell")->dump(), R"({"open":true})");
  EXPECT_EQ(plugin_settings("updater")->dump(),
            R"({"pubkey":")" + std::string(updater_pubkey()) + R"(","windows":{"installMode":"passive"}})");
  for (const char* none : {"tray", "window", "", "Shell"}) EXPECT_FALSE(plugin_settings(none).has_value()) << none;
}

TEST(AppConfig, UpdaterKeyIsAMinisignPublicKeyFile) {
  ASSERT_GE(sodium_init(), 0);
  const std::string_view b64 = updater_pubkey();
  // 152 base64 characters without padding decode to 152 * 3 / 4 = 114 bytes.
  ASSERT_EQ(b64.size(), 152u);
  const std::string file = decode_base64(b64);
  ASSERT_EQ(file.size(), 114u) << file;
  // Two lines of 56 characters, each ended by a line break.
  ASSERT_EQ(file[56], '\n');
  ASSERT_EQ(file[113], '\n');
  const std::string comment = file.substr(0, 56);
  // The second line starts just after the line break at index 56.
  const std::string key_line = file.substr(57, 56);
  ASSERT_EQ(comment.rfind("untrusted comment: ", 0), 0u) << comment;
  // The key line: "Ed", the 8-byte key id (little endian), the 32-byte key.
  std::string key(42, '\0');
  size_t len = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), key_line.data(),
                              key_line.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  ASSERT_EQ(len, 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  char id[17];
  // The id bytes sit at indexes 2 to 9; reading from index 9 down prints them most significant
  // first, as the 16 hex digits that end the comment line.
  for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", static_cast<uint8_t>(key[9 - i]));
  EXPECT_EQ(comment.substr(comment.size() - 16), id);
}

TEST(AppConfig, MinisignReadsTheUpdaterKey) {
  // A release signed by another key is refused by minisign with the key id
  // it read from our public key file.
  char tmpl[] = "/tmp/nuvra-pubkey-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  // file.substr(40, 16) is the last 16 characters of the comment line, the id in hex.
  const std::string file = decode_base64(updater_pubkey());
  std::ofstream(dir / "release.pub") << file;
  std::ofstream(dir / "release.tar.gz") << "payload";
  const std::string d = dir.string();
  // -W leaves the secret key without a password, so the signing below can read standard input from
  // /dev/null.
  run("minisign -G -W -p " + d + "/other.pub -s " + d + "/other.key");
  run("minisign -S -s " + d + "/other.key -m " + d + "/release.tar.gz < /dev/null");
  ASSERT_TRUE(fs::exists(dir / "release.tar.gz.minisig"));
  const std::string out = run("minisign -V -p " + d + "/release.pub -m " + d + "/release.tar.gz");
  // The check passes only if minisign's refusal names the id it read from our file.
  EXPECT_NE(out.find("key id in the public key is " + file.substr(40, 16)), std::string::npos) << out;
  fs::remove_all(dir);
}

TEST(AppConfig, DefaultWindowIconIsTheLogoMarkOnAWhiteRoundedSquare) {
  auto icon = default_window_icon();
  // 32 * 32 pixels * 4 bytes = 4096.
  ASSERT_EQ(icon.size(), 4096u);
  EXPECT_EQ(default_window_icon().data(), icon.data()) << "the pixels are referenced, not copied";
  // Transparent corners, anti-aliased rounding, opaque edges between them.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(pixel(x, y).a, 0) << x << "," << y;
  for (auto [x, y] : {std::pair{16, 0}, {0, 16}, {31, 16}, {16, 31}}) EXPECT_EQ(pixel(x, y), (Pixel{255, 255, 255, 255}));
  int partial = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const Pixel p = pixel(x, y);
      if (p.a > 0 && p.a < 255) ++partial;
      // The rounding is the same in all four corners.
      EXPECT_EQ(p.a, pixel(31 - x, y).a);
      EXPECT_EQ(p.a, pixel(x, 31 - y).a);
    }
  // More than 8 partly transparent pixels show that the corners are anti-aliased.
  EXPECT_GT(partial, 8);
  // Dark blue stems, light blue diagonal, white around them.
  const Pixel dark{30, 64, 175, 255}, light{59, 130, 246, 255};
  EXPECT_EQ(pixel(9, 20), dark);
  EXPECT_EQ(pixel(22, 11), dark);
  EXPECT_EQ(pixel(16, 16), light);
  EXPECT_EQ(pixel(4, 16), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixel(16, 4), (Pixel{255, 255, 255, 255}));
}
