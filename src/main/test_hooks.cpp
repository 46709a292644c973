/*
 * Reads test environment variables and installs overrides for the pairing API and the updater. It
 * also serves a fixture store of frontend files under a test-only URI prefix. main calls
 * apply_overrides before building the context, and serve_local consults serve_fixture_store before
 * the real asset store.
 */
#include "main/test_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "assets/policy.h"
#include "main/pairing.h"
#include "updater/app_updater.h"
#include "updater/check.h"

namespace nuvra::assets {
const Tables& e2e_store_tables();  // generated from tests/gtk/store_fixture
}

namespace nuvra::test_hooks {

namespace {

// An empty variable counts as unset, so an empty NUVRA_TEST_TENANT_API_BASE keeps the build's API
// base.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

std::optional<std::string> read_pem(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "test hooks: cannot read %s\n", path);
    return std::nullopt;
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

void apply_overrides() {
  const char* api = env("NUVRA_TEST_TENANT_API_BASE");
  const char* api_ca = env("NUVRA_TEST_TENANT_API_CA");
  if (api || api_ca) {
    PairingSettings s;
    if (api) s.api_base = api;
    // An unreadable file leaves test_roots_pem empty, so the client keeps the compiled-in roots
    // while the base, if given, is still overridden.
    if (api_ca) s.http.test_roots_pem = read_pem(api_ca);
    testing::override_pairing_settings(std::move(s));
  }
  if (const char* cdn = env("NUVRA_TEST_UPDATE_CDN_BASE")) updater::testing::override_cdn_base(cdn);
  const char* pubkey = env("NUVRA_TEST_UPDATER_PUBKEY");
  const char* updater_ca = env("NUVRA_TEST_UPDATER_CA");
  if (pubkey || updater_ca) {
    // Fields left empty keep the plugin's settings and the running version.
    updater::UpdaterSettings s;
    if (pubkey) s.pubkey = pubkey;
    if (updater_ca) s.extra_ca_file = updater_ca;
    updater::testing::override_settings(std::move(s));
  }
}

std::optional<assets::Response> serve_fixture_store(const std::string& uri) {
  static constexpr std::string_view kPrefix = "nuvra://localhost/__store/";
  if (!uri.starts_with(kPrefix)) return std::nullopt;
  static const assets::FrontendStore store(assets::e2e_store_tables());
  // The fixture's files sit at the root of their own store.
  return store.serve(std::string(assets::kLocalOrigin) + "/" + uri.substr(kPrefix.size()),
                     assets::kContentSecurityPolicy);
}

}  // namespace nuvra::test_hooks
