#pragma once
// Test builds only: the compiled-in service addresses, trust anchors and
// release key replaced from the environment, so that the real program can
// talk to loopback services under a test CA, and a fixture frontend served
// by the store's own code. The shipped program has none of this and reads
// no environment variable of its own.
#include <optional>
#include <string>

#include "assets/store.h"

namespace nuvra::test_hooks {

// Reads, once at start-up, each of these when set:
//   NUVRA_TEST_TENANT_API_BASE   pairing API base URL
//   NUVRA_TEST_TENANT_API_CA     PEM file the pairing client trusts in place
//                                of the built-in roots
//   NUVRA_TEST_UPDATE_CDN_BASE   update server base URL
//   NUVRA_TEST_UPDATER_PUBKEY    Base64 of the minisign public key file
//   NUVRA_TEST_UPDATER_CA        PEM file the updater trusts in place of
//                                the system's store
void apply_overrides();

// Requests for nuvra://localhost/__store/... get the fixture frontend
// (tests/gtk/store_fixture) through FrontendStore::serve under the store's
// configured policy; nullopt for every other address.
std::optional<assets::Response> serve_fixture_store(const std::string& uri);

}  // namespace nuvra::test_hooks
